"""Tracks from wherever they are stored (fsspec URLs, open binary files),
signed databases from Python, and the Engine's sealed copy."""

import io
import shutil
import subprocess
import sys

import dask
import fsspec
import pytest

import camwarn
import camwarn.dask
from conftest import PARIS_GPX, PARIS_NMEA, cli_replay, records, run_cli


@pytest.fixture
def memory_tracks():
    fs = fsspec.filesystem("memory")
    fs.pipe("/camwarn-tests/paris.gpx", PARIS_GPX.read_bytes())
    fs.pipe("/camwarn-tests/paris.nmea", PARIS_NMEA.read_bytes())
    yield ["memory://camwarn-tests/paris.gpx", "memory://camwarn-tests/paris.nmea"]
    fs.rm("/camwarn-tests", recursive=True)


@pytest.fixture(scope="module")
def http_folder(tmp_path_factory):
    """Python's own HTTP server on a free loopback port, serving a folder
    with the two bundled drives: (base URL, folder)."""
    folder = tmp_path_factory.mktemp("served")
    shutil.copy(PARIS_GPX, folder / "paris.gpx")
    shutil.copy(PARIS_NMEA, folder / "paris.nmea")
    server = subprocess.Popen(["/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "0",
                               "--directory", str(folder)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    try:
        line = server.stdout.readline()  # "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
        port = int(line.split(" port ")[1].split()[0])
        yield f"http://127.0.0.1:{port}", folder
    finally:
        server.terminate()
        server.wait(timeout=10)


def sources_of(kind, memory_tracks, http_folder, opened):
    if kind == "memory":
        return memory_tracks
    if kind == "http":
        return [f"{http_folder[0]}/paris.gpx", f"{http_folder[0]}/paris.nmea"]
    if kind == "file URL":
        return [f"file://{PARIS_GPX}", f"file://{PARIS_NMEA}"]
    if kind == "OpenFile":
        return [fsspec.open(m, "rb") for m in memory_tracks]
    files = [open(PARIS_GPX, "rb"), io.BytesIO(PARIS_NMEA.read_bytes())]
    opened.extend(files)
    return files


@pytest.mark.parametrize("kind", ["memory", "http", "file URL", "OpenFile", "binary file"])
def test_tracks_from_anywhere_give_the_cli_events(cli, paris_db, memory_tracks, http_folder, kind):
    expected, expected_summaries = cli_replay(cli, paris_db, PARIS_GPX, PARIS_NMEA)
    opened = []
    tracks = sources_of(kind, memory_tracks, http_folder, opened)
    names = [str(t) if isinstance(t, str) else None for t in tracks]

    def without_source(rows):
        return [{k: v for k, v in r.items() if k != "source"} for r in rows]

    events, summaries = camwarn.replay(paris_db, *tracks, summaries=True)
    assert without_source(events) == without_source(expected)
    assert without_source(summaries) == without_source(expected_summaries)
    if names[0]:
        assert {e["source"] for e in events} == set(names)
    assert len(camwarn.read_track(sources_of(kind, memory_tracks, http_folder, opened)[1])) == 1937
    result = camwarn.dask.replay(paris_db, sources_of(kind, memory_tracks, http_folder, opened))
    frame, summary_frame = dask.compute(result.events, result.summaries, scheduler="sync")
    assert without_source(records(frame)) == without_source(expected)
    assert summary_frame["error"].isna().all() and len(summary_frame) == 2
    for f in opened:
        assert not f.closed  # the caller's files stay open
        f.close()


def test_a_binary_file_is_read_from_where_it_stands(paris_db):
    with open(PARIS_NMEA, "rb") as f:
        f.readline()
        fixes = camwarn.read_track(f)
        assert f.read() == b""
    assert len(fixes) == 1936


@pytest.mark.parametrize("make, message", [
    (lambda http: "memory://camwarn-tests/none.gpx", "memory://camwarn-tests/none.gpx: cannot read track: .*none.gpx"),
    (lambda http: f"{http[0]}/none.gpx", r"/none.gpx: cannot read track: "),
    (lambda http: io.StringIO("$GPRMC\n"), "not bytes"),
])
def test_unreadable_sources(paris_db, http_folder, make, message):
    with pytest.raises(camwarn.TrackError, match=message):
        camwarn.read_track(make(http_folder))
    with pytest.raises(camwarn.TrackError, match=message):
        camwarn.replay(paris_db, make(http_folder))


@pytest.fixture(scope="module")
def signed(cli, paris_db, tmp_path_factory):
    """(database signed by maker, maker's public key, another public key)."""
    work = tmp_path_factory.mktemp("signed")
    keys = {}
    for name in ("maker", "other"):
        pub, sec = work / f"{name}.pub", work / f"{name}.sec"
        run_cli(cli, "keygen", "-p", pub, "-s", sec, "--unencrypted")
        keys[name] = (pub, sec)
    db = work / "paris.db"
    shutil.copy(paris_db, db)
    run_cli(cli, "sign", db, "-s", keys["maker"][1])
    return str(db), str(keys["maker"][0]), str(keys["other"][0])


def test_trusted_keys(cli, signed, paris_db, tracks_of_paris=(str(PARIS_NMEA),)):
    db, maker, other = signed
    expected, _ = cli_replay(cli, db, *tracks_of_paris, extra=("--trusted-key", maker))
    assert camwarn.replay(db, *tracks_of_paris, trusted_keys=maker) == expected
    assert camwarn.replay(db, *tracks_of_paris, trusted_keys=[other, maker]) == expected
    with camwarn.Engine(db, trusted_keys=[maker]) as engine:
        assert engine.stamp == b"PARI"
    result = camwarn.dask.replay(db, tracks_of_paris, trusted_keys=maker)
    assert records(result.events.compute(scheduler="sync")) == expected
    refusals = [
        (lambda: camwarn.replay(db, *tracks_of_paris, trusted_keys=other), camwarn.DatabaseError, "not a trusted key"),
        (lambda: camwarn.Engine(db, trusted_keys=other), camwarn.DatabaseError, "not a trusted key"),
        (lambda: camwarn.dask.replay(db, tracks_of_paris, trusted_keys=other).events.compute(scheduler="sync"),
         camwarn.DatabaseError, "not a trusted key"),
        (lambda: camwarn.replay(db, *tracks_of_paris, trusted_keys=db + ".minisig"), camwarn.InputError,
         "paris.db.minisig"),
        (lambda: camwarn.Engine(paris_db, trusted_keys=maker), camwarn.DatabaseError, "paris.db.minisig"),
    ]
    for call, error, message in refusals:
        with pytest.raises(error, match=message):
            call()


def test_engine_answers_from_the_bytes_it_opened(paris_db, tmp_path):
    """A database rewritten while an Engine is open does not reach it."""
    db = tmp_path / "rewritten.db"
    shutil.copy(paris_db, db)
    fixes = camwarn.read_track(PARIS_NMEA)
    with camwarn.Engine(paris_db) as engine:
        expected = engine.update_many(fixes)
    with camwarn.Engine(db) as engine:
        db.write_bytes(b"\0" * db.stat().st_size)
        assert engine.verify()
        assert (engine.update_many(fixes) == expected).all()
