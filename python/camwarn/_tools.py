"""Tracks, replays and databases: the command line's libraries from Python."""

from __future__ import annotations

import os
import warnings
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _camwarn
from ._camwarn import DEFAULT_TOLERANCE_KMH
from ._engine import KindsArg, kind_bounds

PathArg = Union[str, "os.PathLike[str]"]


class TrackWarning(UserWarning):
    """Something in a track that was read around (the command line's warnings)."""


#: Columns of replay's events (the keys of `camwarn replay --format jsonl`)
#: and their dtypes in a DataFrame.
EVENT_COLUMNS: Dict[str, str] = {
    "event": "object",
    "time": "object",
    "latitude": "float64",
    "longitude": "float64",
    "valid": "uint8",
    "speed": "uint8",
    "heading": "uint16",
    "kind": "object",
    "kind_code": "Int16",
    "speed_limit": "uint8",
    "distance": "uint16",
    "tracking": "uint8",
    "source": "object",
}

#: Columns of the per-track summaries (the keys of the JSON Lines summary).
SUMMARY_COLUMNS: Dict[str, str] = {
    "source": "object",
    "fixes": "uint64",
    "valid": "uint64",
    "skipped": "uint64",
    "announced": "uint64",
    "near": "uint64",
    "passed": "uint64",
    "dropped": "uint64",
    "duration_s": "float64",
    "first_time": "object",
    "last_time": "object",
}


def _tolerance(kmh: int) -> int:
    if isinstance(kmh, bool) or not isinstance(kmh, (int, np.integer)) or not 0 <= kmh <= 255:
        raise ValueError(f"tolerance: expected km/h 0..255, got {kmh!r}")
    return int(kmh)


def _path(path: PathArg) -> str:
    return os.fsdecode(os.fspath(path))


def _warn(messages: Sequence[str], path: str) -> None:
    for message in messages:
        warnings.warn(f"{path}: {message}", TrackWarning, stacklevel=3)


def read_track(path: PathArg) -> np.ndarray:
    """Reads an NMEA 0183 log or a GPX track into an array of TRACK_DTYPE.

    One row per recorded position, in order, with the fix the engine gets
    from it (valid, speed, heading, lon, lat: the command line's conversions)
    and its time: ``time`` in seconds since 1970-01-01 UTC when ``dated``,
    else since midnight UTC of an unknown day; NaN when unknown. The array
    goes straight to :meth:`Engine.update_many`.

    Raises TrackError when the file cannot be read, is in neither format or
    holds no valid fix; what the reader skipped is said as TrackWarning.
    """
    path = _path(path)
    fixes, messages, _skipped = _camwarn.read_track(path)
    _warn(messages, path)
    return fixes


def _frame(rows: List[Dict[str, Any]], columns: Dict[str, str]) -> Any:
    # Column by column: a partition of a batch is a few rows, and the
    # general record-to-frame path costs ten times the replay of a short track.
    try:
        import pandas as pd
    except ImportError as e:  # pragma: no cover - pandas is a dependency of the tests
        raise ImportError("as_frame=True needs pandas (Debian: python3-pandas)") from e
    data = {}
    for name, dtype in columns.items():
        values = [row[name] for row in rows]
        if dtype == "object":
            data[name] = np.empty(len(values), dtype=object)
            data[name][:] = values
        elif dtype[0].isupper():  # a pandas extension type, which keeps None as NA
            data[name] = pd.array(values, dtype=dtype)
        else:
            data[name] = np.array(values, dtype=dtype)
    return pd.DataFrame(data, copy=False)


def events_frame(events: List[Dict[str, Any]]) -> Any:
    """Events (replay's dicts) as a pandas DataFrame with EVENT_COLUMNS."""
    return _frame(events, EVENT_COLUMNS)


def summaries_frame(summaries: List[Dict[str, Any]]) -> Any:
    """Per-track summaries as a pandas DataFrame with SUMMARY_COLUMNS."""
    return _frame(summaries, SUMMARY_COLUMNS)


