"""camwarn.dask on a real local cluster of two worker processes: the events
of a batch of generated tracks equal the command line's on the same tracks."""

from datetime import datetime, timezone

import dask
import pytest
from distributed import Client, LocalCluster

import camwarn
import camwarn.dask
from conftest import PARIS_CAMERAS, PARIS_GPX, cli_replay, records, run_cli

TRACKS = 50


def write_gpx(path, fixes):
    points = "".join(
        f'<trkpt lat="{f["lat"] / 1e5:.5f}" lon="{f["lon"] / 1e5:.5f}"><time>'
        f'{datetime.fromtimestamp(f["time"], timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3]}Z</time></trkpt>\n'
        for f in fixes)
    path.write_text(f'<?xml version="1.0"?>\n<gpx version="1.1" creator="camwarn tests"><trk><trkseg>\n'
                    f'{points}</trkseg></trk></gpx>\n')


@pytest.fixture(scope="module")
def tracks(tmp_path_factory):
    """Pieces of the Paris drive, every other one driven backwards (positions
    reversed, times still running forwards); speed and course are derived."""
    drive = camwarn.read_track(PARIS_GPX)
    folder = tmp_path_factory.mktemp("tracks")
    paths = []
    for i in range(TRACKS):
        start = (i * 97) % 1500
        piece = drive[start:start + 300 + (i * 53) % 400].copy()
        if i % 2:
            piece[["lat", "lon"]] = piece[["lat", "lon"]][::-1]
        paths.append(folder / f"drive-{i:02d}.gpx")
        write_gpx(paths[-1], piece)
    return [str(p) for p in paths]


def test_cluster_replay_equals_the_cli(cli, paris_db, tracks, tmp_path):
    expected_events, expected_summaries = cli_replay(cli, paris_db, *tracks)
    assert len(expected_events) > 20
    bad = tmp_path / "unreadable.gpx"
    bad.write_text("no track here\n")
    # Two threads per worker: replays in one process take turns on its engine.
    with LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        result = camwarn.dask.replay(paris_db, [*tracks, bad], client=client)
        # Four tasks at least per worker thread, each a run of tracks.
        assert 16 <= result.events.npartitions == result.summaries.npartitions < TRACKS + 1
        events, summaries = dask.compute(result.events, result.summaries)
        assert len(set(client.run(lambda: __import__("os").getpid()).values())) == 2
    assert records(events) == expected_events
    good = summaries[summaries["error"].isna()].drop(columns=["warnings", "error"])
    assert records(good) == expected_summaries
    assert summaries.index.tolist() == list(range(TRACKS + 1))
    failed = summaries[summaries["error"].notna()]
    assert failed["source"].tolist() == [str(bad)]
    assert "not an NMEA 0183 log or GPX track" in failed["error"].iloc[0]


def test_lazy_without_a_client(paris_db, tracks):
    result = camwarn.dask.replay(paris_db, tracks[:3])
    events, summaries = dask.compute(result.events, result.summaries, scheduler="sync")
    assert records(events) == camwarn.replay(paris_db, *tracks[:3])
    assert len(summaries) == 3
    # The partitions have the columns' types that the frames declare.
    assert dict(events.dtypes.astype(str)) == dict(result.events.dtypes.astype(str)) == camwarn._tools.EVENT_COLUMNS
    assert (dict(summaries.dtypes.astype(str)) == dict(result.summaries.dtypes.astype(str))
            == camwarn.dask.TRACK_SUMMARY_COLUMNS)


def test_tasks_in_the_order_of_their_keys_as_text(paris_db, tracks):
    # The scheduler starts ready tasks of equal standing in the order of
    # their keys as text: the replay tasks' keys keep the groups' order
    # (largest first) past ten of them.
    result = camwarn.dask.replay(paris_db, tracks[:12], partition_size=1)
    graph = dict(result.events.__dask_graph__())
    replays = [graph[(result.events._name, i)][1] for i in range(result.events.npartitions)]
    assert len(replays) == 12 and sorted(map(str, replays)) == list(map(str, replays))


def test_database_errors(cli, paris_db, tracks, tmp_path):
    # The batch is pinned to the database's bytes when it is submitted: one
    # that cannot be read then fails at once.
    with pytest.raises(camwarn.DatabaseError, match="nowhere.db"):
        camwarn.dask.replay(tmp_path / "nowhere.db", tracks[:1])
    # Other bytes at the path by the time a worker prepares it: its tasks
    # fail rather than mix two databases.
    db = tmp_path / "changing.db"
    db.write_bytes(open(paris_db, "rb").read())
    result = camwarn.dask.replay(db, tracks[:2], partition_size=1)
    run_cli(cli, "build", PARIS_CAMERAS, "-o", db, "--stamp", "PARI", "--seed", "2", "-q")  # other masks
    with pytest.raises(camwarn.DatabaseError, match="changing.db: not the database this batch was submitted with"):
        result.events.compute(scheduler="sync")
    # A file that is not a database at all, found by the worker.
    db.write_text("no database\n")
    with pytest.raises(camwarn.DatabaseError, match="changing.db"):
        camwarn.dask.replay(db, tracks[:1]).events.compute(scheduler="sync")


@pytest.mark.parametrize("sizes, partition_size, threads, runs", [
    # Largest first, each half of what is left per worker thread, down to a
    # quarter of the first: at least four tasks a thread, the short ones last.
    ([100] * 40, 64 << 20, 1, [20, 10, 5, 5]),
    ([100] * 40, 64 << 20, 2, [10, 7, 5, 4, 3, 2, 2, 2, 2, 3]),  # the last two tracks join the task before
    ([100] * 60, 1000, 1, [10, 10, 10, 10, 10, 5, 2, 3]),  # at most partition_size bytes a task
    ([100] * 40, 250, 1, [2] * 19 + [1, 1]),
    ([100] * 4, 64 << 20, 4, [1] * 4),  # never more tasks than tracks
    ([0] * 8, 64 << 20, 1, [4, 2, 1, 1]),  # sizes unknown: counted alike
    ([10] * 100 + [1000] + [10] * 100, 64 << 20, 2, [75, 25, 1, 25, 18, 18, 18, 21]),  # a large track alone
])
def test_groups_of_tracks(sizes, partition_size, threads, runs):
    groups = camwarn.dask._groups(sizes, partition_size, threads)
    assert [b - a for a, b in groups] == runs
    assert groups[0][0] == 0 and all(b == c for (_, b), (c, _) in zip(groups, groups[1:]))
