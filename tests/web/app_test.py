#!/usr/bin/env python3
"""The web app in headless Chromium, served by `camwarn live --http --app`.

    app_test.py CAMWARN APP_DIR [SCREENSHOT_DIR]

APP_DIR is a WebAssembly build's web/app.  In one browser, on a phone-sized
screen (412 x 915):
  - the page asks for a database; one with a byte changed, one signed by
    another key, one without its signature, and (once one is in use) one
    signed earlier are refused, each with its reason on the page;
  - the signed Paris database is accepted from files, its attribution (from
    the signature's trusted comment) shown beside its date, and a stretch of the
    bundled Paris drive (two cameras, an over-speed) goes in as emulated
    geolocation, each position once the page has the one before: the events the page
    logs equal `camwarn replay --format jsonl` on the same fixes (an NMEA
    slice of the drive), but for time and source, the list shows the last of
    them, and the words spoken are those of --say;
  - a position with a poor accuracy is no fix: after 2 s the page says so;
  - camwarn live is stopped, the page reloads from its service worker,
    checks the stored database again and warns on a second drive;
  - on a plain static host, a database chosen by its address; a newer one
    published there is taken at the next start; neither is in the service
    worker's cache; a stored database changed in IndexedDB is refused at
    the start; the attribution shown is the trusted comment's, else that of
    DB.attribution beside the database, else none.
Screenshots of the states go to SCREENSHOT_DIR when given.  Chromium is
driven through the DevTools helper of tests/live/dashboard_test.py.
Exit 77 (skipped) without Chromium.
"""

import functools
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(REPO, "tests", "live"))
import live_gpsd_test as lg  # noqa: E402  (processes, ports)
import dashboard_test as dt  # noqa: E402  (the DevTools helper)

check = lg.check
DRIVE = os.path.join(REPO, "data", "tracks", "fr-paris-2005-07-27-cetus.derived.nmea")
CAMERAS = os.path.join(REPO, "data", "cameras", "fr-radars-near-paris-track.csv")
KINDS = os.path.join(REPO, "data", "cameras", "fr-radars-kinds.txt")
# What the Paris database's source asks to be shown (build --attribution).
PARIS_SOURCE = "Cameras: Example Roads Agency, CC0 1.0"
# Two stretches of the drive (UTC times of day): a 70 km/h camera passed too
# fast, then a red-light camera; and a 90 km/h camera passed.
FIRST = ("162255", "162440")
SECOND = ("164100", "164150")


def run(*argv, env=None):
    return subprocess.run(argv, check=True, capture_output=True, text=True, env=env).stdout


def nmea_slice(path, span):
    """The RMC and GGA sentences of the drive from span[0] to span[1]."""
    with open(path) as f:
        lines = [l for l in f if l.startswith("$GP") and span[0] <= l.split(",")[1][:6] <= span[1]]
    return "".join(lines)


def replay(camwarn, db, track):
    """Every fix line, and the event lines, of a replay."""
    out = run(camwarn, "replay", "--db", db, "--format", "jsonl", "--all", track)
    lines = [json.loads(l) for l in out.splitlines()]
    fixes = [l for l in lines if "valid" in l]
    return fixes, [l for l in fixes if l.get("event")]


def comparable(line):
    return {k: v for k, v in line.items() if k not in ("time", "source", "threeD")}


class App:
    def __init__(self, chromium, shots):
        self.c, self.shots, self.fed = chromium, shots, 0

    def js(self, expression):
        return self.c.js(expression)

    def shot(self, name):
        path = os.path.join(self.shots, name + ".png")
        self.c.screenshot(path)
        dt.check_not_blank(path, want_colours=20)

    def set_files(self, db, signature):
        root = self.c.page("DOM.getDocument")["root"]["nodeId"]
        for selector, path in (("#dbfile", db), ("#sigfile", signature)):
            self.js("document.querySelector('%s').value = ''" % selector)
            if path:
                node = self.c.page("DOM.querySelector", nodeId=root, selector=selector)["nodeId"]
                self.c.page("DOM.setFileInputFiles", nodeId=node, files=[path])

    def choose(self, db, signature, key):
        """Chooses a database in the page; returns the verdict shown."""
        self.js("document.getElementById('dbbutton').click()")
        self.set_files(db, signature)
        self.js("document.getElementById('pubkey').value = %s; document.getElementById('verdict').textContent = ''"
                % json.dumps(key))
        self.js("document.getElementById('use').click()")
        return self.c.wait_for("a verdict", """(() => { const v = document.getElementById('verdict');
            return v.className && !v.textContent.startsWith('Checking') && v.textContent; })()""")

    def drive(self, fixes, shoot=None):
        """Each fix of the replay as a position, the next once the page has it.

        Not on virtual time: Chromium stamps emulated positions with the
        wall clock while the page's clock is virtual, so every position
        would look a second older per step and be refused as stale."""
        for fix in fixes:
            before = self.js("CamwarnApp.state.positions")
            self.c.page("Emulation.setGeolocationOverride", latitude=fix["latitude"], longitude=fix["longitude"],
                        accuracy=5, speed=fix["speed"] / 3.6, heading=fix["heading"])
            self.fed += 1
            try:
                self.c.wait_for("position %d" % self.fed, """(() => { const s = CamwarnApp.state;
                    return s.positions > %d && s.lastFix.valid === 1 && s.lastFix.latitude === %r &&
                           s.lastFix.longitude === %r; })()""" % (before, fix["latitude"], fix["longitude"]))
            except AssertionError as e:
                raise AssertionError("%s; the Geolocation API said %s" % (e, self.js("CamwarnApp.state.errors")))
            if shoot:
                shoot(fix)

    def shown_events(self):
        return self.js("[...document.querySelectorAll('#list li span')].map((s) => s.textContent)")

    def described(self, events):
        """What the page's list says for these events, newest first."""
        return self.js("%s.slice(-6).reverse().map(describe)" % json.dumps(events))


