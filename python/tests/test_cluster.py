"""A Dask cluster started as the README starts one: `dask scheduler` and two
`dask worker` processes with one thread each, found through a scheduler
file; camwarn.dask.replay on it gives the command line's events."""

import json
import os
import subprocess
import sys
import time

import pytest
from distributed import Client

import camwarn
import camwarn.dask
from conftest import PARIS_GPX, PARIS_NMEA, cli_replay, records

WORKERS = 2


def start(*args, log):
    # Loopback only, no dashboards: a test opens nothing to the network.
    return subprocess.Popen(["dask", *args], stdout=log, stderr=subprocess.STDOUT, env=os.environ.copy())


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    work = tmp_path_factory.mktemp("cluster")
    scheduler_file = work / "scheduler.json"
    log = open(work / "cluster.log", "w")
    processes = [start("scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--scheduler-file",
                       str(scheduler_file), log=log)]
    try:
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        for _ in range(WORKERS):
            processes.append(start("worker", "--nthreads", "1", "--scheduler-file", str(scheduler_file), "--host",
                                   "127.0.0.1", "--no-dashboard", log=log))
        with Client(scheduler_file=str(scheduler_file), timeout=60) as client:
            client.wait_for_workers(WORKERS, timeout=60)
            yield client
    finally:
        for p in reversed(processes):
            p.terminate()
        for p in reversed(processes):
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        log.close()
        if any(p.returncode not in (0, -15) for p in processes):
            sys.stderr.write((work / "cluster.log").read_text())


def test_cluster_from_the_command_line_gives_the_cli_events(cli, paris_db, cluster, tmp_path):
    tracks = []
    for i in range(12):
        for source in (PARIS_GPX, PARIS_NMEA):
            path = tmp_path / f"drive-{i:02d}{source.suffix}"
            path.write_bytes(source.read_bytes())
            tracks.append(str(path))
    expected, expected_summaries = cli_replay(cli, paris_db, *tracks)
    result = camwarn.dask.replay(paris_db, tracks, client=cluster)
    assert 4 * WORKERS <= result.events.npartitions < len(tracks)  # four tasks a worker thread at least
    events, summaries = cluster.compute([result.events, result.summaries], sync=True)
    assert records(events) == expected
    assert records(summaries.drop(columns=["warnings", "error"])) == expected_summaries
    # Each worker process prepared the database once for the whole batch.
    prepared = cluster.run(lambda: len(__import__("camwarn.dask").dask._DATABASES))
    assert set(prepared.values()) <= {0, 1} and sum(prepared.values()) >= 1
    pids = cluster.run(os.getpid)
    assert len(set(pids.values())) == WORKERS
