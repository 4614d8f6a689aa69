"""Batch replays on Dask: thousands of drives, one engine per worker process.

    >>> from distributed import Client
    >>> import camwarn.dask
    >>> client = Client("tcp://scheduler:8786")          # or Client(LocalCluster(...))
    >>> result = camwarn.dask.replay("cameras.db", paths, client=client)
    >>> result.events.compute()                         # one row per event
    >>> result.summaries.compute()                      # one row per track

The tracks are grouped, in order, into tasks by their amount of track
data, largest first: each takes half of what is left per worker thread (at
most ``partition_size`` bytes, 64 MB by default), down to a quarter of the
first's size. There are at least four tasks per worker thread, and the
short ones at the end let workers that run at different speeds finish
together. Each task is one partition of both frames. A worker process prepares
the database once for the whole batch (a sealed copy, its signature checked
with ``trusted_keys``, the conformance checks and the engine's verify
passed) and replays every track of its tasks against it, opening a fresh
engine on it per track as ``camwarn replay`` does.

The batch is pinned to the database's bytes as submitted (their BLAKE2b
hash, taken by the caller): a worker that finds other bytes at the path
fails its tasks with camwarn.DatabaseError rather than mixing two databases
in one result.

The engine keeps one state per process, so a worker process running
several threads lets its replays take turns on a process-wide lock:
results are right with any number of threads, but only one thread per
process does work. The fast setting is one thread per worker process and as
many processes as cores (``dask worker --nthreads 1 --nworkers N``,
``LocalCluster(n_workers=N, threads_per_worker=1)``).

Workers read the database by the path given, so it must name the same file
on every worker (a shared file system). Tracks are paths (the same on every
worker), fsspec URLs that every worker can reach, or open binary files,
which are read by the caller and sent with the tasks. The camwarn package
must be installed where the workers run.
"""

from __future__ import annotations

import hashlib
import io
import operator
import os
import threading
import uuid
from collections import OrderedDict
from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Tuple

import dask.dataframe as dd
from dask.dataframe.core import new_dd_object
from dask.highlevelgraph import HighLevelGraph
import pandas as pd

from . import _camwarn
from ._camwarn import DEFAULT_TOLERANCE_KMH, DatabaseError
from ._engine import KindsArg, kind_bounds
from ._tools import (EVENT_COLUMNS, SUMMARY_COLUMNS, KeysArg, PathArg, TrackArg, _close, _columns_frame, _frame, _is_url,
                     _keys, _path, _source, _tolerance, events_frame)

#: Columns of the per-track summary frame: the JSON Lines summary's keys,
#: then ``warnings`` (what the reader skipped or guessed, one per line) and
#: ``error`` (why the track could not be read; its counters are then 0).
#: Its index, ``track``, is the track's place in the batch, from 0.
TRACK_SUMMARY_COLUMNS: Dict[str, str] = {**SUMMARY_COLUMNS, "warnings": "object", "error": "object"}

#: The most track data one task replays, unless ``partition_size`` says otherwise.
DEFAULT_PARTITION_SIZE = 64 * 1024 * 1024


class DaskReplay(NamedTuple):
    """The frames of a batch replay; computing both together replays each track once."""

    events: dd.DataFrame
    """The events of every track, one partition per task, in track order (camwarn.EVENT_COLUMNS)."""
    summaries: dd.DataFrame
    """One row per track (TRACK_SUMMARY_COLUMNS), indexed by the track's place in the batch."""


# This process's prepared databases, by (path, digest, trusted keys): a
# worker keeps the one of the batch it is working on (and a few more, for
# batches that interleave), so each task only opens the engine on it.
_DATABASES: "OrderedDict[Tuple[str, str, Tuple[str, ...]], Any]" = OrderedDict()
_DATABASES_KEPT = 4
_DATABASES_LOCK = threading.Lock()


def _prepared(db: str, digest: str, keys: Tuple[str, ...]) -> Any:
    key = (db, digest, keys)
    with _DATABASES_LOCK:
        database = _DATABASES.get(key)
        if database is None:
            database = _camwarn._Database(db, list(keys))
            if database.digest != digest:
                raise DatabaseError(f"{db}: not the database this batch was submitted with (its bytes changed: "
                                    f"BLAKE2b-256 {database.digest[:16]}..., submitted {digest[:16]}...)")
            _DATABASES[key] = database
            while len(_DATABASES) > _DATABASES_KEPT:
                _DATABASES.popitem(last=False)
        else:
            _DATABASES.move_to_end(key)
        return database


_METAS: Dict[str, pd.DataFrame] = {}


def _meta(which: str) -> pd.DataFrame:
    """The empty frame that describes a frame's columns (built once)."""
    meta = _METAS.get(which)
    if meta is None:
        if which == "events":
            meta = events_frame([])
        else:
            meta = _frame([], TRACK_SUMMARY_COLUMNS)
            meta.index = pd.RangeIndex(0, 0, name="track")
        _METAS[which] = meta
    return meta


