#!/bin/sh
# camwarn live runs the camwarn-live program (tools/live/launch.cpp):
# camwarn itself must not need live's libraries, which cost every other
# command their loading at start-up; and camwarn finds camwarn-live from its
# own folder only, so a camwarn moved without it says so in one line and
# exits 1, one moved with it (as an install is) runs live.
# usage: launch_test.sh CAMWARN CAMWARN_LIVE
set -eu
camwarn=$1
helper=$2
fail=0

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }
for lib in libmicrohttpd libgps libsystemd; do
  if needed "$camwarn" | grep -q "^$lib\.so"; then echo "camwarn needs $lib"; fail=1; fi
  # The same look at camwarn-live, to show that it finds what it looks for.
  if ! needed "$helper" | grep -q "^$lib\.so"; then echo "camwarn-live does not need $lib"; fail=1; fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# camwarn-live where a copy of camwarn in $work/bin will look for it.
rel=$(realpath --relative-to="$(dirname "$camwarn")" "$(dirname "$helper")")
mkdir -p "$work/bin"
cp "$camwarn" "$work/bin/camwarn"
want=$(realpath -m "$work/bin/$rel/camwarn-live")

# case: what is at camwarn-live's place | exit | stderr (a regular expression)
while IFS='|' read -r case rc message; do
  rm -rf "$(dirname "$want")"
  case "$case" in
    missing) ;;
    not-executable) mkdir -p "$(dirname "$want")"; cp "$helper" "$want"; chmod a-x "$want" ;;
    moved-along) mkdir -p "$(dirname "$want")"; cp "$helper" "$want" ;;
  esac
  set +e
  "$work/bin/camwarn" live --help > "$work/out" 2> "$work/err"
  got=$?
  set -e
  if [ "$got" -ne "$rc" ]; then echo "$case: exit $got, want $rc"; fail=1; fi
  if [ -n "$message" ]; then
    if [ "$(wc -l < "$work/err")" -ne 1 ] || ! grep -qx "$message" "$work/err"; then
      echo "$case: stderr, want one line matching '$message':"; cat "$work/err"; fail=1
    fi
    if [ -s "$work/out" ]; then echo "$case: wrote to stdout:"; cat "$work/out"; fail=1; fi
  elif ! grep -q -- "--config" "$work/out"; then
    echo "$case: no help for live:"; cat "$work/out" "$work/err"; fail=1
  fi
done <<CASES
missing|1|camwarn live: $want: cannot run: No such file or directory
not-executable|1|camwarn live: $want: cannot run: Permission denied
moved-along|0|
CASES
[ "$fail" -eq 0 ] && echo "camwarn links none of live's libraries and finds camwarn-live beside it"
exit "$fail"
