#!/usr/bin/python3
"""Signed databases through the command line, with the minisign command.

    signed_db_test.py CAMWARN DATA_DIR SCENARIO

Scenarios:
  commands    keygen, sign, build --sign, info --trusted-key, replay
              --trusted-key, and minisign -V on camwarn's signatures
  tampering   the table of tampered databases and signatures: each refused
              by replay --trusted-key (exit 1, the reason) and named by info
  password    an encrypted key from camwarn keygen, used by camwarn sign
              (about 1 GiB of scrypt for each)
  minisign-key  an encrypted key from minisign -G, used by camwarn sign
  reload      camwarn live --trusted-key reloads its database on SIGHUP
              only when the new file passes; its dashboard then shows the
              new database's attribution
"""
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request

CAMWARN, DATA, SCENARIO = sys.argv[1], sys.argv[2], sys.argv[3]
CSV = os.path.join(DATA, "cameras", "fr-radars-near-paris-track.csv")
TRACK = os.path.join(DATA, "tracks", "fr-paris-2005-07-27-cetus.gpx")
MINISIGN = shutil.which("minisign")


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(args, code=0, expect="", stdin=None, cmd=None):
    """Runs camwarn (or cmd) and checks its exit code and that expect is in its output."""
    argv = (cmd or [CAMWARN]) + args
    p = subprocess.run(argv, input=stdin, capture_output=True, text=True, errors="replace", timeout=120)
    out = p.stdout + p.stderr
    if p.returncode != code:
        fail("%s: exit %d, expected %d\n%s" % (" ".join(argv), p.returncode, code, out))
    if expect not in out:
        fail("%s: %r not in the output:\n%s" % (" ".join(argv), expect, out))
    return out


def events(out):
    return [l for l in out.splitlines() if not l.startswith("summary")]


def keygen(work, name):
    pub, sec = os.path.join(work, name + ".pub"), os.path.join(work, name + ".sec")
    run(["keygen", "-p", pub, "-s", sec, "--unencrypted"], 0, "without a password")
    return pub, sec


def build(work, name, *extra):
    """Builds the Paris cameras; extra options replace the default seed and stamp."""
    db = os.path.join(work, name)
    defaults = [o for o in (["--seed", "7"], ["--stamp", "SG01"]) if o[0] not in extra]
    run(["build", CSV, "-o", db, "-q"] + sum(defaults, []) + list(extra))
    return db


