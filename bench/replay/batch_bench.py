#!/usr/bin/python3
"""Batches of tracks: wall time of camwarn replay --jobs 2 against --jobs 1
on 200 tracks (target: at most 0.6x), and what a batch of 1,000 tracks
costs (wall and CPU time, peak memory).  Every track is the bundled Paris
drive (1,937 fixes, NMEA), linked 200 or 1,000 times, against the 20 Paris
cameras; the output goes to /dev/null as JSON Lines.  Each is run three
times, alternating, and the fastest run of each counts.

usage: batch_bench.py BUILD_DIR [TRACKS...]   (default 200 1000)"""
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TRACK = os.path.join(HERE, "..", "..", "data", "tracks", "fr-paris-2005-07-27-cetus.derived.nmea")


def replay(camwarn, db, tracks, jobs):
    """(wall s, CPU s of replay and its workers, peak KiB of the largest process)"""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run([camwarn, "replay", "--db", db, "--format", "jsonl", "--jobs", str(jobs)] + tracks,
                   check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, after.ru_maxrss


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    counts = [int(n) for n in sys.argv[2:]] or [200, 1000]
    camwarn = os.path.join(build, "tools", "camwarn")
    with tempfile.TemporaryDirectory() as work:
        db = os.path.join(work, "paris.db")
        subprocess.run([os.path.join(build, "tests", "replay", "replay_make_test_db"), db], check=True)
        tracks = []
        for i in range(max(counts)):
            path = os.path.join(work, "drive-%04d.nmea" % i)
            os.symlink(os.path.abspath(TRACK), path)
            tracks.append(path)
        ok = True
        for n in counts:
            runs = {1: [], 2: []}
            for _ in range(3):
                for jobs in (1, 2):
                    runs[jobs].append(replay(camwarn, db, tracks[:n], jobs))
            one, two = min(runs[1]), min(runs[2])
            ratio = two[0] / one[0]
            print("%5d tracks (%d fixes): --jobs 1 %6.2f s wall %6.2f s CPU; --jobs 2 %6.2f s wall %6.2f s CPU; "
                  "ratio %.2f; peak %d KiB" % (n, n * 1937, one[0], one[1], two[0], two[1], ratio, two[2]),
                  flush=True)
            if n == counts[0]:
                ok = ratio <= 0.6
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
