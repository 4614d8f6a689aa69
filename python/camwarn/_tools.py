"""Tracks, replays and databases: the command line's libraries from Python."""

from __future__ import annotations

import io
import os
import warnings
from operator import itemgetter
from typing import IO, Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _camwarn
from ._camwarn import DEFAULT_TOLERANCE_KMH
from ._engine import KindsArg, kind_bounds

PathArg = Union[str, "os.PathLike[str]"]
#: A track: a local path, an fsspec URL ("memory://...", "http://...",
#: "s3://..." where the protocol's package is installed), an fsspec OpenFile,
#: or an open binary file (read from where it stands, not closed).
TrackArg = Union[PathArg, IO[bytes], Any]
#: Trusted public keys: one minisign public key file or several.
KeysArg = Union[None, PathArg, Sequence[PathArg]]


class TrackWarning(UserWarning):
    """Something in a track that was read around (the command line's warnings)."""


def _columns(keys: Sequence[Tuple[str, str, bool]]) -> Dict[str, str]:
    """Frame dtypes of the keys the compiled module lists (name, type,
    nullable): those the JSON Lines writer writes. Integers that can be null
    take pandas' extension types, which keep None as NA."""
    columns: Dict[str, str] = {}
    for name, kind, nullable in keys:
        if kind == "text":
            columns[name] = "object"
        elif kind == "time":
            columns[name] = "datetime64[ns, UTC]"
        elif nullable and kind.startswith("uint"):
            columns[name] = "UInt" + kind[4:]
        elif nullable and kind.startswith("int"):
            columns[name] = "Int" + kind[3:]
        else:  # floats keep None as NaN
            columns[name] = kind
    return columns


#: Columns of replay's events (the keys of `camwarn replay --format jsonl`)
#: and their dtypes in a DataFrame.
EVENT_COLUMNS: Dict[str, str] = _columns(_camwarn.EVENT_KEYS)

#: Columns of the per-track summaries (the keys of the JSON Lines summary).
SUMMARY_COLUMNS: Dict[str, str] = _columns(_camwarn.SUMMARY_KEYS)


def _tolerance(kmh: int) -> int:
    if isinstance(kmh, bool) or not isinstance(kmh, (int, np.integer)) or not 0 <= kmh <= 255:
        raise ValueError(f"tolerance: expected km/h 0..255, got {kmh!r}")
    return int(kmh)


def _path(path: PathArg) -> str:
    return os.fsdecode(os.fspath(path))


def _keys(trusted_keys: KeysArg) -> List[str]:
    if trusted_keys is None:
        return []
    if isinstance(trusted_keys, (str, bytes, os.PathLike)):
        return [os.fsdecode(trusted_keys)]
    return [os.fsdecode(k) for k in trusted_keys]


def _database(db: PathArg, trusted_keys: KeysArg) -> Any:
    """The database prepared for replays: a sealed copy, checked (and its signature, with trusted keys)."""
    return _camwarn._Database(_path(db), _keys(trusted_keys))


def _is_url(text: str) -> bool:
    return "://" in text or "::" in text


class _Remote:
    """A track at an fsspec URL, opened at its first read and closed at its end."""

    def __init__(self, opener: Any) -> None:
        self._opener = opener
        self._file: Optional[Any] = None
        self._ended = False

    def read(self, size: int) -> bytes:
        if self._ended:
            return b""
        if self._file is None:
            self._file = self._opener.open()
        chunk = self._file.read(size)
        if not chunk:
            self.close()
        return chunk

    def close(self) -> None:
        self._ended = True
        if self._file is not None:
            self._file.close()
            self._file = None


def _fsspec_open(url: str) -> Any:
    try:
        import fsspec
    except ImportError as e:  # pragma: no cover - a dependency of the package
        raise ImportError(f"{url}: URLs need fsspec (Debian: python3-fsspec)") from e
    return fsspec.open(url, "rb")


def _source(track: TrackArg) -> Tuple[Any, str]:
    """(what the reader reads, the track's name): a local path as text, or an object with read(size)."""
    if hasattr(track, "read"):
        name = getattr(track, "name", None)
        return track, name if isinstance(name, str) else f"<{type(track).__name__}>"
    if hasattr(track, "open") and hasattr(track, "fs"):  # an fsspec OpenFile
        return _Remote(track), str(track.full_name if hasattr(track, "full_name") else track.path)
    name = _path(track)
    if name.startswith("file://"):
        return name[len("file://"):], name
    if _is_url(name):
        return _Remote(_fsspec_open(name)), name
    return name, name


def _sources(tracks: Iterable[TrackArg]) -> Tuple[List[Any], List[str]]:
    objects, names = [], []
    for track in tracks:
        obj, name = _source(track)
        objects.append(obj)
        names.append(name)
    return objects, names


def _close(objects: Sequence[Any]) -> None:
    for obj in objects:
        if isinstance(obj, _Remote):
            obj.close()


def _warn(messages: Sequence[str], path: str) -> None:
    for message in messages:
        warnings.warn(f"{path}: {message}", TrackWarning, stacklevel=3)


def read_track(path: TrackArg) -> np.ndarray:
    """Reads an NMEA 0183 log or a GPX track into an array of TRACK_DTYPE.

    ``path``: a local path, an fsspec URL (``memory://``, ``http://``, and
    ``s3://`` or ``gs://`` where the protocol's package is installed), an
    fsspec OpenFile, or an open binary file (read from where it stands to
    its end, and left open).

    One row per recorded position, in order, with the fix the engine gets
    from it (valid, speed, heading, lon, lat: the command line's conversions)
    and its time: ``time`` in seconds since 1970-01-01 UTC when ``dated``,
    else since midnight UTC of an unknown day; NaN when unknown. The array
    goes straight to :meth:`Engine.update_many`.

    Raises TrackError when the file cannot be read or is in neither format;
    a track without any valid fix reads fine, and that, like what the reader
    skipped, is said as TrackWarning.
    """
    obj, name = _source(path)
    try:
        fixes, messages, _skipped = _camwarn.read_track(obj, name)
    finally:
        _close([obj])
    _warn(messages, name)
    return fixes


