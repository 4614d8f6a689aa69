#!/usr/bin/python3
"""The command line's contract with its users, as a table of cases.

Each case runs camwarn the way a user does and states what must come of it:
the exit code, a fragment of what it prints (stderr or stdout), and what is
on disk afterwards (a file absent, present, or holding given text).  A case
may feed standard input through a pipe (bytes, a file's bytes, or another
camwarn's standard output) or redirect it from a file, and keep what camwarn
writes to standard output as a file.

usage: cli_cases_test.py CAMWARN DATA_DIR SOURCE_DIR WORK_DIR [CASE_NAME_REGEX]
"""
import bz2
import csv
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

CAMWARN, DATA, SOURCE, WORK = (os.path.abspath(a) for a in sys.argv[1:5])
ONLY = re.compile(sys.argv[5]) if len(sys.argv) > 5 else None
TRACK = os.path.join(DATA, "tracks", "fr-paris-2005-07-27-cetus.gpx")
PARIS = os.path.join(DATA, "cameras", "fr-radars-near-paris-track.csv")
OSM = os.path.join(DATA, "osm", "liechtenstein-2015-07-27.osm.pbf")
OWN_HEADER = "lon,lat,kind,speed_limit,direction\n"

# The official French list's form (a few of its columns), with the category
# texts that carry accents.
FRENCH = (
    "latitude,longitude,id,direction,type,vitesse_vehicules_legers_kmh\n"
    "49.11907,6.20408,12923,Vallières les Bordes vers Bellecroix,Radar feu rouge,\n"
    "49.95842,2.85479,13598,PARIS VERS LILLE,Radar fixe,130\n"
    "48.6001,2.4001,20001,,Radar Passage à Niveau,90\n"
    "45.7501,4.8501,20002,LYON VERS PARIS,Itinéraire,110\n"
)
FRENCH_OPTIONS = ["--columns", "lon=longitude,lat=latitude,speed=vitesse_vehicules_legers_kmh,kind=type",
                  "--kind-map", os.path.join(DATA, "cameras", "fr-radars-kinds.txt")]


# What this camwarn was built with (CMake passes them); a case that needs
# more is skipped, and one that checks the refusal runs only without.
FEATURES = set(filter(None, os.environ.get("CAMWARN_FEATURES", "osm,gpsd").split(",")))


class Case:
    def __init__(self, name, args, code, message=None, stdout=None, files=None, setup=None, check=None,
                 stdin=None, stdout_to=None, needs=(), without=()):
        self.name, self.args, self.code = name, args, code
        self.needs, self.without = set(needs), set(without)  # features that must be built in / left out
        self.message = message  # regex over stderr + stdout (DOTALL)
        self.stdout = stdout    # regex over stdout alone
        self.files = files or {}  # name in WORK -> None (absent), True (present) or a regex over its text
        self.setup = setup      # called before the run with the work folder
        self.check = check      # called with (stdout, stderr) for what a regex cannot say
        self.stdin = stdin      # Pipe, PipeFile, PipeFrom or Redirect: what standard input is
        self.stdout_to = stdout_to  # name in WORK that gets standard output's bytes


class Pipe:
    """Standard input is a pipe carrying these bytes."""
    def __init__(self, data):
        self.data = data if isinstance(data, bytes) else data.encode("utf-8")

    def bytes(self, work):
        return self.data


class PipeFile(Pipe):
    """Standard input is a pipe carrying a file's bytes (a name in WORK or a path), as `cat FILE |` does."""
    def __init__(self, path):
        self.path = path

    def bytes(self, work):
        with open(os.path.join(work, self.path), "rb") as f:
            return f.read()


class PipeFrom(Pipe):
    """Standard input is a pipe from another camwarn's standard output, as `camwarn ARGS | camwarn ...`."""
    def __init__(self, *args):
        self.args = list(args)

    def bytes(self, work):
        return run(work, self.args, expect=0, raw=True)[1]


class Redirect:
    """Standard input is a file opened on it, as `< FILE` does (a name in WORK or a path)."""
    def __init__(self, path):
        self.path = path


def write(name, data):
    def setup(work):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    return setup


def both(*setups):
    def setup(work):
        for s in setups:
            s(work)
    return setup


def build_db(name, *inputs_and_options):
    def setup(work):
        run(work, ["build", *inputs_and_options, "-o", name, "--seed", "1", "-q"], expect=0)
    return setup


CURRENT_WORK = [WORK]  # the running case's folder, for checks


def copy(source, target):
    def setup(work):
        shutil.copyfile(os.path.join(work, source), os.path.join(work, target))
    return setup


def same_files(a, b):
    def check(out, err):
        with open(os.path.join(CURRENT_WORK[0], a), "rb") as x, open(os.path.join(CURRENT_WORK[0], b), "rb") as y:
            assert x.read() == y.read(), f"{a} and {b} differ"
    return check


def flip_last_byte(source, target):
    def setup(work):
        with open(os.path.join(work, source), "rb") as f:
            data = bytearray(f.read())
        data[-1] ^= 0xFF
        with open(os.path.join(work, target), "wb") as f:
            f.write(data)
    return setup


def run(work, args, expect=None, stderr_fd=None, stdin=None, raw=False):
    args = [a.format(work=work, data=DATA, src=SOURCE) for a in args]
    feed = {"stdin": subprocess.DEVNULL}
    if isinstance(stdin, Pipe):
        feed = {"input": stdin.bytes(work)}
    elif isinstance(stdin, Redirect):
        feed = {"stdin": open(os.path.join(work, stdin.path), "rb")}
    try:
        p = subprocess.run([CAMWARN, *args], cwd=work, stdout=subprocess.PIPE,
                           stderr=stderr_fd if stderr_fd is not None else subprocess.PIPE, timeout=120, **feed)
    finally:
        if isinstance(stdin, Redirect):
            feed["stdin"].close()
    out = p.stdout if raw else p.stdout.decode("utf-8", "replace")
    err = p.stderr.decode("utf-8", "replace") if p.stderr is not None else ""
    if expect is not None and p.returncode != expect:
        raise AssertionError(f"camwarn {' '.join(args)}: exit {p.returncode}, expected {expect}\n{out}{err}")
    return p.returncode, out, err


