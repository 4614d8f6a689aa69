#!/usr/bin/env python3
"""Temporary files of `camwarn replay --html` and `camwarn build -o`.

    temp_files_test.py CAMWARN CAMERAS_CSV TRACK WORKDIR

Both commands write their output through a temporary file beside it, made
before their input is read.  Each command reads its input from a FIFO that
this script holds open, so the command is caught mid-work for certain:

- SIGINT, SIGTERM and SIGHUP while the temporary file exists: the process
  ends by that signal and its folder is left empty;
- a symbolic link put in place of the temporary file while the command runs
  is never followed and never becomes the output: the command fails, the
  link's target keeps its bytes, and no output appears;
- under strace, the temporary file is created with O_CREAT|O_EXCL, which
  refuses any link planted at its name beforehand (skipped without strace).
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

camwarn, cameras_csv, track, work = sys.argv[1:5]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


work = fresh(work)
db = os.path.join(work, "cameras.db")
subprocess.run([camwarn, "build", cameras_csv, "-o", db, "--seed", "1", "--quiet"], check=True)
with open(track, "rb") as f:
    track_bytes = f.read()
with open(cameras_csv, "rb") as f:
    csv_bytes = f.read()

# Each command: its arguments given the FIFO and the output folder, the
# output's name, and the input written before and after the pause.
COMMANDS = {
    "replay": (lambda fifo, out: ["replay", "--db", db, "--html", os.path.join(out, "report.html"), fifo],
               "report.html", track_bytes),
    "build": (lambda fifo, out: ["build", fifo, "-o", os.path.join(out, "cameras.db"), "--quiet"],
              "cameras.db", csv_bytes),
}


def temporaries(folder, name):
    return [n for n in os.listdir(folder) if n.startswith("." + name + ".tmp-")]


def start(command, case):
    """The command started on a FIFO, fed half its input, with its temporary
    file in place: (process, FIFO's write end, output folder, temporary name)."""
    args, name, data = COMMANDS[command]
    case_dir = fresh(os.path.join(work, command + "-" + case))
    out = fresh(os.path.join(case_dir, "out"))
    fifo = os.path.join(case_dir, "input")
    os.mkfifo(fifo)
    p = subprocess.Popen([camwarn] + args(fifo, out), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    w = os.open(fifo, os.O_WRONLY)  # returns once the command opens its input
    os.write(w, data[: len(data) // 2])
    end = time.time() + 20
    while not temporaries(out, name):
        if time.time() > end or p.poll() is not None:
            raise AssertionError("%s: no temporary file appeared in %s" % (command, os.listdir(out)))
        time.sleep(0.01)
    return p, w, out, temporaries(out, name)[0]


for command in COMMANDS:
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        p, w, out, temp = start(command, sig.name)
        p.send_signal(sig)
        try:
            p.wait(timeout=20)
        finally:
            os.close(w)
        p.stderr.close()
        check(p.returncode == -sig, "%s, %s: ended with %s, not the signal" % (command, sig.name, p.returncode))
        check(os.listdir(out) == [], "%s, %s: left %s behind" % (command, sig.name, os.listdir(out)))

    # A link put in place of the temporary file while the command writes.
    p, w, out, temp = start(command, "swapped")
    _, name, data = COMMANDS[command]
    victim = os.path.join(os.path.dirname(out), "victim")
    with open(victim, "w") as f:
        f.write("keep me\n")
    os.unlink(os.path.join(out, temp))
    os.symlink(victim, os.path.join(out, temp))
    os.write(w, data[len(data) // 2:])
    os.close(w)
    err = p.stderr.read().decode()
    p.wait(timeout=60)
    check(p.returncode == 1, "%s, swapped: exit %s (%s)" % (command, p.returncode, err.strip()))
    check("replaced" in err, "%s, swapped: the message does not say so: %s" % (command, err.strip()))
    with open(victim) as f:
        check(f.read() == "keep me\n", "%s, swapped: the link's target was written" % command)
    check(not os.path.lexists(os.path.join(out, name)), "%s, swapped: an output appeared" % command)
    check(os.path.islink(os.path.join(out, temp)), "%s, swapped: the planted link was touched" % command)

# Under strace: every file the commands create in the output folder is
# created exclusively (O_EXCL fails on an existing name, a link included).
strace = shutil.which("strace")
if strace:
    for command in COMMANDS:
        args, name, data = COMMANDS[command]
        out = fresh(os.path.join(work, command + "-strace"))
        source = os.path.join(out, "input")
        with open(source, "wb") as f:
            f.write(data)
        target = os.path.join(out, "written")
        os.makedirs(target)
        log = os.path.join(out, "strace.log")
        # LeakSanitizer cannot run under ptrace: in a sanitizer build it
        # would abort the command at exit.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
        subprocess.run([strace, "-f", "-qq", "-e", "trace=open,openat,creat", "-o", log, camwarn]
                       + args(source, target), check=True, stdout=subprocess.DEVNULL, env=env)
        with open(log) as f:
            creates = [line for line in f if target in line and "O_CREAT" in line]
        check(creates != [], "%s: strace saw no file created in the output folder" % command)
        for line in creates:
            check("O_EXCL" in line, "%s: created without O_EXCL: %s" % (command, line.strip()))
        check(os.listdir(target) == [name], "%s: the output folder holds %s" % (command, os.listdir(target)))
else:
    print("strace not installed: the O_EXCL check is skipped")

if failures:
    sys.exit(1)
print("ok")
