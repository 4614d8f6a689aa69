#!/bin/sh
# Renders the replay's HTML report in headless Chromium and checks that it
# draws: one event marker in the DOM per event line, and a screenshot that
# carries far more than a blank page of the same size.
# usage: html_render_test.sh CAMWARN DB TRACK WORKDIR
set -eu
camwarn=$1 db=$2 track=$3 work=$4
chromium=${CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$chromium" ]; then
  echo "SKIP: $chromium not installed"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
"$camwarn" replay --db "$db" --html "$work/report.html" "$track" > "$work/events.txt"
events=$(grep -c -v '^summary ' "$work/events.txt" || true)
[ "$events" -gt 0 ] || { echo "no events to draw"; exit 1; }

run_chromium() {
  profile=$1; shift
  timeout 120 "$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/$profile" "$@" 2>>"$work/chromium.log"
}

run_chromium profile-dom --dump-dom "file://$work/report.html" > "$work/dom.html"
markers=$(grep -o 'class="event-marker"' "$work/dom.html" | wc -l)
if [ "$markers" -ne "$events" ]; then
  echo "event markers in the DOM: $markers, events printed: $events"
  exit 1
fi

run_chromium profile-shot --window-size=1100,1400 --screenshot="$work/report.png" "file://$work/report.html" > /dev/null
printf '<!DOCTYPE html><html><body></body></html>' > "$work/blank.html"
run_chromium profile-blank --window-size=1100,1400 --screenshot="$work/blank.png" "file://$work/blank.html" > /dev/null
report=$(wc -c < "$work/report.png")
blank=$(wc -c < "$work/blank.png")
echo "markers $markers, screenshot $report bytes, blank page $blank bytes"
if [ "$report" -le $((blank * 5)) ]; then
  echo "the screenshot looks blank"
  exit 1
fi
