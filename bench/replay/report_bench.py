#!/usr/bin/env python3
"""Size and peak memory of replay's HTML report against the number of passes.

    bench/replay/report_bench.py BUILD_DIR [REPEATS...]     (default 1 30 300 2400)

The bundled derived Paris NMEA drive is written REPEATS times, one after the
other, into one track, piped into `camwarn replay --html` against the
bundled Paris cameras; printed per run: the camera passes (trackings), the
events, the page's size, the peak resident memory (from the kernel, wait4)
and the wall time.  Run by hand; nothing here is a test.
"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    build = os.path.abspath(sys.argv[1])
    repeats = [int(a) for a in sys.argv[2:]] or [1, 30, 300, 2400]
    camwarn = os.path.join(build, "tools", "camwarn")
    with open(os.path.join(ROOT, "data", "tracks", "fr-paris-2005-07-27-cetus.derived.nmea"), "rb") as f:
        drive = f.read()
    with tempfile.TemporaryDirectory(prefix="camwarn-report-bench-") as work:
        db = os.path.join(work, "paris.db")
        subprocess.run([camwarn, "build", os.path.join(ROOT, "data", "cameras", "fr-radars-near-paris-track.csv"),
                        "-o", db, "--stamp", "PARI", "--seed", "1", "--quiet"], check=True)
        print("%8s %10s %8s %12s %14s %8s" % ("repeats", "passes", "events", "page bytes", "peak KiB", "wall s"))
        for n in repeats:
            html = os.path.join(work, "report.html")
            start = time.time()
            p = subprocess.Popen([camwarn, "replay", "--db", db, "--format", "jsonl", "--html", html, "-"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)

            def feed():
                for _ in range(n):
                    p.stdin.write(drive)
                p.stdin.close()

            writer = threading.Thread(target=feed)
            writer.start()
            events, summary = 0, None
            for line in p.stdout:
                obj = json.loads(line)
                if "event" in obj:
                    events += 1
                elif "summary" in obj and obj["summary"].get("source") is not None:
                    summary = obj["summary"]
            writer.join()
            _, status, usage = os.wait4(p.pid, 0)
            wall = time.time() - start
            if status != 0:
                raise SystemExit("replay failed: status %d" % status)
            passes = summary["announced"] + summary["dropped"] if summary else 0
            print("%8d %10d %8d %12d %14d %8.2f" % (n, passes, events, os.path.getsize(html), usage.ru_maxrss, wall))
            os.remove(html)


if __name__ == "__main__":
    main()
