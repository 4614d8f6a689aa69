#!/usr/bin/python3
"""camwarn build --roads against the peer a user would run for the road half
of the job, `osmium tags-filter FILE w/highway -o out.osm.pbf --overwrite`,
on the same generated country-sized extract.

usage: roads_bench.py [BUILD_DIR] [--nodes N] [--cameras C] [--runs K] [--keep DIR]

The extract is made here (osmium-tool turns the generated OPL into PBF): a
street grid over about 150 x 170 km with nodes every 40 m, split into ways
of up to 40 nodes, a few motorways as pairs of one-way carriageways 20 m
apart, buildings (closed ways of four nodes) for the rest of the nodes, and
C highway=speed_camera nodes (default 10,000): beside a carriageway (4 m
from it, 24 m from the other one), on a street with direction=forward or
backward, beside a two-way street, with a direction of their own, and far
from any road.  N is the number of nodes (default 6,000,000); an extract of
a fifth of it is made too, with as many cameras, to show that the build's
peak memory does not grow with the file.

Each command runs K times (default 3), alternating; the fastest wall time
counts, with its CPU time (user + system); peak resident memory is GNU
time's (`/usr/bin/time -v`), from one more run.  camwarn reads the cameras
from the extract and its roads from the same file:
`camwarn build FILE --roads FILE -o out.db`.

Prints the commands, a table and the ratio; exits 1 when the build takes
more than twice osmium's wall time."""
import argparse
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

GOAL = 2.0
METRES_PER_DEGREE = 6371008.8 * math.pi / 180
LON0, LAT0 = 9.0, 47.0          # south-west corner of the generated land
LAND_LON, LAND_LAT = 2.0, 1.5   # degrees: about 150 x 170 km
SPACING = 40                    # metres between a street's nodes, about
WAY_NODES = 40                  # nodes per way at most
JITTER = 0.1 / METRES_PER_DEGREE  # up to 0.75 m off a node's ideal place
# 256 edit times between 2010 and 2020.
TIMES = [time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(1262304000 + i * 1234567)) for i in range(256)]


