#!/bin/sh
# Runs the engine's test binary, and the hostile-file tests, under valgrind
# memcheck: fails on any invalid read or write, use of uninitialised
# memory, leak, or file descriptor left open at exit.
#   BUILD_DIR  build folder (default build-valgrind): a plain Debug build
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh
if ! command -v valgrind > /dev/null; then
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=""; fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends valgrind
fi

build_dir=${BUILD_DIR:-build-valgrind}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DCAMWARN_SANITIZE=OFF -DCAMWARN_BUILD_BENCH=OFF
cmake --build "$build_dir" -j"$(nproc)" --target engine_test hostile_test replay_engine

status=0
run() {
  name=$1
  shift
  log="$root/$build_dir/valgrind-$name.log"
  echo "== valgrind $name"
  if ! valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
       --errors-for-leak-kinds=definite,indirect,possible --track-fds=yes --track-origins=yes \
       --log-file="$log" "$@" > "$root/$build_dir/valgrind-$name.out" 2>&1; then
    echo "valgrind $name: errors (see $log)"
    tail -n 40 "$log"
    status=1
  fi
  # Every descriptor open at exit must be one the process was started
  # with; one the program opened itself comes with where it was opened.
  if ! grep -q "FILE DESCRIPTORS:" "$log"; then
    echo "valgrind $name: no descriptor summary in $log"
    status=1
  elif ! awk '/Open (file descriptor|AF_UNIX socket)/ { what = $0; getline; if ($0 !~ /inherited from parent/) { print what; left = 1 } }
              END { exit left }' "$log"; then
    echo "valgrind $name: descriptors left open at exit (see $log)"
    status=1
  fi
  grep -E "ERROR SUMMARY|definitely lost|FILE DESCRIPTORS" "$log" || true
}

run engine_test "$build_dir/tests/engine/engine_test"
run hostile_test "$build_dir/tests/hostile/hostile_test"
run replay_engine "$build_dir/tests/hostile/replay_engine" "$root/fuzz/corpus/engine"
exit $status
