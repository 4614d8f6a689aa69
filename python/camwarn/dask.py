"""Batch replays on Dask: thousands of drives, one engine per worker process.

    >>> from distributed import Client
    >>> import camwarn.dask
    >>> client = Client("tcp://scheduler:8786")          # or Client(LocalCluster(...))
    >>> result = camwarn.dask.replay("cameras.db", paths, client=client)
    >>> result.events.compute()                         # one row per event
    >>> result.summaries.compute()                      # one row per track

Each track is one task and one partition: the worker replays it as
``camwarn replay`` does, against its own engine, opened on the database for
that track alone. The engine keeps one state per process, so a worker
process running several threads lets its replays take turns on a
process-wide lock: results are right with any number of threads, but only
one thread per process does work. The fast setting is one thread per
worker process and as many processes as cores (``dask worker --nthreads 1
--nworkers N``, ``LocalCluster(n_workers=N, threads_per_worker=1)``).

Workers read the database and the tracks by the paths given, so these must
name the same files on every worker (a shared file system), and the camwarn
package must be installed where the workers run.
"""

from __future__ import annotations

from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Tuple

import dask
import dask.dataframe as dd
import pandas as pd

from . import _camwarn
from ._engine import KindsArg, kind_bounds
from ._camwarn import DEFAULT_TOLERANCE_KMH
from ._tools import SUMMARY_COLUMNS, PathArg, _frame, _path, _tolerance, events_frame

#: Columns of the per-track summary frame: the JSON Lines summary's keys,
#: then ``warnings`` (what the reader skipped or guessed, one per line) and
#: ``error`` (why the track could not be read; its counters are then 0).
TRACK_SUMMARY_COLUMNS: Dict[str, str] = {**SUMMARY_COLUMNS, "warnings": "object", "error": "object"}


class DaskReplay(NamedTuple):
    """The frames of a batch replay; computing both together replays each track once."""

    events: dd.DataFrame
    """The events of every track, one partition per track, in track order (camwarn.EVENT_COLUMNS)."""
    summaries: dd.DataFrame
    """One row per track (TRACK_SUMMARY_COLUMNS), in track order."""


def _replay_one(db: str, path: str, lowest: int, highest: int, tolerance: int) -> Tuple[pd.DataFrame, pd.DataFrame]:
    # Waits for this process's engine when another thread of the worker holds it.
    events, summary, messages, error = _camwarn.replay_tracks(db, [path], lowest, highest, tolerance, True)[0]
    if summary is None:
        summary = {c: 0 for c in SUMMARY_COLUMNS}
        summary.update(source=path, duration_s=0.0, first_time=None, last_time=None)
    row = dict(summary, warnings="\n".join(messages) or None, error=error)
    return events_frame(events), _frame([row], TRACK_SUMMARY_COLUMNS)


def _client(client: Any) -> Any:
    if client is not None:
        return client
    try:
        from distributed import default_client
        return default_client()
    except (ImportError, ValueError):
        return None


def replay(db: PathArg, paths: Sequence[PathArg], client: Any = None, kinds: KindsArg = None,
           tolerance: int = DEFAULT_TOLERANCE_KMH) -> DaskReplay:
    """Replays many tracks on a Dask cluster: a frame of events and one of summaries.

    ``db``: the camera database; ``paths``: NMEA 0183 or GPX tracks; both as
    the workers see them. ``kinds``: the kind filter, as for camwarn.Engine.
    ``tolerance``: over-speed warnings above a camera's limit plus this many
    km/h, as for camwarn.replay. ``client``: a ``distributed.Client``; by default the current client, if
    there is one. With a client both frames are persisted on the cluster at
    once (the replays start now, each track replayed once); without one
    they stay lazy for whichever scheduler computes them, and
    ``dask.compute(result.events, result.summaries)`` replays each track once.

    A track that cannot be read gives a summary row with its ``error`` and no
    events, and the batch goes on; a database that does not open or fails
    verification raises camwarn.DatabaseError when computed.
    """
    lowest, highest = kind_bounds(kinds)
    db = _path(db)
    replay_one = dask.delayed(_replay_one, pure=False, nout=2)
    tolerance = _tolerance(tolerance)
    tasks = [replay_one(db, _path(p), lowest, highest, tolerance) for p in paths]
    if not tasks:
        return DaskReplay(dd.from_pandas(events_frame([]), npartitions=1),
                          dd.from_pandas(_frame([], TRACK_SUMMARY_COLUMNS), npartitions=1))
    events = dd.from_delayed([t[0] for t in tasks], meta=events_frame([]), verify_meta=False)
    summaries = dd.from_delayed([t[1] for t in tasks], meta=_frame([], TRACK_SUMMARY_COLUMNS), verify_meta=False)
    client = _client(client)
    if client is not None:
        events, summaries = client.persist([events, summaries])
    return DaskReplay(events, summaries)


__all__ = ["DaskReplay", "TRACK_SUMMARY_COLUMNS", "replay"]
