#!/usr/bin/env python3
"""camwarn replay --jobs: any number of tracks, and signals.

    jobs_test.py CAMWARN DB WORKDIR

- 20,000 one-line tracks (enough to fill both pipes of a parent that hands
  out every track number before reading any result): --jobs 2 finishes,
  with the output of --jobs 1 byte for byte, every track in order;
- SIGINT, SIGTERM, SIGHUP and SIGPIPE to the parent while its workers are
  busy (each track a FIFO that nobody writes, so the workers wait in it for
  certain): the parent ends by that signal, no worker is left running, and
  the scratch folder in $TMPDIR is gone.  --jobs 8 on three tracks starts
  three workers (one scratch file each).
"""

import os
import shutil
import signal
import subprocess
import sys
import time

camwarn, db, work = sys.argv[1:4]
failures = []
TRACKS = 20000


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def sentence(i):
    body = f"GPRMC,{10 + i // 3600 % 14:02d}{i // 60 % 60:02d}{i % 60:02d},A,4852.{i % 10000:04d},N,00228.0000,E,20.0,90.0,270705,,"
    x = 0
    for c in body:
        x ^= ord(c)
    return f"${body}*{x:02X}\n"


def many_tracks():
    folder = fresh(os.path.join(work, "many"))
    paths = []
    for i in range(TRACKS):
        paths.append(os.path.join(folder, f"{i:05d}.nmea"))
        with open(paths[-1], "w") as f:
            f.write(sentence(i))
    outputs = {}
    for jobs in (1, 2):
        start = time.monotonic()
        done = subprocess.run([camwarn, "replay", "--db", db, "--format", "jsonl", "--jobs", str(jobs), *paths],
                              capture_output=True, timeout=600)
        print(f"--jobs {jobs}: {TRACKS} tracks in {time.monotonic() - start:.1f} s", flush=True)
        check(done.returncode == 0, f"--jobs {jobs} exit {done.returncode}: {done.stderr[-500:]!r}")
        outputs[jobs] = done.stdout
    check(outputs[1] == outputs[2], "--jobs 2 prints what --jobs 1 prints")
    sources = [line.split(b'"source":"')[1].split(b'"')[0].decode() for line in outputs[2].splitlines()
               if line.startswith(b'{"summary"') and b'"source":"' in line]
    check(sources == paths, f"one summary per track, in order ({len(sources)} of {len(paths)})")


def processes_naming(text):
    """Processes whose command line mentions text (the batch's own folder)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def signalled(sig):
    folder = fresh(os.path.join(work, f"signal-{sig.name}"))
    tmp = fresh(os.path.join(folder, "tmp"))
    fifos = []
    for i in range(3):
        fifos.append(os.path.join(folder, f"waiting-{i}.nmea"))
        os.mkfifo(fifos[-1])
    env = dict(os.environ, TMPDIR=tmp)
    proc = subprocess.Popen([camwarn, "replay", "--db", db, "--jobs", "8", *fifos], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    scratch = []
    while time.monotonic() < deadline:
        folders = os.listdir(tmp)
        scratch = os.listdir(os.path.join(tmp, folders[0])) if folders else []
        if len(scratch) >= 3:
            break
        time.sleep(0.05)
    time.sleep(0.3)  # any worker beyond the third would have made its file by now
    folders = os.listdir(tmp)
    scratch = os.listdir(os.path.join(tmp, folders[0])) if folders else []
    check(sorted(scratch) == ["worker-0", "worker-1", "worker-2"],
          f"{sig.name}: three tracks, three workers: {scratch}")
    proc.send_signal(sig)
    try:
        _, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
        check(False, f"{sig.name}: the parent did not end")
    check(proc.returncode == -sig, f"{sig.name}: exit status {proc.returncode}, not -{int(sig)} ({err[-300:]!r})")
    check(os.listdir(tmp) == [], f"{sig.name}: scratch left in TMPDIR: {os.listdir(tmp)}")
    deadline = time.monotonic() + 10
    while processes_naming(folder) and time.monotonic() < deadline:
        time.sleep(0.05)
    left = processes_naming(folder)
    check(not left, f"{sig.name}: workers still running: {left}")
    for pid in left:
        os.kill(pid, signal.SIGKILL)


fresh(work)
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
    signalled(sig)
many_tracks()
if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("ok")
