#!/usr/bin/python3
"""Writes a GPX drive along an OpenStreetMap extract's roads past each of its
speed cameras, for looking at a replay report drawn with --roads:

    scripts/roads-drive.py EXTRACT.osm.pbf > drive.gpx
    camwarn build EXTRACT.osm.pbf --roads EXTRACT.osm.pbf -o x.db
    camwarn replay --db x.db --roads EXTRACT.osm.pbf --html report.html drive.gpx

For each camera node: its nearest drivable way, extended at both ends through
the connected way that turns least (60 degrees at most), cut to 1.2 km on
each side of the camera, driven at 50 km/h with a fix a second, in each
direction traffic may take.  Needs the osmium command (osmium-tool)."""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

DRIVABLE = {"motorway", "trunk", "primary", "secondary", "tertiary", "unclassified", "residential",
            "motorway_link", "trunk_link", "primary_link", "secondary_link", "tertiary_link",
            "living_street", "service"}
SPEED = 50 / 3.6  # m/s
REACH = 1200  # m on each side of a camera
START = 1437998400  # 2015-07-27T12:00:00Z


def features(extract):
    with tempfile.TemporaryDirectory() as work:
        filtered = os.path.join(work, "roads.osm.pbf")
        seq = os.path.join(work, "roads.geojsonseq")
        subprocess.run(["osmium", "tags-filter", extract, "w/highway", "n/highway=speed_camera",
                        "-o", filtered, "--overwrite"], check=True)
        subprocess.run(["osmium", "export", filtered, "-f", "geojsonseq", "-o", seq, "--overwrite"],
                       check=True, stderr=subprocess.DEVNULL)
        with open(seq, encoding="utf-8") as f:
            return [json.loads(line.strip().lstrip("\x1e")) for line in f if line.strip()]


class Plane:
    """Metres east and north of a point, near enough for a few kilometres."""

    def __init__(self, lat0):
        self.kx, self.ky = 111320 * math.cos(math.radians(lat0)), 110540

    def xy(self, p):
        return p[0] * self.kx, p[1] * self.ky

    def dist(self, a, b):
        (ax, ay), (bx, by) = self.xy(a), self.xy(b)
        return math.hypot(ax - bx, ay - by)

    def seg_dist(self, p, a, b):
        (px, py), (ax, ay), (bx, by) = self.xy(p), self.xy(a), self.xy(b)
        dx, dy = bx - ax, by - ay
        t = max(0, min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy or 1)))
        return math.hypot(ax + t * dx - px, ay + t * dy - py)

    def bearing(self, a, b):
        (ax, ay), (bx, by) = self.xy(a), self.xy(b)
        return math.atan2(bx - ax, by - ay)


def one_way(tags):
    return tags.get("oneway") in ("yes", "true", "1") or (
        tags.get("highway") in ("motorway", "motorway_link") and tags.get("oneway") != "no")


def turn(a, b):
    return abs((a - b + math.pi) % (2 * math.pi) - math.pi)


def extend(line, used, ways, ends, plane, forward):
    """The line grown at its end (forward) or start through connected ways."""
    while sum(plane.dist(line[k], line[k + 1]) for k in range(len(line) - 1)) < 3 * REACH:
        end = tuple(line[-1] if forward else line[0])
        heading = plane.bearing(line[-2], end) if forward else plane.bearing(end, line[1])
        best = None
        for j, at_end in ends.get(end, []):
            coords, tags = ways[j]
            if j in used or (one_way(tags) and at_end == forward):
                continue  # used already, or entered against its traffic
            # the way oriented along the drive
            along = coords if not at_end else coords[::-1]
            if not forward:
                along = along[::-1]
            step = plane.bearing(end, along[1]) if forward else plane.bearing(along[-2], end)
            if best is None or turn(step, heading) < best[0]:
                best = (turn(step, heading), j, along)
        if best is None or best[0] > math.radians(60):
            return line
        used.add(best[1])
        line = line + best[2][1:] if forward else best[2][:-1] + line
    return line


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("extract", help="an OpenStreetMap file osmium reads")
    args = parser.parse_args()
    ways, cameras = [], []
    for f in features(args.extract):
        tags, kind = f["properties"], f["geometry"]["type"]
        if kind == "LineString" and tags.get("highway") in DRIVABLE:
            ways.append((f["geometry"]["coordinates"], tags))
        elif kind == "Point" and tags.get("highway") == "speed_camera":
            cameras.append(f["geometry"]["coordinates"])
    if not ways or not cameras:
        sys.exit("%s: no drivable ways or no speed cameras" % args.extract)
    ends = {}
    for i, (coords, _) in enumerate(ways):
        ends.setdefault(tuple(coords[0]), []).append((i, False))
        ends.setdefault(tuple(coords[-1]), []).append((i, True))
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<gpx version="1.1" creator="roads-drive.py" xmlns="http://www.topografix.com/GPX/1/1">']
    t = START
    for n, camera in enumerate(cameras):
        plane = Plane(camera[1])
        _, i = min((min(plane.seg_dist(camera, c[k], c[k + 1]) for k in range(len(c) - 1)), i)
                   for i, (c, _) in enumerate(ways))
        line = extend(list(ways[i][0]), {i}, ways, ends, plane, True)
        line = extend(line, {i}, ways, ends, plane, False)
        for back in ([False] if one_way(ways[i][1]) else [False, True]):
            seq = line[::-1] if back else line
            at = [0.0]
            for k in range(len(seq) - 1):
                at.append(at[-1] + plane.dist(seq[k], seq[k + 1]))
            nearest = min(range(len(seq)), key=lambda k: plane.dist(seq[k], camera))
            s, last = max(0, at[nearest] - REACH), min(at[-1], at[nearest] + REACH)
            out.append("<trk><name>camera %d, %s</name><trkseg>" % (n, "back" if back else "forth"))
            k = 0
            while s <= last:
                while k < len(seq) - 2 and at[k + 1] <= s:
                    k += 1
                f = (s - at[k]) / ((at[k + 1] - at[k]) or 1)
                lon = seq[k][0] + f * (seq[k + 1][0] - seq[k][0])
                lat = seq[k][1] + f * (seq[k + 1][1] - seq[k][1])
                out.append('<trkpt lat="%.7f" lon="%.7f"><time>%s</time></trkpt>'
                           % (lat, lon, time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))))
                s += SPEED
                t += 1
            t += 60
            out.append("</trkseg></trk>")
    out.append("</gpx>")
    print("\n".join(out))


if __name__ == "__main__":
    main()
