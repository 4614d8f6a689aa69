#!/bin/sh
# A batch of tracks: a track that cannot be read is reported and the rest
# are replayed (exit 1 at the end), a last summary covers all tracks, and
# --jobs 2 prints exactly what --jobs 1 prints, in track order.
# usage: batch_test.sh CAMWARN DB GPX NMEA FIXTURES WORKDIR
set -u
cli=$1 db=$2 gpx=$3 nmea=$4 fix=$5 work=$6
mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }
for format in text csv jsonl; do
  set -- "$gpx" "$fix/gone.nmea" "$nmea" "$fix/void-only.nmea" "$fix/not-a-track.txt" "$fix/teseo-doubled-dollar.nmea"
  "$cli" replay --db "$db" --format $format "$@" >"$work/one.$format" 2>"$work/one.$format.err"
  rc1=$?
  "$cli" replay --db "$db" --format $format --jobs 2 "$@" >"$work/two.$format" 2>"$work/two.$format.err"
  rc2=$?
  [ $rc1 = 1 ] || fail "$format: exit $rc1 with unreadable tracks, expected 1"
  [ $rc2 = 1 ] || fail "$format --jobs 2: exit $rc2, expected 1"
  cmp -s "$work/one.$format" "$work/two.$format" || fail "$format: --jobs 2 output differs from --jobs 1"
  cmp -s "$work/one.$format.err" "$work/two.$format.err" || fail "$format: --jobs 2 messages differ"
  grep -q "gone.nmea: cannot read track: No such file" "$work/one.$format.err" || fail "$format: missing file not reported"
  grep -q "not-a-track.txt: not an NMEA 0183 log or GPX track" "$work/one.$format.err" || fail "$format: bad track not reported"
  grep -q "void-only.nmea: warning: no valid fix" "$work/one.$format.err" || fail "$format: no warning for a track without a valid fix"
done
tail -n 1 "$work/one.text" | grep -q "^summary of 6 tracks: 3879 fixes read, 3877 valid, 0 skipped; cameras announced 8 (speed 6, red_light 2), near 4, passed 4, dropped without an event 4; 2 failed;" \
  || fail "text: last summary: $(tail -n 1 "$work/one.text")"
tail -n 1 "$work/one.csv" | grep -q "^summary,,.*,6,2,speed:6;red_light:2$" || fail "csv: last summary: $(tail -n 1 "$work/one.csv")"
tail -n 1 "$work/one.jsonl" | grep -q '^{"summary":{"source":null,"tracks":6,"failed":2,' || fail "jsonl: last summary: $(tail -n 1 "$work/one.jsonl")"
[ "$(grep -c '^{"summary":{"source":"' "$work/one.jsonl")" = 4 ] || fail "jsonl: expected 4 track summaries"
# The report too: the same page from worker processes, written whole.
"$cli" replay --db "$db" --html "$work/one.html" "$gpx" "$fix/gone.nmea" "$nmea" >/dev/null 2>&1
"$cli" replay --db "$db" --html "$work/two.html" --jobs 2 "$gpx" "$fix/gone.nmea" "$nmea" >/dev/null 2>&1
cmp -s "$work/one.html" "$work/two.html" || fail "--html: --jobs 2 page differs from --jobs 1"
[ "$(grep -c "<section class='run'" "$work/one.html")" = 2 ] || fail "--html: expected 2 track sections"
ls "$work"/*.tmp.* >/dev/null 2>&1 && fail "--html: a temporary file was left"
# Every track read: exit 0.
"$cli" replay --db "$db" --jobs 3 "$gpx" "$nmea" "$fix/void-only.nmea" >/dev/null 2>&1 || fail "good batch: exit $?"
echo ok