def scenario_commands(work):
    pub, sec = keygen(work, "maker")
    if stat.S_IMODE(os.stat(sec).st_mode) & 0o077:
        fail("the secret key can be read by others")
    with open(sec) as f:
        secret_line = f.read().splitlines()[1]
    run(["keygen", "-p", pub, "-s", sec, "--unencrypted"], 1, "exists; --force replaces it")

    db = build(work, "cams.db")
    out = run(["sign", db, "-s", sec])
    if secret_line in out:
        fail("sign printed the secret key")
    info = run(["info", db, "--trusted-key", pub], 0, "signature     valid")
    if "stamp:SG01\tcameras:" not in info or "built:" not in info:
        fail("default trusted comment lacks stamp, cameras or build time:\n" + info)
    run(["info", db, "--trusted-key", pub, "--json"], 0, '"status": "valid"')
    run(["-V", "-p", pub, "-m", db], 0, "Trusted comment: camwarn database", cmd=[MINISIGN])

    # The replay's events are those of the unsigned run.
    plain = run(["replay", "--db", db, TRACK])
    signed = run(["replay", "--db", db, "--trusted-key", pub, TRACK])
    if events(plain) != events(signed) or "announce" not in plain:
        fail("signed replay differs:\n%s\n---\n%s" % (plain, signed))
    # Worker processes read the same sealed copy.
    two = run(["replay", "--db", db, "--trusted-key", pub, "-j", "2", TRACK, TRACK])
    if events(two) != events(run(["replay", "--db", db, TRACK, TRACK])):
        fail("signed replay in two workers differs:\n" + two)

    # build --sign; a custom trusted comment; the secret key readable by others.
    db2 = build(work, "built.db", "--sign", sec)
    run(["info", db2, "--trusted-key", pub], 0, "signature     valid")
    run(["sign", db2, "-s", sec, "-t", "release 2026-12"], 0, "trusted      release 2026-12")
    run(["info", db2, "--trusted-key", pub], 0, "trusted       release 2026-12")
    os.chmod(sec, 0o644)
    run(["sign", db2, "-s", sec], 0, "can be read by other users")
    os.chmod(sec, 0o600)
    # A rebuild without --sign leaves a stale signature: said, and refused.
    build(work, "built.db", "--seed", "8")
    run(["build", CSV, "-o", db2, "--seed", "9"], 0, "signature of the file replaced")
    run(["replay", "--db", db2, "--trusted-key", pub, TRACK], 1, "does not match the file")

    # What is not a conforming database is never signed.
    junk = os.path.join(work, "junk.db")
    with open(junk, "wb") as f:
        f.write(b"not a database")
    run(["sign", junk, "-s", sec], 1, "not signed")
    if os.path.exists(junk + ".minisig"):
        fail("a signature was written for a bad database")
    # Options: a one-line trusted comment, a key file that is a key.
    run(["sign", db, "-s", sec, "-t", "two\nlines"], 1, "one line")
    run(["replay", "--db", db, "--trusted-key", sec, TRACK], 1, "this is a minisign secret key, not a public key")
    run(["replay", "--db", db, "--trusted-key", os.path.join(work, "none.pub"), TRACK], 1, "No such file")
    run(["keygen", "-p", pub, "-s", sec, "--unencrypted", "--password-file", "x"], 2, "excludes")
    # Without --trusted-key nothing changes, signature or not.
    os.remove(db + ".minisig")
    run(["replay", "--db", db, TRACK], 0, "announce")


