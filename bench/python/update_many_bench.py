#!/usr/bin/python3
"""camwarn.Engine.update_many against the same loop written in C++.

    /usr/bin/python3 bench/python/update_many_bench.py [BUILD_DIR]

Uses the package staged in BUILD_DIR/python (default build), the C++ loop
BUILD_DIR/bench/python/update_loop_bench and the command line to build the
databases. For each case both sides open the database, feed the same fixes
in order and close it, several times; the best repeat's CPU time per fix is
compared (CPU time, because wall-clock time swings with whatever else the
machine runs). Both sides print a digest of their reports: they must agree.

Cases:
  paris     the bundled Paris drive, 20 times over, past the 20 cameras near it
  spread    10,000 cameras spread over 0.6 x 0.4 degrees around Paris and a
            200,000-fix drive wandering through them at 50 to 130 km/h
  invalid   200,000 fixes with valid 0: the engine returns at once, so this
            shows what the Python side adds to nearly nothing
and, for the spread case, update_many on read_track's array (times and all,
converted to FIX_DTYPE on the way) and a Python loop of Engine.update.
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
sys.path.insert(0, str(BUILD / "python"))
import camwarn  # noqa: E402

CLI = BUILD / "tools" / "camwarn"
LOOP = BUILD / "bench" / "python" / "update_loop_bench"
REPEATS = 7


def digest(reports):
    d = 0
    for t, s, dist, e in reports.tolist():
        d = (d * 1000003 + (t + 2 * s + 512 * dist + 33554432 * e)) % 2**64
    return d


def python_side(db, fixes, source=None):
    best = float("inf")
    for _ in range(REPEATS):
        with camwarn.Engine(db) as engine:
            start = time.process_time()
            reports = engine.update_many(fixes if source is None else source)
            best = min(best, time.process_time() - start)
    return best * 1e9 / len(fixes), digest(reports)


def cpp_side(db, fixes, folder):
    path = folder / "fixes.bin"
    path.write_bytes(camwarn.as_fixes(fixes).tobytes())
    ns, d = subprocess.run([LOOP, db, path, str(REPEATS)], check=True, capture_output=True,
                           text=True).stdout.split()
    return float(ns), int(d)


def build_db(folder, name, rows):
    csv = folder / f"{name}.csv"
    csv.write_text("lon,lat,kind,speed_limit,direction\n" + "".join(rows))
    db = folder / f"{name}.db"
    subprocess.run([CLI, "build", csv, "-o", db, "--seed", "1", "-q"], check=True)
    return str(db)


def wander(n, rng):
    """A drive at 50..130 km/h, one fix a second, turning gently, kept in the box."""
    fixes = np.zeros(n, dtype=camwarn.FIX_DTYPE)
    lon, lat, heading, speed = 2.35, 48.85, 0.0, 90.0
    for i in range(n):
        heading = (heading + rng.normal(0, 4)) % 360
        speed = min(130.0, max(50.0, speed + rng.normal(0, 2)))
        step = speed / 3.6 / 111320.0
        lat += step * np.cos(np.radians(heading))
        lon += step * np.sin(np.radians(heading)) / np.cos(np.radians(lat))
        if not (2.05 < lon < 2.65 and 48.65 < lat < 49.05):
            heading = (heading + 180) % 360
        fixes[i] = (1, round(speed), round(heading) % 360, round(lon * 1e5), round(lat * 1e5))
    return fixes


def write_gpx(path, fixes):
    t0 = 1122480000
    path.write_text('<?xml version="1.0"?>\n<gpx version="1.1"><trk><trkseg>\n' + "".join(
        f'<trkpt lat="{f["lat"] / 1e5:.5f}" lon="{f["lon"] / 1e5:.5f}"><time>'
        f'{time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t0 + i))}</time>'
        f'<speed>{f["speed"] / 3.6:.3f}</speed><course>{f["heading"]}</course></trkpt>\n'
        for i, f in enumerate(fixes)) + "</trkseg></trk></gpx>\n")


def main():
    rng = np.random.default_rng(1)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        paris_db = build_db(folder, "paris", [
            line + "\n" for line in (ROOT / "data/cameras/fr-radars-near-paris-track.csv").read_text().splitlines()[1:]])
        paris = camwarn.as_fixes(np.concatenate(
            [camwarn.read_track(ROOT / "data/tracks/fr-paris-2005-07-27-cetus.gpx")] * 20))
        spread_db = build_db(folder, "spread", [
            f"{rng.uniform(2.05, 2.65):.5f},{rng.uniform(48.65, 49.05):.5f},speed,{rng.choice([50, 70, 90, 110])},"
            f"{rng.integers(0, 360)}\n" for _ in range(10000)])
        spread = wander(200000, rng)
        invalid = spread.copy()
        invalid["valid"] = 0
        for name, db, fixes in (("paris", paris_db, paris), ("spread", spread_db, spread),
                                ("invalid", spread_db, invalid)):
            cpp_ns, cpp_digest = cpp_side(db, fixes, folder)
            py_ns, py_digest = python_side(db, fixes)
            assert cpp_digest == py_digest, name
            rows.append((f"{name}: update_many", len(fixes), cpp_ns, py_ns))
        gpx = folder / "spread.gpx"
        write_gpx(gpx, spread)
        track = camwarn.read_track(gpx)
        cpp_ns, cpp_digest = cpp_side(spread_db, track, folder)
        py_ns, py_digest = python_side(spread_db, track, source=track)
        assert cpp_digest == py_digest
        rows.append(("spread: update_many(read_track(...))", len(track), cpp_ns, py_ns))
        cpp_ns, _ = cpp_side(spread_db, spread[:20000], folder)
        with camwarn.Engine(spread_db) as engine:
            start = time.process_time()
            for f in spread[:20000].tolist():
                engine.update(*f)
            loop_ns = (time.process_time() - start) * 1e9 / 20000
        rows.append(("spread: Python loop of update (20,000)", 20000, cpp_ns, loop_ns))
    print(f"{'case':40} {'fixes':>8} {'C++ ns/fix':>11} {'Python ns/fix':>14} {'ratio':>6}")
    for name, n, cpp_ns, py_ns in rows:
        print(f"{name:40} {n:8} {cpp_ns:11.1f} {py_ns:14.1f} {py_ns / cpp_ns:6.2f}")


if __name__ == "__main__":
    main()
