#!/usr/bin/python3
"""Peak memory of camwarn replay: a 10,000,000-fix NMEA log against a
10,000-fix one, with and without --html.  Replay streams, so the peak may
grow by at most 4 MiB.  The logs are generated on the fly (piped to replay
as standard input) and pass five cameras, whatever their length.

usage: memory_bench.py BUILD_DIR [FIXES...]   (default 10000 10000000)
Prints a table of peak resident memory (KiB) and exits 1 when the target
is missed."""
import os
import subprocess
import sys
import tempfile
import time

LIMIT_KIB = 4 * 1024


def run(camwarn, gen, db, fixes, html):
    """Replays a generated log of `fixes` fixes; (peak RSS KiB, seconds, last line)."""
    cmd = [camwarn, "replay", "--db", db, "/dev/stdin"]
    if html:
        cmd[2:2] = ["--html", html]
    start = time.monotonic()
    producer = subprocess.Popen([gen, str(fixes)], stdout=subprocess.PIPE)
    replay = subprocess.Popen(cmd, stdin=producer.stdout, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    producer.stdout.close()
    out, err = replay.communicate()
    producer.wait()
    elapsed = time.monotonic() - start
    if replay.returncode != 0:
        sys.exit("replay failed (%d): %s" % (replay.returncode, err.decode()))
    return replay.peak_kib, elapsed, out.decode().splitlines()[-1]


class Popen(subprocess.Popen):
    """Popen that keeps the child's peak resident memory (wait4)."""
    peak_kib = 0

    def _try_wait(self, wait_flags):
        pid, status, usage = os.wait4(self.pid, wait_flags)
        if pid == self.pid:
            self.peak_kib = usage.ru_maxrss  # KiB on Linux
        return (pid, status)


subprocess.Popen = Popen


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    sizes = [int(n) for n in sys.argv[2:]] or [10000, 10000000]
    camwarn = os.environ.get("CAMWARN") or os.path.join(build, "tools", "camwarn")
    gen = os.path.join(build, "bench", "replay", "replay_make_long_log")
    with tempfile.TemporaryDirectory() as work:
        db = os.path.join(work, "five.db")
        subprocess.run([gen, "--db", db], check=True)
        rows = {}
        for html in (False, True):
            for fixes in sizes:
                report = os.path.join(work, "report.html") if html else None
                kib, secs, last = run(camwarn, gen, db, fixes, report)
                rows[(html, fixes)] = kib
                print("%-12s %12d fixes  peak %8d KiB  %7.1f s  (%s)" %
                      ("--html" if html else "events only", fixes, kib, secs, last[:60]), flush=True)
        ok = True
        for html in (False, True):
            grow = rows[(html, sizes[-1])] - rows[(html, sizes[0])]
            print("%-12s growth from %d to %d fixes: %+d KiB (limit %d KiB)" %
                  ("--html" if html else "events only", sizes[0], sizes[-1], grow, LIMIT_KIB))
            ok = ok and grow <= LIMIT_KIB
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
