#!/bin/sh
# The main job on bundled data: builds camwarn and drives past cameras.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
mkdir -p out
"$build_dir/examples/drive_past_two_cameras" out/demo-two-cameras.db
