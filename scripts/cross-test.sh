#!/usr/bin/env bash
# Builds the engine and its tests for each cross target with Debian's cross
# compilers and runs them under qemu-user through CTest.
#
#   scripts/cross-test.sh [TARGET...]     TARGET: i686 aarch64 armel armhf s390x powerpc
#                                         (default: all)
#
# s390x and powerpc are big-endian: there the boundary records and the
# database are still little-endian bytes, and the reports must equal
# x86-64's byte for byte like everywhere else.  Each target runs the engine,
# trig, golden, hostile and example tests and the database codec's tests;
# the rest of the tools stays on x86-64 (CAMWARN_BUILD_TOOLS=OFF).
#
# Environment:
#   CAMWARN_CROSS_JOBS   parallel build and test jobs (default 2)
#   CAMWARN_CROSS_DIR    where build-cross-TARGET folders go (default: the repository)
#
# GoogleTest is built for each target from /usr/src/googletest (Debian's
# googletest package) and kept in build-cross-TARGET/_deps, so a second run
# only rebuilds what changed.  Exits non-zero if any target fails to
# configure, build or pass its tests.
set -u -o pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${CAMWARN_CROSS_JOBS:-2}
out_root=${CAMWARN_CROSS_DIR:-$repo}

declare -A triple=(
  [i686]=i686-linux-gnu
  [aarch64]=aarch64-linux-gnu
  [armel]=arm-linux-gnueabi
  [armhf]=arm-linux-gnueabihf
  [s390x]=s390x-linux-gnu
  [powerpc]=powerpc-linux-gnu
)
declare -A qemu=([i686]=qemu-i386 [aarch64]=qemu-aarch64 [armel]=qemu-arm [armhf]=qemu-arm
                 [s390x]=qemu-s390x [powerpc]=qemu-ppc)
all_targets=(i686 aarch64 armel armhf s390x powerpc)

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  if [ -z "${triple[$t]:-}" ]; then
    echo "cross-test: unknown target '$t' (known: ${all_targets[*]})" >&2
    exit 2
  fi
done

log() { printf '== %s\n' "$*"; }

# --- packages --------------------------------------------------------------
missing=()
for t in "${targets[@]}"; do
  command -v "${triple[$t]}-g++" >/dev/null || missing+=("g++-${triple[$t]}")
  if ! command -v "${qemu[$t]}" >/dev/null && ! command -v "${qemu[$t]}-static" >/dev/null; then
    missing+=(qemu-user)
  fi
done
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
command -v cmake >/dev/null || missing+=(cmake)
if [ ${#missing[@]} -gt 0 ]; then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  log "installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "cross-test: need root to install: ${missing[*]}" >&2
    exit 2
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null || {
    echo "cross-test: apt-get install failed" >&2
    exit 2
  }
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# --- one target ------------------------------------------------------------
# Prints one summary line into $summary; returns non-zero on any failure.
run_target() {
  local t=$1 tc="$repo/cmake/toolchains/${triple[$1]}.cmake"
  local dir="$out_root/build-cross-$t"
  local gtest_src="$dir/_deps/googletest-build" gtest_prefix="$dir/_deps/googletest"
  local logdir="$dir/_logs"
  mkdir -p "$logdir"

  if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    log "$t: GoogleTest"
    if ! { cmake -S /usr/src/googletest -B "$gtest_src" "${generator[@]}" \
             -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_BUILD_TYPE=Release \
             -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DCMAKE_INSTALL_LIBDIR=lib &&
           cmake --build "$gtest_src" -j "$jobs" &&
           cmake --install "$gtest_src"; } >"$logdir/googletest.log" 2>&1; then
      tail -n 30 "$logdir/googletest.log"
      summary+=("$t: FAIL (GoogleTest build, see $logdir/googletest.log)")
      return 1
    fi
  fi

  log "$t: configure"
  if ! cmake -S "$repo" -B "$dir" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$tc" \
         -DCMAKE_BUILD_TYPE=Release -DCAMWARN_BUILD_TOOLS=OFF -DCAMWARN_BUILD_BENCH=OFF \
         -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" >"$logdir/configure.log" 2>&1; then
    tail -n 30 "$logdir/configure.log"
    summary+=("$t: FAIL (configure, see $logdir/configure.log)")
    return 1
  fi

  log "$t: build"
  if ! cmake --build "$dir" -j "$jobs" >"$logdir/build.log" 2>&1; then
    grep -E -m 20 'error|Error' "$logdir/build.log" || tail -n 30 "$logdir/build.log"
    summary+=("$t: FAIL (build, see $logdir/build.log)")
    return 1
  fi

  log "$t: test under ${qemu[$t]}"
  local rc=0
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error --timeout 900 \
    >"$logdir/ctest.log" 2>&1 || rc=$?
  # CTest's own closing lines, plus every failed test by name.
  sed -n '/tests passed/,$p' "$logdir/ctest.log"
  local line
  line=$(grep -E '[0-9]+% tests passed' "$logdir/ctest.log" | tail -n 1)
  if [ $rc -ne 0 ]; then
    # The failed tests' own output, which CI keeps only from the console.
    grep -v -E '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed)' "$logdir/ctest.log" | tail -n 150
    summary+=("$t: FAIL (${line:-ctest exited $rc}, see $logdir/ctest.log)")
    return 1
  fi
  summary+=("$t: ok ($line)")
}

# Adds one target's CTest counts to the totals; a target that never got as
# far as its tests counts as one failure.
count_tests() {
  local f="$out_root/build-cross-$1/_logs/ctest.log" line nfail ntotal
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$f" 2>/dev/null | tail -n 1)
  if [ -z "$line" ]; then
    total_failed=$((total_failed + 1))
    return
  fi
  nfail=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  ntotal=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  [ "$2" -ne 0 ] && [ "$nfail" -eq 0 ] && nfail=1
  total_passed=$((total_passed + ntotal - nfail))
  total_failed=$((total_failed + nfail))
}

summary=()
failed=0
total_passed=0
total_failed=0
start=$SECONDS
for t in "${targets[@]}"; do
  t0=$SECONDS
  rc=0
  rm -f "$out_root/build-cross-$t/_logs/ctest.log"
  run_target "$t" || rc=1
  failed=$((failed + rc))
  count_tests "$t" $rc
  summary[-1]="${summary[-1]} [$((SECONDS - t0)) s]"
done

echo
echo "cross-test summary, ${#targets[@]} targets in $((SECONDS - start)) s:"
printf '  %s\n' "${summary[@]}"
# Tests summed over the targets (a target that failed before its tests
# counts as one failed test).
echo "cross-test: $total_passed passed, $total_failed failed"
[ $failed -eq 0 ]
