#!/usr/bin/env python3
"""End-to-end tests of the dashboard of `camwarn live --http`.

    dashboard_test.py CAMWARN SCENARIO ARTIFACTS_DIR

Scenarios:
  page   gpsfake feeds a generated drive, one sentence at a time, into its
         own gpsd; `camwarn live --http` serves the page on a free loopback
         port and headless Chromium shows it.  The page must show each state
         (no gpsd, no fix, a fix without a camera, a tracked camera, the
         over-speed at the very fix `camwarn replay` gives it, the camera
         passed; the feed stopped (SIGSTOP of gpsfake: no current fix, the
         camera paused), gpsd gone (SIGKILL of gpsfake), camwarn live stopped
         (SIGSTOP: "Connection lost" within 3 s) and killed (SIGKILL), and
         back); a screenshot of each is kept in
         ARTIFACTS_DIR, with what the page showed in dashboard-states.txt.
         A tap turns sound on, and the page reconnects by itself.  A client
         reading /events alongside must get exactly the lines camwarn live
         prints with --format jsonl --all, and status messages that keep
         their contract: at least one a second, fix_current true only for
         gpsd up, a 2D or 3D fix and a fix at most 2 s old.  The page never
         shows a fix badge beside a text that says there is no fix.
  load   the recorded Paris drive through gpsfake with 16 clients on
         /events: none loses a line; a 17th is refused (503); a bad method,
         an unknown method, a 100 KB header line and a foreign Host (DNS
         rebinding) get 405/405/431/403 and are closed, something that is
         not HTTP is just closed, and the page is served, all during the
         drive.  Meanwhile (plain build only) hostile clients: a request
         line without its end (414), 4 x 256 headers of 8 KB (431), 20
         clients asking for 2,700 ranges of the page that never read, 40
         connections trickling their headers (cut off after 10 s, and back),
         and 3,000 clients refused the stream while camwarn live's standard
         error is a pipe nobody reads.  Then gpsfake goes round again with a
         client that never reads: it is dropped and the others get every
         line.  The resident memory of camwarn live stays flat over both and
         peaks under 64 MiB, no fix line comes more than 1 s after the one
         before while gpsfake sends every 2 ms, and SIGTERM with the
         attackers still connected ends it within 2 s.

Chromium is driven through its DevTools protocol on a pipe
(--remote-debugging-pipe): no other browser automation.  gpsd, gpsfake and
Chromium are started, and always killed, as in live_gpsd_test.py, whose
helpers this script uses.  Exit 77 (CTest: skipped) when gpsfake or Chromium
is missing.
"""

import base64
import http.client
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_gpsd_test as lg  # noqa: E402  (the shared database, drive and process helpers)

SKIP = 77
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
check = lg.check


# ---------------------------------------------------------------------------
# Headless Chromium over the DevTools protocol: JSON messages ended by NUL on
# file descriptors 3 (commands) and 4 (answers).

