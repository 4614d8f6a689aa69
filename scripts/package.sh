#!/usr/bin/env bash
# Builds camwarn's Debian packages with CPack (cmake/packaging.cmake) and
# checks them with lintian:
#   libcamwarn1, libcamwarn-dev, camwarn, python3-camwarn
#
#   scripts/package.sh [--arch amd64|arm64] [--build-dir DIR] [--out DIR] [--no-lintian]
#
#   --arch       Debian architecture (default: this machine's).  Another one is
#                cross-built the Debian way: dpkg --add-architecture, the
#                :ARCH development packages, Debian's cross compilers
#                (scripts/install-deps.sh --cross ARCH installs them).
#   --build-dir  the CMake build folder (default build-pkg-ARCH).  An existing
#                Release build is reused (CI passes its own): it is only
#                reconfigured for /usr, which recompiles nothing.  A new one is
#                configured without tests and benchmarks.
#   --out        where the .deb files go (default DIR/debs); it is emptied first.
#
# Exits non-zero when lintian reports an error; its warnings are printed.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=$(dpkg --print-architecture)
build_dir=""
out=""
lintian=1
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --no-lintian) lintian=0; shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
native=$(dpkg --print-architecture)
build_dir=${build_dir:-build-pkg-$arch}
out=${out:-$build_dir/debs}

cmake_args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
  -DCAMWARN_SYSTEMD_UNIT_DIR=/lib/systemd/system
  -DCAMWARN_PYTHON_INSTALL_DIR=lib/python3/dist-packages
  -DCAMWARN_PACKAGE_ARCHITECTURE="$arch")
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake_args+=(-DBUILD_TESTING=OFF -DCAMWARN_BUILD_BENCH=OFF)
fi

if [ "$arch" = "$native" ]; then
  scripts/install-deps.sh
else
  scripts/install-deps.sh --cross "$arch"
  multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  toolchain=cmake/toolchains/debian-$arch.cmake
  if [ ! -f "$toolchain" ]; then
    echo "package.sh: no toolchain file $toolchain for $arch" >&2
    exit 2
  fi
  # GNUInstallDirs picks the multiarch libdir only for native builds.  (The
  # Python module's name follows the toolchain's triple: python/CMakeLists.txt.)
  cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" -DCMAKE_INSTALL_LIBDIR="lib/$multiarch")
  export PKG_CONFIG_LIBDIR=/usr/lib/$multiarch/pkgconfig:/usr/share/pkgconfig
  # dpkg-shlibdeps, run by CPack, looks up the target's libraries.
  export DEB_HOST_ARCH=$arch
fi

# Reproducible packages: the changelog's and manual pages' dates are the
# last commit's.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

cmake -S . -B "$build_dir" "${cmake_args[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
rm -rf "$out"
mkdir -p "$out"
(cd "$build_dir" && cpack -G DEB -B "$PWD/_cpack" >/dev/null)
mv "$build_dir"/_cpack/*.deb "$out"/
rm -rf "$build_dir/_cpack"
for deb in "$out"/*.deb; do
  echo "== $(basename "$deb")"
  dpkg-deb --field "$deb" Package Version Architecture Depends Recommends Suggests
done

[ "$lintian" = 1 ] || exit 0
echo "== lintian"
# Errors fail the build; warnings and informational tags are listed.
lintian --fail-on error --info --display-info "$out"/*.deb && status=0 || status=$?
[ "$status" = 0 ] && echo "lintian: no errors"
exit "$status"
