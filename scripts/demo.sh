#!/bin/sh
# The main job on bundled data: builds camwarn, builds the demo camera
# databases from the bundled official list and OpenStreetMap extract,
# replays the recorded Paris drive through the engine, prints the warnings
# and writes a map report to out/paris-report.html.  The Liechtenstein
# database has no recorded drive to go with it: the demo shows what build
# read from OpenStreetMap (its header and its cameras as GeoJSON).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target camwarn_cli
camwarn="$build_dir/tools/camwarn"
mkdir -p out

echo "== camera databases"
"$camwarn" build data/cameras/fr-radars-near-paris-track.csv -o out/paris.db --stamp PARI --seed 1
"$camwarn" build data/osm/liechtenstein-2015-07-27.osm.pbf -o out/liechtenstein.db --stamp LI15 --seed 1
"$camwarn" info out/paris.db

echo "== the cameras of Vaduz, from OpenStreetMap (database under the ODbL, (c) OpenStreetMap contributors)"
"$camwarn" info out/liechtenstein.db
"$camwarn" dump --format geojson out/liechtenstein.db > out/liechtenstein.geojson
echo "as GeoJSON: out/liechtenstein.geojson"

echo "== the Paris drive of 2005-07-27 past the official cameras"
"$camwarn" replay --db out/paris.db data/tracks/fr-paris-2005-07-27-cetus.gpx --html out/paris-report.html
echo "map report: out/paris-report.html"