class Extract:
    """Writes the OPL of one generated extract: nodes first (ids ascending),
    then ways, as OpenStreetMap files are sorted."""

    def __init__(self, out, nodes, cameras, seed=23):
        self.out, self.rng = out, random.Random(seed)
        self.total_nodes, self.cameras = nodes, cameras
        self.next_node = 1
        self.ways = []          # (first node id, count, tags, reversed)
        self.counts = {}
        # Streets take two fifths of the nodes, buildings' corners the rest.
        self.n = int(LAND_LAT * METRES_PER_DEGREE / SPACING)     # nodes along a street
        self.rows = self.cols = max(4, nodes * 2 // 5 // (2 * self.n))
        self.row_gap, self.col_gap = LAND_LAT / self.rows, LAND_LON / self.cols

    def node(self, lon, lat, tags=""):
        """A node with the metadata of a real extract (version, changeset,
        time), a little off its ideal place, as surveyed nodes are."""
        i = self.next_node
        self.next_node += 1
        r = self.rng.getrandbits(40)
        self.out.write("n%d v%d c%d t%s x%.7f y%.7f T%s\n" % (
            i, 1 + (r & 3), 1000000 + (r >> 4 & 0xFFFFF), TIMES[r >> 24 & 0xFF],
            lon + ((r >> 32 & 15) - 7.5) * JITTER, lat + ((r >> 36 & 15) - 7.5) * JITTER, tags))
        return i

    def count(self, what):
        self.counts[what] = self.counts.get(what, 0) + 1

    def street(self, which, points, tagged=lambda k: ""):
        kinds = ["residential", "residential", "residential", "tertiary", "secondary", "unclassified", "service"]
        tags = "highway=%s,name=Street%%20%%%d" % (kinds[which % len(kinds)], which)
        if which % 11 == 3:
            tags += ",oneway=yes"
        first = self.next_node
        for k, (lon, lat) in enumerate(points):
            self.node(lon, lat, tagged(k))
        self.split(first, len(points), tags)

    def split(self, first, n, tags, reverse=False):
        for start in range(0, n - 1, WAY_NODES - 1):
            self.ways.append((first + start, min(WAY_NODES, n - start), tags, reverse))

    def write(self):
        rng, n = self.rng, self.n
        want = self.cameras
        plan = {"beside_carriageway": want * 3 // 10, "forward_backward": want * 2 // 10,
                "beside_street": want * 2 // 10, "own_direction": want // 10}
        plan["far"] = want - sum(plan.values())
        # Street nodes that carry a forward/backward camera (never a way's end).
        on_street = set()
        while len(on_street) < plan["forward_backward"]:
            r, k = rng.randrange(self.rows), rng.randrange(n)
            if 0 < k % (WAY_NODES - 1) and k < n - 1:
                on_street.add((r, k))

        def camera_on(r):
            def tagged(k):
                if (r, k) not in on_street:
                    return ""
                self.count("forward_backward")
                return "highway=speed_camera,maxspeed=50,direction=" + rng.choice(["forward", "backward"])
            return tagged

        for r in range(self.rows):        # east-west streets
            lat = LAT0 + (r + 0.5) * self.row_gap
            self.street(r, [(LON0 + k * LAND_LON / n, lat) for k in range(n)], camera_on(r))
        for c in range(self.cols):        # north-south streets
            lon = LON0 + (c + 0.5) * self.col_gap
            self.street(c + 7, [(lon, LAT0 + k * LAND_LAT / n) for k in range(n)])
        # Motorways, east-west between street rows: two one-way carriageways
        # 20 m apart, the northern one driven westwards.
        carriageways = []
        half = 10 / METRES_PER_DEGREE
        for r in (int(self.rows * f) for f in (0.15, 0.4, 0.65, 0.9)):
            for offset, west in ((half, True), (-half, False)):
                lat = LAT0 + r * self.row_gap + offset
                first = self.next_node
                for k in range(n):
                    self.node(LON0 + k * LAND_LON / n, lat)
                self.split(first, n, "highway=motorway,maxspeed=130", reverse=west)
                carriageways.append((lat, offset / half))
        # Cameras that are nodes of their own.
        kinds = [k for k in ("beside_carriageway", "beside_street", "own_direction") for _ in range(plan[k])]
        kinds += ["far"] * (want - len(kinds) - self.counts.get("forward_backward", 0))
        for kind in kinds:
            lon = LON0 + rng.uniform(0.01, LAND_LON - 0.01)
            if kind == "beside_carriageway":       # 4 m outside its carriageway, 24 m from the other
                lat, outward = rng.choice(carriageways)
                lat += outward * 4 / METRES_PER_DEGREE
                tags = "highway=speed_camera,maxspeed=130"
            elif kind == "beside_street":
                lat = LAT0 + (rng.randrange(self.rows) + 0.5) * self.row_gap + 6 / METRES_PER_DEGREE
                tags = "highway=speed_camera,maxspeed=50"
            elif kind == "own_direction":
                lat = LAT0 + (rng.randrange(self.rows) + 0.5) * self.row_gap - 5 / METRES_PER_DEGREE
                tags = "highway=speed_camera,maxspeed=50,direction=%d" % rng.choice([0, 90, 180, 270])
            else:                                   # inside a block, far from every road
                lat = LAT0 + (rng.randrange(self.rows) + rng.uniform(0.2, 0.3)) * self.row_gap
                lon = LON0 + (rng.randrange(self.cols) + rng.uniform(0.15, 0.3)) * self.col_gap
                tags = "highway=speed_camera"
            self.count(kind)
            self.node(lon, lat, tags)
        # Buildings, four corners each, inside blocks, for the rest of the nodes.
        buildings_first = self.next_node
        size = 12 / METRES_PER_DEGREE
        while self.next_node + 3 <= self.total_nodes:
            lat = LAT0 + (rng.randrange(self.rows) + rng.uniform(0.1, 0.8)) * self.row_gap
            lon = LON0 + (rng.randrange(self.cols) + rng.uniform(0.1, 0.8)) * self.col_gap
            for dx, dy in ((0, 0), (1.5, 0), (1.5, 1), (0, 1)):
                self.node(lon + dx * size, lat + dy * size)
        buildings = (self.next_node - buildings_first) // 4
        way = 1
        for first, count, tags, reverse in self.ways:
            refs = range(first + count - 1, first - 1, -1) if reverse else range(first, first + count)
            self.out.write("w%d v1 c%d t%s T%s N%s\n" % (way, 1000000 + way % 99991, TIMES[way & 0xFF], tags,
                                                          ",".join("n%d" % i for i in refs)))
            way += 1
        for b in range(buildings):
            f = buildings_first + 4 * b
            self.out.write("w%d v1 c%d t%s Tbuilding=yes Nn%d,n%d,n%d,n%d,n%d\n" % (
                way, 1000000 + way % 99991, TIMES[way & 0xFF], f, f + 1, f + 2, f + 3, f))
            way += 1
        self.counts.update(buildings=buildings, nodes=self.next_node - 1, ways=way - 1,
                           streets=self.rows + self.cols)


def make_extract(path, nodes, cameras):
    """Writes the PBF extract through osmium cat; returns the counts."""
    osmium = subprocess.Popen(["osmium", "cat", "-F", "opl", "-", "-f", "pbf", "-o", path, "--overwrite"],
                              stdin=subprocess.PIPE, text=True)
    extract = Extract(osmium.stdin, nodes, cameras)
    extract.write()
    osmium.stdin.close()
    if osmium.wait() != 0:
        sys.exit("osmium cat failed")
    return extract.counts


def timed(cmd):
    """Runs cmd; (wall seconds, CPU seconds, stderr)."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed: %s" % (" ".join(cmd), err))
    return wall, usage.ru_utime + usage.ru_stime, err


def peak_kib(cmd):
    """Peak resident memory of cmd in KiB, from GNU time -v."""
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-v", "-o", out.name] + cmd, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", out.read()).group(1))


def peak_split_kib(cmd):
    """The largest anonymous and file-backed resident memory of cmd seen in
    /proc/PID/status every 5 ms, in KiB: the node index on disk is mapped,
    and its pages in the page cache count in the resident size while they
    are mapped, though the kernel can write them out and drop them."""
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    anon = file = 0
    while proc.poll() is None:
        try:
            with open("/proc/%d/status" % proc.pid) as f:
                status = f.read()
            anon = max(anon, int(re.search(r"RssAnon:\s+(\d+)", status).group(1)))
            file = max(file, int(re.search(r"RssFile:\s+(\d+)", status).group(1)))
        except (OSError, AttributeError):
            pass
        time.sleep(0.005)
    return anon, file


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--nodes", type=int, default=6000000)
    parser.add_argument("--cameras", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", help="folder to keep the extracts in (reused when present)")
    args = parser.parse_args()
    camwarn = os.environ.get("CAMWARN") or os.path.join(args.build, "tools", "camwarn")
    if not shutil.which("osmium") or not os.path.exists("/usr/bin/time"):
        sys.exit("needs osmium-tool and GNU time: scripts/install-deps.sh --bench")
    work = args.keep or tempfile.mkdtemp(prefix="camwarn-roads-")
    os.makedirs(work, exist_ok=True)
    try:
        results = {}
        for nodes in (args.nodes, args.nodes // 5):
            path = os.path.join(work, "extract-%d-%d.osm.pbf" % (nodes, args.cameras))
            if not os.path.exists(path):
                start = time.monotonic()
                counts = make_extract(path + ".part", nodes, args.cameras)
                os.rename(path + ".part", path)
                print("made %s in %.0f s: %s" % (path, time.monotonic() - start,
                                                 ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
            print("extract: %s, %.1f MB" % (path, os.path.getsize(path) / 1e6))
            commands = {
                "osmium tags-filter": ["osmium", "tags-filter", path, "w/highway", "-o",
                                       os.path.join(work, "highways.osm.pbf"), "--overwrite"],
                "camwarn build --roads": [camwarn, "build", path, "--roads", path, "-o",
                                          os.path.join(work, "roads.db"), "--seed", "1", "--report-directions",
                                          os.path.join(work, "directions.csv")],
                "camwarn build": [camwarn, "build", path, "-o", os.path.join(work, "plain.db"), "--seed", "1"],
            }
            for name, cmd in commands.items():
                print("  %-22s %s" % (name, " ".join(cmd)))
            best = {name: (float("inf"), float("inf")) for name in commands}
            summary = ""
            for _ in range(args.runs):
                for name, cmd in commands.items():
                    wall, cpu, err = timed(cmd)
                    best[name] = (min(best[name][0], wall), min(best[name][1], cpu))
                    summary = re.search(r"directions: [^\n]*", err).group(0) if "--roads" in cmd else summary
            print("  " + summary)
            results[nodes] = {name: (wall, cpu, peak_kib(commands[name]), *peak_split_kib(commands[name]))
                              for name, (wall, cpu) in best.items()}
            print("\n  %-22s %8s %8s %10s %10s %10s" % ("", "wall s", "CPU s", "peak KiB", "anon KiB", "file KiB"))
            for name, (wall, cpu, peak, anon, file) in results[nodes].items():
                print("  %-22s %8.2f %8.2f %10d %10d %10d" % (name, wall, cpu, peak, anon, file))
            print()
        big = results[args.nodes]
        ratio = big["camwarn build --roads"][0] / big["osmium tags-filter"][0]
        print("build --roads / osmium tags-filter, wall: %.2fx (goal <= %.0fx)" % (ratio, GOAL))
        print("build --roads / osmium tags-filter, CPU:  %.2fx" %
              (big["camwarn build --roads"][1] / big["osmium tags-filter"][1]))
        small = results[args.nodes // 5]
        print("build --roads peak memory, %d nodes against %d: %d KiB against %d KiB (anonymous: %d against %d)" %
              (args.nodes, args.nodes // 5, big["camwarn build --roads"][2], small["camwarn build --roads"][2],
               big["camwarn build --roads"][3], small["camwarn build --roads"][3]))
        return 0 if ratio <= GOAL else 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
