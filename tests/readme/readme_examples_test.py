#!/usr/bin/python3
"""The README's examples, run as a reader would run them.

Every shell, Python and C block in README.md is marked just before its fence:
`<!-- runnable -->` or `<!-- not runnable: REASON -->`.  The runnable ones run
here, in order, in one scratch folder, after the demo's steps
(scripts/demo-steps.sh), with fixtures named as the README names them.  A
runnable block must not use sudo, systemctl, installs, interactive prompts or
addresses off this machine; those stay unmarked-as-runnable with a reason.

  readme_examples_test.py --repo DIR --camwarn EXE --lib LIBCAMWARN --include DIR...
                          --cc CC [--cflags FLAGS] [--python-path DIR] --work DIR
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys

LANGUAGES = {"sh", "python", "c"}
MARK = re.compile(r"^<!--\s*(runnable|not runnable:\s*\S.*?)\s*-->$")
FENCE = re.compile(r"^```(\S*)\s*$")

LOOPBACK_HOSTS = re.compile(r"^(localhost|127(\.\d+){3}|\[::1\])$")
REFUSED = [
    ("sudo", re.compile(r"\bsudo(edit)?\b")),
    ("systemctl", re.compile(r"\bsystemctl\b")),
    ("an install", re.compile(r"\b(apt(-get)?|aptitude)\s+(-\S+\s+)*install\b|\bpip3?\s+install\b"
                              r"|\bnpm\s+(install|ci|i)\b|\bcmake\s+--install\b|\bmake\s+install\b"
                              r"|\bdpkg\s+-i\b|install-deps\.sh")),
    ("an interactive prompt", re.compile(r"\bkeygen\b(?![^\n]*--(password-file|unencrypted))"
                                         r"|\bsign\b[^\n]*-s\s+\S+\.sec\b(?![^\n]*--password-file)"
                                         r"|\bread\s|\binput\(|\bgetpass\b|\bpasswd\b|\b(vi|vim|nano|editor)\s")),
]


def refusal(text):
    """Why a block may not run here, or None."""
    for what, pattern in REFUSED:
        if pattern.search(text):
            return what
    for m in re.finditer(r"\b[a-z][a-z0-9+.-]*://(\[[^\]]*\]|[^/\s\"':]+)", text):
        if not LOOPBACK_HOSTS.match(m.group(1)):
            return "an address off this machine (%s)" % m.group(0)
    for m in re.finditer(r"(?<![\d.])(\d{1,3}(?:\.\d{1,3}){3})(?![\d.])", text):
        if not m.group(1).startswith("127."):
            return "an address off this machine (%s)" % m.group(1)
    return None


# The refusal itself, on a table of cases: (block, refused?).
REFUSAL_CASES = [
    ("sudo cmake --install build", True),
    ("sudoedit /etc/camwarn/live.conf", True),
    ("systemctl reload camwarn-live", True),
    ("apt-get install -y minisign", True),
    ("pip install --no-build-isolation ./python", True),
    ("npm ci", True),
    ("scripts/demo.sh  # runs scripts/install-deps.sh", True),
    ("camwarn keygen -p maker.pub -s maker.sec", True),
    ("camwarn keygen -p k.pub -s k.sec --password-file pw", False),
    ("camwarn sign cameras.db -s maker.sec", True),
    ("camwarn live --db cameras.db --http 0.0.0.0:8080", True),
    ("curl http://192.168.1.5:8080/", True),
    ('Client("tcp://scheduler:8786")', True),
    ("camwarn live --db cameras.db --http 127.0.0.1:8080", False),
    ("curl http://localhost:8080/events", False),
    ("camwarn replay --db cameras.db --format jsonl drives/*.nmea > events.jsonl", False),
    ('camwarn.replay("out/paris.db", "drive.gpx", as_frame=True)', False),
    ("x = 48.89088, 2.20696", False),
]


def blocks(readme):
    """(line, language, mark, text) of every fenced block; mark is the comment before it or None."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    out, i = [], 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        j = i + 1
        while j < len(lines) and lines[j].strip() != "```":
            j += 1
        k = i - 1
        while k >= 0 and not lines[k].strip():
            k -= 1
        mark = MARK.match(lines[k].strip()) if k >= 0 else None
        out.append((i + 1, m.group(1), mark.group(1) if mark else None, "\n".join(lines[i + 1:j])))
        i = j + 1
    return out


