#!/bin/sh
# Builds camwarn and runs every test.
#   BUILD_DIR   build folder (default build)
#   BUILD_TYPE  Release (default) or Debug
#   SANITIZE=1  AddressSanitizer and UndefinedBehaviorSanitizer
#   CMAKE_ARGS  more configure options, e.g. -DCAMWARN_WITH_OSM=OFF
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${BUILD_DIR:-build}
san=OFF
[ "${SANITIZE:-0}" = 1 ] && san=ON
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DCAMWARN_SANITIZE=$san ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j"$(nproc)"
cd "$build_dir"
ctest --output-on-failure -j"$(nproc)"
