#!/bin/sh
# Installs the Debian packages that camwarn's build, tools and tests need.
# Does nothing when they are all present.  --bench also installs what the
# benchmarks compare against or measure with (gpsbabel, perf, GNU time,
# osmium-tool); CI does not need them.  --cross ARCH installs what
# scripts/package.sh --arch ARCH needs: the cross compilers and the ARCH
# libraries (Debian multiarch); --chroot what scripts/chroot-test.sh needs.
set -eu
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=""; fi
# Installs those of its arguments that are not installed yet, after
# updating the package lists.  ARCH (optional) is a foreign
# architecture added first, for cross builds.
install_missing() {
  missing=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  echo "installing:$missing"
  if [ -n "${ARCH:-}" ] && ! dpkg --print-foreign-architectures | grep -qx "$ARCH"; then
    $sudo dpkg --add-architecture "$ARCH"
  fi
  $sudo apt-get update -q
  # gpsd's package would start a system daemon; tests start their own.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
}
bench=""
[ "${1:-}" = "--bench" ] && bench="gpsbabel linux-perf time osmium-tool"
if [ "${1:-}" = "--chroot" ]; then
  # scripts/chroot-test.sh: Debian chroots of this and other architectures.
  install_missing debootstrap qemu-user-static binfmt-support git
  exit 0
fi
if [ "${1:-}" = "--cross" ]; then
  arch=$2
  if ! command -v dpkg-architecture > /dev/null; then
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends dpkg-dev
  fi
  triple=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE)
  # Header-only libraries and tools are the build machine's; the rest the target's.
  packages="cmake make pkg-config dpkg-dev file lintian g++-$triple qemu-user scdoc
    libcli11-dev nlohmann-json3-dev libosmium2-dev libprotozero-dev pybind11-dev python3-dev
    libfmt-dev:$arch zlib1g-dev:$arch libbz2-dev:$arch libexpat1-dev:$arch libgps-dev:$arch
    libmicrohttpd-dev:$arch libsystemd-dev:$arch libsodium-dev:$arch libpython3-dev:$arch"
  ARCH=$arch install_missing $packages
  exit 0
fi
packages="$bench cmake g++ make pkg-config git libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcli11-dev libfmt-dev nlohmann-json3-dev
  libosmium2-dev libprotozero-dev zlib1g-dev libbz2-dev libexpat1-dev
  libgps-dev gpsd gpsd-clients python3 python3-pil
  libmicrohttpd-dev systemd libsystemd-dev
  libmpfr-dev libgmp-dev
  libsodium-dev minisign
  pybind11-dev python3-dev python3-numpy python3-pandas python3-dask python3-distributed python3-pytest
  python3-fsspec python3-aiohttp python3-requests
  python3-venv python3-pip python3-setuptools python3-wheel
  chromium strace scdoc bash-completion
  lintian file binutils clang-format"
install_missing $packages
