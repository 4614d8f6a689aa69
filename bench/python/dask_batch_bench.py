#!/usr/bin/python3
"""What a batch of drives costs: the command line, camwarn.replay and Dask.

    /usr/bin/python3 bench/python/dask_batch_bench.py [BUILD_DIR] [TRACKS] [RUNS]

Writes TRACKS (default 1,000) copies of the bundled Paris drive (NMEA, 1,937
fixes each, every copy moved in time so that no two are the same file) and
replays them against the Paris cameras:

  cli --jobs 1 / --jobs 2    camwarn replay --format jsonl, output to a file
  camwarn.replay             in this process, one engine
  dask 2 x 1 thread          LocalCluster(n_workers=2, threads_per_worker=1)
  dask 1 x 2 threads         one worker process with two threads: its replays
                             take turns on the process's engine

Each way runs RUNS times (default 3; Dask on the same cluster) and the
best wall time counts: on a shared machine the best run is the one least
disturbed. Dask times run from the call to both frames computed (the
cluster already started and a first small batch run on it; both are
printed apart). For Dask the script also prints
the scheduler's share: Dask's wall time minus the sum of the task times
(from the cluster's task stream) divided by the worker processes, over the
wall time. Targets: Dask on 2 x 1 at most 0.6x camwarn.replay in one
process at 1,000 tracks; a scheduler's share under 10% at 10,000. Every way
must give the same number of events. Wall-clock times, on whatever else
the machine runs.

Beside the wall times, CPU times (which other sessions on a shared
machine do not lengthen): of camwarn.replay's process, of the command
line's processes, and for Dask of each worker process (its tasks and its
own upkeep) and of this process (the client and, in a LocalCluster, the
scheduler). "cpu" for Dask 2 x 1 is the busier worker's CPU time over
camwarn.replay's: the wall-time ratio on a machine with a core free for
each worker and one for the scheduler.

As the machine's speed drifts from minute to minute, Dask 2 x 1 also runs
alternately with camwarn.replay (one run of it in this process just before
each Dask run, the cluster idle): the best of each and the median of the
pairs' ratios.
"""

import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
TRACKS = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
sys.path.insert(0, str(BUILD / "python"))
import camwarn  # noqa: E402
import camwarn.dask  # noqa: E402
import dask  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

CLI = BUILD / "tools" / "camwarn"
NMEA = ROOT / "data" / "tracks" / "fr-paris-2005-07-27-cetus.derived.nmea"


def checksum(sentence):
    x = 0
    for c in sentence:
        x ^= ord(c)
    return f"{x:02X}"


def copies(folder, n):
    """The drive n times, copy i on day 1 + i % 28 of month 1 + i // 28 % 12 of 2005 + i // 336."""
    lines = [l for l in NMEA.read_text().splitlines() if l.startswith("$GPRMC")]
    paths = []
    for i in range(n):
        date = f"{1 + i % 28:02d}{1 + i // 28 % 12:02d}{5 + i // 336:02d}"
        out = []
        for l in lines:
            fields = l[1:l.index("*")].split(",")
            fields[9] = date
            body = ",".join(fields)
            out.append(f"${body}*{checksum(body)}")
        path = folder / f"drive-{i:04d}.nmea"
        path.write_text("\n".join(out) + "\n")
        paths.append(str(path))
    return paths


def cpu_time():
    """CPU seconds of this process and of its finished children."""
    me, children = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return me.ru_utime + me.ru_stime + children.ru_utime + children.ru_stime


def timed(label, fn, results):
    times, cpus = [], []
    for _ in range(RUNS):
        start, cpu = time.perf_counter(), cpu_time()
        events = fn()
        times.append(time.perf_counter() - start)
        cpus.append(cpu_time() - cpu)
    results.append((label, min(times), events, min(cpus)))
    print(f"{label:28} {min(times):8.2f} s  {events} events  (runs: {', '.join(f'{t:.2f}' for t in times)}; "
          f"CPU {min(cpus):.2f} s)", flush=True)


def cli(db, paths, jobs, out):
    with open(out, "w") as f:
        subprocess.run([CLI, "replay", "--db", db, "--format", "jsonl", "--jobs", str(jobs), *paths], stdout=f,
                       check=True)
    return sum(1 for line in open(out) if line.startswith('{"event"'))