def scenario_tampering(work):
    pub, sec = keygen(work, "maker")
    other_pub, other_sec = keygen(work, "other")
    good = build(work, "good.db")
    run(["sign", good, "-s", sec])
    with open(good, "rb") as f:
        original = f.read()
    with open(good + ".minisig") as f:
        signature = f.read()
    another = build(work, "another.db", "--seed", "99")
    run(["sign", another, "-s", sec])
    by_other = build(work, "by-other.db")
    run(["sign", by_other, "-s", other_sec])

    def flip(at):
        b = bytearray(original)
        b[at] ^= 0x01
        return bytes(b)

    def checksum_fixed():
        # A record byte changed and the header's XOR checksum (byte 1)
        # changed with it: the file conforms and verifies, the signature not.
        b = bytearray(original)
        b[len(b) - 5] ^= 0x40
        b[1] ^= 0x40
        return bytes(b)

    with open(another + ".minisig") as f:
        another_sig = f.read()
    with open(by_other + ".minisig") as f:
        other_sig = f.read()
    lines = signature.splitlines(True)
    edited_comment = "".join(lines[:2] + [lines[2].replace("cameras:", "cameras:1")] + lines[3:])
    n = len(original)
    cases = [
        # name, database bytes, signature text (None: no file), replay/info reason, info status
        ("one byte changed: magic", flip(3), signature, "does not match the file", "invalid"),
        ("one byte changed: stamp", flip(13), signature, "does not match the file", "invalid"),
        ("one byte changed: a mask", flip(40), signature, "does not match the file", "invalid"),
        ("one byte changed: middle record", flip(n // 2), signature, "does not match the file", "invalid"),
        ("one byte changed: last byte", flip(n - 1), signature, "does not match the file", "invalid"),
        ("one byte appended", original + b"\0", signature, "does not match the file", "invalid"),
        ("checksum fixed up after a change", checksum_fixed(), signature, "does not match the file", "invalid"),
        ("signature swapped for another database's", original, another_sig, "does not match the file", "invalid"),
        ("trusted comment edited", original, edited_comment, "trusted comment was changed", "comment changed"),
        ("signed by another key", original, other_sig, "which is not a trusted key", "other key"),
        ("signature missing", original, None, "no signature", "missing"),
        ("signature truncated", original, "".join(lines[:3]), "truncated", "malformed"),
    ]
    db = os.path.join(work, "case.db")
    with open(db, "wb") as f:
        f.write(checksum_fixed())
    run(["info", db], 0, "conformance   ok")  # only the signature tells
    for name, data, sig, reason, status in cases:
        with open(db, "wb") as f:
            f.write(data)
        if os.path.exists(db + ".minisig"):
            os.remove(db + ".minisig")
        if sig is not None:
            with open(db + ".minisig", "w") as f:
                f.write(sig)
        out = run(["replay", "--db", db, "--trusted-key", pub, TRACK], 1, reason)
        if "announce" in out:
            fail(name + ": events printed before the refusal")
        run(["replay", "--db", db, "--trusted-key", pub, "--no-verify", TRACK], 1, reason)
        run(["info", db, "--trusted-key", pub], 1, "signature     %s: " % status)
        print("refused: %-42s replay: %s; info: signature %s" % (name, reason, status))
    # The intact pair passes, with either of two trusted keys.
    with open(db, "wb") as f:
        f.write(original)
    with open(db + ".minisig", "w") as f:
        f.write(signature)
    run(["replay", "--db", db, "--trusted-key", other_pub, "--trusted-key", pub, TRACK], 0, "announce")


def scenario_password(work):
    pub, sec = os.path.join(work, "k.pub"), os.path.join(work, "k.sec")
    pw = os.path.join(work, "pw.txt")
    with open(pw, "w") as f:
        f.write("correct horse battery\n")
    run(["keygen", "-p", pub, "-s", sec, "--password-file", pw], 0, "encrypted with the password")
    db = build(work, "cams.db")
    run(["sign", db, "-s", sec, "--password-file", "-"], 0, "signed", stdin="correct horse battery\n")
    run(["-V", "-p", pub, "-m", db], 0, "Signature and comment signature verified", cmd=[MINISIGN])
    # minisign opening camwarn's encrypted keys is tested at the least scrypt
    # cost (sign_interop_test); each open at this cost takes seconds.


def scenario_minisign_key(work):
    pub, sec = os.path.join(work, "m.pub"), os.path.join(work, "m.sec")
    run(["-G", "-p", pub, "-s", sec], 0, "", stdin="pass word\npass word\n", cmd=[MINISIGN])
    db = build(work, "cams.db")
    run(["sign", db, "-s", sec, "--password-file", "-"], 0, "signed", stdin="pass word\n")
    run(["-V", "-p", pub, "-m", db], 0, "Trusted comment: camwarn database", cmd=[MINISIGN])
    run(["replay", "--db", db, "--trusted-key", pub, TRACK], 0, "announce")


def dashboard_attribution(url):
    """The attribution in the dashboard's first status message."""
    with urllib.request.urlopen(url + "events", timeout=10) as stream:
        event = None
        for raw in stream:
            line = raw.decode().rstrip("\r\n")
            if line.startswith("event: "):
                event = line[7:]
            elif line.startswith("data: ") and event == "status":
                return json.loads(line[6:])["attribution"]
            elif not line:
                event = None
    fail("the dashboard's stream ended without a status")


def scenario_reload(work):
    pub, sec = keygen(work, "maker")
    old_source, new_source = "Cameras: Example Roads Agency", "Cameras: Example Survey 2027"
    db = build(work, "live.db", "--stamp", "OLD1", "--attribution", old_source)
    run(["sign", db, "-s", sec])
    good_new = build(work, "new.db", "--stamp", "NEW1", "--seed", "3", "--attribution", new_source)
    run(["sign", good_new, "-s", sec])
    err_path = os.path.join(work, "live.err")
    with open(err_path, "w") as err:
        # No gpsd at this port: live keeps retrying, and serves signals.
        p = subprocess.Popen([CAMWARN, "live", "--db", db, "--trusted-key", pub, "--server", "127.0.0.1:9",
                              "--timeout", "60", "--max-database-mib", "1", "--http", "127.0.0.1:0"],
                             stdout=subprocess.DEVNULL, stderr=err)

    def hup_and_wait(expect):
        before = open(err_path, errors="replace").read()
        p.send_signal(signal.SIGHUP)
        for _ in range(100):
            time.sleep(0.1)
            text = open(err_path, errors="replace").read()[len(before):]
            if expect in text:
                return
        fail("after SIGHUP, %r not said:\n%s" % (expect, open(err_path, errors="replace").read()))

    try:
        # Once live reports on gpsd, its database is open.
        for _ in range(200):
            if "is not available" in open(err_path, errors="replace").read():
                break
            time.sleep(0.05)
        url = re.search(r"dashboard at (http://\S+/)", open(err_path, errors="replace").read())
        if not url:
            fail("no dashboard address:\n" + open(err_path, errors="replace").read())
        url = url.group(1)
        if dashboard_attribution(url) != old_source:
            fail("the dashboard shows %r, not %r" % (dashboard_attribution(url), old_source))
        # A tampered file (signature of the old one), the new attribution
        # beside it: refused, the old one stays, and its attribution too.
        shutil.copy(good_new, db)
        shutil.copy(good_new + ".attribution", db + ".attribution")
        hup_and_wait("not reloaded, the database in use stays")
        if dashboard_attribution(url) != old_source:
            fail("a reload refused, yet the dashboard shows %r" % dashboard_attribution(url))
        # Signed, but not conforming: refused by the codec's checks.
        with open(db, "r+b") as f:
            data = bytearray(f.read())
            data[1] ^= 0x01
            f.seek(0)
            f.write(data)
        # camwarn sign refuses such a file; minisign signs anything.
        run(["-S", "-s", sec, "-m", db], 0, "", cmd=[MINISIGN])
        hup_and_wait("checksum")
        # Larger than --max-database-mib: refused before it is read.
        with open(db, "ab") as f:
            f.write(bytes(1 << 20))
        hup_and_wait("larger than the 1 MiB a database may be (max-database-mib)")
        # The new signed file: switched.
        shutil.copy(good_new, db)
        shutil.copy(good_new + ".minisig", db + ".minisig")
        hup_and_wait("reloaded " + db + ": stamp NEW1")
        if dashboard_attribution(url) != new_source:
            fail("reloaded, the dashboard shows %r, not the new database's %r" % (dashboard_attribution(url), new_source))
    finally:
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=20)
    if p.returncode != 0:
        fail("live exited %d" % p.returncode)
    # Too large to start with: refused unread, exit 1.
    with open(db, "ab") as f:
        f.write(bytes(1 << 20))
    r = subprocess.run([CAMWARN, "live", "--db", db, "--server", "127.0.0.1:9", "--max-database-mib", "1"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=20)
    if r.returncode != 1 or b"larger than the 1 MiB" not in r.stderr:
        fail("a database over --max-database-mib at the start: exit %d: %s" % (r.returncode, r.stderr))


def main():
    if MINISIGN is None:
        fail("the minisign command is not installed (scripts/install-deps.sh installs it)")
    work = tempfile.mkdtemp(prefix="camwarn-signed-")
    try:
        {"commands": scenario_commands, "tampering": scenario_tampering, "password": scenario_password,
         "minisign-key": scenario_minisign_key, "reload": scenario_reload}[SCENARIO](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


main()