def scenario(camwarn, app_dir, shots, work, procs):
    if not os.access(dt.CHROMIUM, os.X_OK):
        print("SKIP: no Chromium at %s" % dt.CHROMIUM)
        return 77
    # The publisher's key and another, the databases, the two stretches.
    for name in ("maker", "other"):
        run(camwarn, "keygen", "-p", os.path.join(work, name + ".pub"), "-s", os.path.join(work, name + ".sec"),
            "--unencrypted")
    key = open(os.path.join(work, "maker.pub")).read()
    db = os.path.join(work, "paris.db")

    def build(path, secret, epoch, *extra):
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
        run(camwarn, "build", "-q", CAMERAS, "--kind-map", KINDS, "-o", path, "--sign", secret, *extra, env=env)

    build(db, os.path.join(work, "maker.sec"), 1800000000, "--attribution", PARIS_SOURCE)
    build(os.path.join(work, "older.db"), os.path.join(work, "maker.sec"), 1790000000)
    build(os.path.join(work, "other.db"), os.path.join(work, "other.sec"), 1800000000)
    tampered = os.path.join(work, "tampered.db")
    data = bytearray(open(db, "rb").read())
    data[len(data) - 3] ^= 0x01  # a byte of the last camera
    open(tampered, "wb").write(data)
    drives = []
    for n, span in enumerate((FIRST, SECOND)):
        track = os.path.join(work, "drive%d.nmea" % n)
        with open(track, "w") as f:
            f.write(nmea_slice(DRIVE, span))
        drives.append(replay(camwarn, db, track))
    check([e["event"] for e in drives[0][1]] == ["announce", "overspeed", "near", "passed", "overspeed_end", "announce"],
          "the first stretch has %s" % [e["event"] for e in drives[0][1]])

    port = lg.free_port()
    live = procs.start([camwarn, "live", "--db", db, "--http", "127.0.0.1:%d" % port, "--app", app_dir,
                        "--server", "127.0.0.1:%d" % lg.free_port()])
    live.err.wait_for("dashboard at", 15)
    origin = "http://127.0.0.1:%d" % port
    chromium = dt.Chromium(procs, os.path.join(work, "chromium"))
    chromium.call("Browser.grantPermissions", permissions=["geolocation"], origin=origin)
    chromium.size(412, 915)
    page = App(chromium, shots)
    chromium.page("Page.navigate", url=origin + "/app/")
    page.c.wait_for("the app started", "window.CamwarnApp && CamwarnApp.state.ready", 30)
    check(page.js("!document.getElementById('setup').hidden"), "no database, yet the setup is not shown")
    check(page.js("document.getElementById('attribution').textContent") == "",
          "no database, yet an attribution line: %r" % page.js("document.getElementById('attribution').textContent"))
    page.js("document.getElementById('pubkey').value = %s" % json.dumps(key))
    page.shot("choose-database")

    # Refused, each with its reason on the page, and nothing in use.
    refusals = [
        (tampered, db + ".minisig", r"does not match the file: the file was changed after signing"),
        (os.path.join(work, "other.db"), os.path.join(work, "other.db.minisig"),
         r"signed by key [0-9A-F]{16}, which is not the trusted key \(trusted: [0-9A-F]{16}\)"),
        (db, None, r"no signature"),
    ]
    for path, signature, reason in refusals:
        verdict = page.choose(path, signature, key)
        check(re.search("^Refused: .*" + reason, verdict), "%s: the page says %r" % (os.path.basename(path), verdict))
        check(page.js("CamwarnApp.state.record === null && !document.getElementById('setup').hidden"),
              "%s: refused, yet in use" % path)
    page.shot("database-refused")
    verdict = page.choose(db, db + ".minisig", key)
    check(verdict.startswith("Database accepted: Signed 2027-01-15 08:00 UTC"), "the page says %r" % verdict)
    check(page.js("document.getElementById('setup').hidden"), "accepted, yet the setup still shows")
    # The attribution, carried by the signature's trusted comment, under the
    # line with the database's date, and in the database's description.
    footer = page.js("[document.getElementById('source').textContent, document.getElementById('attribution').textContent,"
                     " document.getElementById('dbnow').textContent]")
    check(footer[0] == "camwarn web app \u00b7 database signed 2027-01-15 08:00 UTC \u00b7 stamp %s"
          % page.js("CamwarnApp.state.record.stamp") and footer[1] == "Camera data: " + PARIS_SOURCE and
          footer[2].endswith(". Camera data: " + PARIS_SOURCE), "accepted, the page shows %s" % footer)
    verdict = page.choose(os.path.join(work, "older.db"), os.path.join(work, "older.db.minisig"), key)
    check(re.search(r"^Refused: older than the database in use: signed 2026-09-21 \S+ UTC, the one in use "
                    r"2027-01-15 08:00 UTC", verdict), "an older database: the page says %r" % verdict)
    page.js("document.getElementById('drive').click()")

    # The first stretch.
    fixes, events = drives[0]
    seen = set()

    def shoot(fix):
        state = page.js("[document.body.classList.contains('over'), !document.getElementById('cam').hidden]")
        for name, now in (("over-speed", state[0]), ("warning", state[1] and not state[0])):
            if now and name not in seen:
                seen.add(name)
                page.shot(name)
        if "driving" not in seen and not state[1] and fix.get("speed", 0) > 30:
            seen.add("driving")
            page.shot("driving")

    page.drive(fixes, shoot)
    check(seen == {"driving", "warning", "over-speed"}, "states seen: %s" % sorted(seen))
    logged = page.js("CamwarnApp.state.log")
    check([comparable(l) for l in logged] == [comparable(e) for e in events],
          "the page logged\n%s\nreplay gives\n%s" % ("\n".join(map(json.dumps, logged)),
                                                     "\n".join(map(json.dumps, events))))
    check(page.shown_events() == page.described(events),
          "the list shows %s, not %s" % (page.shown_events(), page.described(events)))
    spoken = page.js("CamwarnApp.state.spoken")
    want = ["fixed speed camera ahead, limit 70. Slow down.", "Camera, 90 metres", "red-light camera ahead"]
    check(spoken == want, "spoken %s" % spoken)

    # No fix: a position 500 m wide; after 2 s the page says why.
    last = fixes[-1]
    chromium.page("Emulation.setGeolocationOverride", latitude=last["latitude"], longitude=last["longitude"],
                  accuracy=500, speed=0, heading=0)
    page.fed += 1
    page.c.wait_for("no fix", """document.body.classList.contains('paused') &&
        document.getElementById('gps').textContent === 'No fix' &&
        document.getElementById('age').textContent === 'Position too inaccurate (\u00b1500 m)' &&
        document.getElementById('speed').textContent === '\u2013'""")
    page.shot("no-fix")

    # Offline: the service worker has the app, the server goes away.
    page.c.wait_for("the service worker", "navigator.serviceWorker.controller !== null", 20)
    lg.Processes.stop(live)
    try:
        urllib.request.urlopen(origin + "/app/", timeout=2)
        check(False, "camwarn live still answers")
    except OSError:
        pass
    chromium.page("Page.reload", ignoreCache=False)
    page.c.wait_for("the app offline", "window.CamwarnApp && CamwarnApp.state.ready && CamwarnApp.state.record", 30)
    check(page.js("document.getElementById('setup').hidden"), "offline: the stored database is not in use")
    fixes, events = drives[1]
    page.drive(fixes)
    logged = page.js("CamwarnApp.state.log")
    check([comparable(l) for l in logged] == [comparable(e) for e in events] and len(events) == 3,
          "offline, the page logged %s, replay gives %s" % (logged, events))
    page.shot("offline-second-drive")
    static_host(chromium, page, app_dir, work)
    print("web app: %d and %d positions, events equal to replay's (%s; %s), spoken %s; 4 databases refused "
          "with their reasons; reloaded offline from the service worker; from an address on a static host, "
          "a newer one taken at a start, none cached, a stored one changed refused; attribution from the trusted "
          "comment, from DB.attribution, none" % (
              len(drives[0][0]), len(drives[1][0]), ", ".join(e["event"] for e in drives[0][1]),
              ", ".join(e["event"] for e in drives[1][1]), spoken))
    return 0


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def static_host(chromium, page, app_dir, work):
    """The app and a database on a plain static host (loopback): the database
    from its address, a newer one at the same address taken at the next
    start, neither in the service worker's cache, and a stored database
    changed in IndexedDB refused at the start."""
    root = os.path.join(work, "static")
    os.makedirs(root)
    for name in ("index.html", "sw.js", "manifest.webmanifest", "camwarn-engine.wasm"):
        shutil.copy(os.path.join(app_dir, name), root)

    def publish(db):
        for suffix in ("", ".minisig"):
            shutil.copy(db + suffix, os.path.join(root, "cameras.db" + suffix))

    def attribution():
        return page.c.wait_for("the attribution", "document.getElementById('attribution').textContent")

    publish(os.path.join(work, "older.db"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(QuietHandler, directory=root))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        origin = "http://127.0.0.1:%d" % server.server_address[1]
        chromium.call("Browser.grantPermissions", permissions=["geolocation"], origin=origin)
        chromium.page("Page.navigate", url=origin + "/")
        page.c.wait_for("the app on the static host", "window.CamwarnApp && CamwarnApp.state.ready", 30)
        key = open(os.path.join(work, "maker.pub")).read()
        page.js("document.getElementById('dburl').value = %s" % json.dumps(origin + "/cameras.db"))
        verdict = page.choose(None, None, key)
        check(re.search(r"^Database accepted: Signed 2026-09-21 .* from %s/cameras.db" % re.escape(origin), verdict),
              "from an address: the page says %r" % verdict)
        # Its trusted comment carries no attribution, and nothing is beside it.
        check(attribution() == "No attribution recorded for this database's data",
              "no attribution anywhere, the page shows %r" % attribution())
        # DB.attribution put beside it, read as camwarn reads it: chosen again, shown.
        with open(os.path.join(root, "cameras.db.attribution"), "w") as f:
            f.write("Cameras: Example Survey\n\nRoads: Example Atlas\n")
        verdict = page.choose(None, None, key)
        check(verdict.startswith("Database accepted: Signed 2026-09-21") and
              attribution() == "Camera data: Cameras: Example Survey; Roads: Example Atlas",
              "DB.attribution beside it: the page says %r and shows %r" % (verdict, attribution()))
        # The newer database's trusted comment carries its own, which wins
        # over the older DB.attribution still on the host.
        publish(os.path.join(work, "paris.db"))
        chromium.page("Page.reload")
        page.c.wait_for("the newer database", """window.CamwarnApp && CamwarnApp.state.record &&
            document.getElementById('verdict').textContent.startsWith('A newer database is in use: Signed 2027-01-15')""")
        check(attribution() == "Camera data: " + PARIS_SOURCE, "the newer database: the page shows %r" % attribution())
        cached = page.c.call("Runtime.evaluate", session=page.c.session, awaitPromise=True, returnByValue=True,
                             expression="""(async () => { const all = [];
            for (const name of await caches.keys())
              for (const r of await (await caches.open(name)).keys()) all.push(r.url);
            return all; })()""")["result"]["value"]
        check(cached and not [u for u in cached if "cameras.db" in u],
              "the service worker's cache holds %s" % cached)
        # The stored database, changed where it is kept: refused at the start.
        page.c.call("Runtime.evaluate", session=page.c.session, awaitPromise=True, expression="""(async () => {
            const db = await new Promise((ok) => { const r = indexedDB.open('camwarn'); r.onsuccess = () => ok(r.result); });
            const store = () => db.transaction('database', 'readwrite').objectStore('database');
            const record = await new Promise((ok) => { const r = store().get('current'); r.onsuccess = () => ok(r.result); });
            record.bytes[40] ^= 1;
            await new Promise((ok) => { const r = store().put(record, 'current'); r.onsuccess = ok; });
            db.close(); })()""")
        chromium.page("Page.reload")
        verdict = page.c.wait_for("the stored database refused", """window.CamwarnApp && CamwarnApp.state.ready &&
            document.getElementById('verdict').textContent""")
        check(verdict.startswith("The stored database is refused: the signature by key ") and
              page.js("CamwarnApp.state.record === null && !document.getElementById('setup').hidden") and
              page.js("document.getElementById('attribution').textContent") == "",
              "a stored database changed: the page says %r" % verdict)
    finally:
        server.shutdown()
        server.server_close()


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    camwarn, app_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shots = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None

    def run_in(work, procs):
        where = shots or os.path.join(work, "screenshots")
        os.makedirs(where, exist_ok=True)
        return scenario(camwarn, app_dir, where, work, procs)

    return lg.run_scenario("web app", run_in, prefix="camwarn-web-app-")


if __name__ == "__main__":
    sys.exit(main())
