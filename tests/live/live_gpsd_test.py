#!/usr/bin/env python3
"""End-to-end tests of `camwarn live` against a real gpsd.

    live_gpsd_test.py CAMWARN SCENARIO

Scenarios:
  drive     gpsfake feeds a generated NMEA drive past the cameras of a test
            database into its own gpsd; three camwarn live clients watch it.
  restart   gpsd (fed from a pty by this script) is stopped and started again
            mid-drive; camwarn live must lose only the fixes of the outage.
  recorded  gpsfake feeds a real recorded drive (data/tracks) past real
            cameras (data/cameras); camwarn live must report every fix and
            event exactly as camwarn replay does from the same file.
  offline   no gpsd at all: the outage is said once, --timeout ends the run.
  notify    as a systemd Type=notify service (NOTIFY_SOCKET, WATCHDOG_USEC
            set as systemd sets them): READY=1 only once the database is
            open, WATCHDOG=1 from the loop, RELOADING=1 on SIGHUP,
            STOPPING=1 at the end; no READY=1 for a database refused.
  signals   SIGHUPs from the moment live catches them, while it reads its
            database, do not end it; SIGTERM ends it within 2 s while
            dashboard clients hold the stream without reading.

Every gpsd and gpsfake runs on a free loopback port with its own control
socket and shared-memory key, in its own process group, and is killed on
every way out of this script; the machine's gpsd service is never touched.
Exit 77 (CTest: skipped) when gpsd or gpsfake is not installed.
"""

import json
import math
import os
import pty
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

SKIP = 77

# ---------------------------------------------------------------------------
# A camera database, written the way include/camwarn/format.h describes it.

KIND_SPEED, KIND_RED_LIGHT, KIND_SECTION = 1, 2, 4
KIND_NAMES = {KIND_SPEED: "speed", KIND_RED_LIGHT: "red_light", KIND_SECTION: "section"}
DIRECTION_ANY = 255

MASKS = [bytes(12), bytes([0, 0x5A, 0xC3, 0x17, 0x88, 0x01, 0xFE, 0x42, 0x99, 0x10, 0x7F, 0xA5])]


def write_database(path, cameras):
    """cameras: (lon_deg, lat_deg, kind, speed_limit, direction) tuples."""
    recs = []
    for i, (lon, lat, kind, limit, direction) in enumerate(
            sorted(cameras, key=lambda c: round(c[1] * 100000))):
        mask_index = i % len(MASKS)
        plain = struct.pack("<BBBBii", mask_index, limit, direction, kind,
                            round(lon * 100000), round(lat * 100000))
        mask = MASKS[mask_index]
        recs.append(bytes([plain[0]]) + bytes(plain[j] ^ mask[j] for j in range(1, 12)))
    tables = b"".join(MASKS) + b"".join(recs)
    checksum = 0
    for b in tables:
        checksum ^= b
    header = bytearray(32)
    header[1] = checksum
    header[3:13] = b"CAMERADATA"
    header[13:17] = b"LIVE"
    header[19] = len(MASKS)
    struct.pack_into("<III", header, 20, len(recs), 32, 32 + 12 * len(MASKS))
    with open(path, "wb") as f:
        f.write(bytes(header) + tables)


# ---------------------------------------------------------------------------
# A generated drive (not a recording): a car on a straight road heading
# 30 degrees east of north at 50 km/h, one RMC sentence per second.

START_LAT, START_LON = 46.20000, 6.90000
COURSE_DEG = 30.0
SPEED_KMH = 50.0
METRES_PER_DEG_LAT = 111195.0  # the engine's mean Earth radius, in metres per degree


def point_along(metres):
    """Position `metres` along the road from the start."""
    c = math.radians(COURSE_DEG)
    lat = START_LAT + metres * math.cos(c) / METRES_PER_DEG_LAT
    lon = START_LON + metres * math.sin(c) / (METRES_PER_DEG_LAT * math.cos(math.radians(START_LAT)))
    return lon, lat


def nmea(body):
    x = 0
    for ch in body.encode():
        x ^= ch
    return "$%s*%02X\r\n" % (body, x)


