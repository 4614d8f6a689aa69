#!/usr/bin/python3
"""camwarn replay against the floor of reading its input: a long drive log
replayed against a few thousand cameras, timed beside `wc -l` on the same
file and, when it is installed, beside gpsbabel parsing the same file.

usage: floor_bench.py BUILD_DIR [--db DB] [--repeat N] [--runs K] [--keep DIR]

The log is the bundled Paris drive (data/tracks, a real 1 Hz drive logged
as RMC and GGA sentences) repeated N times (default 162: 313,794 fixes,
43 MB).  The database is DB, for example one built from the whole official
French list (see bench/README.md), or else 3,343 cameras: the 20 real ones
along the drive and the rest spread at fixed pseudo-random places over
mainland France.  Each command runs K times (default 5), alternating; the
fastest wall time of each counts, and CPU time (user + system) and peak
resident memory (from GNU time, one more run) are shown beside it.  replay also runs on the first 10,000
fixes, to show that its peak memory does not grow with the log.

Prints the commands, a table and the ratios; exits 1 when replay takes more
than 5 times as long as `wc -l`."""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

GOAL = 5.0
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DRIVE = os.path.join(ROOT, "data", "tracks", "fr-paris-2005-07-27-cetus.derived.nmea")
PARIS_CAMERAS = os.path.join(ROOT, "data", "cameras", "fr-radars-near-paris-track.csv")


def timed(cmd):
    """Runs cmd; (wall seconds, CPU seconds)."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed: %s" % (" ".join(cmd), err))
    return wall, usage.ru_utime + usage.ru_stime


def peak_kib(cmd):
    """Peak resident memory of cmd in KiB, through GNU time: a child forked
    from Python would count Python's own pages before its exec.  0 when GNU
    time is not installed."""
    if not os.path.exists("/usr/bin/time"):
        return 0
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + cmd, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(out.read().split()[-1])


def make_cameras(path):
    """The 20 cameras along the drive, and 3,323 more over mainland France."""
    rng = random.Random(27)
    with open(PARIS_CAMERAS) as f, open(path, "w") as out:
        lines = f.read().splitlines()
        out.write("lon,lat,kind,speed_limit,direction\n")
        for line in lines[1:]:
            out.write(",".join(line.split(",")[:5]) + "\n")
        for _ in range(3343 - (len(lines) - 1)):
            lon, lat = rng.uniform(-4.5, 8.0), rng.uniform(42.5, 51.0)
            kind = rng.choice(["speed", "speed", "speed", "red_light", "discriminating", "section"])
            limit = rng.choice([50, 70, 80, 90, 110, 130])
            out.write("%.5f,%.5f,%s,%d,\n" % (lon, lat, kind, limit))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--db", help="camera database (default: 3,343 cameras made here)")
    parser.add_argument("--repeat", type=int, default=162, help="copies of the drive in the log")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--keep", help="folder to keep the log and database in")
    args = parser.parse_args()
    camwarn = os.environ.get("CAMWARN") or os.path.join(args.build, "tools", "camwarn")
    work = args.keep or tempfile.mkdtemp(prefix="camwarn-floor-")
    os.makedirs(work, exist_ok=True)
    try:
        db = args.db
        if not db:
            csv = os.path.join(work, "cameras.csv")
            make_cameras(csv)
            db = os.path.join(work, "cameras.db")
            subprocess.run([camwarn, "build", csv, "-o", db, "--seed", "27"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(DRIVE, "rb") as f:
            drive = f.read()
        log = os.path.join(work, "long.nmea")
        with open(log, "wb") as f:
            for _ in range(args.repeat):
                f.write(drive)
        short = os.path.join(work, "short.nmea")
        with open(log, "rb") as f, open(short, "wb") as out:
            fixes = 0
            for line in f:
                out.write(line)
                fixes += line.startswith(b"$GPRMC")
                if fixes == 10000:
                    break
        fixes = drive.count(b"RMC,") * args.repeat

        commands = {
            "wc -l": ["wc", "-l", log],
            "camwarn replay": [camwarn, "replay", "--db", db, log],
        }
        gpsbabel = shutil.which("gpsbabel")
        if gpsbabel:
            commands["gpsbabel"] = [gpsbabel, "-i", "nmea", "-f", log, "-o", "unicsv", "-F", "/dev/null"]
        short_cmd = [camwarn, "replay", "--db", db, short]
        print("log: %s, %d fixes, %.1f MB; database: %s" % (log, fixes, os.path.getsize(log) / 1e6, db))
        for name, cmd in commands.items():
            print("  %-15s %s" % (name, " ".join(cmd)))
        best = {name: (float("inf"), float("inf")) for name in commands}
        for _ in range(args.runs):
            for name, cmd in commands.items():
                if name == "gpsbabel" and best[name][0] < float("inf"):
                    continue  # one run is enough for the slow one
                r = timed(cmd)
                best[name] = (min(best[name][0], r[0]), min(best[name][1], r[1]))
        best = {name: (wall, cpu, peak_kib(commands[name]) if name != "gpsbabel" else 0)
                for name, (wall, cpu) in best.items()}
        short_peak = peak_kib(short_cmd)

        print("\n%-15s %10s %10s %12s" % ("", "wall s", "CPU s", "peak KiB"))
        for name, (wall, cpu, peak) in best.items():
            print("%-15s %10.3f %10.3f %12d" % (name, wall, cpu, peak))
        print("%-15s %10s %10s %12d" % ("replay, 10,000", "", "", short_peak))
        replay, wc = best["camwarn replay"], best["wc -l"]
        ratio = replay[0] / wc[0]
        print("\nreplay / wc -l, wall:  %6.2fx (goal <= %.0fx)" % (ratio, GOAL))
        print("replay / wc -l, CPU:   %6.2fx" % (replay[1] / max(wc[1], 1e-3)))
        if gpsbabel:
            print("replay / gpsbabel, wall: %6.3fx" % (replay[0] / best["gpsbabel"][0]))
        print("replay peak memory, %d fixes minus 10,000: %+d KiB" % (fixes, replay[2] - short_peak))
        print("replay fixes a second (wall): %.0f" % (fixes / replay[0]))
        return 0 if ratio <= GOAL else 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