def events_name_dumped_cameras(db):
    """Every jsonl event's camera columns are the dump's row at its camera_index."""
    def check(out, err):
        _, dumped, _ = run(CURRENT_WORK[0], ["dump", db], expect=0)
        rows = [r.split(",") for r in dumped.splitlines()[1:]]
        events = [json.loads(l) for l in out.splitlines() if '"event"' in l]
        assert events, "no events"
        for e in events:
            index, lon, lat, _, _, direction = rows[e["camera_index"]]
            assert int(index) == e["camera_index"], (index, e)
            assert float(lon) == e["camera_lon"] and float(lat) == e["camera_lat"], (rows[e["camera_index"]], e)
            assert (int(direction) if direction else None) == e["camera_direction"], (direction, e)
    return check


def columns_line_up(out, err):
    """Text event lines keep their columns, overspeed_end included."""
    at = {line.index(" closest ") for line in out.splitlines() if " closest " in line}
    assert len(at) == 1, f"the closest column moves: {sorted(at)}\n{out}"


def line_numbers(text, name):
    return [int(n) for n in re.findall(re.escape(name) + r":(\d+):", text)]


def ascending(label, values):
    def check(out, err):
        got = values(out, err)
        assert got == sorted(got) and len(got) > 1, f"{label} not in input order: {got}"
    return check


# Objects whose keys are data (a direction sector, a kind name, a limit), not names.
DATA_KEYED = {"directions", "kinds", "speed_limits"}


def snake_case_keys(out, err):
    def keys(value, path):
        if isinstance(value, dict):
            for k, v in value.items():
                if path.rsplit(".", 1)[-1] not in DATA_KEYED:
                    yield path + "." + k, k
                yield from keys(v, path + "." + k)
        elif isinstance(value, list):
            for v in value:
                yield from keys(v, path + "[]")
    try:
        documents = [json.loads(out)]
    except json.JSONDecodeError:  # JSON Lines
        documents = [json.loads(line) for line in out.splitlines() if line.strip()]
    names = 0
    for doc in documents:
        for where, k in keys(doc, ""):
            names += 1
            assert re.fullmatch(r"[a-z][a-z0-9]*(_[a-z0-9]+)*", k), f"key {where} is not snake_case"
    assert names > 0, "no JSON names"


# ---------------------------------------------------------------------------
DUPLICATES = OWN_HEADER + (
    "2.1,48.5,speed,50,\n"    # 2: A, north
    "2.1,48.1,speed,50,\n"    # 3: B, south (sorted before A)
    "2.1,48.5,speed,50,\n"    # 4: duplicate of A
    "2.1,95,speed,50,\n"      # 5: rejected
    "2.1,48.1,speed,70,\n"    # 6: duplicate of B, its limit dropped
    "2.1,48.3,laser,50,\n"    # 7: rejected
)

# Warnings of OpenStreetMap objects, written out of id order on purpose.
def _rmc(time, status, date="270705"):
    body = f"GPRMC,{time},{status},4852.8000,N,00217.0000,E,30.0,90.0,{date},,"
    checksum = 0
    for c in body.encode():
        checksum ^= c
    return f"${body}*{checksum:02X}\n"


NO_FIX_NMEA = _rmc("161000.00", "V", "010180") + _rmc("161001.00", "V", "150705")
# 16:10:00, 16:10:30, back to 16:10:00, then 16:10:10: 30 + 10 s forward.
BACKWARDS_NMEA = "".join(_rmc(t, "A") for t in ("161000.00", "161030.00", "161000.00", "161010.00"))

OSM_WARNINGS = """<?xml version='1.0' encoding='UTF-8'?>
<osm version='0.6' generator='camwarn test'>
  <node id='30' lat='47.1' lon='9.5' version='1'><tag k='highway' v='speed_camera'/><tag k='maxspeed' v='fast'/></node>
  <node id='10' lat='47.2' lon='9.5' version='1'><tag k='highway' v='speed_camera'/><tag k='direction' v='up'/></node>
  <node id='20' lat='47.3' lon='9.5' version='1'><tag k='highway' v='speed_camera'/><tag k='maxspeed' v='RU:urban'/></node>
  <node id='40' lat='47.4' lon='9.5' version='1'><tag k='highway' v='speed_camera'/><tag k='direction' v='sideways'/></node>
  <relation id='7' version='1'><tag k='type' v='enforcement'/></relation>
  <relation id='3' version='1'><tag k='type' v='enforcement'/></relation>
</osm>
"""