def replay(db: PathArg, *tracks: PathArg, kinds: KindsArg = None, tolerance: int = DEFAULT_TOLERANCE_KMH,
           as_frame: bool = False, summaries: bool = False) -> Any:
    """Replays recorded drives through the engine, as ``camwarn replay`` does.

    Each track (NMEA 0183 or GPX) is replayed against a freshly opened
    database ``db``, in turn, with the kind filter ``kinds`` (as for
    :class:`Engine`) and over-speed warnings above a tracked camera's limit
    plus ``tolerance`` km/h (``--tolerance``). Returns the events, the
    engine's (announce, near, passed) and the over-speed warnings
    (overspeed, overspeed_end), as a list of dicts with the keys of
    ``camwarn replay --format jsonl`` (event, time, latitude, longitude,
    valid, speed, heading, kind, kind_code, speed_limit, distance, tracking,
    source; ``source`` is the track's path as given), or with
    ``as_frame=True`` as a pandas DataFrame (columns EVENT_COLUMNS). With
    ``summaries=True`` returns ``(events, summaries)``, one summary per track
    with the keys of the JSON Lines summary.

    Raises DatabaseError when the database will not open or fails
    verification, TrackError at the first track that cannot be read, and
    RuntimeError when this thread holds an open Engine. Replays from several
    threads take turns on the process's one engine.
    """
    lowest, highest = kind_bounds(kinds)
    paths = [_path(t) for t in tracks]
    events: List[Dict[str, Any]] = []
    sums: List[Dict[str, Any]] = []
    for path, (track_events, summary, messages, _error) in zip(
            paths, _camwarn.replay_tracks(_path(db), paths, lowest, highest, _tolerance(tolerance), False)):
        _warn(messages, path)
        events.extend(track_events)
        sums.append(summary)
    if as_frame:
        return (events_frame(events), summaries_frame(sums)) if summaries else events_frame(events)
    return (events, sums) if summaries else events


_BUILD_OPTIONS = ("stamp", "masks", "seed", "bbox", "columns", "kind_map", "default_kind", "osm_direction", "strict")


def _degrees(value: Any) -> str:
    return value if isinstance(value, str) else np.format_float_positional(float(value), trim="-")


def _build_options(options: Dict[str, Any]) -> Dict[str, Any]:
    """The options as the command line's texts, which the C++ side parses."""
    unknown = sorted(set(options) - set(_BUILD_OPTIONS))
    if unknown:
        raise TypeError(f"build: unknown option(s) {', '.join(unknown)}; expected {', '.join(_BUILD_OPTIONS)}")
    out: Dict[str, Any] = {}
    for name, value in options.items():
        if value is None:
            continue
        if name == "stamp" and isinstance(value, (bytes, bytearray)):
            value = "hex:" + bytes(value).hex() if len(value) == 4 else value.decode("latin-1")
        elif name == "bbox" and not isinstance(value, str):
            value = ",".join(_degrees(v) for v in value)
        elif name == "columns" and isinstance(value, dict):
            value = ",".join(f"{field}={column}" for field, column in value.items())
        elif name == "kind_map":
            if isinstance(value, dict):
                value = [f"{text}={kind}" for text, kind in value.items()]
            elif isinstance(value, (str, os.PathLike)):
                value = [os.fsdecode(value)]
            else:
                value = [os.fsdecode(v) for v in value]
        elif name in ("masks", "seed"):
            value = int(value)
        elif name == "strict":
            value = bool(value)
        else:
            value = str(value)
        out[name] = value
    return out


def build(inputs: Union[PathArg, Sequence[PathArg]], out: PathArg, **options: Any) -> Dict[str, Any]:
    """Builds a camera database from camera lists (CSV) and OpenStreetMap files, as ``camwarn build`` does.

    ``inputs``: one path or a list of them; ``out``: the database to write
    (through a temporary file: a failed build leaves it untouched). Options,
    as the command line's (``camwarn build --help``):

    - ``stamp``: 4 characters, ``b"...."`` or ``"hex:XXXXXXXX"``
    - ``masks``: number of scrambling masks (default 16); ``seed``: the mask
      generator's seed (same inputs and seed, same bytes; default random)
    - ``bbox``: ``(minlon, minlat, maxlon, maxlat)`` in degrees or its text
    - ``columns``: a foreign CSV's columns, ``{"lon": "longitude", ...}`` or
      ``"lon=longitude,..."``; ``kind_map``: ``{"Radar fixe": "speed"}``, a
      list of ``"TEXT=KIND"``, or files of such lines
    - ``default_kind`` (default ``"speed"``), ``osm_direction`` (``"facing"``
      or ``"travel"``), ``strict`` (fail on any warning)

    Returns what was written: ``output``, ``cameras``, ``read``, ``merged``,
    ``outside_box``, ``masks``, ``seed`` and ``warnings`` (each rejected row
    or merged duplicate, with file and line). Raises InputError when an input
    is refused or nothing would be written, ValueError for a bad option
    value, TypeError for an unknown option.
    """
    paths = [_path(inputs)] if isinstance(inputs, (str, os.PathLike)) else [_path(p) for p in inputs]
    return _camwarn.build(paths, _path(out), _build_options(options))


def info(db: PathArg) -> Dict[str, Any]:
    """What a database holds and whether it conforms: ``camwarn info --json``'s object as a dict.

    A database with problems is described too (``conforming`` False and its
    ``problems``); DatabaseError only when the file cannot be read at all.
    The report has the engine verify the file, so, like :func:`replay`, it
    waits for an Engine open in another thread and raises RuntimeError
    while one is open in this thread.
    """
    return _camwarn.info(_path(db))


__all__ = ["EVENT_COLUMNS", "SUMMARY_COLUMNS", "TrackWarning", "build", "events_frame", "info", "read_track",
           "replay", "summaries_frame"]