def rmc(second, lon, lat, speed_kmh, course, valid=True):
    hh, mm, ss = second // 3600, second // 60 % 60, second % 60
    alat, alon = abs(lat), abs(lon)
    return nmea("GPRMC,%02d%02d%02d.00,%s,%02d%07.4f,%s,%03d%07.4f,%s,%.2f,%s,121226,,,%s" % (
        hh, mm, ss, "A" if valid else "V",
        int(alat), (alat - int(alat)) * 60, "N" if lat >= 0 else "S",
        int(alon), (alon - int(alon)) * 60, "E" if lon >= 0 else "W",
        speed_kmh / 1.852, "" if course is None else "%.1f" % course, "A" if valid else "N"))


class Drive:
    """Fixes: a few without a fix, a standstill lead-in, then the road."""

    FIRST_SECOND = 10 * 3600  # 10:00:00 UTC

    def __init__(self, metres, lead_in=40, no_fix=3):
        self.sentences = []   # one RMC each
        self.times = []       # "2026-12-12T10:00:05Z", as camwarn prints them
        self.along = []       # metres from the start, None without a fix
        step = SPEED_KMH / 3.6
        n = 0
        def add(sentence, along):
            nonlocal n
            s = self.FIRST_SECOND + n
            self.sentences.append(sentence)
            self.times.append("2026-12-12T%02d:%02d:%02dZ" % (s // 3600, s // 60 % 60, s % 60))
            self.along.append(along)
            n += 1
        lon, lat = point_along(0)
        for _ in range(no_fix):
            add(rmc(self.FIRST_SECOND + n, lon, lat, 0, None, valid=False), None)
        for _ in range(lead_in):
            add(rmc(self.FIRST_SECOND + n, lon, lat, 0, None), 0.0)
        d = 0.0
        while d <= metres:
            lon, lat = point_along(d)
            # Every fifth sentence has no course: the last heading must hold.
            add(rmc(self.FIRST_SECOND + n, lon, lat, SPEED_KMH, None if n % 5 == 0 else COURSE_DEG), d)
            d += step

    def write(self, path):
        with open(path, "w") as f:
            f.write("# Generated by tests/live/live_gpsd_test.py, not a recording: a car on a\n"
                    "# straight road at 50 km/h past the cameras of the test database.\n")
            f.writelines(self.sentences)


def camera_at(metres, kind, limit=50, direction=COURSE_DEG / 2):
    lon, lat = point_along(metres)
    return (lon, lat, kind, limit, int(direction))


def events_of(cameras_in_order):
    """The events a drive past these (kind) cameras gives, in order."""
    out = []
    for kind in cameras_in_order:
        out += [("announce", KIND_NAMES[kind]), ("near", KIND_NAMES[kind]), ("passed", KIND_NAMES[kind])]
    return out


# ---------------------------------------------------------------------------
# Processes.

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, seconds=15):
    end = time.time() + seconds
    while time.time() < end:
        if proc.poll() is not None:
            raise AssertionError("gpsd ended early with %s" % proc.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise AssertionError("gpsd did not listen on port %d" % port)


class Reader(threading.Thread):
    """Collects a pipe's lines with the time each arrived."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream, self.lines, self.cond = stream, [], threading.Condition()
        self.reading = threading.Event()  # cleared: the pipe is left unread, as a stalled log reader would
        self.reading.set()

    def run(self):
        for raw in self.stream:
            self.reading.wait()
            with self.cond:
                self.lines.append((time.time(), raw.decode(errors="replace").rstrip("\n")))
                self.cond.notify_all()

    def wait_for(self, pattern, seconds):
        end = time.time() + seconds
        with self.cond:
            while True:
                for t, line in self.lines:
                    if re.search(pattern, line):
                        return t
                left = end - time.time()
                if left <= 0:
                    raise AssertionError("no line matching %r within %s s; got:\n%s"
                                         % (pattern, seconds, self.text()))
                self.cond.wait(left)

    def text(self):
        return "\n".join(line for _, line in self.lines)


class Processes:
    """Starts processes in their own groups and kills what is left at exit.

    A reaper process, in a session of its own, learns every group through a
    pipe and kills them all once the pipe closes: also when this script is
    killed outright (a CTest timeout), which leaves no chance to clean up.
    """

    def __init__(self):
        self.procs = []
        read_end, self.reaper = os.pipe()
        if os.fork() == 0:
            os.close(self.reaper)
            os.setsid()
            with os.fdopen(read_end) as lines:
                told = [line.strip() for line in lines if line.strip()]
            for item in told:
                if item.startswith("/"):
                    shutil.rmtree(item, ignore_errors=True)
                    continue
                try:
                    os.killpg(int(item), signal.SIGKILL)
                except OSError:
                    pass
            os._exit(0)
        os.close(read_end)

    def remove_at_exit(self, directory):
        os.write(self.reaper, os.fsencode(directory) + b"\n")

    def start(self, argv, env=None, capture=True, stdin=subprocess.DEVNULL):
        p = subprocess.Popen(argv, env=env, start_new_session=True, stdin=stdin,
                             stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                             stderr=subprocess.PIPE if capture else subprocess.DEVNULL)
        os.write(self.reaper, b"%d\n" % p.pid)
        self.procs.append(p)
        if capture:
            p.out, p.err = Reader(p.stdout), Reader(p.stderr)
            p.out.start()
            p.err.start()
        return p

    @staticmethod
    def stop(p, sig=signal.SIGTERM, seconds=10):
        if p.poll() is None:
            try:
                os.killpg(p.pid, sig)
                p.wait(seconds)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
            except ProcessLookupError:
                pass
        # gpsd hands the group's other members nothing, but a gpsfake's gpsd
        # may outlive its parent: sweep the group as well.
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    def close(self):
        for p in reversed(self.procs):
            self.stop(p)

    def finish(self):
        """Lets the reaper go: after close() it finds nothing left to do."""
        os.close(self.reaper)


def gpsd_env(port, workdir):
    env = dict(os.environ)
    env["TMPDIR"] = workdir                            # gpsfake's control socket
    env["GPSD_SHM_KEY"] = "0x4770%04X" % (port & 0xFFFF)  # not the system gpsd's segment
    return env


def live_cmd(camwarn, db, port, *extra):
    return [camwarn, "live", "--db", db, "--server", "127.0.0.1:%d" % port] + list(extra)


def jsonl(reader):
    """The fix and summary objects; the first line, naming the database, is checked and left out."""
    out = []
    for n, (_, line) in enumerate(reader.lines):
        if line.startswith("{"):
            obj = json.loads(line)
            if "database" in obj:
                check(n == 0 and obj["database"]["camwarn_version"], "database line %d: %s" % (n, line))
                continue
            out.append(obj)
    return out


def check(cond, message):
    if not cond:
        raise AssertionError(message)


# ---------------------------------------------------------------------------
# Scenarios.

def scenario_drive(camwarn, work, procs):
    if not shutil.which("gpsfake"):
        print("gpsfake not installed (Debian package gpsd-clients)")
        return SKIP
    drive = Drive(metres=2900)
    cams = [camera_at(600, KIND_SPEED, 50),
            camera_at(1500, KIND_RED_LIGHT, 50, DIRECTION_ANY),
            # for the other carriageway: never warned of
            camera_at(2000, KIND_SPEED, 50, (COURSE_DEG + 180) / 2),
            camera_at(2500, KIND_SECTION, 70)]
    db = os.path.join(work, "cameras.db")
    log = os.path.join(work, "drive.nmea")
    write_database(db, cams)
    drive.write(log)

    port = free_port()
    env = gpsd_env(port, work)
    # gpsfake single-steps (-i): one sentence for each line on its stdin.
    # gpsd drops what a receiver sends while it opens and sets up the device,
    # so the lead-in goes out slowly until the first fix is through; then
    # the rest at 50 sentences a second (-c), every one of which must arrive.
    fake = procs.start(["gpsfake", "-1", "-i", "-c", "0.02", "-P", str(port), log], env=env,
                       stdin=subprocess.PIPE)
    wait_for_port(port, fake)
    all_fixes = procs.start(live_cmd(camwarn, db, port, "--format", "jsonl", "--all", "--timeout", "120"))
    # Speaking alongside, where espeak-ng is installed, must not disturb the lines.
    say = ["--say"] if shutil.which("espeak-ng") else []
    text = procs.start(live_cmd(camwarn, db, port, "--timeout", "120", *say))
    counted = procs.start(live_cmd(camwarn, db, port, "--format", "jsonl", "--exit-after", "10", "--timeout", "120"))
    some_kinds = procs.start(live_cmd(camwarn, db, port, "--kinds", "red_light-4", "--format", "csv", "--timeout", "120"))
    clients = (all_fixes, text, counted, some_kinds)
    for p in clients:
        p.err.wait_for(r"watching gpsd", 30)
    sent = 0
    while not jsonl(all_fixes.out):
        check(drive.along[sent] in (None, 0.0), "no fix got through during the lead-in")
        fake.stdin.write(b"\n")
        fake.stdin.flush()
        sent += 1
        time.sleep(0.1)
    fake.stdin.write(b"\n" * (len(drive.sentences) - sent + 1))  # and gpsfake's "# EOF"
    fake.stdin.flush()

    # The last fix of the drive reaches the client that prints every fix.
    all_fixes.out.wait_for(re.escape('"time":"%s"' % drive.times[-1]), 120)
    check(counted.wait(30) == 0, "--exit-after 10 did not end with 0")
    Processes.stop(all_fixes, signal.SIGTERM)
    Processes.stop(text, signal.SIGINT)
    Processes.stop(some_kinds, signal.SIGTERM)
    Processes.stop(fake)
    check(all_fixes.returncode == 0, "SIGTERM: exit %s, want 0" % all_fixes.returncode)
    check(text.returncode == 0, "SIGINT: exit %s, want 0" % text.returncode)

    lines = jsonl(all_fixes.out)
    events = [(l["event"], l["kind"]) for l in lines if "event" in l]
    want = events_of([KIND_SPEED, KIND_RED_LIGHT, KIND_SECTION])
    check(events == want, "events %s, want %s" % (events, want))
    announce = [l for l in lines if l.get("event") == "announce"]
    check([a["speed_limit"] for a in announce] == [50, 50, 70], "speed limits %s" % announce)
    # Events come from moving fixes on the road, heading kept through the
    # sentences without a course.
    for l in lines:
        if "event" in l:
            check(l["valid"] == 1 and l["speed"] == 50 and l["heading"] == 30, "event fix %s" % l)
    summary = lines[-1]["summary"]
    fixes = [l for l in lines if "summary" not in l]
    check(summary["fixes"] == len(fixes) and summary["valid"] == sum(l["valid"] for l in fixes),
          "summary %s against %d fix lines" % (summary, len(fixes)))
    check(summary["announced"] == 3 and summary["near"] == 3 and summary["passed"] == 3, "summary %s" % summary)
    check(summary["source"] == "gpsd 127.0.0.1:%d" % port, "source %s" % summary["source"])
    # From the first fix through, every fix with a position, in order:
    # none lost, none twice.
    got = [l["time"] for l in fixes if l["valid"] == 1]
    want = [t for t, a in zip(drive.times, drive.along) if a is not None]
    want = want[want.index(got[0]):] if got and got[0] in want else want
    check(got == want, "fixes lost or repeated: %d of %d, first differences %s"
          % (len(got), len(want), [(a, b) for a, b in zip(got, want) if a != b][:3]))

    # The same events as text lines.
    # The event column is as wide as the longest event name.
    event_re = re.compile(r"\s(announce +\w+|near|passed)\s")
    text_events = [re.sub(" +", " ", event_re.search(line).group(1)) for _, line in text.out.lines
                   if not line.startswith(("summary ", "database ")) and event_re.search(line)]
    check(text_events == ["announce speed", "near", "passed", "announce red_light", "near", "passed",
                          "announce section", "near", "passed"], "text events %s" % text_events)
    check(re.search(r"^summary gpsd 127\.0\.0\.1:\d+: \d+ fixes read", text.out.text(), re.M),
          "text summary missing:\n" + text.out.text())

    c = jsonl(counted.out)
    check(c[-1]["summary"]["fixes"] == 10, "--exit-after 10 summary %s" % c[-1])

    # Kinds 2 to 4 only: the speed camera is not even tracked.
    rows = [line.split(",") for _, line in some_kinds.out.lines]
    check(rows and rows[0][:2] == ["record", "source"], "csv header %s" % rows[:1])
    csv_events = [(r[8], r[9]) for r in rows[1:] if r[0] == "event"]
    check(csv_events == events_of([KIND_RED_LIGHT, KIND_SECTION]), "csv events %s" % csv_events)
    for p in clients:
        check("watching gpsd at 127.0.0.1:%d" % port in p.err.text(), "stderr:\n" + p.err.text())
    print("drive: first fix through after %d sentences; %d fixes seen of %d sent; events %s"
          % (sent, len(fixes), len(drive.sentences), events))
    return 0


class PtyGps:
    """The receiver end: writes sentences into a pty that gpsd reads."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        # gpsd started as root reads as user gpsd.
        os.chmod(self.path, 0o666)
        os.set_blocking(self.master, False)

    def send(self, sentence):
        try:
            os.write(self.master, sentence.encode())
        except BlockingIOError:
            pass  # nobody reads: the sentence is lost, as on a real line

    def discard(self):
        termios.tcflush(self.slave, termios.TCIFLUSH)


def start_gpsd(procs, port, device, work):
    gpsd = shutil.which("gpsd") or "/usr/sbin/gpsd"
    sock = os.path.join(work, "gpsd-%d.sock" % port)
    p = procs.start([gpsd, "-N", "-b", "-S", str(port), "-F", sock, device],
                    env=gpsd_env(port, work), capture=False)
    wait_for_port(port, p)
    return p


def scenario_restart(camwarn, work, procs):
    if not (shutil.which("gpsd") or os.access("/usr/sbin/gpsd", os.X_OK)):
        print("gpsd not installed (Debian package gpsd)")
        return SKIP
    # The reconnection may take up to a few seconds after gpsd is back: the
    # cameras after the outage stand far enough behind it.
    drive = Drive(metres=4700)
    # Then the receiver loses the sky for over 5 s, and finds it again.
    no_sky_seconds, regained = 6.0, 5
    cams = [camera_at(600, KIND_SPEED, 50), camera_at(1600, KIND_RED_LIGHT, 50),
            camera_at(3500, KIND_SPEED, 50), camera_at(4400, KIND_SECTION, 50)]
    db = os.path.join(work, "cameras.db")
    write_database(db, cams)
    port = free_port()
    gps = PtyGps()
    period = 0.03

    # camwarn live first: gpsd is not yet running.
    live = procs.start(live_cmd(camwarn, db, port, "--format", "jsonl", "--all", "--timeout", "120"))
    time.sleep(0.6)
    gpsd = start_gpsd(procs, port, gps.path, work)
    live.err.wait_for(r"watching gpsd", 15)

    stop_at = next(i for i, a in enumerate(drive.along) if a is not None and a >= 1200)
    start_at = next(i for i, a in enumerate(drive.along) if a is not None and a >= 2000)
    down_from = down_until = None
    for i, sentence in enumerate(drive.sentences):
        if i == stop_at:
            Processes.stop(gpsd)
            down_from = i
        if i == start_at:
            gps.discard()
            gpsd = start_gpsd(procs, port, gps.path, work)
            back_at = time.time()
        if down_from is not None and down_until is None and i >= start_at:
            # Down lasts until camwarn live is watching the new gpsd.
            if "reconnected to gpsd" in live.err.text():
                down_until = i
        gps.send(sentence)
        time.sleep(period)
    live.out.wait_for(re.escape('"time":"%s"' % drive.times[-1]), 30)
    lon, lat = point_along(4700)
    second = Drive.FIRST_SECOND + len(drive.sentences)
    end = time.time() + no_sky_seconds
    while time.time() < end:
        gps.send(rmc(second, lon, lat, 0, None, valid=False))
        second += 1
        time.sleep(period)
    for _ in range(regained):
        gps.send(rmc(second, lon, lat, 0, None))
        second += 1
        time.sleep(period)
    live.err.wait_for(r"fix regained", 10)
    Processes.stop(live, signal.SIGTERM)
    Processes.stop(gpsd)
    check(live.returncode == 0, "exit %s, want 0" % live.returncode)
    check(down_until is not None, "never reconnected:\n" + live.err.text())

    got = set(l["time"].replace(".000", "") for l in jsonl(live.out) if "time" in l and l["time"])
    lead = next(i for i, a in enumerate(drive.along) if a is not None)
    sent_up = [i for i in range(lead, len(drive.sentences)) if not down_from <= i < down_until]
    lost = [drive.times[i] for i in sent_up if drive.times[i] not in got]
    check(not lost, "lost %d fixes sent while gpsd was up: %s" % (len(lost), lost[:5]))

    events = [(l["event"], l["kind"]) for l in jsonl(live.out) if "event" in l]
    check(events[:3] == events_of([KIND_SPEED]) and events[-6:] == events_of([KIND_SPEED, KIND_SECTION]),
          "events %s" % events)
    err = live.err.text()
    for pattern in (r"gpsd at 127\.0\.0\.1:\d+ is not available", r"lost gpsd at",
                    r"reconnected to gpsd", r"watching gpsd", r"no fix from the receiver for 5 s",
                    r"fix regained"):
        check(len(re.findall(pattern, err)) == 1, "%r not said exactly once:\n%s" % (pattern, err))
    reconnected_at = live.err.wait_for(r"reconnected to gpsd", 1)
    print("restart: %d fixes sent while gpsd was stopped, %d more until camwarn live watched again "
          "(%.2f s after gpsd was back); events %s"
          % (start_at - down_from, down_until - start_at, reconnected_at - back_at, events))
    return 0


def paris_drive(camwarn, work):
    """The recorded drive (NMEA log) and a database of the real cameras near it."""
    data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")
    log = os.path.join(data, "tracks", "fr-paris-2005-07-27-cetus.derived.nmea")
    db = os.path.join(work, "paris.db")
    subprocess.run([camwarn, "build", "-o", db, "--kind-map", os.path.join(data, "cameras", "fr-radars-kinds.txt"),
                    os.path.join(data, "cameras", "fr-radars-near-paris-track.csv")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return log, db


def scenario_recorded(camwarn, work, procs):
    """A real drive (data/tracks, 1 Hz around Paris) past real cameras."""
    if not shutil.which("gpsfake"):
        print("gpsfake not installed (Debian package gpsd-clients)")
        return SKIP
    log, db = paris_drive(camwarn, work)
    replay = subprocess.run([camwarn, "replay", "--db", db, "--format", "jsonl", "--all", log],
                            check=True, stdout=subprocess.PIPE).stdout.decode().splitlines()
    replayed = [json.loads(line) for line in replay if not line.startswith(('{"summary"', '{"database"'))]

    port = free_port()
    fake = procs.start(["gpsfake", "-1", "-i", "-c", "0.002", "-P", str(port), log], env=gpsd_env(port, work),
                       stdin=subprocess.PIPE)
    wait_for_port(port, fake)
    live = procs.start(live_cmd(camwarn, db, port, "--format", "jsonl", "--all", "--timeout", "300"))
    live.err.wait_for(r"watching gpsd", 30)
    with open(log) as f:
        sentences = sum(1 for line in f if line.startswith("$"))
    sent = 0
    while not jsonl(live.out):
        check(sent < 100, "no fix got through")
        fake.stdin.write(b"\n")
        fake.stdin.flush()
        sent += 1
        time.sleep(0.1)
    fake.stdin.write(b"\n" * (sentences - sent + 1))
    fake.stdin.flush()
    # gpsd moves the 2005 dates 1024 weeks on (its week-rollover guard): the
    # drive's last fix is known by its time of day.
    last = replayed[-1]["time"][10:]
    live.out.wait_for(re.escape(last), 300)
    Processes.stop(live, signal.SIGTERM)
    Processes.stop(fake)
    check(live.returncode == 0, "exit %s, want 0" % live.returncode)

    def comparable(line):
        d = dict(line)
        d.pop("source")
        d["time"] = d["time"][10:]
        return d
    # Before its first fix gpsd reports mode 1 without a time: no fix of the recording.
    got = [comparable(l) for l in jsonl(live.out) if "summary" not in l and l["time"]]
    # gpsd reports the second sentence of the first epochs as an epoch of
    # its own while it learns the cycle; camwarn live passes each time once.
    # An over-speed warning is a second line of its fix.
    times = [g["time"] for g in got if g.get("event") not in ("overspeed", "overspeed_end")]
    check(len(times) == len(set(times)), "an epoch was fed twice")
    want = [comparable(l) for l in replayed]
    start = next(i for i, w in enumerate(want) if w["time"] == got[0]["time"])
    # Every fix from the first one through, and so every event, as replay
    # reports it from the same file.
    check(len(want) - start == len(got), "%d fixes, replay has %d from the first one through"
          % (len(got), len(want) - start))
    differ = [(g, w) for g, w in zip(got, want[start:]) if g != w]
    check(not differ, "%d fixes differ from replay, first %s" % (len(differ), differ[:1]))
    events = [(g["event"], g["kind"]) for g in got if "event" in g]
    check(len(events) >= 6, "too few events %s" % events)
    print("recorded: %d fixes, the first %d of the recording lost to gpsd's start; events %s"
          % (len(got), start, events))
    return 0


def scenario_offline(camwarn, work, procs):
    db = os.path.join(work, "cameras.db")
    write_database(db, [camera_at(600, KIND_SPEED, 50)])
    port = free_port()  # nobody listens here
    live = procs.start(live_cmd(camwarn, db, port, "--timeout", "1.5", "--exit-after", "5"))
    rc = live.wait(30)
    live.out.join(5)
    live.err.join(5)
    err = live.err.text()
    check(rc == 1, "exit %s, want 1 (timed out before 5 fixes)" % rc)
    check(len(re.findall(r"is not available", err)) == 1, "outage not said exactly once:\n" + err)
    check("timed out after 1.5 s with 0 of 5 fixes" in err, err)
    check(re.search(r"^summary gpsd 127\.0\.0\.1:\d+: 0 fixes read", live.out.text(), re.M), live.out.text())
    return 0


def signal_caught(pid, signo):
    """Whether the process has a handler for signo (its SigCgt mask)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) >> (signo - 1) & 1)
    except OSError:
        pass
    return False


def scenario_signals(camwarn, work, procs):
    db = os.path.join(work, "cameras.db")
    # Enough cameras that reading and checking the file takes a while.
    write_database(db, [camera_at(600 + i, KIND_SPEED, 50) for i in range(200000)])
    port = free_port()  # no gpsd: live keeps retrying, which changes nothing here
    live = procs.start(live_cmd(camwarn, db, port, "--http", "127.0.0.1:0"))
    end = time.time() + 10
    while not signal_caught(live.pid, signal.SIGHUP):
        check(live.poll() is None and time.time() < end, "live ended or never caught SIGHUP: %s" % live.poll())
    for _ in range(50):
        os.kill(live.pid, signal.SIGHUP)
        time.sleep(0.002)
    live.err.wait_for(r"dashboard at http://", 20)
    address = re.search(r"dashboard at http://127\.0\.0\.1:(\d+)/", live.err.text())
    check(live.poll() is None, "live ended after SIGHUP: exit %s\n%s" % (live.poll(), live.err.text()))
    check(re.search(r"^database ", live.out.text(), re.M), "no database line:\n" + live.out.text())
    # Stream clients that never read, and one that never finishes its request.
    clients = []
    for _ in range(16):
        c = socket.create_connection(("127.0.0.1", int(address.group(1))))
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        c.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        clients.append(c)
    slow = socket.create_connection(("127.0.0.1", int(address.group(1))))
    slow.sendall(b"GET / HTTP/1.1\r\n")
    clients.append(slow)
    time.sleep(1)
    t0 = time.time()
    live.send_signal(signal.SIGTERM)
    try:
        rc = live.wait(10)
    except subprocess.TimeoutExpired:
        rc = None
    took = time.time() - t0
    for c in clients:
        c.close()
    check(rc == 0 and took < 2.0, "SIGTERM: exit %s after %.2f s, want 0 within 2 s" % (rc, took))
    print("signals: %d SIGHUPs during the start survived; SIGTERM with 17 stalled clients: exit 0 after %.2f s"
          % (50, took))
    return 0


def scenario_notify(camwarn, work, procs):
    db = os.path.join(work, "cameras.db")
    write_database(db, [camera_at(600, KIND_SPEED, 50)])
    port = free_port()  # no gpsd: the loop retries, and tells the watchdog all the same
    sock_path = os.path.join(work, "notify")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(sock_path)
    sock.settimeout(0.2)
    env = dict(os.environ, NOTIFY_SOCKET=sock_path, WATCHDOG_USEC="1500000")
    env.pop("WATCHDOG_PID", None)

    def messages(seconds, until=None):
        got, end = [], time.time() + seconds
        while time.time() < end:
            try:
                got.append((time.time(), sock.recv(4096).decode()))
            except socket.timeout:
                continue
            if until and until in got[-1][1]:
                break
        return got

    # A database that is refused: no READY=1, exit 1.
    bad = procs.start(live_cmd(camwarn, os.path.join(work, "missing.db"), port), env=env)
    check(bad.wait(20) == 1, "missing database: exit %s" % bad.returncode)
    early = messages(0.5)
    check(not any("READY=1" in m for _, m in early), "READY=1 for a refused database: %s" % early)

    live = procs.start(live_cmd(camwarn, db, port), env=env)
    got = messages(4.5)
    ready = [t for t, m in got if m.startswith("READY=1")]
    check(ready, "no READY=1: %s" % got)
    check(live.out.lines and live.out.lines[0][0] <= ready[0] + 0.5, "READY=1 before the database line")
    beats = [t for t, m in got if m == "WATCHDOG=1"]
    check(len(beats) >= 4, "too few WATCHDOG=1 in 4.5 s with a 1.5 s watchdog: %s" % got)
    gaps = [b - a for a, b in zip(beats, beats[1:])]
    check(max(gaps) < 1.5, "WATCHDOG=1 gaps %s reach the 1.5 s watchdog" % gaps)
    live.send_signal(signal.SIGHUP)
    reload = messages(5, until="READY=1")
    check([m for _, m in reload if m == "RELOADING=1"] and reload[-1][1].startswith("READY=1"),
          "SIGHUP: %s" % reload)
    live.send_signal(signal.SIGTERM)
    end = messages(3, until="STOPPING=1")
    check(end and end[-1][1] == "STOPPING=1", "SIGTERM: no STOPPING=1: %s" % end)
    check(live.wait(10) == 0, "exit %s" % live.returncode)
    sock.close()
    print("notify: READY=1 %.2f s after start, WATCHDOG=1 every %.2f-%.2f s, RELOADING=1/READY=1, STOPPING=1"
          % (ready[0] - got[0][0], min(gaps), max(gaps)))
    return 0


def run_scenario(name, run, prefix="camwarn-live-"):
    """Runs run(work, procs) in a fresh work directory; whatever it started is
    killed and the directory removed however it ends.  0 passed, 1 failed
    (with the reason), 77 skipped."""
    procs = Processes()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: sys.exit(1))
    try:
        with tempfile.TemporaryDirectory(prefix=prefix) as work:
            procs.remove_at_exit(work)
            try:
                return run(work, procs)
            except AssertionError as e:
                print("FAIL %s: %s" % (name, e))
                return 1
            finally:
                procs.close()
    finally:
        procs.finish()


def main():
    camwarn, scenario = os.path.abspath(sys.argv[1]), sys.argv[2]
    run = {"drive": scenario_drive, "restart": scenario_restart, "recorded": scenario_recorded,
           "offline": scenario_offline, "signals": scenario_signals,
           "notify": scenario_notify}[scenario]
    return run_scenario(scenario, lambda work, procs: run(camwarn, work, procs))


if __name__ == "__main__":
    sys.exit(main())
