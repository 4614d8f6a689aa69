#!/usr/bin/env bash
# Builds the engine for WebAssembly with Debian's emscripten and runs, under
# node, the tests that hold it to the other platforms: the golden scenarios
# (reports.golden byte for byte), the trigonometry digests, the database
# codec against the engine's reading, and the example host; then the
# engine's module for pages (web/engine) against the native engine on the
# bundled Paris drive, and the web app (web/app) in headless Chromium,
# served by the native `camwarn live --app`.
#
#   scripts/wasm-test.sh
#
# Environment:
#   CAMWARN_WASM_DIR   build folder (default: build-wasm in the repository)
#   CAMWARN_WASM_JOBS  parallel build and test jobs (default 2)
#   CAMWARN_NATIVE     the native camwarn command (default: the first of
#                      build-ci-release/tools/camwarn and build/tools/camwarn)
#   CAMWARN_WEB_SCREENSHOTS  a folder for the web app test's screenshots
#
# GoogleTest is built for WebAssembly from /usr/src/googletest and kept in
# the build folder's _deps, so a second run only rebuilds what changed.
set -eu -o pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${CAMWARN_WASM_DIR:-$repo/build-wasm}
jobs=${CAMWARN_WASM_JOBS:-2}
# Debian's emscripten finds its JavaScript parser (acorn) here.
export NODE_PATH=/usr/share/nodejs

log() { printf '== %s\n' "$*"; }

missing=()
command -v emcc >/dev/null || missing+=(emscripten)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=""; fi
  $sudo apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

toolchain=$repo/cmake/toolchains/wasm32-emscripten.cmake
gtest_prefix=$dir/_deps/googletest
logdir=$dir/_logs
mkdir -p "$logdir"

run() {  # run LOGNAME COMMAND...: the command's output goes to its log, shown on failure
  local name=$1
  shift
  if ! "$@" >"$logdir/$name.log" 2>&1; then
    tail -n 40 "$logdir/$name.log"
    echo "wasm-test: $name failed (see $logdir/$name.log)" >&2
    exit 1
  fi
}

if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  log "GoogleTest for WebAssembly"
  run googletest-configure cmake -S /usr/src/googletest -B "$dir/_deps/googletest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
    -Dgtest_disable_pthreads=ON -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DCMAKE_INSTALL_LIBDIR=lib
  run googletest-build cmake --build "$dir/_deps/googletest-build" -j "$jobs"
  run googletest-install cmake --install "$dir/_deps/googletest-build"
fi

# The web app's one npm dependency (libsodium's JavaScript build), as
# web/package-lock.json pins it.
if [ ! -f "$repo/web/node_modules/.package-lock.json" ] ||
   [ "$repo/web/package-lock.json" -nt "$repo/web/node_modules/.package-lock.json" ]; then
  log "npm ci (web)"
  run npm-ci npm ci --prefix "$repo/web" --no-audit --no-fund
fi

log "configure"
run configure cmake -S "$repo" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCAMWARN_BUILD_TOOLS=OFF -DCAMWARN_BUILD_BENCH=OFF \
  -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" -Wno-dev

# The engine's own unit tests replace files under it and seal memory files
# (Linux memfd), which node's file system does not offer: they stay native.
log "build"
run build cmake --build "$dir" -j "$jobs" --target camwarn_golden_test trig_test codec_test drive_past_two_cameras camwarn_wasm camwarn_web_app

log "test under node"
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error \
  -R '^(golden|Trig\.|trig_no_libm|Codec\.|example_)' 2>&1 | tee "$logdir/ctest.log"

log "web engine under node against the native engine"
native=${CAMWARN_NATIVE:-}
if [ -z "$native" ]; then
  for candidate in "$repo/build-ci-release/tools/camwarn" "$repo/build/tools/camwarn"; do
    if [ -x "$candidate" ]; then native=$candidate; break; fi
  done
fi
if [ -z "$native" ] || [ ! -x "$native" ]; then
  echo "wasm-test: no native camwarn to compare with: build it, or set CAMWARN_NATIVE" >&2
  exit 1
fi
node --no-experimental-fetch "$repo/tests/web/engine_test.js" "$dir/web/engine" "$native"

log "web app in headless Chromium, served by the native camwarn live"
/usr/bin/python3 "$repo/tests/web/app_test.py" "$native" "$dir/web/app" ${CAMWARN_WEB_SCREENSHOTS:-}