def on_dask(db, paths, workers, threads, baseline=None):
    """Dask's best wall time and the busiest worker's CPU time of that
    run; with ``baseline`` (camwarn.replay's way), each Dask run follows
    one run of it, so that both see the machine alike: also the pairs
    of wall times."""
    start = time.perf_counter()
    with LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        up = time.perf_counter() - start
        # Start-up apart: the first batch on a new cluster also imports the
        # package on each worker and prepares the database there.
        start = time.perf_counter()
        warm = camwarn.dask.replay(db, paths[:10 * workers * threads], client=client)
        dask.compute(warm.events, warm.summaries)
        print(f"  (cluster of {workers} x {threads} up in {up:.1f} s, a first small batch {time.perf_counter() - start:.2f} s)",
              flush=True)
        from distributed import get_task_stream
        runs, pairs = [], []
        for _ in range(RUNS):
            if baseline is not None:
                start = time.perf_counter()
                baseline()
                pairs.append(time.perf_counter() - start)
            before = client.run(time.process_time)
            with get_task_stream(client) as stream:
                start, cpu = time.perf_counter(), time.process_time()
                result = camwarn.dask.replay(db, paths, client=client)
                events, summaries = dask.compute(result.events, result.summaries)
                wall = time.perf_counter() - start
                cpu = time.process_time() - cpu
            after = client.run(time.process_time)
            worker_cpus = sorted((after[w] - before[w] for w in before), reverse=True)
            busy = sum(s["stop"] - s["start"] for task in stream.data for s in task["startstops"]
                       if s["action"] == "compute")
            share = (wall - busy / workers) / wall
            before_this = f"camwarn.replay just before {pairs[-1]:.2f} s; " if pairs else ""
            print(f"  ({before_this}{result.events.npartitions} tasks; wall {wall:.2f} s; task time {busy:.2f} s; "
                  f"scheduler's share {100 * share:.1f}%; CPU of workers "
                  f"{', '.join(f'{c:.2f}' for c in worker_cpus)} s, of client and scheduler {cpu:.2f} s)", flush=True)
            assert len(summaries) == len(paths) and summaries["error"].isna().all()
            runs.append((wall, worker_cpus[0]))
        best = min(runs)
        return len(events), best[0], best[1], list(zip(pairs, [w for w, _ in runs]))


def main():
    results, pairs = [], []
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        db = str(folder / "paris.db")
        subprocess.run([CLI, "build", ROOT / "data/cameras/fr-radars-near-paris-track.csv", "-o", db, "--seed", "1",
                        "-q"], check=True)
        paths = copies(folder, TRACKS)
        print(f"{TRACKS} tracks of 1,937 fixes, best of {RUNS} runs; load average "
              f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}", flush=True)
        timed("cli --jobs 1", lambda: cli(db, paths, 1, folder / "out1.jsonl"), results)
        timed("cli --jobs 2", lambda: cli(db, paths, 2, folder / "out2.jsonl"), results)
        def in_process():
            return len(camwarn.replay(db, *paths))

        timed("camwarn.replay", in_process, results)
        for workers, threads in ((2, 1), (1, 2)):
            events, seconds, cpu, runs = on_dask(db, paths, workers, threads, in_process if workers == 2 else None)
            pairs = pairs or runs
            label = f"dask {workers} x {threads} thread{'s' if threads > 1 else ''}"
            results.append((label, seconds, events, cpu))
            print(f"{label:28} {seconds:8.2f} s  {events} events  (busiest worker's CPU {cpu:.2f} s)", flush=True)
    print(f"load average at the end {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    assert len({events for _, _, events, _ in results}) == 1, results
    wall = {label: seconds for label, seconds, _, _ in results}
    cpu = {label: seconds for label, _, _, seconds in results}
    print(f"\ndask 2 x 1 / camwarn.replay: {wall['dask 2 x 1 thread'] / wall['camwarn.replay']:.2f}x "
          f"(cpu: {cpu['dask 2 x 1 thread'] / cpu['camwarn.replay']:.2f}x); run alternately on the same cluster: "
          f"best {min(d for _, d in pairs) / min(r for r, _ in pairs):.2f}x, "
          f"median of the pairs {statistics.median(d / r for r, d in pairs):.2f}x")
    base = results[0][1]
    print(f"\n{'':28} {'wall':>8}  {'per track':>10}  {'vs --jobs 1':>11}")
    for label, seconds, _, _ in results:
        print(f"{label:28} {seconds:7.1f}s  {seconds / TRACKS * 1000:8.1f}ms  {seconds / base:10.2f}x")


if __name__ == "__main__":
    main()