CASES = [
    # Warnings in input order: rejected rows and merged duplicates by line.
    Case("warnings_in_line_order", ["build", "dups.csv", "-o", "out.db"], 0,
         message=r"dups\.csv:4: duplicate.*dups\.csv:5: row rejected.*dups\.csv:6: duplicate.*dups\.csv:7: row rejected",
         files={"out.db": True}, setup=write("dups.csv", DUPLICATES),
         check=ascending("CSV warnings", lambda out, err: line_numbers(err, "dups.csv"))),
    Case("warnings_in_line_order_across_files", ["build", "dups.csv", "b.csv", "-o", "out.db", "--strict"], 1,
         message=r"dups\.csv:4: .*dups\.csv:7: .*b\.csv:2: duplicate of .*dups\.csv:2.*--strict",
         files={"out.db": None}, setup=both(write("dups.csv", DUPLICATES), write("b.csv", OWN_HEADER + "2.1,48.5,speed,50,\n"))),
    Case("osm_warnings_by_id", ["build", "cams.osm", "-o", "out.db"], 0,
         message=r"node 10: .*node 20: .*node 30: .*node 40: .*relation 3: .*relation 7: ",
         files={"out.db": True}, setup=write("cams.osm", OSM_WARNINGS)),

    # The progress line: never when stderr is not a terminal.
    Case("no_progress_off_a_terminal", ["build", OSM, "big.csv", "-o", "out.db"], 0,
         files={"out.db": True}, setup=lambda work: write_big_csv(work, "big.csv"),
         check=lambda out, err: check_no_progress(err)),

    # Encodings: Latin-1 is refused as UTF-8 with line and byte offset, and read with --encoding latin1.
    Case("latin1_refused", ["build", "fr-latin1.csv", *FRENCH_OPTIONS, "-o", "out.db"], 1,
         message=r"fr-latin1\.csv:2: not valid UTF-8 at byte offset 94 \(0xe8\).*--encoding latin1",
         files={"out.db": None}, setup=write("fr-latin1.csv", FRENCH.encode("latin-1"))),
    Case("latin1_read", ["build", "fr-latin1.csv", *FRENCH_OPTIONS, "--encoding", "latin1", "-o", "out.db",
                         "--seed", "1", "--strict"], 0,
         message=r"wrote out\.db: 4 cameras", files={"out.db": True},
         setup=write("fr-latin1.csv", FRENCH.encode("latin-1")),
         check=lambda out, err: same_database(["fr.csv", *FRENCH_OPTIONS], "out.db", FRENCH)),
    Case("latin1_quoted_line_break", ["build", "q.csv", "-o", "out.db"], 1,
         message=r"q\.csv:3: not valid UTF-8 at byte offset 81 \(0xe9\)", files={"out.db": None},
         setup=write("q.csv", (OWN_HEADER + '2.1,48.1,speed,50,,"une note\nsur deux lignes, \xe9t\xe9"\n').encode("latin-1"))),
    Case("utf8_cut_at_the_end", ["build", "cut.csv", "-o", "out.db"], 1,
         message=r"cut\.csv:2: not valid UTF-8 at byte offset 59 \(0xe2\)", files={"out.db": None},
         setup=write("cut.csv", OWN_HEADER.encode() + b"2.1,48.1,speed,50,,note \xe2\x80")),
    Case("encoding_unknown", ["build", PARIS, "--encoding", "ebcdic", "-o", "out.db"], 2,
         message=r"--encoding", files={"out.db": None}),

    # JSON: snake_case names everywhere, and a JSON error object from info --json.
    Case("info_json_snake_case", ["info", "--json", "paris.db"], 0, stdout=r'"record_count": 20',
         setup=build_db("paris.db", PARIS), check=snake_case_keys),
    Case("geojson_snake_case", ["dump", "--format", "geojson", "paris.db"], 0, stdout=r'"kind_code":1,"speed_limit"',
         setup=build_db("paris.db", PARIS), check=snake_case_keys),
    Case("jsonl_snake_case", ["replay", "--db", "paris.db", "--format", "jsonl", TRACK], 0,
         stdout=r'"kind_code"', setup=build_db("paris.db", PARIS), check=snake_case_keys),
    Case("info_json_error", ["info", "--json", "missing.db"], 1,
         stdout=r'^\{\n  "file": "missing\.db",\n  "error": "[^"]*missing\.db[^"]*"\n\}\n$', files={"missing.db": None}),
    Case("info_json_error_folder", ["info", "--json", "."], 1, stdout=r'"error": '),

    # The HTML report: readable kinds, "limit unknown", nothing as 0 km/h.
    Case("report_words", ["replay", "--db", "paris.db", TRACK, "--html", "report.html"], 0,
         setup=build_db("paris.db", PARIS),
         files={"report.html": r"(?s)^(?!.*red_light)(?!.*>0 km/h)(?=.*red-light camera)(?=.*limit unknown)"
                               r"(?=.*fixed speed camera)"}),

    # The README's recipe for the whole French list: no directions, so every
    # camera of it watches both carriageways.
    Case("french_list_every_direction", ["dump", "fr.db"], 0,
         stdout=r"^index,lon,lat,kind,speed_limit,direction\n(?:[^\n]*,\n){4}$",
         setup=both(write("fr.csv", FRENCH), build_db("fr.db", "fr.csv", *FRENCH_OPTIONS))),
    Case("readme_says_so", ["--help"], 0,
         check=lambda out, err: readme_mentions_directions()),

    # The demo uses every database it builds.
    Case("demo_uses_its_databases", ["--help"], 0, check=lambda out, err: demo_uses_databases()),

    # Standard input and output: - reads a stream to its end, and gives what
    # the same file gives.
    Case("build_csv_from_a_pipe", ["build", "-", "-o", "out.db", "--seed", "1"], 0,
         message=r"wrote out\.db: 20 cameras", stdin=PipeFile(PARIS), setup=build_db("file.db", PARIS),
         check=same_files("out.db", "file.db")),
    Case("build_csv_from_dev_stdin", ["build", "/dev/stdin", "-o", "out.db", "--seed", "1"], 0,
         message=r"wrote out\.db: 20 cameras", stdin=PipeFile(PARIS)),
    Case("build_pbf_from_stdin", ["build", "-", "--input-format", "pbf", "-o", "out.db", "--seed", "1"], 0,
         message=r"standard input: relation 184372: .*wrote out\.db: 9 cameras", stdin=Redirect(OSM),
         setup=build_db("file.db", OSM), check=same_files("out.db", "file.db")),
    Case("build_pbf_from_a_pipe_by_content", ["build", "-", "-o", "out.db", "--seed", "1"], 0,
         message=r"wrote out\.db: 9 cameras", stdin=PipeFile(OSM), setup=build_db("file.db", OSM),
         check=same_files("out.db", "file.db")),
    # Compressed OpenStreetMap XML on standard input is told by its magic
    # bytes; other compressions are refused by name, never read as CSV.
    Case("build_osm_gz_from_a_pipe_by_content", ["build", "-", "-o", "out.db", "--seed", "1"], 0,
         message=r"standard input: node 10: .*wrote out\.db: 4 cameras", stdin=Pipe(gzip.compress(OSM_WARNINGS.encode()))),
    Case("build_osm_bz2_from_a_pipe_by_content", ["build", "-", "-o", "out.db", "--seed", "1"], 0,
         message=r"wrote out\.db: 4 cameras", stdin=Pipe(bz2.compress(OSM_WARNINGS.encode()))),
    Case("build_refuses_zstd_by_name", ["build", "-", "-o", "out.db"], 1,
         message=r"standard input: zstd-compressed data; camwarn build reads gzip and bzip2", stdin=Pipe(
             b"\x28\xb5\x2f\xfd" + b"\0" * 20), files={"out.db": None}),
    Case("build_refuses_xz_in_an_unnamed_file", ["build", "cams.data", "-o", "out.db"], 1,
         message=r"cams\.data: xz-compressed data(?!.*latin1)", setup=write("cams.data", b"\xfd7zXZ\0" + b"\0" * 20),
         files={"out.db": None}),
    # Every event names the record the engine tracked, as dump lists it.
    Case("replay_events_name_their_camera", ["replay", "--db", "paris.db", "--format", "jsonl", TRACK], 0,
         setup=build_db("paris.db", PARIS), check=events_name_dumped_cameras("paris.db")),
    Case("replay_text_names_the_camera", ["replay", "--db", "paris.db", TRACK], 0, setup=build_db("paris.db", PARIS),
         stdout=r"overspeed_end +speed +limit +70 km/h  closest +\d+ m  camera \d+\n", check=columns_line_up),
    # A log without a valid fix has no duration; a clock that goes back is
    # said with its line and adds nothing.
    Case("replay_no_valid_fix_no_duration", ["replay", "--db", "paris.db", "--format", "jsonl", "void.nmea"], 0,
         setup=both(build_db("paris.db", PARIS), write("void.nmea", NO_FIX_NMEA)),
         stdout=r'"duration_s":null', message=r"no valid fix"),
    Case("replay_no_valid_fix_text", ["replay", "--db", "paris.db", "void.nmea"], 0,
         setup=both(build_db("paris.db", PARIS), write("void.nmea", NO_FIX_NMEA)), stdout=r"duration no fix\n"),
    Case("replay_time_goes_back", ["replay", "--db", "paris.db", "--format", "csv", "back.nmea"], 0,
         setup=both(build_db("paris.db", PARIS), write("back.nmea", BACKWARDS_NMEA)),
         message=r"back\.nmea: warning: line 3: time goes back, from 2005-07-27T16:10:30Z to 2005-07-27T16:10:00Z",
         stdout=r"\nsummary,back\.nmea,(?:[^,\n]*,){16}4,4,0,0,0,0,0,40\.000,"),
    Case("encoding_help_is_a_sentence", ["build", "--help"], 0,
         stdout=r"--encoding ENCODING +The text encoding of CSV inputs(?!.*ENUM)"),
    Case("build_osm_bz2_from_a_pipe", ["build", "-", "--input-format", "osm.bz2", "-o", "out.db", "--seed", "1"], 0,
         message=r"standard input: node 10: .*wrote out\.db: 4 cameras",
         stdin=Pipe(bz2.compress(OSM_WARNINGS.encode()))),
    Case("build_to_stdout", ["build", PARIS, "-o", "-", "--seed", "1"], 0, stdout_to="out.db",
         message=r"wrote standard output: 20 cameras", setup=build_db("file.db", PARIS),
         check=same_files("out.db", "file.db")),
    Case("build_stdin_to_stdout", ["build", "-", "-o", "-", "--seed", "1", "-q"], 0, stdout_to="out.db",
         stdin=PipeFile(PARIS), setup=build_db("file.db", PARIS), check=same_files("out.db", "file.db")),
    Case("build_into_info", ["info", "-"], 0, stdin=PipeFrom("build", PARIS, "-o", "-", "-q"),
         stdout=r"^file +standard input \(464 bytes\).*verified by the engine.*conformance +ok"),
    Case("info_from_stdin", ["info", "-", "--json"], 0, stdin=Redirect("paris.db"), setup=build_db("paris.db", PARIS),
         stdout=r'"file": "-",.*"verify": true,.*"conforming": true'),
    Case("info_stdin_checksum_mismatch", ["info", "-"], 1, stdin=PipeFile("flipped.db"),
         setup=both(build_db("paris.db", PARIS), flip_last_byte("paris.db", "flipped.db")),
         stdout=r"MISMATCH \(engine verify\).*checksum: the engine's verify reports a mismatch"),
    Case("dump_from_stdin", ["dump", "-"], 0, stdin=PipeFile("paris.db"), setup=build_db("paris.db", PARIS),
         stdout=r"^index,lon,lat,kind,speed_limit,direction\n(?:[^\n]*\n){20}$"),
    Case("dump_to_stdout", ["dump", "paris.db", "-o", "-", "--format", "geojson"], 0,
         setup=build_db("paris.db", PARIS), stdout=r'^\{"type":"FeatureCollection"'),
    Case("dump_to_a_file", ["dump", "paris.db", "-o", "cams.csv"], 0, setup=build_db("paris.db", PARIS),
         stdout=r"^$", files={"cams.csv": r"^index,lon,lat,kind,speed_limit,direction\n(?:[^\n]*\n){20}$"}),
    Case("dump_over_its_database", ["dump", "paris.db", "-o", "paris.db"], 1, message=r"is the input paris\.db itself",
         setup=both(build_db("paris.db", PARIS), copy("paris.db", "again.db")), check=same_files("paris.db", "again.db")),
    Case("replay_track_from_stdin", ["replay", "--db", "paris.db", "-"], 0, stdin=PipeFile(TRACK),
         setup=build_db("paris.db", PARIS), stdout=r"announce.*summary -: 1937 fixes read"),
    Case("replay_html_to_stdout", ["replay", "--db", "paris.db", "--html", "-", TRACK], 0,
         setup=build_db("paris.db", PARIS), stdout=r"^<!DOCTYPE html>.*<code>paris\.db</code>.*</html>\n$",
         check=lambda out, err: events_on_stderr(out, err)),
    Case("replay_html_to_stdout_jobs", ["replay", "--db", "paris.db", "--html", "-", "-j", "2", TRACK, TRACK], 0,
         setup=build_db("paris.db", PARIS), stdout=r"^<!DOCTYPE html>.*</html>\n$",
         check=lambda out, err: events_on_stderr(out, err)),

    # Standard input errors: one stdin, read once; an empty one is an empty file.
    Case("build_stdin_twice", ["build", "-", "-", "-o", "out.db"], 2, stdin=PipeFile(PARIS),
         message=r"^camwarn build: standard input is given 2 times \(-, -\); there is one, and it can be read only once\n$",
         files={"out.db": None}),
    Case("replay_stdin_twice", ["replay", "--db", "paris.db", "-", "-"], 2, stdin=PipeFile(TRACK),
         setup=build_db("paris.db", PARIS), message=r"^camwarn replay: standard input is given 2 times"),
    Case("build_stdin_and_password_from_stdin", ["build", "-", "-o", "out.db", "--sign", "k.sec", "--password-file", "-"],
         2, stdin=PipeFile(PARIS), message=r"standard input is given 2 times", files={"out.db": None}),
    Case("build_empty_stdin", ["build", "-", "-o", "out.db"], 1, stdin=Pipe(b""),
         message=r"^camwarn build: standard input: empty file, no cameras\ncamwarn build: no cameras in the input; "
                 r"out\.db not written\n$", files={"out.db": None}),
    Case("build_empty_file", ["build", "empty.csv", "-o", "out.db"], 1, setup=write("empty.csv", b""),
         message=r"^camwarn build: empty\.csv: empty file, no cameras\ncamwarn build: no cameras in the input; "
                 r"out\.db not written\n$", files={"out.db": None}),
    Case("info_empty_stdin", ["info", "-"], 1, stdin=Pipe(b""),
         stdout=r"standard input \(0 bytes\).*- file is 0 bytes, shorter than the 32-byte header"),
    Case("build_endless_device", ["build", "/dev/zero", "-o", "out.db"], 1, message=r"/dev/zero: not a regular file",
         files={"out.db": None}),
    Case("build_input_format_unknown", ["build", "-", "--input-format", "shp", "-o", "out.db"], 2,
         stdin=PipeFile(PARIS), message=r"--input-format 'shp' is neither csv nor an OpenStreetMap format"),
    Case("build_input_format_without_stdin", ["build", PARIS, "--input-format", "pbf", "-o", "out.db"], 2,
         message=r"--input-format is the format of standard input, and no input is -", files={"out.db": None}),
    Case("build_sign_to_stdout", ["build", PARIS, "-o", "-", "--sign", "k.sec"], 2, stdout=r"^$",
         message=r"--sign writes DB\.minisig beside the database"),
    Case("info_trusted_key_of_stdin", ["info", "-", "--trusted-key", "k.pub"], 2, stdin=PipeFile(PARIS),
         message=r"--trusted-key checks DB\.minisig beside a database file"),
    Case("help_mentions_stdin", ["--help"], 0, check=lambda out, err: help_mentions_standard_streams()),
    Case("option_help_reads_as_sentences", ["--help"], 0, check=lambda out, err: option_help_is_sentences()),
    Case("shared_options_read_alike", ["--help"], 0, check=lambda out, err: shared_options_read_alike()),
]

