// Turning what a GPS receiver reports into the engine's PositionFix.
//
// Conversions (shared by every host, documented in `camwarn replay --help`):
//  - valid:     1 only when the receiver calls the fix valid (NMEA RMC status
//               A and a mode other than N; a GPX point with a position).
//  - speed:     km/h rounded to nearest and clamped to 0..255; knots are
//               multiplied by 1.852 first, metres per second by 3.6.
//  - heading:   the course rounded to whole degrees, modulo 360.  A fix
//               without a course, or one slower than kStandstillKmh (where
//               receivers report noise as course), keeps the last heading.
//  - longitude, latitude: degrees times 100000, rounded to nearest.
#ifndef CAMWARN_TOOLS_HOST_FIX_H
#define CAMWARN_TOOLS_HOST_FIX_H

#include <cstdint>
#include <optional>

#include "camwarn/camwarn.h"

namespace camwarn::host {

constexpr double kKmhPerKnot = 1.852;
constexpr double kKmhPerMetrePerSecond = 3.6;
// Below this speed (km/h, before rounding) the course is not trusted.
constexpr double kStandstillKmh = 3.0;

// One position as a receiver or a track file reports it.
struct Observation {
    bool valid = false;
    double latitude = 0;                // degrees, north positive
    double longitude = 0;               // degrees, east positive
    double speed_kmh = 0;               // >= 0; unknown speed is 0
    std::optional<double> course_deg;   // degrees clockwise from north
};

// km/h -> engine speed byte: rounded, clamped to 0..255 (NaN gives 0).
uint8_t SpeedByte(double kmh);

// Degrees -> 1/100000 degree, rounded to nearest and saturated to int32
// (NaN gives 0).
int32_t CoordinateUnits(double degrees);

// Course in degrees -> whole degrees 0..359 (rounded, then modulo 360).
uint16_t HeadingDegrees(double course_deg);

// Builds fixes from observations, remembering the last trusted heading.
class FixBuilder {
public:
    PositionFix Build(const Observation& obs);
    void Reset() { heading_ = 0; }

private:
    uint16_t heading_ = 0;
};

}  // namespace camwarn::host

#endif
