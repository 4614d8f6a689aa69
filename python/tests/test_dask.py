"""camwarn.dask on a real local cluster of two worker processes: the events
of a batch of generated tracks equal the command line's on the same tracks."""

from datetime import datetime, timezone

import dask
import pytest
from distributed import Client, LocalCluster

import camwarn
import camwarn.dask
from conftest import PARIS_GPX, cli_replay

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


def records(frame):
    return frame.astype(object).where(frame.notna(), None).to_dict("records")


def test_cluster_replay_equals_the_cli(cli, paris_db, tracks, tmp_path):
    expected_events, expected_summaries = cli_replay(cli, paris_db, *tracks)
    assert len(expected_events) > 20
    bad = tmp_path / "unreadable.gpx"
    bad.write_text("no track here\n")
    # Two threads per worker: replays in one process take turns on its engine.
    with LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        result = camwarn.dask.replay(paris_db, [*tracks, bad], client=client)
        assert result.events.npartitions == TRACKS + 1
        events, summaries = dask.compute(result.events, result.summaries)
        assert len(set(client.run(lambda: __import__("os").getpid()).values())) == 2
    assert records(events) == expected_events
    good = summaries[summaries["error"].isna()].drop(columns=["warnings", "error"])
    assert records(good) == expected_summaries
    failed = summaries[summaries["error"].notna()]
    assert failed["source"].tolist() == [str(bad)]
    assert "not an NMEA 0183 log or GPX track" in failed["error"].iloc[0]


def test_lazy_without_a_client(paris_db, tracks):
    result = camwarn.dask.replay(paris_db, tracks[:3])
    events, summaries = dask.compute(result.events, result.summaries, scheduler="sync")
    assert records(events) == camwarn.replay(paris_db, *tracks[:3])
    assert len(summaries) == 3


def test_database_error_when_computed(tracks, tmp_path):
    result = camwarn.dask.replay(tmp_path / "nowhere.db", tracks[:1])
    with pytest.raises(camwarn.DatabaseError, match="nowhere.db"):
        result.events.compute(scheduler="sync")
