#!/usr/bin/env bash
# Installs camwarn's Debian packages into fresh Debian 12 chroots, amd64 and
# arm64, and checks what a user gets.  Run by hand, as root; it takes minutes
# (the arm64 packages are compiled from scratch, and the arm64 chroot runs
# under qemu-user).  CI does not run it.
#
#   scripts/chroot-test.sh [--dir DIR] [ARCH...]      ARCH: amd64 arm64 (default both)
#
# 1. Minimal Debian 12 trees by debootstrap (--arch arm64 runs through
#    qemu-user-static and binfmt_misc), kept in DIR (default
#    /var/tmp/camwarn-chroots) and reused by later runs.  The mirror is the
#    first one this machine's apt sources name for Debian 12.
# 2. amd64 packages: scripts/package.sh on this machine.  arm64 packages:
#    cross-built the Debian way in a clean amd64 build chroot
#    (dpkg --add-architecture arm64, the :arm64 development packages,
#    Debian's aarch64-linux-gnu compilers: scripts/package.sh --arch arm64),
#    which leaves this machine's own packages alone.
# 3. For each ARCH, a fresh copy of its tree: man-db, bash-completion and
#    pkg-config, then as a user installs the command,
#    apt-get install ./camwarn_*.deb ./libcamwarn1_*.deb, and
#    camwarn --version, man camwarn-replay, the bash completion, the
#    camwarn-live unit and its conffile, a build of the bundled camera list
#    and OpenStreetMap extract, a replay of the bundled Paris drive; then
#    libcamwarn-dev and python3-camwarn: pkg-config --libs camwarn,
#    python3 -c "import camwarn" (and where the module is) and its replay.
# 4. The events of every architecture must equal amd64's, byte for byte.
#
# Results: DIR/results/ (checks-ARCH.txt, a line per check; check-ARCH.log,
# their output; events-ARCH.csv; the build logs); a summary at the end.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=/var/tmp/camwarn-chroots
archs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    amd64|arm64) archs+=("$1"); shift ;;
    *) echo "chroot-test: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ ${#archs[@]} -gt 0 ] || archs=(amd64 arm64)
if [ "$(id -u)" -ne 0 ]; then
  echo "chroot-test: needs root (debootstrap, chroot, mounts)" >&2
  exit 2
fi
if [ "$(dpkg --print-architecture)" != amd64 ]; then
  echo "chroot-test: runs on an amd64 machine" >&2
  exit 2
fi
log() { printf '== %s\n' "$*"; }
"$repo/scripts/install-deps.sh" --chroot
mkdir -p "$dir/results"
results=$dir/results

