"""camwarn.Engine: the engine's six calls, and fixes as NumPy arrays."""

from __future__ import annotations

import os
from typing import Any, Optional, Sequence, Tuple, Union

import numpy as np

from . import _camwarn
from ._camwarn import FIX_DTYPE, Report

#: A kind filter: None (every kind), a kind (number or name), a pair of
#: inclusive bounds, or the command line's text ("1-3", "red_light").
KindsArg = Union[None, int, str, Tuple[Union[int, str], Union[int, str]]]

_FIX_FIELDS = ("valid", "speed", "heading", "lon", "lat")


def kind_bounds(kinds: KindsArg) -> Tuple[int, int]:
    """The inclusive (lowest, highest) kind bounds of a kind filter."""
    if kinds is None:
        return 0, 255
    if isinstance(kinds, str):
        return _camwarn.parse_kinds(kinds)
    if isinstance(kinds, (int, np.integer)):
        kinds = (kinds, kinds)
    try:
        lowest, highest = kinds  # type: ignore[misc]
    except (TypeError, ValueError):
        raise TypeError(f"kinds: expected None, a kind, a (lowest, highest) pair or 'LO-HI', got {kinds!r}") from None
    return _one_kind(lowest), _one_kind(highest)


def _one_kind(kind: Union[int, str]) -> int:
    if isinstance(kind, str):
        return _camwarn.parse_kinds(kind)[0]
    if isinstance(kind, bool) or not isinstance(kind, (int, np.integer)) or not 0 <= kind <= 255:
        raise ValueError(f"kinds: a kind is a number 0..255 or a kind name, got {kind!r}")
    return int(kind)


def as_fixes(fixes: Any, *arrays: Any) -> np.ndarray:
    """Fixes as a contiguous array of FIX_DTYPE, the layout the engine reads.

    Takes an array with the fields valid, speed, heading, lon and lat (other
    fields, such as read_track's times, are left out), or five arrays (or
    scalars, broadcast) in that order. An array that already is FIX_DTYPE
    and contiguous is returned as it is. Values must be integers within the
    field's range (valid, speed 0..255; heading 0..65535; lon, lat 32-bit),
    else ValueError; floating-point input raises TypeError rather than being
    rounded silently.
    """
    if arrays:
        if len(arrays) != 4:
            raise TypeError(f"expected one structured array or five arrays (valid, speed, heading, lon, lat), "
                            f"got {1 + len(arrays)}")
        columns = [np.asarray(a) for a in (fixes, *arrays)]
        shape = np.broadcast_shapes(*(c.shape for c in columns))
    else:
        array = np.asarray(fixes)
        if array.dtype == FIX_DTYPE and array.ndim == 1 and array.flags.c_contiguous:
            return array
        names = array.dtype.names or ()
        missing = [f for f in _FIX_FIELDS if f not in names]
        if missing:
            raise TypeError(f"expected a structured array with fields {', '.join(_FIX_FIELDS)}; "
                            f"missing {', '.join(missing)}")
        columns = [array[f] for f in _FIX_FIELDS]
        shape = array.shape
    if len(shape) != 1:
        raise ValueError(f"expected one-dimensional fixes, got shape {shape}")
    out = np.empty(shape, dtype=FIX_DTYPE)
    for name, column in zip(_FIX_FIELDS, columns):
        target = FIX_DTYPE[name]
        if column.dtype.kind not in "biu":
            raise TypeError(f"{name}: expected integers, got {column.dtype}")
        if not np.can_cast(column.dtype, target) and column.size:
            info = np.iinfo(target)
            low, high = column.min(), column.max()
            if low < info.min or high > info.max:
                bad = low if low < info.min else high
                raise ValueError(f"{name}: {bad} is outside {info.min}..{info.max}")
        out[name] = column
    return out


class Engine:
    """The engine over one camera database: a context manager over its six calls.

    ``Engine(db_path, kinds=None)`` opens the database (open), checks it
    (verify) and sets the kind filter; leaving the ``with`` block, or
    :meth:`close`, closes it. The engine keeps one state per process, so a
    second Engine opened while one is open raises RuntimeError, and so does
    :func:`camwarn.replay` on a thread that holds an open Engine.

    Raises DatabaseError (with the file and its first problem) when the file
    cannot be opened, is not a camwarn database or fails verification.
    ``kinds``: None for every kind, a kind number or name, a pair of
    inclusive bounds, or the command line's "LO-HI" text. ``trusted_keys``:
    minisign public key files, as ``--trusted-key``: the database is refused
    (DatabaseError) unless ``db_path.minisig`` is a valid signature by one
    of them.

    The engine reads a sealed in-memory copy of the file, as the command
    line does: the bytes checked are the bytes it answers from, and a file
    rewritten afterwards does not reach it.

    Calls from several threads take turns; update_many runs without the GIL.
    """

    def __init__(self, db_path: Union[str, "os.PathLike[str]"], kinds: KindsArg = None,
                 trusted_keys: Union[None, str, "os.PathLike[str]", Sequence[Union[str, "os.PathLike[str]"]]] = None
                 ) -> None:
        lowest, highest = kind_bounds(kinds)
        self.path: str = os.fsdecode(os.fspath(db_path))
        if trusted_keys is None:
            keys = []
        elif isinstance(trusted_keys, (str, bytes, os.PathLike)):
            keys = [os.fsdecode(trusted_keys)]
        else:
            keys = [os.fsdecode(k) for k in trusted_keys]
        self._engine = _camwarn._Engine(self.path, lowest, highest, keys)

    def __enter__(self) -> "Engine":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<camwarn.Engine {self.path!r} {'closed' if self.closed else 'open'}>"

    def close(self) -> None:
        """Closes the database and ends any tracking (close). Safe to call again."""
        self._engine.close()

    @property
    def closed(self) -> bool:
        """True once the engine has been closed."""
        return self._engine.closed

    def verify(self) -> bool:
        """The engine's checksum check of the open database (verify)."""
        return self._engine.verify()

    @property
    def stamp(self) -> bytes:
        """The database's 4 stamp bytes (stamp)."""
        return self._engine.stamp()

    def set_kinds(self, kinds: KindsArg) -> None:
        """Sets the kind filter (takes effect at the next search)."""
        self._engine.set_kinds(*kind_bounds(kinds))

    def update(self, valid: int, speed: int, heading: int, lon: int, lat: int) -> Report:
        """Processes one fix and returns its Report (update).

        valid: 1 to process the fix, anything else to ignore it; speed km/h
        0..255; heading whole degrees 0..359; lon, lat in 1/100000 degree.
        Raises ValueError for a value outside its field, and ValueError on a
        closed engine.
        """
        return self._engine.update(valid, speed, heading, lon, lat)

    def update_many(self, fixes: Any, *arrays: Any) -> np.ndarray:
        """Processes fixes in order and returns their reports as an array of REPORT_DTYPE.

        ``fixes``: an array with the fields valid, speed, heading, lon and lat
        (FIX_DTYPE, or read_track's array), or five arrays in that order
        (see :func:`camwarn.as_fixes`). The same as calling update on each
        fix in turn, run in C++ without the GIL.
        """
        return self._engine.update_many(as_fixes(fixes, *arrays))


__all__ = ["Engine", "KindsArg", "as_fixes", "kind_bounds"]
