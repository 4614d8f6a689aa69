#!/usr/bin/env python3
"""The replay's HTML report in headless Chromium, on a phone and a desktop.

    report_browser_test.py CAMWARN DB GPX NMEA ARTIFACTS_DIR

Three reports: the bundled Paris drive (GPX) once, its NMEA form three
times over in one track (the same cameras passed again and again), and a
drive along one carriageway of a dual carriageway written here in OPL,
drawn with --roads (the roads under the overview and the close-up, one-way
ones with arrowheads, and the legend saying so).  Each is
shown at 412 x 915 (a phone, upright) and 1280 x 900 (a desktop), through
the DevTools helper of the dashboard's tests, and must:

- never scroll sideways: the page is no wider than the window (the map and
  the events table scroll in their own boxes);
- draw no text under 11 CSS px (SVG text measured as drawn, after the
  drawing's scaling);
- carry one marker per event line (a marker for a group counts its events),
  camera labels clear of the markers and of each other;
- explain in its legend every mark and band (the beige circles, the blue
  chart band), and have one card per camera, whatever the passes;
- be one file: no script, nothing fetched.

Screenshots of each size (the window, and the whole page) go to
ARTIFACTS_DIR.  Exit 77 (CTest: skipped) without Chromium.
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "live"))
import dashboard_test as dt  # noqa: E402  (the DevTools helper)
import live_gpsd_test as lg  # noqa: E402  (process reaper)

SIZES = [(412, 915, True), (1280, 900, False)]

# Two one-way carriageways 20 m apart around 9.5 E, 47.1 N (way 2 eastbound),
# a camera 4 m beside each, and a street crossing them (the command-line cases' fixture).
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "dual-carriageway.osm.opl"),
          encoding="utf-8") as _f:
    DUAL_CARRIAGEWAY = _f.read()

ROADS = r"""(() => [...document.querySelectorAll('svg.map, svg.closeup')].map(svg => ({
  kind: svg.getAttribute('class'),
  roads: [...svg.querySelectorAll('g.roads > path')].filter(p => p.getBBox().width + p.getBBox().height > 0).length,
  arrows: [...svg.querySelectorAll('g.oneway > path')].filter(p => p.getBBox().width > 0).length,
})))()"""
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)

MEASURE = r"""(() => {
  const out = {width: document.documentElement.scrollWidth, inner: window.innerWidth, small: [], overlaps: [],
               markers: 0, labels: 0};
  const shown = (el) => el.getClientRects().length > 0 && !el.closest('details:not([open]) > :not(summary)');
  // Text as drawn: HTML text by its computed size, SVG text by its size
  // times the drawing's scale.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!n.textContent.trim() || seen.has(el) || !shown(el)) continue;
    seen.add(el);
    if (el.closest('title')) continue;
    let px = parseFloat(getComputedStyle(el).fontSize);
    if (el instanceof SVGElement) px *= el.getScreenCTM().a;
    if (px < 10.95) out.small.push(el.tagName + ' ' + px.toFixed(1) + 'px: ' + n.textContent.trim().slice(0, 30));
  }
  const hit = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  for (const svg of document.querySelectorAll('svg.map, svg.closeup')) {
    const texts = [...svg.querySelectorAll('text.label')], boxes = texts.map(t => t.getBBox());
    const marks = [...svg.querySelectorAll('.event-marker > circle, .event-dot > circle')].map(c => c.getBBox());
    out.labels += boxes.length;
    boxes.forEach((a, i) => {
      boxes.forEach((b, j) => { if (j > i && hit(a, b)) out.overlaps.push(texts[i].textContent + ' / ' + texts[j].textContent); });
      marks.forEach(m => { if (hit(a, m)) out.overlaps.push(texts[i].textContent + ' / a marker'); });
    });
  }
  for (const m of document.querySelectorAll('svg.map .event-marker')) out.markers += parseInt(m.dataset.count);
  out.cards = [...document.querySelectorAll('figure.card')].map(c => c.id);
  out.legend = document.querySelector('.legend').textContent;
  return out;
})()"""


def main():
    camwarn, db, gpx, nmea, artifacts = [os.path.abspath(a) for a in sys.argv[1:6]]
    if not os.access(dt.CHROMIUM, os.X_OK):
        print("%s not installed (Debian package chromium)" % dt.CHROMIUM)
        return dt.SKIP
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="camwarn-report-browser-")
    procs = lg.Processes()
    procs.remove_at_exit(work)
    try:
        with open(nmea, "rb") as f:
            drive = f.read()
        thrice = os.path.join(work, "paris-3x.nmea")
        with open(thrice, "wb") as f:
            f.write(drive * 3)
        # Roads are OpenStreetMap: a camwarn without it draws the Paris reports only.
        with_roads = "osm" in os.environ.get("CAMWARN_FEATURES", "osm").split(",")
        roads = os.path.join(work, "dual.osm.opl")
        with open(roads, "w") as f:
            f.write(DUAL_CARRIAGEWAY)
        dual_db = os.path.join(work, "dual.db")
        if with_roads:
            subprocess.run([camwarn, "build", roads, "--roads", roads, "-o", dual_db, "-q"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        east = os.path.join(work, "east.gpx")
        with open(east, "w") as f:
            f.write("<?xml version='1.0'?>\n<gpx version='1.1' creator='camwarn test' "
                    "xmlns='http://www.topografix.com/GPX/1/1'><trk><trkseg>")
            for i in range(140):
                f.write("<trkpt lat='47.100000' lon='%.6f'><time>2020-01-01T10:%02d:%02dZ</time></trkpt>"
                        % (9.5 + i * 0.000145, i // 60, i % 60))
            f.write("</trkseg></trk></gpx>\n")
        reports = []
        for name, track, database, extra in (("paris", gpx, db, []), ("paris-3x", thrice, db, []),
                                             ("dual-roads", east, dual_db, ["--roads", roads]))[:3 if with_roads else 2]:
            html = os.path.join(work, name + ".html")
            out = subprocess.run([camwarn, "replay", "--db", database, "--html", html, track, *extra], check=True,
                                 stdout=subprocess.PIPE, text=True).stdout
            events = [line for line in out.splitlines() if line and not line.startswith(("summary", "database"))]
            check(len(events) > 0, "%s: no events to draw" % name)
            reports.append((name, html, len(events)))
            with open(html) as f:
                page = f.read()
            check("<script" not in page.lower(), "%s: the report carries a script" % name)
            check(not re.search(r"""(src|href)=['"]?(https?:)?//""", page), "%s: the report fetches something" % name)

        chromium = dt.Chromium(procs, os.path.join(work, "chromium"))
        cards = {}
        for width, height, mobile in SIZES:
            chromium.page("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                          mobile=mobile)
            for name, html, events in reports:
                chromium.page("Page.navigate", url="file://" + html)
                chromium.wait_for("the report", "document.readyState === 'complete' && !!document.querySelector('.legend')")
                m = chromium.js(MEASURE)
                where = "%s at %d px" % (name, width)
                check(m["width"] <= m["inner"], "%s: the page scrolls sideways (%d px wide in %d)"
                         % (where, m["width"], m["inner"]))
                check(not m["small"], "%s: text under 11 px: %s" % (where, m["small"][:8]))
                check(m["markers"] == events, "%s: the markers count %d events, the lines %d"
                         % (where, m["markers"], events))
                check(m["labels"] > 0 and not m["overlaps"], "%s: %d labels, overlaps: %s"
                         % (where, m["labels"], m["overlaps"]))
                for words in ("beige circle", "blue band", "dashed ring", "events at one place"):
                    check(words in m["legend"], "%s: the legend does not explain the %s" % (where, words))
                check(len(m["cards"]) == len(set(m["cards"])), "%s: a camera has two cards: %s" % (where, m["cards"]))
                drawn = chromium.js(ROADS)
                if name == "dual-roads":
                    check("drivable road" in m["legend"] and "OpenStreetMap contributors" in m["legend"],
                          "%s: the legend does not explain the roads or credit OpenStreetMap" % where)
                    check({d["kind"] for d in drawn if d["roads"]} == {"map", "closeup"},
                          "%s: roads drawn on %s" % (where, drawn))
                    check(all(d["arrows"] > 0 for d in drawn), "%s: one-way arrowheads on %s" % (where, drawn))
                else:
                    check(not any(d["roads"] for d in drawn), "%s: roads drawn without --roads" % where)
                cards.setdefault(name, m["cards"])
                shot = os.path.join(artifacts, "report-%s-%d.png" % (name, width))
                chromium.screenshot(shot)
                dt.check_not_blank(shot)
                size = chromium.js("[document.documentElement.scrollWidth, document.documentElement.scrollHeight]")
                full = chromium.page("Page.captureScreenshot", format="png", captureBeyondViewport=True,
                                     clip={"x": 0, "y": 0, "width": size[0], "height": min(size[1], 16000), "scale": 1})
                with open(os.path.join(artifacts, "report-%s-%d-full.png" % (name, width)), "wb") as f:
                    f.write(dt.base64.b64decode(full["data"]))
        # The same cameras, passed three times, still have one card each.
        check(cards.get("paris-3x") == cards.get("paris"), "cards of the drive once %s, three times %s"
                 % (cards.get("paris"), cards.get("paris-3x")))
    finally:
        procs.close()
        procs.finish()
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("ok: %s at %s, cards %s" % ([r[0] for r in reports], [s[0] for s in SIZES], cards.get("paris")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