def _frame(rows: List[Dict[str, Any]], columns: Dict[str, str]) -> Any:
    # Column by column: a partition of a batch is a few rows, and the
    # general record-to-frame path costs ten times the replay of a short track.
    values: Dict[str, Any] = {}
    for name, dtype in columns.items():
        column = list(map(itemgetter(name), rows))
        if dtype == "object":
            # One object per distinct text (a track's name, an event's
            # kind): pickled once per frame, which makes a batch's frames
            # quicker to send and smaller to hold.
            seen: Dict[Any, Any] = {}
            column = [seen.setdefault(v, v) for v in column]
        values[name] = column
    return _columns_frame(values, columns)


def _columns_frame(columns: Dict[str, Any], dtypes: Dict[str, str]) -> Any:
    """A frame of columns: texts and times as lists, numbers as lists or
    arrays, nullable integers as lists with None or, as the compiled
    module's replay_columns gives them, as (values, missing) arrays."""
    try:
        import pandas as pd
    except ImportError as e:  # pragma: no cover - pandas is a dependency of the tests
        raise ImportError("as_frame=True needs pandas (Debian: python3-pandas)") from e
    data = {}
    for name, dtype in dtypes.items():
        values = columns[name]
        if dtype.startswith("datetime64"):
            data[name] = _times(values)
        elif dtype == "object":
            data[name] = np.empty(len(values), dtype=object)
            data[name][:] = values
        elif dtype[0].isupper():  # a pandas extension type, which keeps None as NA
            data[name] = pd.arrays.IntegerArray(*values) if isinstance(values, tuple) else pd.array(values, dtype=dtype)
        else:
            data[name] = np.asarray(values, dtype=dtype)
    return pd.DataFrame(data, copy=False)


def _times(values: List[Optional[str]]) -> Any:
    """The output's times as datetime64[ns, UTC]: a time of day without a date
    (an NMEA log before its first date), an unknown time and one outside
    pandas' years 1677..2262 are NaT."""
    import pandas as pd
    dated = np.empty(len(values), dtype=object)
    dated[:] = [v if v is not None and len(v) > 12 else None for v in values]
    return pd.DatetimeIndex(pd.to_datetime(dated, utc=True, errors="coerce")).array


def events_frame(events: List[Dict[str, Any]]) -> Any:
    """Events (replay's dicts) as a pandas DataFrame with EVENT_COLUMNS."""
    return _frame(events, EVENT_COLUMNS)


def summaries_frame(summaries: List[Dict[str, Any]]) -> Any:
    """Per-track summaries as a pandas DataFrame with SUMMARY_COLUMNS."""
    return _frame(summaries, SUMMARY_COLUMNS)


def replay(db: PathArg, *tracks: TrackArg, kinds: KindsArg = None, tolerance: int = DEFAULT_TOLERANCE_KMH,
           as_frame: bool = False, summaries: bool = False, trusted_keys: KeysArg = None) -> Any:
    """Replays recorded drives through the engine, as ``camwarn replay`` does.

    Each track (NMEA 0183 or GPX; a path, an fsspec URL, an fsspec OpenFile
    or an open binary file, as for :func:`read_track`) is replayed in turn
    against a freshly opened engine on one sealed copy of the database
    ``db`` (a local path), with the kind filter ``kinds`` (as for
    :class:`Engine`) and over-speed warnings above a tracked camera's limit
    plus ``tolerance`` km/h (``--tolerance``). ``trusted_keys``: minisign
    public key files (``--trusted-key``); the database is then refused
    unless ``db.minisig`` is a valid signature by one of them, and the
    verified bytes are what is replayed.

    Returns the events, the engine's (announce, near, passed) and the
    over-speed warnings (overspeed, overspeed_end), as a list of dicts with
    the keys of ``camwarn replay --format jsonl`` (event, time, latitude,
    longitude, valid, speed, heading, kind, kind_code, speed_limit, distance,
    tracking, camera_index, camera_lon, camera_lat, camera_direction, source;
    ``source`` is the track's path or URL as given), or
    with ``as_frame=True`` as a pandas DataFrame (columns EVENT_COLUMNS;
    ``time`` as datetime64[ns, UTC], NaT for a time of day without a date).
    With ``summaries=True`` returns ``(events, summaries)``, one summary per
    track with the keys of the JSON Lines summary.

    Raises DatabaseError when the database will not open, fails
    verification or its signature check, InputError for a trusted key file
    that is not a public key, TrackError at the first track that cannot be
    read, and RuntimeError when this thread holds an open Engine. Replays
    from several threads take turns on the process's one engine.
    """
    lowest, highest = kind_bounds(kinds)
    tolerance = _tolerance(tolerance)
    database = _database(db, trusted_keys)
    objects, names = _sources(tracks)
    try:
        results = _camwarn.replay_tracks(database, objects, names, lowest, highest, tolerance, False)
    finally:
        _close(objects)
    events: List[Dict[str, Any]] = []
    sums: List[Dict[str, Any]] = []
    for name, (track_events, summary, messages, _error) in zip(names, results):
        _warn(messages, name)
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


__all__ = ["EVENT_COLUMNS", "SUMMARY_COLUMNS", "KeysArg", "TrackArg", "TrackWarning", "build", "events_frame", "info", "read_track",
           "replay", "summaries_frame"]