class Chromium:
    def __init__(self, procs, profile):
        cmd_r, self.cmd_w = os.pipe()
        self.res_r, res_w = os.pipe()

        def pipes_as_3_and_4():
            a, b = os.dup(cmd_r), os.dup(res_w)  # out of the way of 3 and 4 first
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.proc = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--hide-scrollbars", "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"],
            preexec_fn=pipes_as_3_and_4, close_fds=False, start_new_session=True,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.write(procs.reaper, b"%d\n" % self.proc.pid)
        procs.procs.append(self.proc)
        os.close(cmd_r)
        os.close(res_w)
        self.buf, self.next_id = b"", 0
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]

    def call(self, method, session=None, timeout=30, **params):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params}
        if session:
            msg["sessionId"] = session
        os.write(self.cmd_w, json.dumps(msg).encode() + b"\0")
        end = time.time() + timeout
        while True:
            while b"\0" in self.buf:
                raw, self.buf = self.buf.split(b"\0", 1)
                m = json.loads(raw)
                if m.get("id") == self.next_id:
                    if "error" in m:
                        raise AssertionError("Chromium %s: %s" % (method, m["error"]))
                    return m["result"]
            left = end - time.time()
            if left <= 0 or not select.select([self.res_r], [], [], left)[0]:
                raise AssertionError("Chromium did not answer %s" % method)
            chunk = os.read(self.res_r, 1 << 20)
            if not chunk:
                raise AssertionError("Chromium went away")
            self.buf += chunk

    def page(self, method, **params):
        return self.call(method, session=self.session, **params)

    def size(self, width, height):
        self.page("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                  mobile=True)

    def js(self, expression):
        r = self.page("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in r:
            raise AssertionError("page script failed: %s" % r["exceptionDetails"])
        return r["result"].get("value")

    def wait_for(self, what, expression, seconds=10):
        end = time.time() + seconds
        while True:
            try:
                value = self.js(expression)
            except AssertionError:
                value = None  # still loading
            if value:
                return value
            if time.time() > end:
                raise AssertionError("the page never showed %s; it shows %s" % (what, self.shown()))
            time.sleep(0.05)

    def shown(self):
        """What the page shows, as the test reads it."""
        return self.js("""(() => {
          const t = (id) => document.getElementById(id).textContent.trim();
          const cam = !document.getElementById('cam').hidden;
          return {gps: t('gps'), link: t('link'), age: t('age'), speed: t('speed'), fix: document.body.dataset.fix || '',
                  camera: cam ? {limit: t('limit'), kind: t('words'), distance: t('dist'),
                                 bar: document.getElementById('fill').style.width} : null,
                  nocamera: !cam && !document.getElementById('nocam').hidden,
                  paused: document.body.classList.contains('paused'), lost: document.body.classList.contains('lost'),
                  over: document.body.classList.contains('over'), banner: t('over'),
                  events: [...document.querySelectorAll('#list li')].map((li) => li.textContent)};
        })()""")

    def screenshot(self, path):
        data = base64.b64decode(self.page("Page.captureScreenshot", format="png")["data"])
        with open(path, "wb") as f:
            f.write(data)
        return data


def check_not_blank(path, want_colours=50):
    """A screenshot with text, a sign and colours, not a blank or one-colour page."""
    try:
        from PIL import Image
    except ImportError:
        check(os.path.getsize(path) > 20000, "%s: only %d bytes" % (path, os.path.getsize(path)))
        return
    with Image.open(path) as im:
        colours = im.convert("RGB").getcolors(1 << 20)
    check(colours is not None and len(colours) >= want_colours,
          "%s looks blank: %s colours" % (path, None if colours is None else len(colours)))


# ---------------------------------------------------------------------------
# An /events client: every unnamed message's data (a jsonl line), and the
# named ones apart.

class EventStream(threading.Thread):
    def __init__(self, port, name="client"):
        super().__init__(daemon=True)
        self.name_ = name
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        self.conn.request("GET", "/events")
        self.sock = self.conn.sock  # the response takes it over: Connection: close
        self.response = self.conn.getresponse()
        self.status = self.response.status
        self.lines, self.named, self.ended = [], [], None
        self.statuses = []  # (time received, the status object)
        self.cond = threading.Condition()

    def run(self):
        event, data = "message", []
        try:
            for raw in self.response:
                line = raw.decode().rstrip("\r\n")
                if line == "":
                    if data:
                        with self.cond:
                            (self.lines if event == "message" else self.named).append((event, "\n".join(data)))
                            if event == "status":
                                self.statuses.append((time.time(), json.loads("\n".join(data))))
                            self.cond.notify_all()
                    event, data = "message", []
                elif line.startswith("data: "):
                    data.append(line[6:])
                elif line.startswith("event: "):
                    event = line[7:]
            self.ended = "closed"
        except Exception as e:  # noqa: BLE001  (any way the stream ends is reported)
            self.ended = repr(e)
        with self.cond:
            self.cond.notify_all()

    def data(self):
        with self.cond:
            return [d for _, d in self.lines]

    def wait_count(self, n, seconds):
        end = time.time() + seconds
        with self.cond:
            while len(self.lines) < n and self.ended is None:
                left = end - time.time()
                if left <= 0:
                    break
                self.cond.wait(left)
            return len(self.lines)

    def wait_named(self, kind, seconds=10):
        end = time.time() + seconds
        with self.cond:
            while not any(e == kind for e, _ in self.named):
                left = end - time.time()
                if left <= 0:
                    raise AssertionError("%s got no %s message" % (self.name_, kind))
                self.cond.wait(left)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.response.close()


def raw_request(port, data, seconds=10):
    """Sends bytes as they are; returns (status line, whether the server closed)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=seconds)
    try:
        s.sendall(data)
    except (BrokenPipeError, ConnectionResetError):
        pass  # the server may answer and close before all of a huge request is in
    got = b""
    closed = False
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                closed = True
                break
            got += chunk
    except ConnectionResetError:
        closed = True
    except socket.timeout:
        pass
    s.close()
    return got.split(b"\r\n", 1)[0].decode(errors="replace"), closed, got


# ---------------------------------------------------------------------------
# Hostile clients, all on loopback and all ended by stop(): each kind of
# attack that once cost camwarn live its memory or its warnings.

class Attacks:
    RANGES = b"bytes=0-" + b",0-" * 2699  # 8 KB asking for the page 2,700 times

    def __init__(self, port):
        self.port, self.stop_ = port, threading.Event()
        self.threads, self.held, self.lock = [], [], threading.Lock()
        self.answers = {}  # attack: status lines the server gave
        self.cut = 0       # trickling connections the server ended

    def _note(self, what, status):
        with self.lock:
            self.answers.setdefault(what, set()).add(status)

    def _connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        return s

    def _flood(self, what, head, filler, total):
        """Sends head, then filler up to total bytes; notes what the server answered."""
        s = self._connect()
        status = "closed"
        try:
            s.sendall(head)
            sent = len(head)
            while sent < total and not self.stop_.is_set():
                s.sendall(filler)
                sent += len(filler)
        except OSError:
            pass
        try:
            s.settimeout(5)
            status = s.recv(200).split(b"\r\n", 1)[0].decode(errors="replace") or "closed"
        except OSError:
            pass
        s.close()
        self._note(what, status)

    def _range_client(self):
        s = self._connect()
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + self.RANGES + b"\r\n\r\n")
        with self.lock:
            self.held.append(s)  # never read; closed at the end

    def _trickle(self):
        while not self.stop_.is_set():
            s = self._connect()
            try:
                s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
                while not self.stop_.wait(0.25):
                    s.sendall(b"a")
            except OSError:
                with self.lock:
                    self.cut += 1
            s.close()

    def refused(self, n):
        """n clients asking for the stream while all 16 places are taken."""
        for _ in range(n):
            if self.stop_.is_set():
                return
            s = self._connect()
            try:
                s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                self._note("refused", s.recv(100).split(b"\r\n", 1)[0].decode(errors="replace"))
            except OSError as e:
                self._note("refused", repr(e))
            s.close()

    def start(self):
        def run(target, *args):
            t = threading.Thread(target=target, args=args, daemon=True)
            t.start()
            self.threads.append(t)
        run(self._flood, "request line without newline", b"GET /", b"a" * 65536, 64 << 20)
        for _ in range(4):
            run(self._flood, "256 headers of 8 KB", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                b"X-Big: " + b"a" * 8192 + b"\r\n", 256 * 8200)
        for _ in range(20):
            self._range_client()
        for _ in range(40):
            run(self._trickle)

    def stop(self):
        self.stop_.set()
        for t in self.threads:
            t.join(15)
        with self.lock:
            for s in self.held:
                s.close()


# ---------------------------------------------------------------------------
# Processes.

def start_live(procs, camwarn, db, gpsd_port, *extra):
    live = procs.start(lg.live_cmd(camwarn, db, gpsd_port, "--http", "127.0.0.1:0", "--format", "jsonl", "--all",
                                   "--timeout", "300", *extra))
    live.err.wait_for(r"dashboard at http://127\.0\.0\.1:\d+/", 15)
    port = int(re.search(r"dashboard at http://127\.0\.0\.1:(\d+)/", live.err.text()).group(1))
    return live, port


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))


def printed_lines(live):
    """The jsonl lines camwarn live printed, the database and summary lines left out."""
    return [line for _, line in live.out.lines
            if line.startswith("{") and not line.startswith(('{"summary"', '{"database"'))]


def wait_printed(live, n, seconds):
    end = time.time() + seconds
    while len(printed_lines(live)) < n:
        check(time.time() < end, "camwarn live printed %d lines, want %d" % (len(printed_lines(live)), n))
        time.sleep(0.02)


# ---------------------------------------------------------------------------
# The page, state by state, on a generated drive.

# Camera A (average speed section, 70 km/h) is tracked at 50 km/h without
# a warning; camera B (speed, 30 km/h) is reached too fast.
# Camera C (red light, no limit) comes last.
CAM_A_AT, CAM_B_AT, CAM_C_AT, DRIVE_METRES = 600, 1500, 2000, 2300


def check_status_contract(statuses):
    """The status messages as the page relies on them."""
    check(len(statuses) > 10, "only %d status messages" % len(statuses))
    for _, st in statuses:
        check(st.get("gpsd") in ("up", "down") and st.get("fix") in ("3d", "2d", "none")
              and isinstance(st.get("fix_current"), bool)
              and (st.get("fix_age_s") is None or isinstance(st["fix_age_s"], (int, float))), "status %s" % st)
        age = st["fix_age_s"]
        if age is not None and 1.9 <= age <= 2.1:
            continue  # rounded to a tenth: either side of the 2 s line
        want = st["gpsd"] == "up" and st["fix"] in ("3d", "2d") and age is not None and age <= 2
        check(st["fix_current"] == want, "fix_current %s in %s" % (st["fix_current"], st))
    # At least one a second on average; a single gap is measured on this
    # script's reader thread, which waits its turn behind screenshots.
    gaps = [b[0] - a[0] for a, b in zip(statuses, statuses[1:])]
    span = statuses[-1][0] - statuses[0][0]
    check(len(statuses) - 1 >= span, "%d status messages in %.1f s" % (len(statuses), span))
    check(max(gaps) <= 2.0, "%.2f s between two status messages" % max(gaps))
    check(any(st["gpsd"] == "up" and not st["fix_current"] and (st["fix_age_s"] or 0) > 2 for _, st in statuses),
          "no status for a fix that stopped")
    check(any(st["gpsd"] == "down" and st["fix"] == "none" for _, st in statuses), "no status for gpsd gone")


def scenario_page(camwarn, work, procs, artifacts):
    if not shutil.which("gpsfake"):
        print("gpsfake not installed (Debian package gpsd-clients)")
        return SKIP
    if not os.access(CHROMIUM, os.X_OK):
        print("%s not installed (Debian package chromium)" % CHROMIUM)
        return SKIP
    os.makedirs(artifacts, exist_ok=True)
    shots = []

    def shot(name, chromium):
        path = os.path.join(artifacts, name)
        chromium.screenshot(path)
        check_not_blank(path)
        shots.append((name, chromium.shown()))

    drive = lg.Drive(metres=DRIVE_METRES)
    db = os.path.join(work, "cameras.db")
    log = os.path.join(work, "drive.nmea")
    lg.write_database(db, [lg.camera_at(CAM_A_AT, lg.KIND_SECTION, 70), lg.camera_at(CAM_B_AT, lg.KIND_SPEED, 30),
                           lg.camera_at(CAM_C_AT, lg.KIND_RED_LIGHT, 0, lg.DIRECTION_ANY)])
    drive.write(log)
    # Where replay (with the same tolerance) puts the warning: the page must
    # show it at that very fix.
    replayed = [json.loads(line) for line in subprocess.run(
        [camwarn, "replay", "--db", db, "--format", "jsonl", "--all", "--tolerance", "3", log],
        check=True, stdout=subprocess.PIPE).stdout.decode().splitlines() if not line.startswith('{"summary"')]
    over = next(i for i, r in enumerate(replayed) if r.get("event") == "overspeed")
    check(replayed[over]["speed_limit"] == 30 and replayed[over]["kind"] == "speed",
          "replay warns about another camera: %s" % replayed[over])
    over_time = replayed[over]["time"]
    near_a = next(r["time"] for r in replayed if r.get("event") == "near" and r["speed_limit"] == 70)
    passed_b = next(r["time"] for r in replayed if r.get("event") == "passed" and r["speed_limit"] == 30)
    near_c = next(r["time"] for r in replayed if r.get("event") == "near" and r.get("kind") == "red_light")
    # The fix before it (a fix may give two lines: the announcement, then the warning).
    before_over = next(r["time"] for r in reversed(replayed[:over]) if r["time"] != over_time)

    gpsd_port = lg.free_port()
    live, http_port = start_live(procs, camwarn, db, gpsd_port, "--tolerance", "3")
    url = "http://127.0.0.1:%d/" % http_port
    stream = EventStream(http_port, "test client")
    check(stream.status == 200, "/events answered %s" % stream.status)
    stream.start()

    chromium = Chromium(procs, os.path.join(work, "chromium"))
    chromium.size(412, 860)  # a phone, upright
    # Every (badge, age text) pair the header ever shows, from the first paint on.
    chromium.page("Page.enable")
    chromium.page("Page.addScriptToEvaluateOnNewDocument", source="""
      window.__seen = [];
      document.addEventListener('DOMContentLoaded', () => {
        const rec = () => {
          const k = document.getElementById('gps').textContent + '|' + document.getElementById('age').textContent;
          if (window.__seen[window.__seen.length - 1] !== k) window.__seen.push(k);
        };
        rec();
        new MutationObserver(rec).observe(document.body, {subtree: true, childList: true, characterData: true});
      });""")
    chromium.page("Page.navigate", url=url)
    chromium.wait_for("no gpsd", "document.getElementById('gps').textContent === 'No gpsd' && "
                                 "document.getElementById('link').textContent === 'live'")
    shot("dashboard-no-gpsd.png", chromium)
    # Sound needs a gesture: a real tap (mouse press and release) on the button.
    box = chromium.js("(() => { const r = document.getElementById('tap').getBoundingClientRect();"
                      " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
    for kind in ("mousePressed", "mouseReleased"):
        chromium.page("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)
    chromium.wait_for("sound on after a tap", "document.getElementById('sound').textContent === 'sound on' && "
                                             "document.getElementById('tap').hidden && state.audio !== null")

    fake = procs.start(["gpsfake", "-1", "-i", "-P", str(gpsd_port), log], env=lg.gpsd_env(gpsd_port, work),
                       stdin=subprocess.PIPE)
    lg.wait_for_port(gpsd_port, fake)
    live.err.wait_for(r"watching gpsd", 30)

    def step(n=1):
        fake.stdin.write(b"\n" * n)
        fake.stdin.flush()

    # Sentences without a fix until the page says so, then the standstill
    # lead-in (gpsd drops what comes while it sets up the device).
    sent = 0
    while not chromium.js("document.getElementById('gps').textContent === 'No fix'"):
        check(sent < 3, "the page never showed 'No fix': %s" % chromium.shown())
        step()
        sent += 1
        time.sleep(0.3)
    shot("dashboard-no-fix.png", chromium)
    while not printed_lines(live) or json.loads(printed_lines(live)[-1])["valid"] != 1:
        check(drive.along[sent] in (None, 0.0), "no fix got through during the lead-in")
        step()
        sent += 1
        time.sleep(0.1)
    chromium.wait_for("a fix at a standstill", "document.getElementById('gps').textContent.endsWith('fix') && "
                                             "document.getElementById('speed').textContent === '0'")
    shot("dashboard-no-camera.png", chromium)

    def drive_to(t):
        """Sends sentences one by one until camwarn live has printed the fix at time t."""
        while not any(json.loads(line)["time"] == t for line in printed_lines(live)):
            check(sent_box[0] < len(drive.sentences), "the drive ended before %s" % t)
            before = len(printed_lines(live))
            step()
            sent_box[0] += 1
            end = time.time() + 5
            while len(printed_lines(live)) == before:
                check(time.time() < end, "no line for sentence %d" % sent_box[0])
                time.sleep(0.005)
        chromium.wait_for("the fix of %s" % t, "document.body.dataset.fix === %s" % json.dumps(t))
    sent_box = [sent]

    drive_to(near_a)
    s = chromium.shown()
    check(s["camera"] and s["camera"]["limit"] == "70" and "speed section" in s["camera"]["kind"].lower()
          and not s["over"], "camera A near: %s" % s)
    shot("dashboard-camera.png", chromium)

    # The feed stops (the receiver covered): after 2 s the fix is not
    # current; the page shows no speed, no green badge, says why, and the
    # camera is marked paused.
    os.kill(fake.pid, signal.SIGSTOP)
    chromium.wait_for("the stale fix", "/^No fix for [0-9]+ s$/.test(document.getElementById('age').textContent) && "
                                       "document.body.classList.contains('paused')", 10)
    s = chromium.shown()
    check(s["speed"] == "\u2013" and s["gps"] == "No fix" and s["camera"] and s["paused"],
          "no current fix: %s" % s)
    check("ok" not in chromium.js("document.getElementById('gps').className"), "a green badge without a fix")
    shot("dashboard-stale-fix.png", chromium)
    os.kill(fake.pid, signal.SIGCONT)
    drive_to(drive.times[drive.times.index(near_a) + 1])
    chromium.wait_for("the fix again", "document.getElementById('gps').className === 'pill ok' && "
                                       "!document.body.classList.contains('paused')", 10)

    drive_to(before_over)
    s = chromium.shown()
    check(not s["over"], "over-speed shown before its fix (%s): %s" % (before_over, s))
    drive_to(over_time)
    s = chromium.wait_for("the over-speed", "document.body.classList.contains('over')")
    s = chromium.shown()
    check(s["camera"] and s["camera"]["limit"] == "30" and s["camera"]["kind"] == "Fixed speed camera"
          and s["speed"] == "50" and "limit 30" in s["banner"], "over-speed at %s: %s" % (over_time, s))
    check(any("Too fast" in e for e in s["events"]), "no over-speed in the events list: %s" % s["events"])
    shot("dashboard-overspeed.png", chromium)
    chromium.size(860, 412)  # the phone turned on its side
    time.sleep(0.3)
    shot("dashboard-overspeed-landscape.png", chromium)
    covered = chromium.js("""(() => {
      const a = document.getElementById('tap').getBoundingClientRect(),
            b = document.getElementById('camera').getBoundingClientRect();
      return document.getElementById('tap').hidden ? false :
        !(a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top);
    })()""")
    check(not covered, "the sound button covers the camera panel in landscape")
    chromium.size(412, 860)

    drive_to(passed_b)
    s = chromium.shown()
    check(s["nocamera"] and not s["over"] and any("Passed" in e for e in s["events"]),
          "after passing the camera: %s" % s)
    shot("dashboard-passed.png", chromium)

    # A reconnecting page gets the state back from the stream's replay.
    chromium.page("Page.reload")
    chromium.wait_for("the events after a reload", "document.querySelectorAll('#list li').length >= 4")

    # A red-light camera has no limit: its kind's icon, not a "?" sign.
    drive_to(near_c)
    s = chromium.shown()
    check(s["camera"] and s["camera"]["kind"] == "Red-light camera" and s["camera"]["limit"] == "" and
          chromium.js("getComputedStyle(document.getElementById('sign')).display === 'none' && "
                      "!document.getElementById('bigicon').hidden && "
                      "document.querySelector('#bigicon svg') !== null"), "red-light camera: %s" % s)
    shot("dashboard-red-light.png", chromium)

    want = printed_lines(live)
    stream.wait_count(len(want), 10)

    # gpsd gone: gpsfake and its gpsd killed outright.
    os.killpg(fake.pid, signal.SIGKILL)
    chromium.wait_for("gpsd gone", "document.getElementById('age').textContent === 'gpsd not running'", 15)
    s = chromium.shown()
    check(s["gps"] == "No gpsd" and s["speed"] == "\u2013" and s["paused"], "gpsd gone: %s" % s)
    shot("dashboard-gpsd-gone.png", chromium)

    # camwarn live stops (SIGSTOP): its socket stays open but says nothing;
    # after 3 s the page shows "Connection lost" instead of the last state.
    os.kill(live.pid, signal.SIGSTOP)
    stopped = time.time()
    chromium.wait_for("the lost connection", "document.body.classList.contains('lost')", 10)
    lost_after = time.time() - stopped
    check(2.5 < lost_after < 5, "Connection lost after %.1f s, want 3 s" % lost_after)
    check(chromium.js("getComputedStyle(document.getElementById('speed')).display === 'none' || "
                      "document.getElementById('speedbox').offsetParent === null"), "the speed still shows")
    shot("dashboard-connection-lost.png", chromium)
    os.kill(live.pid, signal.SIGKILL)
    live.wait(10)
    time.sleep(1)
    check(chromium.shown()["lost"], "the page forgot the lost connection: %s" % chromium.shown())
    shot("dashboard-killed.png", chromium)
    again = procs.start(lg.live_cmd(camwarn, db, gpsd_port, "--http", "127.0.0.1:%d" % http_port, "--timeout", "60"))
    again.err.wait_for(r"dashboard at", 15)
    chromium.wait_for("the link back", "document.getElementById('link').textContent === 'live' && "
                                       "!document.body.classList.contains('lost')", 20)
    lg.Processes.stop(again, signal.SIGTERM)

    # The header never showed a fix badge beside a text that says there is none.
    seen = chromium.js("window.__seen")
    mixed = [k for k in seen if k.split("|")[0] in ("3D fix", "2D fix") and not k.split("|")[1].startswith("fix ")]
    check(seen and not mixed, "the header showed a fix beside no fix: %s" % mixed)
    check_status_contract([x for x in stream.statuses if x[0] < stopped])
    got = stream.data()
    check(got == want, "the stream differs from --format jsonl: %d lines and %d, first difference %s"
          % (len(got), len(want), next(((a, b) for a, b in zip(got, want) if a != b), None)))
    events = [json.loads(line)["event"] for line in got if '"event"' in line]
    check(events.count("overspeed") == 1 and events.count("overspeed_end") == 1, "events %s" % events)

    with open(os.path.join(artifacts, "dashboard-states.txt"), "w") as f:
        for name, state in shots:
            f.write("%s: %s\n" % (name, json.dumps(state)))
    print("page: over-speed at %s as replay has it; %d lines on the stream, the same as jsonl; screenshots %s"
          % (over_time, len(got), ", ".join(n for n, _ in shots)))
    return 0


# ---------------------------------------------------------------------------
# Many clients, bad requests and a client that does not read, on the Paris drive.

def scenario_load(camwarn, work, procs, artifacts):
    if not shutil.which("gpsfake"):
        print("gpsfake not installed (Debian package gpsd-clients)")
        return SKIP
    log, db = lg.paris_drive(camwarn, work)
    with open(log) as f:
        sentences = sum(1 for line in f if line.startswith("$"))

    gpsd_port = lg.free_port()
    live, http_port = start_live(procs, camwarn, db, gpsd_port)
    clients = [EventStream(http_port, "client %d" % i) for i in range(16)]
    for c in clients:
        check(c.status == 200, "%s: /events answered %s" % (c.name_, c.status))
        c.start()
    for c in clients:
        c.wait_named("status")
    refused = EventStream(http_port, "17th client")
    body = refused.response.read().decode()
    check(refused.status == 503 and "16 dashboard clients" in body, "17th client: %s %s" % (refused.status, body))
    live.err.wait_for(r"refused: 16 clients already", 5)

    rss = []
    sampling = threading.Event()

    def sample():
        while not sampling.is_set():
            try:
                rss.append((len(printed_lines(live)), rss_kib(live.pid)))
            except (OSError, AttributeError):
                return
            time.sleep(0.1)
    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()

    # gpsfake goes round the log again after its end: the second round is for
    # the client that does not read.
    fake = procs.start(["gpsfake", "-i", "-c", "0.002", "-P", str(gpsd_port), log],
                       env=lg.gpsd_env(gpsd_port, work), stdin=subprocess.PIPE)
    lg.wait_for_port(gpsd_port, fake)
    live.err.wait_for(r"watching gpsd", 30)
    sent = 0
    while not printed_lines(live):
        check(sent < 100, "no fix got through")
        fake.stdin.write(b"\n")
        fake.stdin.flush()
        sent += 1
        time.sleep(0.1)
    # Under the sanitizers memory grows by design and everything is slower:
    # the attacks and their bounds are the plain build's.
    attacks = None
    if not os.environ.get("CAMWARN_SANITIZED"):
        attacks = Attacks(http_port)
        attacks.start()
    feeding = time.time()
    fake.stdin.write(b"\n" * (sentences - sent))
    fake.stdin.flush()
    if attacks:
        # 3,000 clients refused while standard error is a pipe nobody reads:
        # the notes wait (or are dropped), never the warnings.
        live.err.reading.clear()
        refusers = [threading.Thread(target=attacks.refused, args=(750,), daemon=True) for _ in range(4)]
        for t in refusers:
            t.start()
        for t in refusers:
            t.join(120)
        refused_during = (feeding, time.time())
        live.err.reading.set()

    # Bad requests while the drive streams; each is answered and closed.
    time.sleep(2)
    answers = {
        "DELETE": raw_request(http_port, b"DELETE /events HTTP/1.1\r\nHost: x\r\n\r\n"),
        "POST": raw_request(http_port, b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"),
        "BREW": raw_request(http_port, b"BREW / HTTP/1.1\r\nHost: x\r\n\r\n"),
        "100 KB header": raw_request(http_port, b"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + b"a" * 100000 + b"\r\n\r\n"),
        "not HTTP": raw_request(http_port, b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n"),
        # A page elsewhere that rebinds its own name to this machine.
        "foreign Host": raw_request(http_port, b"GET /events HTTP/1.1\r\nHost: cams.example.net:%d\r\n\r\n" % http_port),
    }
    # Not HTTP at all is not worth an answer: the connection just ends.
    want_status = {"DELETE": "405", "POST": "405", "BREW": "405", "100 KB header": "431", "not HTTP": None,
                   "foreign Host": "403"}
    for what, (status, closed, _) in answers.items():
        got = status.split(" ")[1] if status else None
        check(got == want_status[what] and closed, "%s: answered %r, closed %s" % (what, status, closed))
    check(b"Allow: GET, HEAD" in answers["DELETE"][2], "405 without Allow: %r" % answers["DELETE"][2][:200])
    page = http.client.HTTPConnection("127.0.0.1", http_port, timeout=10)
    page.request("GET", "/")
    r = page.getresponse()
    html = r.read().decode()
    check(r.status == 200 and "<title>camwarn</title>" in html and "default-src 'none'" in
          r.getheader("Content-Security-Policy", ""), "the page during the load: %s" % r.status)
    check(not re.search(r"""(src|href)\s*=\s*["']?(https?:)?//""", html), "the page loads something from elsewhere")

    # The last fix of the recording, by its time of day (gpsd moves the date on).
    with open(log) as f:
        hhmmss = [line for line in f if line.startswith("$GPRMC")][-1].split(",")[1]
    last = "T%s:%s:%s" % (hhmmss[0:2], hhmmss[2:4], hhmmss[4:].replace(".000", ""))
    last_at = live.out.wait_for(re.escape(last), 120)
    time.sleep(0.5)
    round_one = printed_lines(live)
    # gpsfake sends a sentence every 2 ms: a loop held up anywhere shows as
    # a gap between lines printed while it sends.
    times = [t for t, line in live.out.lines if line.startswith("{") and feeding + 0.5 <= t <= last_at]
    gap = max((b - a for a, b in zip(times, times[1:])), default=0.0)
    lost = []
    for c in clients:
        c.wait_count(len(round_one), 20)
        got = c.data()[:len(round_one)]
        if got != round_one:
            lost.append("%s: %d of %d lines, ended %s" % (c.name_, len(c.data()), len(round_one), c.ended))
    check(not lost, "clients lost lines:\n" + "\n".join(lost))
    events = [json.loads(line)["event"] for line in round_one if '"event"' in line]
    # The recording has GGA altitudes: gpsd reports 3D fixes, and the status says so.
    fixes = {json.loads(d)["fix"] for e, d in clients[0].named if e == "status"}
    check("3d" in fixes, "no 3D fix in the status messages: %s" % fixes)

    # Round two: one client leaves, one that never reads takes its place.
    leaving = clients.pop()
    leaving_port = leaving.sock.getsockname()[1]
    leaving.close()
    # The server learns that a client left when it next writes to it.
    fake.stdin.write(b"\n" * 20)
    fake.stdin.flush()
    live.err.wait_for(r"client 127\.0\.0\.1:%d dropped" % leaving_port, 30)
    # It reads its status line, to know it is in (the slot may take a moment
    # to come free), and nothing more.
    end = time.time() + 10
    while True:
        slow = socket.socket()
        slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        slow.connect(("127.0.0.1", http_port))
        slow.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        status = b""
        while not status.endswith(b"\r\n"):
            status += slow.recv(1)
        if b" 200 " in status:
            break
        slow.close()
        check(time.time() < end, "no slot for the client that does not read: %r" % status)
        time.sleep(0.1)
    mark = len(printed_lines(live))
    # Part of the drive once more: enough to fill what the kernel buffers
    # for that client; then the server's write waits in vain and drops it.
    fake.stdin.write(b"\n" * min(1500, sentences))
    fake.stdin.flush()
    live.err.wait_for(r"client 127\.0\.0\.1:%d dropped" % slow.getsockname()[1], 60)
    # Until camwarn live has printed all that gpsfake was asked for.
    count, still = -1, 0
    while still < 5:
        n = len(printed_lines(live))
        still = still + 1 if n == count else 0
        count = n
        time.sleep(0.2)
    check(count > mark + 500, "round two printed only %d lines" % (count - mark))
    sampling.set()
    sampler.join()
    everything = printed_lines(live)
    for c in clients:
        c.wait_count(len(everything), 20)
        check(c.data() == everything, "%s lost lines in round two: %d of %d, ended %s"
              % (c.name_, len(c.data()), len(everything), c.ended))
    # The slow client: what it was sent, then the end of the connection.
    slow.settimeout(10)
    closed = False
    try:
        while True:
            if not slow.recv(1 << 16):
                closed = True
                break
    except ConnectionResetError:
        closed = True
    except socket.timeout:
        pass
    slow.close()
    check(closed, "the client that did not read was not dropped")

    for c in clients:
        c.close()
    with open("/proc/%d/status" % live.pid) as f:
        peak = int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1))
    # The attackers are still there (the tricklers and the range clients).
    t0 = time.time()
    lg.Processes.stop(live, signal.SIGTERM)
    stop_took = time.time() - t0
    check(live.returncode == 0, "exit %s" % live.returncode)
    if attacks:
        attacks.stop()
        report = {k: sorted(v) for k, v in attacks.answers.items()}
        check(report.get("request line without newline") == ["HTTP/1.1 414 URI Too Long"], "attacks: %s" % report)
        check(set(report.get("256 headers of 8 KB", [])) <= {"HTTP/1.1 431 Request Header Fields Too Large"},
              "attacks: %s" % report)
        check(report.get("refused") == ["HTTP/1.1 503 Service Unavailable"], "attacks: %s" % report)
        check(attacks.cut >= 40, "the trickling connections were not cut off: %d" % attacks.cut)
        check(peak < 64 * 1024, "peak resident memory %d KiB under attack" % peak)
        check(refused_during[1] < last_at, "the refused clients came after the drive: %s, last line at %.1f"
              % (refused_during, last_at))
        check(gap < 1.0, "a fix line came %.2f s after the one before while gpsd sent every 2 ms" % gap)
        check(stop_took < 2.0, "SIGTERM took %.2f s" % stop_took)

    # Memory: from a quarter into the first round to the end of the second,
    # no growth beyond a little allocator noise.
    settled = [k for n, k in rss if n >= len(round_one) // 4]
    check(len(settled) > 10, "too few memory samples: %d" % len(settled))
    growth = max(settled) - settled[0]
    with open(os.path.join(artifacts, "dashboard-load.txt"), "w") as f:
        f.write("lines per round %d; RSS KiB (lines printed, RSS):\n" % len(round_one))
        f.writelines("%d %d\n" % s for s in rss)
        f.write("peak RSS %d KiB; longest gap between fix lines %.3f s; SIGTERM took %.2f s; attacks: %s\n"
                % (peak, gap, stop_took, {k: sorted(v) for k, v in attacks.answers.items()} if attacks else None))
        if attacks:
            f.write("trickling connections cut off: %d\n" % attacks.cut)
        f.write("camwarn live's notes on its clients:\n")
        f.writelines(line + "\n" for _, line in live.err.lines if "dashboard client" in line)
    # Under AddressSanitizer freed memory waits in its quarantine, so the
    # resident size grows whatever the program does; the plain build checks it.
    if not os.environ.get("CAMWARN_SANITIZED"):
        check(growth < 2048, "resident memory grew by %d KiB over the drive (%d -> %d)"
              % (growth, settled[0], max(settled)))
    print("load: 16 clients got all %d lines of the Paris drive (events %s), the 17th was refused, bad requests "
          "answered %s; the client that did not read was dropped; RSS %d KiB, grew %d KiB "
          "over %d lines; peak RSS %d KiB, longest gap between fix lines %.3f s, SIGTERM took %.2f s%s"
          % (len(round_one), events, {k: v[0] for k, v in answers.items()}, settled[0], growth, len(everything),
             peak, gap, stop_took, "" if attacks else " (no attacks under the sanitizers)"))
    return 0


def main():
    camwarn, scenario, artifacts = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
    run = {"page": scenario_page, "load": scenario_load}[scenario]
    return lg.run_scenario(scenario, lambda work, procs: run(camwarn, work, procs, artifacts),
                           prefix="camwarn-dashboard-")


if __name__ == "__main__":
    sys.exit(main())