# --- the mirror, from apt's own sources -------------------------------------
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # deb822 stanzas: the URIs of the first one whose Suites name bookworm.
  mirror=$(awk 'BEGIN{RS=""} /(^|\n)Types:[^\n]*deb([ \n]|$)/ && /(^|\n)Suites:[^\n]*[ \t]bookworm([ \t\n]|$)/ {
      if (match($0, /(^|\n)URIs:[ \t]*[^ \t\n]+/)) { s = substr($0, RSTART, RLENGTH); sub(/.*URIs:[ \t]*/, "", s); print s; exit } }' "$f")
  [ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1 == "deb" && $0 ~ / bookworm / { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { print $i; exit } }' /etc/apt/sources.list)
fi
if [ -z "$mirror" ]; then
  echo "chroot-test: no Debian 12 (bookworm) mirror in this machine's apt sources" >&2
  exit 2
fi
log "mirror: $mirror"

# --- binfmt_misc for the arm64 chroot ----------------------------------------
if printf '%s\n' "${archs[@]}" | grep -qx arm64; then
  [ -e /proc/sys/fs/binfmt_misc/status ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 || true
  if [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
    echo "chroot-test: arm64 programs cannot run here (no binfmt_misc entry for qemu-aarch64)" >&2
    exit 2
  fi
fi

# --- chroots ---------------------------------------------------------------
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
enter() {  # enter ROOT: mounts what apt, dpkg and python need
  local root=$1
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
  mount --bind /dev "$root/dev" && mounted+=("$root/dev")
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
}
leave() {  # leave ROOT
  local root=$1 m keep=()
  for m in "${mounted[@]}"; do
    case "$m" in "$root"/*) umount -l "$m" ;; *) keep+=("$m") ;; esac
  done
  mounted=("${keep[@]+"${keep[@]}"}")
}
in_root() {  # in_root ROOT COMMAND...: as a clean login would run it
  local root=$1; shift
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
base() {  # base ARCH: the minimal Debian 12 tree, made once
  local arch=$1 root=$dir/base-$1
  if [ ! -x "$root/usr/bin/apt-get" ] || [ ! -e "$root/.camwarn-complete" ]; then
    log "debootstrap bookworm $arch (minutes)"
    rm -rf "$root"
    debootstrap --variant=minbase --arch="$arch" bookworm "$root" "$mirror" > "$results/debootstrap-$arch.log" 2>&1
    touch "$root/.camwarn-complete"
  fi
}
fresh() {  # fresh ARCH NAME: a new copy of the base tree
  local root=$dir/$2
  rm -rf "$root"
  cp -a "$dir/base-$1" "$root"
}

epoch=$(git -C "$repo" log -1 --format=%ct 2>/dev/null || date +%s)
debs() {  # debs ARCH: the folder with that architecture's packages
  local arch=$1
  if [ "$arch" = amd64 ]; then
    log "amd64 packages (scripts/package.sh)"
    SOURCE_DATE_EPOCH=$epoch "$repo/scripts/package.sh" --out "$dir/debs-amd64" > "$results/package-amd64.log" 2>&1 ||
      { tail -30 "$results/package-amd64.log"; return 1; }
  else
    log "$arch packages, cross-built in a clean amd64 chroot (scripts/package.sh --arch $arch)"
    base amd64
    local root=$dir/build-$arch
    if [ ! -e "$root/.camwarn-complete" ]; then
      fresh amd64 "build-$arch"
      touch "$root/.camwarn-complete"
    fi
    rm -rf "$root/src" && mkdir -p "$root/src"
    # The tracked files as they are in the working tree, dated now (-m):
    # with their own older dates, make would keep objects of an earlier run.
    (cd "$repo" && git ls-files -z | tar --null -T - -cf -) | tar -xmf - -C "$root/src"
    enter "$root"
    in_root "$root" env SOURCE_DATE_EPOCH="$epoch" /src/scripts/package.sh --arch "$arch" \
      --build-dir /build-"$arch" --out /debs > "$results/package-$arch.log" 2>&1 ||
      { leave "$root"; tail -30 "$results/package-$arch.log"; return 1; }
    leave "$root"
    rm -rf "$dir/debs-$arch" && cp -a "$root/debs" "$dir/debs-$arch"
  fi
  # lintian's errors and warnings, and its verdict.
  grep -E "^([EW]: |lintian: no errors)" "$results/package-$arch.log" | sed "s/^/  $arch  lintian  /" || true
}

check() {  # check ARCH: install into a fresh tree and use it
  local arch=$1 root=$dir/test-$1 out=$results/check-$1.log checks=$results/checks-$1.txt
  fresh "$arch" "test-$arch"
  mkdir -p "$root/pkgs" "$root/data"
  cp "$dir/debs-$arch"/*.deb "$root/pkgs/"
  cp -r "$repo/data/cameras" "$repo/data/tracks" "$repo/data/osm" "$root/data/"
  enter "$root"
  # Called as an if's condition, this function would not stop at a failed
  # command under set -e: each check counts its failure instead, and says
  # its result in checks-ARCH.txt (its output is in check-ARCH.log).
  local failures=0
  : > "$checks"
  must() {  # must NAME COMMAND...
    local name=$1
    shift
    echo "== $name"
    if "$@"; then
      echo "ok      $name" >> "$checks"
    else
      echo "FAILED: $name"
      echo "FAILED  $name" >> "$checks"
      failures=$((failures + 1))
    fi
  }
  {
    must "apt-get update" in_root "$root" apt-get update -q
    # What shows man pages, completes and finds libraries, as on a user's system.
    must "man-db, bash-completion, pkg-config installed" \
      in_root "$root" apt-get install -y -q --no-install-recommends man-db bash-completion pkg-config
    # The command as a user installs it: its package and the library's.
    must "apt-get install ./camwarn_*.deb ./libcamwarn1_*.deb" \
      in_root "$root" sh -c 'apt-get install -y -q ./pkgs/camwarn_*.deb ./pkgs/libcamwarn1_*.deb'
    must "camwarn --version" in_root "$root" camwarn --version
    must "man camwarn-replay" in_root "$root" sh -c 'MANPAGER=cat MANWIDTH=80 man camwarn-replay | head -5 | grep -i "camwarn-replay"'
    must "bash completion loaded for camwarn" in_root "$root" bash -c '. /usr/share/bash-completion/bash_completion &&
      __load_completion camwarn && complete -p camwarn'
    must "camwarn-live unit" in_root "$root" grep -H '^ExecStart=/usr/bin/camwarn' /lib/systemd/system/camwarn-live.service
    must "/etc/camwarn/live.conf a conffile" \
      in_root "$root" sh -c "dpkg-query -W -f='\${Conffiles}\n' camwarn | grep ' /etc/camwarn/live.conf '"
    must "/etc/camwarn/live.conf mode and owner" in_root "$root" stat -c '%A %U:%G %n' /etc/camwarn/live.conf
    must "build the Paris list and the Liechtenstein extract; info shows ODbL" in_root "$root" sh -c 'cd /data &&
      camwarn build cameras/fr-radars-near-paris-track.csv -o /tmp/paris.db --stamp PARI --seed 1 &&
      camwarn build osm/liechtenstein-2015-07-27.osm.pbf -o /tmp/liechtenstein.db --stamp LI15 --seed 1 &&
      camwarn info /tmp/liechtenstein.db | tee /tmp/info.txt && grep -q "^attribution .*OpenStreetMap contributors, ODbL 1.0" /tmp/info.txt'
    must "replay of the Paris drive" in_root "$root" sh -c 'camwarn replay --db /tmp/paris.db --format csv \
      /data/tracks/fr-paris-2005-07-27-cetus.gpx > /tmp/events.csv && grep -c "^event," /tmp/events.csv'
    # The development files and the module; Recommends (pandas) left out:
    # the packages' own dependencies are what is tested.
    must "apt-get install ./libcamwarn-dev_*.deb ./python3-camwarn_*.deb" in_root "$root" \
      sh -c 'apt-get install -y -q --no-install-recommends ./pkgs/libcamwarn-dev_*.deb ./pkgs/python3-camwarn_*.deb'
    must "pkg-config --libs camwarn" in_root "$root" pkg-config --libs --cflags camwarn
    must "python3 -c 'import camwarn' and its replay" in_root "$root" python3 -c 'import camwarn; e = camwarn.replay("/tmp/paris.db", "/data/tracks/fr-paris-2005-07-27-cetus.gpx"); print("python: camwarn", camwarn.__version__, len(e), "events from", camwarn._camwarn.__file__)'
  } > "$out" 2>&1
  sed "s/^/  $arch  /" "$checks"
  if [ "$failures" != 0 ]; then leave "$root"; echo "FAILED in $arch ($failures checks):"; grep -A3 "^FAILED" "$out" | tail -20; return 1; fi
  cp "$root/tmp/events.csv" "$results/events-$arch.csv"
  leave "$root"
  printf '%s: %s; %s events; %s\n' "$arch" "$(grep '^camwarn [0-9]' "$out" | head -1)" \
    "$(grep -c '^event,' "$results/events-$arch.csv")" "$(grep '^python:' "$out")"
}

status=0
summary=()
for arch in "${archs[@]}"; do
  base "$arch"
  if debs "$arch" && check "$arch"; then
    summary+=("$arch: installed and working")
  else
    summary+=("$arch: FAILED (see $results)")
    status=1
  fi
done
if [ -f "$results/events-amd64.csv" ]; then
  for arch in "${archs[@]}"; do
    [ "$arch" = amd64 ] || [ ! -f "$results/events-$arch.csv" ] && continue
    if cmp -s "$results/events-amd64.csv" "$results/events-$arch.csv"; then
      summary+=("$arch events equal amd64's ($(sha256sum < "$results/events-$arch.csv" | cut -c1-16))")
    else
      summary+=("$arch events DIFFER from amd64's")
      status=1
    fi
  done
fi
log "summary"
printf '%s\n' "${summary[@]}"
exit "$status"
