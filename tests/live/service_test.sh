#!/bin/sh
# The camwarn-live service as cmake --install leaves it: the unit passes
# systemd-analyze verify and security (exposure at most 2.5), asks for what
# it promises (its own throw-away user, restart on failure but not for a
# settings error, readiness and a watchdog, a memory ceiling, after gpsd,
# the settings file), and the installed camwarn reads the installed
# settings file.
# usage: service_test.sh BUILD_DIR
set -eu
build=$1
if ! command -v systemd-analyze > /dev/null; then
  echo "SKIP: systemd-analyze not installed (Debian package systemd)"
  exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" > "$root/install.log"
unit=$(find "$root" -name camwarn-live.service)
conf=$(find "$root" -path '*/camwarn/live.conf')
bin=$(find "$root" -path '*/bin/camwarn')
[ -n "$unit" ] && [ -n "$conf" ] && [ -n "$bin" ] || { echo "not installed: unit '$unit' settings '$conf' program '$bin'"; exit 1; }

fail=0
for line in 'DynamicUser=yes' 'Restart=on-failure' 'RestartPreventExitStatus=2' 'ProtectSystem=strict' \
    'After=gpsd.service' 'Type=notify' 'WatchdogSec=' 'MemoryMax=' 'TimeoutStopSec=' 'StateDirectory=camwarn' \
    'DevicePolicy=closed' 'DeviceAllow=char-alsa rw' 'SupplementaryGroups=audio' 'SystemCallFilter=@system-service'; do
  grep -q "^$line" "$unit" || { echo "the unit lacks $line"; fail=1; }
done
exec_line=$(sed -n 's/^ExecStart=//p' "$unit")
program=${exec_line%% *}
case "$exec_line" in
  *" live --config "*) ;;
  *) echo "ExecStart does not run camwarn live --config: $exec_line"; fail=1 ;;
esac
# The unit names the installed paths; verify it with the staged program,
# and its Documentation= with the staged manual pages.
sed "s#^ExecStart=$program#ExecStart=$bin#" "$unit" > "$root/camwarn-live.service"
page=$(find "$root" -path '*/man1/camwarn-live.1.gz')
[ -n "$page" ] || { echo "not installed: the manual page camwarn-live(1)"; fail=1; }
if ! MANPATH=${page%/man1/*} systemd-analyze verify "$root/camwarn-live.service"; then
  echo "systemd-analyze verify failed on $unit"
  fail=1
fi

# Sandboxed as far as live can live with: exposure at most 2.5 (25 in
# tenths), and never PrivateNetwork or IPAddressDeny (gpsd, the phone).
security=$(systemd-analyze security --offline=true --threshold=25 "$root/camwarn-live.service" 2>&1) || {
  echo "systemd-analyze security: exposure above 2.5 (or failed):"; echo "$security"; fail=1; }
echo "$security" | grep 'Overall exposure level'
for line in 'PrivateNetwork=yes' 'IPAddressDeny=' 'PrivateDevices=yes'; do
  grep -q "^$line" "$unit" && { echo "the unit has $line, which live cannot live with"; fail=1; }
done

# The installed settings are read by the installed program; the database
# they name is not there on this machine, which is the one complaint.
settings=${exec_line##* --config }
case "$conf" in
  *"$settings") ;;
  *) echo "the unit reads $settings, the settings were installed as $conf"; fail=1 ;;
esac
set +e
out=$("$bin" live --config "$conf" --timeout 1 2>&1)
rc=$?
set -e
case "$out" in
  *"/var/lib/camwarn/cameras.db: No such file or directory"*) ;;
  *) echo "camwarn live --config $conf: exit $rc: $out"; fail=1 ;;
esac
[ "$rc" -eq 1 ] || { echo "camwarn live --config exit $rc, want 1"; fail=1; }
[ "$fail" -eq 0 ] && echo "installed unit verified: $unit"
exit "$fail"
