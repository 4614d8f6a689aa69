"""camwarn.replay and camwarn.read_track against the command line: the same
events, field for field, and the same fixes."""

import json
import math
from datetime import datetime

import pytest

import camwarn
import pandas as pd

from conftest import DATA, PARIS_GPX, PARIS_NMEA, cli_replay, records, run_cli


@pytest.mark.parametrize("tracks", [(PARIS_GPX,), (PARIS_NMEA,), (PARIS_GPX, PARIS_NMEA)])
def test_paris_drive_gives_the_cli_events(cli, paris_db, tracks):
    expected_events, expected_summaries = cli_replay(cli, paris_db, *tracks)
    events, summaries = camwarn.replay(paris_db, *tracks, summaries=True)
    assert events == expected_events
    assert summaries == expected_summaries
    assert [e["event"] for e in events[:4]] == ["announce", "overspeed", "near", "passed"]
    # Same keys in the same order, and the same types (1 is not 1.0 in JSON).
    for mine, theirs in zip(events, expected_events):
        assert list(mine) == list(theirs)
        assert [type(v) for v in mine.values()] == [type(v) for v in theirs.values()]


@pytest.mark.parametrize("options, kwargs", [
    (("--kinds", "red_light"), {"kinds": "red_light"}),
    (("--kinds", "1-1"), {"kinds": (1, "speed")}),
    (("--tolerance", "0"), {"tolerance": 0}),
    (("--tolerance", "40"), {"tolerance": 40}),
])
def test_options_as_the_cli(cli, paris_db, options, kwargs):
    expected, _ = cli_replay(cli, paris_db, PARIS_NMEA, extra=options)
    assert camwarn.replay(paris_db, PARIS_NMEA, **kwargs) == expected
    assert expected


def test_frames(paris_db):
    events, summaries = camwarn.replay(paris_db, PARIS_GPX, summaries=True)
    frame, summary_frame = camwarn.replay(paris_db, PARIS_GPX, as_frame=True, summaries=True)
    assert list(frame.columns) == list(events[0])
    assert records(frame) == events
    assert records(summary_frame) == summaries
    assert str(frame["kind_code"].dtype) == "Int16"
    for column in (frame["time"], summary_frame["first_time"], summary_frame["last_time"]):
        assert str(column.dtype) == "datetime64[ns, UTC]"
    assert summary_frame.index.is_unique
    empty = camwarn.replay(paris_db, PARIS_GPX, kinds=200, as_frame=True)
    assert len(empty) == 0 and dict(empty.dtypes.astype(str)) == dict(frame.dtypes.astype(str))


def test_read_track_gives_the_fixes_the_cli_replays(cli, paris_db):
    fixes = camwarn.read_track(PARIS_NMEA)
    lines = [json.loads(l) for l in run_cli(cli, "replay", "--db", paris_db, "--format", "jsonl", "--all",
                                            PARIS_NMEA).splitlines()]
    # One line per fix, and one more for each over-speed warning.
    lines = [l for l in lines
             if "summary" not in l and "database" not in l and not l.get("event", "").startswith("overspeed")]
    assert len(fixes) == len(lines) == 1937
    for row, line in zip(fixes, lines):
        assert (row["valid"], row["speed"], row["heading"]) == (line["valid"], line["speed"], line["heading"])
        assert (row["lat"] / 1e5, row["lon"] / 1e5) == (line["latitude"], line["longitude"])
        assert row["dated"]
        printed = datetime.fromisoformat(line["time"].replace("Z", "+00:00")).timestamp()
        assert abs(row["time"] - printed) < 0.0005  # printed to the millisecond


def test_read_track_warns_and_keeps_undated_times(tmp_path):
    track = tmp_path / "cut.gpx"
    track.write_text('<?xml version="1.0"?><gpx version="1.1"><trk><trkseg>'
                     '<trkpt lat="48.1" lon="2.1"/><trkpt lat="48.1001" lon="2.1001"/>')
    with pytest.warns(camwarn.TrackWarning, match="cut.gpx: "):
        fixes = camwarn.read_track(track)
    assert len(fixes) == 2 and all(math.isnan(t) for t in fixes["time"])


@pytest.mark.parametrize("name, content, message", [
    ("gone.gpx", None, "gone.gpx: cannot read track"),
    ("notes.txt", "just some text\n", "not an NMEA 0183 log or GPX track"),
])
def test_track_errors(tmp_path, paris_db, name, content, message):
    path = tmp_path / name
    if content is not None:
        path.write_text(content)
    with pytest.raises(camwarn.TrackError, match=message):
        camwarn.read_track(path)
    with pytest.raises(camwarn.TrackError, match=message):
        camwarn.replay(paris_db, PARIS_GPX, path)


def test_a_track_without_a_valid_fix_only_warns(cli, tmp_path, paris_db):
    path = tmp_path / "void.nmea"
    path.write_text("$GPRMC,120000,V,4852.0,N,00228.0,E,0.0,0.0,270705,,*0D\n")
    with pytest.warns(camwarn.TrackWarning, match="void.nmea: no valid fix"):
        assert len(camwarn.read_track(path)) == 1
    with pytest.warns(camwarn.TrackWarning, match="no valid fix"):
        events, summaries = camwarn.replay(paris_db, path, summaries=True)
    assert (events, summaries) == cli_replay(cli, paris_db, path)
    assert summaries[0]["valid"] == 0


def test_replay_database_errors(tmp_path):
    with pytest.raises(camwarn.DatabaseError, match="nowhere.db: No such file"):
        camwarn.replay(tmp_path / "nowhere.db", PARIS_GPX)
    with pytest.raises(camwarn.DatabaseError, match="not a camwarn database"):
        camwarn.replay(PARIS_GPX, PARIS_GPX)


def test_times_without_a_date_are_nat(paris_db, tmp_path):
    """An NMEA log that never gives a date: the command line prints times of
    day; a frame cannot hold those as instants, so they are NaT."""
    lines = [l for l in PARIS_NMEA.read_text().splitlines() if l.startswith("$GPRMC")]
    undated = []
    for line in lines:
        fields = line[1:line.index("*")].split(",")
        fields[9] = ""
        body = ",".join(fields)
        checksum = 0
        for c in body:
            checksum ^= ord(c)
        undated.append(f"${body}*{checksum:02X}")
    track = tmp_path / "undated.nmea"
    track.write_text("\n".join(undated) + "\n")
    events = camwarn.replay(paris_db, track)
    frame, summaries = camwarn.replay(paris_db, track, as_frame=True, summaries=True)
    assert len(frame) == len(events) > 0 and ":" in events[0]["time"] and "T" not in events[0]["time"]
    assert frame["time"].isna().all() and summaries["first_time"].isna().all()
    assert str(frame["time"].dtype) == "datetime64[ns, UTC]"