# A dual carriageway around 9.5 E, 47.1 N (way 2 eastbound along 47.10000,
# way 1 westbound along 47.10020), a camera node 4.4 m beside each, and a
# two-way street crossing it; the report's browser test draws it too.
with open(os.path.join(SOURCE, "tests", "replay", "fixtures", "dual-carriageway.osm.opl"), encoding="utf-8") as _f:
    DUAL_CARRIAGEWAY = _f.read()


def gpx(points, start=0):
    """A GPX track of (lon, lat) points one second apart."""
    out = ["<?xml version='1.0'?>\n<gpx version='1.1' creator='camwarn test' xmlns='http://www.topografix.com/GPX/1/1'>"
           "<trk><trkseg>"]
    for i, (lon, lat) in enumerate(points):
        t = start + i
        out.append(f"<trkpt lat='{lat:.6f}' lon='{lon:.6f}'><time>2020-01-01T10:{t // 60:02d}:{t % 60:02d}Z</time></trkpt>")
    out.append("</trkseg></trk></gpx>\n")
    return "".join(out)


# Eastbound along way 2 at 11 m a second (the camera beside it at 9.51).
EASTBOUND = gpx([(9.500 + i * 0.000145, 47.10000) for i in range(140)])


def street_grid(n=70, spacing=0.0008, step=0.0002):
    """An OPL town of n x n streets (every seventh a tertiary road, every
    eleventh one-way) around 9.5 E, 47.1 N: far more road than a map can
    show."""
    lines, ways, node = [], [], 1
    for axis in (0, 1):
        for i in range(n):
            first = node
            for k in range(int(n * spacing / step)):
                a, b = 9.5 + k * step, 47.1 + i * spacing
                lon, lat = (a, b) if axis == 0 else (9.5 + i * spacing * 1.47, 47.1 + k * step / 1.47)
                lines.append(f"n{node} v1 x{lon:.7f} y{lat:.7f}")
                node += 1
            kind = "tertiary" if i % 7 == 0 else "residential"
            oneway = ",oneway=yes" if i % 11 == 5 else ""
            ways.append(f"w{len(ways) + 1} v1 Thighway={kind}{oneway} N" +
                        ",".join(f"n{j}" for j in range(first, node)))
    return "\n".join(lines + ways) + "\n"