def _partitions(replays: str, keys: List[str], layer: Dict[str, Any], name: str, half: int, meta: pd.DataFrame,
                divisions: List[Any]) -> dd.DataFrame:
    """A frame whose partition i is half ``half`` of the pair that replay
    task ``keys[i]`` gives: one small task per partition, on the worker
    that holds the pair (from_delayed would add one more task per partition)."""
    halves = {(name, i): (operator.getitem, key, half) for i, key in enumerate(keys)}
    graph = HighLevelGraph({replays: layer, name: halves}, {replays: set(), name: {replays}})
    return new_dd_object(graph, name, meta, divisions)


class _Group:
    """The tracks of one task, as one argument: Dask then sends them as they
    are, without looking into a list of thousands of names for its own keys."""

    __slots__ = ("specs", "names", "first")

    def __init__(self, specs: List[Any], names: List[str], first: int) -> None:
        self.specs, self.names, self.first = specs, names, first

    def __getstate__(self) -> Tuple[List[Any], List[str], int]:
        return self.specs, self.names, self.first

    def __setstate__(self, state: Tuple[List[Any], List[str], int]) -> None:
        self.specs, self.names, self.first = state


class _Settings:
    """What every task of a batch replays with, as one argument: the
    scheduler then sends it as it is, without looking for keys in its texts."""

    __slots__ = ("db", "digest", "keys", "lowest", "highest", "tolerance")

    def __init__(self, db: str, digest: str, keys: Tuple[str, ...], lowest: int, highest: int, tolerance: int) -> None:
        self.db, self.digest, self.keys = db, digest, keys
        self.lowest, self.highest, self.tolerance = lowest, highest, tolerance

    def __getstate__(self) -> Tuple[str, str, Tuple[str, ...], int, int, int]:
        return self.db, self.digest, self.keys, self.lowest, self.highest, self.tolerance

    def __setstate__(self, state: Tuple[str, str, Tuple[str, ...], int, int, int]) -> None:
        self.db, self.digest, self.keys, self.lowest, self.highest, self.tolerance = state


def _replay_group(settings: _Settings, group: _Group) -> Tuple[pd.DataFrame, pd.DataFrame]:
    database = _prepared(settings.db, settings.digest, settings.keys)
    names, first = group.names, group.first
    objects = [_source(spec)[0] for spec in group.specs]
    try:
        # Waits for this process's engine when another thread of the worker holds it.
        events, summaries, warnings, errors = _camwarn.replay_columns(database, objects, names, settings.lowest,
                                                                      settings.highest, settings.tolerance)
    finally:
        _close(objects)
    summaries["warnings"] = ["\n".join(messages) or None for messages in warnings]
    summaries["error"] = errors
    frame = _columns_frame(summaries, TRACK_SUMMARY_COLUMNS)
    frame.index = pd.RangeIndex(first, first + len(names), name="track")
    return _columns_frame(events, EVENT_COLUMNS), frame


def _client(client: Any) -> Any:
    if client is not None:
        return client
    try:
        from distributed import default_client
        return default_client()
    except (ImportError, ValueError):
        return None


def _threads(client: Any) -> int:
    """Worker threads of the cluster (of this machine without one)."""
    if client is not None:
        try:
            workers = client.scheduler_info().get("workers", {})
            threads = sum(int(w.get("nthreads", 1)) for w in workers.values())
            if threads:
                return threads
        except Exception:  # a client that cannot say: plan for one machine
            pass
    return os.cpu_count() or 1


class _Carried:
    """A track's bytes sent with its task (from a file open on the caller's side)."""

    def __init__(self, data: bytes) -> None:
        self.data = data
        self._stream: Optional[io.BytesIO] = None

    def read(self, size: int) -> bytes:
        if self._stream is None:
            self._stream = io.BytesIO(self.data)
        return self._stream.read(size)


def _spec(track: TrackArg) -> Tuple[Any, str, int]:
    """(what a task is sent, the track's name, its size in bytes or 0 when unknown)."""
    if hasattr(track, "read"):  # an open file: its bytes travel with the task
        _obj, name = _source(track)
        data = track.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError(f"{name}: expected a file open in binary mode")
        return _Carried(bytes(data)), name, len(data)
    if hasattr(track, "open") and hasattr(track, "fs"):  # an fsspec OpenFile
        name = _source(track)[1]
        try:
            size = int(track.fs.size(track.path) or 0)
        except Exception:
            size = 0
        return track, name, size
    name = _path(track)
    try:
        if _is_url(name) and not name.startswith("file://"):
            import fsspec
            fs, path = fsspec.core.url_to_fs(name)
            size = int(fs.size(path) or 0)
        else:
            size = os.stat(name[len("file://"):] if name.startswith("file://") else name).st_size
    except Exception:  # the task that reads it says why it cannot
        size = 0
    return name, name, size


