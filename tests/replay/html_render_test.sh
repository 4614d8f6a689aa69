#!/bin/sh
# Renders the replay's HTML report in headless Chromium and checks that it
# draws: one event marker in the DOM per event line, camera labels that the
# browser lays out clear of the event markers and of each other, and a
# screenshot that carries far more than a blank page of the same size.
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
events=$(grep -c -v -e '^summary ' -e '^database ' "$work/events.txt" || true)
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

# The browser measures the text as it draws it: no label may cross an event
# marker or another label of the same map.
{ cat "$work/report.html"; cat <<'EOF'
<script>
let labels = 0, overlaps = [];
const hit = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
for (const svg of document.querySelectorAll("svg.map, svg.closeup")) {
  const texts = [...svg.querySelectorAll("text.label")], boxes = texts.map(t => t.getBBox());
  const marks = [...svg.querySelectorAll(".event-marker circle, .event-dot circle")].map(c => c.getBBox());
  labels += boxes.length;
  boxes.forEach((a, i) => {
    boxes.forEach((b, j) => { if (j > i && hit(a, b)) overlaps.push(texts[i].textContent + " / " + texts[j].textContent); });
    marks.forEach(m => { if (hit(a, m)) overlaps.push(texts[i].textContent + " / a marker"); });
  });
}
document.body.insertAdjacentHTML("beforeend", "<pre id=overlaps>labels " + labels + " overlaps " + overlaps.length + ": " + overlaps.join("; ") + "</pre>");
</script>
EOF
} > "$work/measure.html"
run_chromium profile-measure --dump-dom "file://$work/measure.html" > "$work/measure-dom.html"
measured=$(grep -o 'labels [0-9]* overlaps [0-9]*[^<]*' "$work/measure-dom.html" || echo "no measurement")
echo "$measured"
case "$measured" in
  "labels 0 "*|"no measurement") echo "no camera labels measured"; exit 1 ;;
  *" overlaps 0: ") ;;
  *) exit 1 ;;
esac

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
