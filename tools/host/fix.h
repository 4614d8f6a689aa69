// Turning what a GPS receiver reports into the engine's PositionFix.
//
// Conversions (shared by every host, documented in `camwarn replay --help`):
//  - valid:     1 only when the receiver calls the fix valid (NMEA RMC status
//               A and a mode other than N; a GPX point with a position; gpsd
//               mode 2 or 3 with a finite position) and the position lies
//               within +-90 degrees of latitude and +-180 of longitude.
//  - speed:     km/h rounded to nearest, halves away from zero, and clamped to
//               0..255; knots are multiplied by 1.852 first, metres per
//               second by 3.6.
//  - heading:   the course rounded to whole degrees (halves away from zero),
//               modulo 360.  A fix without a course, or one slower than
//               kStandstillKmh (where receivers report noise as course),
//               keeps the last heading.
//  - longitude, latitude: degrees times 100000, rounded to nearest, halves
//               away from zero.
//
// An Observation carries each quantity in millionths, truncated toward zero.
// Readers of text (NMEA, GPX) fill them exactly from the decimal digits
// (host::ParseDecimalTimes), so the rounding above rounds the recorded
// number itself: "4810.6299,N" is 48.177165 degrees, 4817716.5 units, and
// becomes 4817717.  Numbers that arrive as binary doubles (gpsd) are scaled
// by 10^6 in double precision first (MicroFromDouble).
#ifndef CAMWARN_TOOLS_HOST_FIX_H
#define CAMWARN_TOOLS_HOST_FIX_H

#include <cstdint>
#include <optional>

#include "camwarn/camwarn.h"

namespace camwarn::host {

// Knots and metres per second to km/h, as exact fractions.
constexpr int64_t kKmhPerKnotNum = 1852, kKmhPerKnotDen = 1000;
constexpr int64_t kKmhPerMpsNum = 36, kKmhPerMpsDen = 10;
constexpr double kKmhPerMetrePerSecond = 3.6;
// Below this speed (km/h, before rounding) the course is not trusted.
constexpr int64_t kStandstillKmh = 3;
constexpr int64_t kMicro = 1000000;

// One position as a receiver or a track file reports it, in millionths
// truncated toward zero.
struct Observation {
    bool valid = false;
    int64_t latitude_e6 = 0;               // degrees, north positive
    int64_t longitude_e6 = 0;              // degrees, east positive
    int64_t speed_kmh_e6 = 0;              // >= 0; unknown speed is 0
    std::optional<int64_t> course_deg_e6;  // degrees clockwise from north
};

// A binary number times 10^6, truncated toward zero and saturated to
// +-2^62 (NaN gives 0).
int64_t MicroFromDouble(double value);

// Millionths of a km/h -> engine speed byte: rounded, clamped to 0..255.
uint8_t SpeedByte(int64_t kmh_e6);

// Millionths of a degree -> 1/100000 degree, rounded, saturated to int32.
int32_t CoordinateUnits(int64_t degrees_e6);

// Millionths of a degree of course -> whole degrees 0..359 (rounded, then
// modulo 360).
uint16_t HeadingDegrees(int64_t course_e6);

// A position reported in binary numbers (gpsd's TPV, a browser's
// Geolocation API): degrees, metres per second over ground, course in
// degrees; NaN (or an infinity) for what the source does not know.  The
// position counts only when `valid` and both coordinates are finite; an
// unknown speed counts as 0, an unknown course keeps the last heading.
Observation ObservationFromDegrees(bool valid, double latitude, double longitude, double speed_mps, double course_deg);

// Latitude within +-90 and longitude within +-180 degrees (millionths).
bool PositionInRange(int64_t latitude_e6, int64_t longitude_e6);

// Builds fixes from observations, remembering the last trusted heading.
class FixBuilder {
   public:
    // Inline: built where it is used, the fix's fields go straight to the
    // caller's copy, not through a return value put together in memory a
    // byte and a word at a time and read back whole.
    PositionFix Build(const Observation& obs);
    void Reset() { heading_ = 0; }

   private:
    uint16_t heading_ = 0;
};

inline PositionFix FixBuilder::Build(const Observation& obs) {
    PositionFix fix{};
    const bool valid = obs.valid && PositionInRange(obs.latitude_e6, obs.longitude_e6);
    fix.valid = valid ? 1 : 0;
    fix.speed = SpeedByte(obs.speed_kmh_e6);
    if (valid && obs.course_deg_e6 && obs.speed_kmh_e6 >= kStandstillKmh * kMicro)
        heading_ = HeadingDegrees(*obs.course_deg_e6);
    fix.heading = heading_;
    fix.longitude = CoordinateUnits(obs.longitude_e6);
    fix.latitude = CoordinateUnits(obs.latitude_e6);
    return fix;
}

}  // namespace camwarn::host

#endif
