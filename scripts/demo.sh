#!/bin/sh
# The main job on bundled data: builds camwarn, then runs the demo's steps
# (scripts/demo-steps.sh): the demo camera databases from the bundled
# official list and OpenStreetMap extract, the recorded Paris drive replayed
# through the engine with its warnings, and a map report in
# out/paris-report.html.  The README's examples are tested after the same
# steps (tests/readme).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target camwarn_cli
scripts/demo-steps.sh "$build_dir/tools/camwarn"