def report_roads(report, plain=None):
    """The report draws roads under its overview and its close-up, one-way
    ones with arrowheads, credits OpenStreetMap; without the roads (and
    their legend entry) it is the report made without --roads."""
    def check(out, err):
        with open(os.path.join(CURRENT_WORK[0], report), encoding="utf-8") as f:
            page = f.read()
        maps = re.findall(r"<svg class='(map|closeup)'.*?</svg>", page, re.S)
        drawn = [m for m in re.findall(r"<svg class='(map|closeup)'(.*?)</svg>", page, re.S) if "class='roads'" in m[1]]
        assert {kind for kind, _ in drawn} == {"map", "closeup"}, f"roads on {[k for k, _ in drawn]} of {maps}"
        assert all("class='oneway'" in body for _, body in drawn), "no one-way arrowheads"
        assert "OpenStreetMap contributors" in page
        if plain:
            with open(os.path.join(CURRENT_WORK[0], plain), encoding="utf-8") as f:
                without = f.read()
            # The database's own attribution (dual.db is built from OpenStreetMap) is in both.
            credit = re.sub(r"<p class='attribution'>.*?</p>", "", without)
            assert "class='roads'" not in without and "OpenStreetMap" not in credit
            stripped = re.sub(r"<g class='roads'.*?</g>\n", "", page, flags=re.S)
            stripped = re.sub(r"<span><i class='road'></i>.*?</span>", "", stripped)
            assert stripped == without, "with the roads taken out, the report differs from one without --roads"
    return check


def report_bounded(report, limit):
    """However much road the file holds near the drive, the page stays
    small: the overview draws at most 12,000 road points."""
    def check(out, err):
        size = os.path.getsize(os.path.join(CURRENT_WORK[0], report))
        with open(os.path.join(CURRENT_WORK[0], report), encoding="utf-8") as f:
            page = f.read()
        overview = re.search(r"<svg class='map'.*?</svg>", page, re.S).group(0)
        roads = re.search(r"<g class='roads'.*?</g>\n", overview, re.S).group(0)
        points = len(re.findall(r"[ML]-?\d", roads))
        print(f"  report with a town of roads: {size} bytes, {points} road points on the overview")
        assert 0 < points <= 12000, points
        assert size <= limit, f"{size} bytes"
    return check


