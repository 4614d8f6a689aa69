#!/usr/bin/python3
"""Attribution travels with the data: build records what each input's licence
asks to be shown in DB.attribution beside the database; info, the replay
report and a signature's default trusted comment carry it; a database
without it says so in info.

usage: attribution_test.py CAMWARN DATA_DIR WORK_DIR
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys

camwarn, data, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
OSM = "\u00a9 OpenStreetMap contributors, ODbL 1.0"
ETALAB = "Licence Ouverte / Open Licence (Etalab), data.gouv.fr"
extract = data / "osm" / "liechtenstein-2015-07-27.osm.pbf"
csv = data / "cameras" / "fr-radars-near-paris-track.csv"
track = data / "tracks" / "fr-paris-2005-07-27-cetus.gpx"
failures = []


def run(*args, code=0):
    r = subprocess.run([camwarn, *map(str, args)], capture_output=True, cwd=work,
                       env=dict(os.environ, SOURCE_DATE_EPOCH="0"))
    if r.returncode != code:
        failures.append(f"camwarn {' '.join(map(str, args))}: exit {r.returncode}, expected {code}: "
                        f"{r.stderr.decode(errors='replace')}")
    return r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def expect(what, ok):
    if not ok:
        failures.append(what)


def sidecar(db):
    path = work / (db + ".attribution")
    return path.read_text(encoding="utf-8").splitlines() if path.exists() else None


# Each build: its inputs and options, then the lines recorded beside it.
builds = [
    ("osm.db", [extract], [OSM]),
    ("csv.db", [csv, "--attribution", ETALAB], [ETALAB]),
    ("both.db", [csv, extract, "--attribution", ETALAB, "--attribution", ETALAB], [OSM, ETALAB]),
    ("bare.db", [csv], None),
]
for db, args, lines in builds:
    run("build", *args, "-o", db, "--seed", "1", "-q")
    expect(f"{db}: recorded {sidecar(db)}, expected {lines}", sidecar(db) == lines)
    text, _ = run("info", db)
    shown = [line.split(None, 1)[1] for line in text.splitlines() if line.startswith("attribution")]
    expected = lines or [f"none recorded (no {db}.attribution)"]
    expect(f"info {db} shows {shown}, expected {expected}", shown == expected)
    info = json.loads(run("info", "--json", db)[0])
    expect(f"info --json {db}: {info.get('attribution')}", info.get("attribution") == (lines or []))

# A rebuild from other sources leaves no stale attribution behind.
run("build", csv, "-o", "osm.db", "--seed", "1", "-q")
expect("a rebuild without attribution left osm.db.attribution", sidecar("osm.db") is None)

# Standard output has no place beside it: the attribution is said on stderr.
_, err = run("build", extract, "-o", "-", "-q")
expect(f"build -o - did not say the attribution: {err!r}", OSM in err)

# A text that is not one line is refused before anything is read.
run("build", csv, "-o", "bad.db", "--attribution", "two\nlines", code=2)
run("build", csv, "-o", "bad.db", "--attribution", "", code=2)
expect("a refused build wrote bad.db", not (work / "bad.db").exists())

# The signature's trusted comment carries it, under the signature.
run("keygen", "-p", "k.pub", "-s", "k.sec", "--unencrypted")
run("build", extract, "-o", "signed.db", "--seed", "1", "-q", "--sign", "k.sec")
text, _ = run("info", "signed.db", "--trusted-key", "k.pub")
trusted = [line for line in text.splitlines() if line.startswith("trusted")]
expect(f"trusted comment without the attribution: {trusted}", trusted and trusted[0].endswith("\tattribution:" + OSM))

# The replay report shows it, or that there is none.
for db, shown in [("both.db", f"Camera data: {OSM}; {ETALAB}"), ("bare.db", "No attribution recorded")]:
    run("replay", "--db", db, track, "--html", db + ".html")
    page = (work / (db + ".html")).read_text(encoding="utf-8")
    expect(f"{db}.html does not show '{shown}'", shown in page)

for f in failures:
    print("FAIL:", f)
print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