def _groups(sizes: Sequence[int], partition_size: int, threads: int) -> List[Tuple[int, int]]:
    """Consecutive (start, end) ranges of tracks, largest first: each takes
    1 / (2 x threads) of the track data still left (at most partition_size),
    down to a quarter of the first's size. Workers that run at different
    speeds (one that shares its core with the scheduler, a busier machine)
    then finish together: the last tasks, which decide when the batch ends,
    are the short ones. About 4.5 tasks a worker thread, at least 4 when
    there are that many tracks."""
    weights = [max(s, 1) for s in sizes]
    left = sum(weights)
    smallest = min(partition_size, left / (2 * threads)) / 4
    groups, start = [], 0
    while start < len(weights):
        target = max(smallest, min(partition_size, left / (2 * threads)))
        end, size = start + 1, weights[start]
        while end < len(weights) and size + weights[end] <= target:
            size += weights[end]
            end += 1
        # A few tracks left over join this task rather than make one more.
        if left - size < smallest / 2 and left <= partition_size:
            end, size = len(weights), left
        groups.append((start, end))
        left -= size
        start = end
    return groups


def _digest(db: str) -> str:
    h = hashlib.blake2b(digest_size=32)
    try:
        with open(db, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                h.update(chunk)
    except OSError as e:
        raise DatabaseError(f"{db}: cannot read database: {e.strerror or e}") from None
    return h.hexdigest()


def replay(db: PathArg, paths: Sequence[TrackArg], client: Any = None, kinds: KindsArg = None,
           tolerance: int = DEFAULT_TOLERANCE_KMH, partition_size: Optional[int] = None,
           trusted_keys: KeysArg = None) -> DaskReplay:
    """Replays many tracks on a Dask cluster: a frame of events and one of summaries.

    ``db``: the camera database, a local path as the workers see it.
    ``paths``: NMEA 0183 or GPX tracks: paths as the workers see them, fsspec
    URLs, fsspec OpenFiles, or open binary files (read now and sent with the
    tasks). ``kinds``: the kind filter, as for camwarn.Engine.
    ``tolerance``: over-speed warnings above a camera's limit plus this many
    km/h, as for camwarn.replay. ``partition_size``: the most track data
    (bytes) one task replays (default 64 MB); tasks are also made small
    enough for at least four per worker thread, and shrink towards the
    end of the batch. ``trusted_keys``: minisign
    public key files, as for camwarn.replay (the workers read them).
    ``client``: a ``distributed.Client``; by default the current client, if
    there is one. With a client both frames are persisted on the cluster at
    once (the replays start now, each track replayed once); without one
    they stay lazy for whichever scheduler computes them, and
    ``dask.compute(result.events, result.summaries)`` replays each track once.

    Both frames have one partition per task, in track order. A track that
    cannot be read gives a summary row with its ``error`` and no events,
    and the batch goes on. The database's bytes are hashed now: DatabaseError
    at once when it cannot be read here, and when computed if a worker finds
    other bytes at the path, or the database does not open, fails
    verification or its signature check.
    """
    lowest, highest = kind_bounds(kinds)
    tolerance = _tolerance(tolerance)
    if partition_size is None:
        partition_size = DEFAULT_PARTITION_SIZE
    if isinstance(partition_size, bool) or not isinstance(partition_size, int) or partition_size < 1:
        raise ValueError(f"partition_size: expected a positive number of bytes, got {partition_size!r}")
    db = _path(db)
    keys = tuple(_keys(trusted_keys))
    digest = _digest(db)
    specs = [_spec(p) for p in paths]
    if not specs:
        return DaskReplay(dd.from_pandas(_meta("events").copy(), npartitions=1),
                          dd.from_pandas(_meta("summaries").copy(), npartitions=1))
    client = _client(client)
    groups = _groups([s[2] for s in specs], partition_size, _threads(client))
    settings = _Settings(db, digest, keys, lowest, highest, tolerance)
    # One task per group replays it and gives the pair of frames. The
    # scheduler starts tasks of equal standing in the order of their keys
    # as text: the group's number, zero-padded, keeps them largest first.
    token = uuid.uuid4().hex
    replays = f"camwarn-replay-{token}"
    keys = [f"{replays}-{i:0{len(str(len(groups)))}d}" for i in range(len(groups))]
    layer = {key: (_replay_group, settings, _Group([s[0] for s in specs[a:b]], [s[1] for s in specs[a:b]], a))
             for key, (a, b) in zip(keys, groups)}
    events = _partitions(replays, keys, layer, f"camwarn-events-{token}", 0, _meta("events"),
                         [None] * (len(groups) + 1))
    summaries = _partitions(replays, keys, layer, f"camwarn-summaries-{token}", 1, _meta("summaries"),
                            [a for a, _ in groups] + [len(specs) - 1])
    if client is not None:
        events, summaries = client.persist([events, summaries])
    return DaskReplay(events, summaries)


__all__ = ["DEFAULT_PARTITION_SIZE", "DaskReplay", "TRACK_SUMMARY_COLUMNS", "replay"]