def announced(db, track):
    """The cameras (lon, lat) the engine announced on the drive, in order."""
    _, out, _ = run(CURRENT_WORK[0], ["replay", "--db", db, "--format", "jsonl", track], expect=0)
    events = [json.loads(line) for line in out.splitlines() if '"event"' in line]
    return [(e["camera_lon"], e["camera_lat"]) for e in events if e["event"] == "announce"]


def paris_directions_matter(out, err):
    """The bundled Paris list carries directions for 5 of its 20 cameras,
    made by hand from the map.  With that column emptied (as a list without
    directions, or OpenStreetMap's direction=forward without --roads, gives
    them) the Paris drive is warned of everything it was warned of before,
    and of one camera more: 15378 (watching 76.6 deg), on the other
    carriageway.  That direction is what --roads has to restore from the
    road network; the other hand-made ones change nothing on this drive."""
    with open(PARIS, encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    with_directions, without = announced("paris.db", TRACK), announced("nodir.db", TRACK)
    assert set(with_directions) <= set(without), (with_directions, without)
    extra = [c for c in without if c not in with_directions]
    by_place = {(float(r["lon"]), float(r["lat"])): r for r in rows}
    assert [by_place[c]["id"] for c in extra] == ["15378"], extra
    assert by_place[extra[0]]["direction"] == "76.6"
    assert sum(1 for r in rows if r["direction"]) == 5


def without_directions(source, target):
    def setup(work):
        with open(source, encoding="utf-8") as f:
            rows = list(csv.reader(f))
        column = rows[0].index("direction")
        with open(os.path.join(work, target), "w", encoding="utf-8", newline="") as f:
            out = csv.writer(f, lineterminator="\n")
            out.writerow(rows[0])
            for row in rows[1:]:
                out.writerow(row[:column] + [""] + row[column + 1:])
    return setup


# --roads: options and files are checked before any input is read; nothing
# is written when they are wrong.  (name, command after "build PARIS -o
# out.db" or "replay --db paris.db TRACK --html report.html", exit code,
# message, setup)
ROADS_USAGE = [
    ("snap_zero", ["--roads", OSM, "--snap", "0"], 2, r"^camwarn \w+: --snap 0 is not in \(0, 1000\] metres\n$", None),
    ("snap_negative", ["--roads", OSM, "--snap", "-3"], 2, r"--snap -3 is not in \(0, 1000\] metres", None),
    ("snap_too_far", ["--roads", OSM, "--snap", "1000.5"], 2, r"--snap 1000\.5 is not in \(0, 1000\] metres", None),
    ("snap_nan", ["--roads", OSM, "--snap", "nan"], 2, r"--snap nan is not in", None),
    ("snap_not_a_number", ["--roads", OSM, "--snap", "near"], 2, r"--snap", None),
    ("snap_margin_negative", ["--roads", OSM, "--snap-margin", "-1"], 2,
     r"--snap-margin -1 is not in \[0, 1000\] metres", None),
    ("snap_without_roads", ["--snap", "10"], 2, r"--snap .*--roads", None),
    ("report_directions_without_roads", ["--report-directions", "r.csv"], 2,
     r"--report-directions reports what --roads decided, and no --roads is given", None),
    ("roads_from_stdin", ["--roads", "-"], 2, r"--roads - : roads are read from a file, not from standard input", None),
    ("roads_missing", ["--roads", "missing.osm.pbf"], 1,
     r"^camwarn \w+: missing\.osm\.pbf: cannot open: No such file or directory\n$", None),
    ("roads_folder", ["--roads", "."], 1, r"\.: is a folder, not an OpenStreetMap file", None),
    ("roads_device", ["--roads", "/dev/zero"], 1, r"/dev/zero: not a regular file", None),
    ("roads_empty", ["--roads", "empty.osm"], 1, r"empty\.osm: empty file, no roads", write("empty.osm", b"")),
    ("roads_camera_list", ["--roads", PARIS], 1, r"fr-radars-near-paris-track\.csv: not an OpenStreetMap file", None),
    ("roads_text_named_osm", ["--roads", "roads.osm"], 1, r"roads\.osm: not an OpenStreetMap file",
     write("roads.osm", OWN_HEADER)),
    ("roads_zstd", ["--roads", "roads.osm.zst"], 1, r"roads\.osm\.zst: zstd-compressed data; --roads reads gzip and bzip2",
     write("roads.osm.zst", b"\x28\xb5\x2f\xfd" + b"\0" * 20)),
    ("roads_broken_pbf", ["--roads", "roads.osm.pbf"], 1, r"roads\.osm\.pbf: cannot read as OpenStreetMap: ",
     write("roads.osm.pbf", b"\0\0\0\x0eOSMHeader" + b"\xff" * 40)),
]
for name, extra, code, message, setup in ROADS_USAGE:
    CASES.append(Case("build_" + name, ["build", PARIS, "-o", "out.db", *extra], code, message=message,
                      files={"out.db": None, "r.csv": None}, setup=setup))
for name, extra, code, message, setup in ROADS_USAGE:
    if "snap" in name or "report_directions" in name:
        continue  # build's options only
    # (a broken file is found where the report is drawn, after the events)
    CASES.append(Case("replay_" + name, ["replay", "--db", "paris.db", TRACK, "--html", "report.html", *extra], code,
                      message=message, stdout=None if "broken" in name else r"^$", files={"report.html": None},
                      setup=both(build_db("paris.db", PARIS), *([setup] if setup else []))))
CASES += [
    # What directions do on a real drive, and what --roads must restore.
    Case("paris_list_without_its_directions", ["dump", "nodir.db"], 0,
         stdout=r"^index,lon,lat,kind,speed_limit,direction\n(?:[^\n]*,\n){20}$",
         setup=both(build_db("paris.db", PARIS), without_directions(PARIS, "nodir.csv"), build_db("nodir.db", "nodir.csv")),
         check=paris_directions_matter),
    # The report with roads: under the overview and the close-ups, as it was
    # without them otherwise.
    Case("replay_roads_drawn", ["replay", "--db", "dual.db", "east.gpx", "--html", "report.html", "--roads", "dual.osm.opl"],
         0, stdout=r"announce.*camera", files={"report.html": True},
         setup=both(write("dual.osm.opl", DUAL_CARRIAGEWAY), write("east.gpx", EASTBOUND),
                    build_db("dual.db", "dual.osm.opl", "--roads", "dual.osm.opl"),
                    lambda work: run(work, ["replay", "--db", "dual.db", "east.gpx", "--html", "plain.html"], expect=0)),
         check=report_roads("report.html", "plain.html")),
    Case("replay_roads_jobs", ["replay", "--db", "dual.db", "-j", "2", "east.gpx", "east.gpx", "--html", "report.html",
                               "--roads", "dual.osm.opl"], 0,
         files={"report.html": r"(?s)^(?:.*?<svg class='map'[^>]*>\n<rect[^>]*>\n<g[^>]*>.*?</g>\n<g class='roads'){2}"},
         setup=both(write("dual.osm.opl", DUAL_CARRIAGEWAY), write("east.gpx", EASTBOUND),
                    build_db("dual.db", "dual.osm.opl", "--roads", "dual.osm.opl"))),
    Case("replay_roads_bounded", ["replay", "--db", "dual.db", "town.gpx", "--html", "report.html", "--roads", "town.osm.opl"],
         0, files={"report.html": True},
         setup=both(write("dual.osm.opl", DUAL_CARRIAGEWAY), write("town.osm.opl", street_grid()),
                    write("town.gpx", gpx([(9.5 + i * 0.0003, 47.1 + i * 0.0002) for i in range(300)])),
                    build_db("dual.db", "dual.osm.opl", "--roads", "dual.osm.opl")),
         check=report_bounded("report.html", 1500000)),
    Case("replay_roads_without_html", ["replay", "--db", "paris.db", TRACK, "--roads", OSM], 2,
         message=r"--roads draws roads in the --html report, and no --html is given", stdout=r"^$",
         setup=build_db("paris.db", PARIS)),
    # Roads given: the build says what it decided, and writes the review file.
    Case("build_roads_summary", ["build", OSM, "--roads", OSM, "-o", "out.db", "--seed", "1",
                                 "--report-directions", "r.csv"], 0,
         message=r"directions: 9 given, 0 from one-way roads, 0 from forward/backward, 0 left open on two-way "
                 r"roads, 0 ambiguous, 0 with no road within 25 m",
         files={"out.db": True, "r.csv": r"^source,longitude,latitude,decision,direction,way,distance_m\n"
                                         r"(?:[^\n]*,given,\d+,,\n){9}$"}),
]
# The cases that read OpenStreetMap input (roads are OpenStreetMap too), and
# the refusal a build without it gives instead.
for _case in CASES:
    if "--roads" in _case.args or _case.name in ("osm_warnings_by_id", "no_progress_off_a_terminal", "build_pbf_from_stdin",
                      "build_pbf_from_a_pipe_by_content", "build_osm_gz_from_a_pipe_by_content",
                      "build_osm_bz2_from_a_pipe_by_content", "build_osm_bz2_from_a_pipe",
                      "build_input_format_unknown"):
        _case.needs.add("osm")
CASES.append(Case("build_osm_without_support", ["build", OSM, "-o", "out.db"], 1, without={"osm"},
                  message=r"built without OpenStreetMap support", files={"out.db": None}))
CASES.append(Case("build_roads_without_support", ["build", PARIS, "--roads", OSM, "-o", "out.db"], 2, without={"osm"},
                  message=r"--roads: this camwarn was built without OpenStreetMap support", files={"out.db": None}))


def events_on_stderr(out, err):
    assert re.match(r"database paris\.db: ", err), "the first event line is not on stderr"
    assert re.search(r"announce .*summary of \d tracks?: ", err, re.S), "events and summary not on stderr"
    # (the page has a <summary> element of its own: look for the lines themselves)
    lines = [line for line in err.splitlines() if line.startswith(("20", "summary "))]
    assert lines and not any(line in out for line in lines), "event lines in the HTML page"


def option_help_is_sentences():
    """Every option's and positional's help text in each command's --help
    (CLI11's layout: the text from column 30, or on the next line when the
    option's own column is full) starts with a capital and ends with a full stop."""
    for cmd in ("build", "info", "dump", "replay", "live", "keygen", "sign"):
        code, text, _ = run(WORK, [cmd, "--help"])
        if cmd == "live" and "gpsd" not in FEATURES:
            continue
        assert code == 0, f"{cmd} --help: exit {code}"
        for name, desc in option_help(text).items():
            if name not in ("-h", "--help"):
                assert re.match(r"[A-Z]", desc) and desc.endswith("."), f"{cmd} --help: {name}: {desc!r}"


def option_help(text):
    """{option name: help text} of a --help (CLI11's layout, as above)."""
    helps, lines, section = {}, text.splitlines(), False
    for i, line in enumerate(lines):
        if line in ("Options:", "Positionals:"):
            section = True
            continue
        if not line.strip():
            section = False
        if not section or not re.match(r"  \S", line):
            continue
        desc = line[30:] if len(line) > 30 and line[28:30] == "  " and line[30] != " " else lines[i + 1].strip()
        for name in line.split()[0].split(","):
            helps[name] = desc
    return helps


def shared_options_read_alike():
    """The options replay and live share (and info's --trusted-key) are
    declared once: each reads the same in every command that has it."""
    helps = {}
    for cmd in ("replay", "live", "info"):
        code, text, _ = run(WORK, [cmd, "--help"])
        if code != 0 and cmd == "live":
            continue  # a camwarn built without gpsd
        assert code == 0, f"{cmd} --help: exit {code}"
        helps[cmd] = option_help(text)
    shared = ["--db", "--trusted-key", "--no-verify", "--kinds", "--format", "--tolerance", "--all"]
    for name in shared:
        texts = {cmd: h[name] for cmd, h in helps.items() if name in h}
        assert "replay" in texts, f"replay --help lacks {name}"
        assert len(set(texts.values())) == 1, f"{name} reads differently: {texts}"
    assert helps["info"]["--trusted-key"] == helps["replay"]["--trusted-key"]


def help_mentions_standard_streams():
    texts = {cmd: run(WORK, [cmd, "--help"], expect=0)[1] for cmd in ("build", "info", "dump", "replay")}
    for cmd, text in texts.items():
        assert re.search(r"- (reads|is|writes)[^\n]*standard (input|output)", text), f"{cmd} --help says nothing of -"
    assert "--input-format" in texts["build"]
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    for fragment in ("camwarn build - --input-format pbf", "-o -", "camwarn info -", "--html -"):
        assert fragment in readme, f"the README does not show {fragment!r}"


def write_big_csv(work, name, rows=200000):
    with open(os.path.join(work, name), "w") as f:
        f.write(OWN_HEADER)
        for i in range(rows):
            f.write(f"{2 + i % 1000 / 1000:.5f},{48 + i // 1000 / 1000:.5f},speed,50,\n")


def check_no_progress(err):
    assert "\r" not in err and "%" not in err, f"progress drawn off a terminal: {err[:200]!r}"


def same_database(build_args, other, text):
    work = os.path.join(WORK, "latin1_read")
    with open(os.path.join(work, "fr.csv"), "w", encoding="utf-8") as f:
        f.write(text)
    run(work, ["build", *build_args, "-o", "utf8.db", "--seed", "1", "-q"], expect=0)
    with open(os.path.join(work, "utf8.db"), "rb") as a, open(os.path.join(work, other), "rb") as b:
        assert a.read() == b.read(), "the Latin-1 and the UTF-8 copy give different databases"


def readme_mentions_directions():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    recipe = " ".join(readme[readme.index("fr-radars-kinds.txt"):][:800].split())
    assert re.search(r"no directions?", recipe) and "both directions" in recipe and "opposite carriageway" in recipe, \
        "the README's recipe for the French list does not say it has no directions"


def demo_uses_databases():
    with open(os.path.join(SOURCE, "scripts", "demo-steps.sh"), encoding="utf-8") as f:
        demo = f.read()
    built = re.findall(r"build [^\n]*-o (\S+\.db)", demo)
    assert built, "the demo builds no database"
    for db in built:
        uses = [line for line in demo.splitlines() if db in line and " build " not in line and "-o " + db not in line]
        assert uses, f"the demo builds {db} and never uses it"


# ---------------------------------------------------------------------------
def progress_on_a_terminal():
    """build with stderr on a pseudo-terminal: the progress line is drawn,
    at most 10 times a second of the run, and erased at the end."""
    import pty
    work = os.path.join(WORK, "progress_on_a_terminal")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    write_big_csv(work, "big.csv", 400000)
    master, slave = pty.openpty()
    chunks = []
    reader = threading.Thread(target=lambda: read_all(master, chunks))
    reader.start()
    start = time.monotonic()
    code, out, _ = run(work, ["build", "big.csv", OSM, "-o", "out.db"], stderr_fd=slave)
    elapsed = time.monotonic() - start
    os.close(slave)
    reader.join()
    os.close(master)
    err = b"".join(chunks).decode("utf-8", "replace")
    draws = len(re.findall(r"\r[^\r\n]*%", err))
    print(f"progress_on_a_terminal: {draws} draws in {elapsed:.2f} s")
    assert code == 0, err
    assert draws <= 10 * elapsed + 1, f"{draws} draws in {elapsed:.2f} s"
    if elapsed > 1.0:
        assert draws >= 1, "no progress line on a terminal"
    assert "wrote out.db" in err


def database_not_to_a_terminal():
    """build -o - with standard output on a pseudo-terminal: refused (usage),
    not a screenful of binary."""
    import pty
    work = os.path.join(WORK, "database_not_to_a_terminal")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    master, slave = pty.openpty()
    try:
        p = subprocess.run([CAMWARN, "build", PARIS, "-o", "-"], cwd=work, stdin=subprocess.DEVNULL, stdout=slave,
                           stderr=subprocess.PIPE, timeout=60)
    finally:
        os.close(slave)
        os.close(master)
    err = p.stderr.decode("utf-8", "replace")
    assert p.returncode == 2, f"exit {p.returncode}: {err}"
    assert "standard output, which is a terminal" in err, err


def read_all(fd, chunks):
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError:
            return
        if not data:
            return
        chunks.append(data)


def main():
    failures = 0
    for case in CASES:
        if ONLY and not ONLY.search(case.name):
            continue
        if not case.needs <= FEATURES or case.without & FEATURES:
            print(f"skip {case.name}: for a camwarn " + (f"with {', '.join(sorted(case.needs - FEATURES))}"
                  if not case.needs <= FEATURES else f"without {', '.join(sorted(case.without))}"))
            continue
        work = os.path.join(WORK, case.name)
        CURRENT_WORK[0] = work
        out = err = ""
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        try:
            if case.setup:
                case.setup(work)
            code, out, err = run(work, case.args, stdin=case.stdin, raw=case.stdout_to is not None)
            if case.stdout_to:
                with open(os.path.join(work, case.stdout_to), "wb") as f:
                    f.write(out)
                out = out.decode("utf-8", "replace")
            problems = []
            if code != case.code:
                problems.append(f"exit {code}, expected {case.code}")
            if case.message and not re.search(case.message, err + out, re.S):
                problems.append(f"output does not match {case.message!r}")
            if case.stdout and not re.search(case.stdout, out, re.S):
                problems.append(f"stdout does not match {case.stdout!r}")
            for name, want in case.files.items():
                path = os.path.join(work, name)
                if want is None and os.path.exists(path):
                    problems.append(f"{name} exists")
                elif want is not None and not os.path.exists(path):
                    problems.append(f"{name} is missing")
                elif isinstance(want, str):
                    with open(path, encoding="utf-8", errors="replace") as f:
                        if not re.search(want, f.read()):
                            problems.append(f"{name} does not match {want!r}")
            leftovers = [n for n in os.listdir(work) if n.startswith(".")]
            if leftovers:
                problems.append(f"temporary files left: {leftovers}")
            if not problems and case.check:
                case.check(out, err)
        except Exception as e:  # a failed check, or output that is not what the check can read
            problems = [f"{type(e).__name__}: {e}"]
        if problems:
            failures += 1
            print(f"FAIL {case.name}: camwarn {' '.join(case.args)}")
            for p in problems:
                print(f"  {p}")
            print("  stdout: " + out[:600].replace("\n", "\n          "))
            print("  stderr: " + err[:600].replace("\n", "\n          "))
        else:
            print(f"ok   {case.name}")
    for test in (progress_on_a_terminal, database_not_to_a_terminal):
        if ONLY and not ONLY.search(test.__name__):
            continue
        if test is progress_on_a_terminal and "osm" not in FEATURES:
            print(f"skip {test.__name__}: for a camwarn with osm")
            continue
        try:
            test()
            print(f"ok   {test.__name__}")
        except AssertionError as e:
            failures += 1
            print(f"FAIL {test.__name__}: {e}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
