"""camwarn.Engine: the six calls, update_many against a loop of update, and
the errors it documents."""

import shutil
import threading

import numpy as np
import pytest

import camwarn
from conftest import PARIS_GPX, PARIS_NMEA


def loop_of_update(db, fixes, kinds=None):
    with camwarn.Engine(db, kinds=kinds) as engine:
        return [engine.update(*(int(f[name]) for name in ("valid", "speed", "heading", "lon", "lat"))) for f in fixes]


def mixed_fixes(n=3000, seed=7):
    """The Paris drive, then random fixes around it, some not valid."""
    track = camwarn.as_fixes(camwarn.read_track(PARIS_GPX))
    rng = np.random.default_rng(seed)
    extra = np.empty(n, dtype=camwarn.FIX_DTYPE)
    extra["valid"] = rng.choice([0, 1, 1, 1, 2], n)
    extra["speed"] = rng.integers(0, 256, n)
    extra["heading"] = rng.integers(0, 360, n)
    extra["lon"] = rng.integers(220000, 260000, n)
    extra["lat"] = rng.integers(4884000, 4894000, n)
    return np.concatenate([track, extra])


def test_update_many_equals_a_loop_of_update(paris_db):
    fixes = mixed_fixes()
    expected = loop_of_update(paris_db, fixes)
    with camwarn.Engine(paris_db) as engine:
        reports = engine.update_many(fixes)
    assert reports.dtype == camwarn.REPORT_DTYPE
    assert [camwarn.Report(*r) for r in reports.tolist()] == expected
    assert any(r.event == camwarn.EVENT_PASSED for r in expected)


def test_update_many_takes_five_arrays_and_track_arrays(paris_db):
    track = camwarn.read_track(PARIS_NMEA)
    columns = [track[name].astype(np.int64) for name in ("valid", "speed", "heading", "lon", "lat")]
    with camwarn.Engine(paris_db) as engine:
        from_track = engine.update_many(track)
    with camwarn.Engine(paris_db) as engine:
        from_columns = engine.update_many(*columns)
    np.testing.assert_array_equal(from_track, from_columns)
    assert (from_track["event"] == camwarn.EVENT_PASSED).sum() == 2


def test_report_and_calls(paris_db):
    with camwarn.Engine(paris_db) as engine:
        assert engine.verify() is True
        assert engine.stamp == b"PARI"
        report = engine.update(0, 50, 0, 247000, 4888000)
        assert report == camwarn.Report(tracking=0, speed_limit=0, distance=0, event=0)
        assert report._fields == ("tracking", "speed_limit", "distance", "event")
    assert engine.closed
    engine.close()  # again: nothing happens


def test_kind_filter(paris_db):
    fixes = camwarn.read_track(PARIS_GPX)
    for kinds in ("red_light", 2, (2, 2), ("red_light", "red_light"), "2-2"):
        with camwarn.Engine(paris_db, kinds=kinds) as engine:
            events = set(engine.update_many(fixes)["event"].tolist())
        assert events == {0, 2}, kinds
    with camwarn.Engine(paris_db) as engine:
        engine.set_kinds("speed")
        assert 2 not in engine.update_many(fixes)["event"]


def test_one_engine_per_process(paris_db):
    with camwarn.Engine(paris_db):
        with pytest.raises(RuntimeError, match="already in use"):
            camwarn.Engine(paris_db)
        with pytest.raises(RuntimeError, match="already in use"):
            camwarn.replay(paris_db, PARIS_GPX)
    with camwarn.Engine(paris_db) as engine:  # free again
        assert engine.verify()


def test_an_engine_left_open_is_freed_when_collected(paris_db):
    camwarn.Engine(paris_db)
    camwarn.Engine(paris_db).close()


def test_replays_on_threads_take_turns(paris_db):
    expected = camwarn.replay(paris_db, PARIS_GPX, PARIS_NMEA)
    results = [None] * 4

    def work(i):
        results[i] = camwarn.replay(paris_db, PARIS_GPX, PARIS_NMEA)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 4


def corrupt(tmp_path, paris_db, name, edit):
    data = bytearray(open(paris_db, "rb").read())
    edit(data)
    path = tmp_path / name
    path.write_bytes(bytes(data))
    return path


@pytest.mark.parametrize("make, message", [
    (lambda tmp, db: tmp / "missing.db", "missing.db: No such file"),
    (lambda tmp, db: tmp, "not a regular file"),
    (lambda tmp, db: PARIS_GPX, "not a camwarn database"),
    (lambda tmp, db: corrupt(tmp, db, "flipped.db", lambda d: d.__setitem__(-1, d[-1] ^ 0x40)),
     "flipped.db: checksum"),
    (lambda tmp, db: corrupt(tmp, db, "cut.db", lambda d: d.__delitem__(slice(-5, None))),
     "cut.db: .*past the end|cut.db: .*"),
])
def test_database_errors(tmp_path, paris_db, make, message):
    with pytest.raises(camwarn.DatabaseError, match=message):
        camwarn.Engine(make(tmp_path, paris_db))
    with camwarn.Engine(paris_db):  # the failed open left the engine free
        pass


def test_database_error_is_a_camwarn_error():
    assert issubclass(camwarn.DatabaseError, camwarn.Error)
    assert camwarn.DatabaseError.__module__ == "camwarn"


def test_bad_arguments(paris_db, tmp_path):
    with camwarn.Engine(paris_db) as engine:
        with pytest.raises(ValueError, match="speed 256 is outside 0..255"):
            engine.update(1, 256, 0, 0, 0)
        with pytest.raises(ValueError, match="lon"):
            engine.update(1, 50, 0, 2**31, 0)
        with pytest.raises(TypeError):
            engine.update(1, 50.5, 0, 0, 0)
        with pytest.raises(ValueError, match="heading: 70000 is outside"):
            engine.update_many([1], [50], [70000], [0], [0])
        with pytest.raises(TypeError, match="lat: expected integers"):
            engine.update_many([1], [50], [0], [0], [48.8])
        with pytest.raises(TypeError, match="missing lon, lat"):
            engine.update_many(np.zeros(3, dtype=[("valid", "u1"), ("speed", "u1"), ("heading", "u2")]))
        with pytest.raises(ValueError, match="one-dimensional"):
            engine.update_many(np.zeros((2, 2), dtype=camwarn.FIX_DTYPE))
        assert len(engine.update_many(np.zeros(0, dtype=camwarn.FIX_DTYPE))) == 0
    with pytest.raises(ValueError, match="closed"):
        engine.update(1, 50, 0, 0, 0)
    with pytest.raises(ValueError, match="kinds"):
        camwarn.Engine(paris_db, kinds="3-300")
    with pytest.raises(ValueError, match="kinds"):
        camwarn.Engine(paris_db, kinds=(0, 256))
