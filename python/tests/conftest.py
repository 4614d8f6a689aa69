"""Shared fixtures: the command line to compare with, the bundled data and
a database of the French cameras near the Paris drive."""

import json
import os
import subprocess
from pathlib import Path

import pytest

DATA = Path(__file__).resolve().parents[2] / "data"
PARIS_CAMERAS = DATA / "cameras" / "fr-radars-near-paris-track.csv"
PARIS_GPX = DATA / "tracks" / "fr-paris-2005-07-27-cetus.gpx"
PARIS_NMEA = DATA / "tracks" / "fr-paris-2005-07-27-cetus.derived.nmea"

# What the camwarn under test was built with (CTest passes it).
FEATURES = set(os.environ.get("CAMWARN_FEATURES", "osm,gpsd").split(","))
needs_osm = pytest.mark.skipif("osm" not in FEATURES, reason="this camwarn has no OpenStreetMap support")


@pytest.fixture(scope="session")
def cli():
    """The camwarn executable (CAMWARN_CLI, set by CTest)."""
    path = os.environ.get("CAMWARN_CLI")
    if not path:
        pytest.skip("CAMWARN_CLI is not set (run through ctest)")
    return path


def run_cli(cli, *args):
    """The command's stdout; fails the test on a non-zero exit."""
    done = subprocess.run([cli, *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def cli_replay(cli, db, *tracks, extra=()):
    """(events, per-track summaries) of `camwarn replay --format jsonl`
    (the database's first line and the batch's own summary, with source
    null, left out)."""
    lines = [json.loads(line) for line in run_cli(cli, "replay", "--db", db, "--format", "jsonl", *extra,
                                                  *tracks).splitlines()]
    lines = [l for l in lines if "database" not in l]
    return ([l for l in lines if "summary" not in l],
            [l["summary"] for l in lines if "summary" in l and l["summary"]["source"] is not None])


@pytest.fixture(scope="session")
def paris_db(cli, tmp_path_factory):
    """The Paris cameras built by the command line, stamp PARI."""
    db = tmp_path_factory.mktemp("db") / "paris.db"
    run_cli(cli, "build", PARIS_CAMERAS, "-o", db, "--stamp", "PARI", "--seed", "1", "-q")
    return str(db)


def cli_time(t):
    """A frame's time as the command line prints it (to the millisecond, Z); None for NaT."""
    if t is None or t is getattr(__import__("pandas"), "NaT"):
        return None
    ms = t.microsecond // 1000
    return t.strftime("%Y-%m-%dT%H:%M:%S") + (f".{ms:03d}" if ms else "") + "Z"


def records(frame):
    """A frame's rows as the command line's JSON objects: times as its text, NA as None."""
    frame = frame.copy()
    for column in frame.columns:
        if str(frame[column].dtype).startswith("datetime64"):
            frame[column] = [cli_time(t) for t in frame[column]]
    return frame.astype(object).where(frame.notna(), None).to_dict("records")
