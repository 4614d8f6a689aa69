// What camwarn live takes from gpsd's TPV reports, and how it becomes an
// engine fix.
//
// Conversions (documented in `camwarn live --help`):
//  - valid:     1 only for mode 2 (2D) or 3 (3D) with a finite latitude and
//               longitude; mode 0 (not seen) and 1 (no fix) give valid 0.
//  - speed:     gpsd's m/s times 3.6, rounded, clamped to 0..255 km/h; a TPV
//               without speed counts as 0.
//  - heading:   `track` rounded to whole degrees, modulo 360; a TPV without
//               track, or one below the shared standstill speed, keeps the
//               last heading.
//  - longitude, latitude: degrees times 100000, rounded.
// The rounding and clamping are the shared host rules (host/fix.h), so live
// and replay turn the same position into the same fix.
#ifndef CAMWARN_TOOLS_LIVE_TPV_H
#define CAMWARN_TOOLS_LIVE_TPV_H

#include <cmath>

#include "host/fix.h"
#include "host/session.h"

namespace camwarn::live {

// The TPV fields that matter here, as libgps decodes them: absent numbers
// are NaN.
struct Tpv {
    int mode = 0;            // 0 not seen, 1 no fix, 2 2D, 3 3D
    double latitude = NAN;   // degrees
    double longitude = NAN;  // degrees
    double speed = NAN;      // metres per second over ground
    double track = NAN;      // degrees clockwise from true north
    double time = NAN;       // seconds since 1970, NaN when unknown
};

host::Observation ObservationFromTpv(const Tpv& tpv);

// gpsd may report one epoch more than once (a TPV per sentence) while it
// learns which sentence ends the receiver's cycle.  The engine must see each
// epoch once: a second TPV with the same time would count twice towards a
// camera being left behind.  TPVs without a time are never repeats.
class RepeatFilter {
   public:
    // True when tpv carries the time of the last TPV that was not a repeat.
    bool IsRepeat(const Tpv& tpv);

   private:
    double last_time_ = NAN;
};
host::Timestamp TimestampFromTpv(const Tpv& tpv);

}  // namespace camwarn::live

#endif
