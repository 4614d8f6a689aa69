#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time
# from its seed corpus and past findings.  Fails on any finding; the input
# is left in the build folder (fuzz-findings/).
#   BUILD_DIR     build folder (default build-fuzz)
#   FUZZ_SECONDS  seconds per target (default 60)
#   FUZZ_TARGETS  targets to run (default: all)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh
need=""
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need="$need $p"
done
if [ -n "$need" ]; then
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=""; fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $need
fi

build_dir=${BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-"engine track csv osm info sign"}
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAMWARN_FUZZ=ON \
  -DBUILD_TESTING=OFF -DCAMWARN_BUILD_BENCH=OFF
build_targets=""
for t in $targets; do build_targets="$build_targets fuzz_$t"; done
cmake --build "$build_dir" -j"$(nproc)" --target $build_targets

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
findings="$root/$build_dir/fuzz-findings"
mkdir -p "$findings"
failed=""
for t in $targets; do
  # A corpus of this run only: the committed seeds stay as they are.
  work=$(mktemp -d)
  inputs="$root/fuzz/corpus/$t"
  [ -d "$root/fuzz/regressions/$t" ] && inputs="$inputs $root/fuzz/regressions/$t"
  echo "== fuzz_$t for ${seconds}s"
  if ! (cd "$work" && "$root/$build_dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/$t-" "$work" $inputs > "$work/log" 2>&1); then
    tail -n 60 "$work/log"
    failed="$failed $t"
  else
    grep -E '^stat::number_of_executed_units' "$work/log" || true
  fi
  rm -rf "$work"
done
if [ -n "$failed" ]; then
  echo "fuzzing found problems in:$failed (inputs in $findings)"
  exit 1
fi
echo "fuzzing: no findings"