def run(cmd, cwd, env, what):
    p = subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                       text=True, timeout=300)
    if p.returncode != 0:
        sys.exit("FAIL: %s: exit %d\n--- stdout\n%s\n--- stderr\n%s" % (what, p.returncode, p.stdout[-3000:],
                                                                     p.stderr[-3000:]))
    return p


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repo", required=True)
    ap.add_argument("--camwarn", required=True)
    ap.add_argument("--lib", required=True)
    ap.add_argument("--include", action="append", required=True)
    ap.add_argument("--cc", required=True)
    ap.add_argument("--cflags", default="")
    ap.add_argument("--python-path", default="")
    ap.add_argument("--work", required=True)
    a = ap.parse_args()

    for text, refused in REFUSAL_CASES:
        if (refusal(text) is not None) != refused:
            sys.exit("FAIL: refusal of %r: %s" % (text, refusal(text)))

    found = blocks(os.path.join(a.repo, "README.md"))
    runnable = []
    for line, lang, mark, text in found:
        if lang not in LANGUAGES:
            continue
        where = "README.md:%d (%s)" % (line, lang)
        if mark is None:
            sys.exit("FAIL: %s: no <!-- runnable --> or <!-- not runnable: REASON --> before the block" % where)
        if mark == "runnable":
            why = refusal(text)
            if why:
                sys.exit("FAIL: %s is marked runnable but has %s" % (where, why))
            runnable.append((where, lang, text))
    if not runnable:
        sys.exit("FAIL: no runnable block in README.md")

    # The scratch folder: data/ as in the repository, the demo's out/, and the
    # README's own names for its inputs.
    work = os.path.abspath(a.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    data = os.path.join(a.repo, "data")
    os.symlink(data, os.path.join(work, "data"))
    bindir = os.path.join(work, "bin")
    os.makedirs(bindir)
    os.symlink(os.path.abspath(a.camwarn), os.path.join(bindir, "camwarn"))
    env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
               PYTHONDONTWRITEBYTECODE="1", LC_ALL="C.UTF-8")
    env.pop("PYTHONPATH", None)
    run(["sh", os.path.join(a.repo, "scripts", "demo-steps.sh"), "camwarn"], work, env, "scripts/demo-steps.sh")
    for name, source in [("cameras.csv", "cameras/fr-radars-near-paris-track.csv"),
                         ("liechtenstein.osm.pbf", "osm/liechtenstein-2015-07-27.osm.pbf"),
                         ("drive.gpx", "tracks/fr-paris-2005-07-27-cetus.gpx"),
                         ("drives/paris-1.nmea", "tracks/fr-paris-2005-07-27-cetus.derived.nmea"),
                         ("drives/paris-2.nmea", "tracks/fr-paris-2005-07-27-cetus.derived.nmea")]:
        os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
        shutil.copyfile(os.path.join(data, source), os.path.join(work, name))
    shutil.copyfile(os.path.join(work, "out", "paris.db"), os.path.join(work, "cameras.db"))

    ran = skipped = 0
    for n, (where, lang, text) in enumerate(runnable):
        if lang == "sh":
            run(["bash", "--noprofile", "--norc", "-e", "-o", "pipefail", "-c", text], work, env, where)
        elif lang == "python":
            if not a.python_path:
                print("skipped %s: no Python module in this build" % where)
                skipped += 1
                continue
            run(["/usr/bin/python3", "-c", text], work, dict(env, PYTHONPATH=a.python_path), where)
        else:
            source = os.path.join(work, "readme-%d.c" % n)
            exe = os.path.join(work, "readme-%d" % n)
            with open(source, "w", encoding="utf-8") as f:
                f.write(text + "\n")
            libdir = os.path.dirname(os.path.abspath(a.lib))
            cmd = ([a.cc, "-std=c11", "-Wall", "-Wextra", "-Werror", "-pedantic"] + shlex.split(a.cflags) +
                   ["-I" + d for d in a.include] + [source, "-o", exe, "-L" + libdir, "-Wl,-rpath," + libdir,
                                                    "-lcamwarn"])
            run(cmd, work, env, where + " compiled as C11")
            run([exe], work, env, where + " run")
        print("ok %s" % where)
        ran += 1
    # What the shell examples write, written.
    for name in ["liechtenstein.db", "cameras.geojson.gz", "report.html", "events.txt", "events.jsonl"]:
        path = os.path.join(work, name)
        if not os.path.isfile(path) or os.path.getsize(path) == 0:
            sys.exit("FAIL: the README's examples did not write %s" % name)
    if '"camera_index"' not in open(os.path.join(work, "events.jsonl"), encoding="utf-8").read():
        sys.exit("FAIL: events.jsonl has no events")
    print("ok: %d README blocks ran, %d skipped" % (ran, skipped))


if __name__ == "__main__":
    main()
