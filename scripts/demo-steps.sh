#!/bin/sh
# The demo's steps, run in the current folder, which holds data/ (the
# repository, or a scratch folder with data/ linked in):
#   demo-steps.sh CAMWARN
# Builds the demo camera databases from the bundled official list and
# OpenStreetMap extract into out/, replays the recorded Paris drive through
# the engine, prints the warnings and writes out/paris-report.html.  The
# Liechtenstein database has no recorded drive to go with it: the demo shows
# what build read from OpenStreetMap (its header and its cameras as GeoJSON).
set -eu
camwarn=$1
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
