"""camwarn: the speed-camera warning engine, from Python.

The engine keeps one state per process, so one :class:`Engine` may be open
at a time in a process; :func:`replay` waits for its turn on it. Spread work
over processes (``camwarn.dask``) rather than threads.

    >>> import camwarn
    >>> with camwarn.Engine("cameras.db") as engine:
    ...     report = engine.update(1, 50, 0, 130000, 5200000)
    >>> events = camwarn.replay("cameras.db", "drive.gpx")

Coordinates are integers in 1/100000 degree (longitude, then latitude);
speeds in km/h; headings in whole degrees clockwise from north.
"""

from ._camwarn import (
    DEFAULT_TOLERANCE_KMH,
    EVENT_NEAR,
    EVENT_PASSED,
    FIX_DTYPE,
    REPORT_DTYPE,
    TRACK_DTYPE,
    DatabaseError,
    Error,
    InputError,
    Report,
    TrackError,
)
from ._engine import Engine, KindsArg, as_fixes
from ._tools import TrackWarning, build, info, read_track, replay

from ._camwarn import __version__

__all__ = [
    "DEFAULT_TOLERANCE_KMH",
    "EVENT_NEAR",
    "EVENT_PASSED",
    "FIX_DTYPE",
    "REPORT_DTYPE",
    "TRACK_DTYPE",
    "DatabaseError",
    "Engine",
    "Error",
    "InputError",
    "KindsArg",
    "Report",
    "TrackError",
    "TrackWarning",
    "as_fixes",
    "build",
    "info",
    "read_track",
    "replay",
]
