#include "host/fix.h"

#include <cmath>

namespace camwarn::host {

uint8_t SpeedByte(double kmh) {
    if (!(kmh > 0)) return 0;  // also NaN
    double r = std::round(kmh);
    return r >= 255 ? 255 : static_cast<uint8_t>(r);
}

int32_t CoordinateUnits(double degrees) {
    if (std::isnan(degrees)) return 0;
    double r = std::round(degrees * 100000.0);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

uint16_t HeadingDegrees(double course_deg) {
    if (!std::isfinite(course_deg)) return 0;
    double r = std::fmod(std::round(course_deg), 360.0);
    if (r < 0) r += 360.0;
    return static_cast<uint16_t>(r);
}

PositionFix FixBuilder::Build(const Observation& obs) {
    PositionFix fix{};
    fix.valid = obs.valid ? 1 : 0;
    fix.speed = SpeedByte(obs.speed_kmh);
    if (obs.valid && obs.course_deg && std::isfinite(*obs.course_deg) && obs.speed_kmh >= kStandstillKmh)
        heading_ = HeadingDegrees(*obs.course_deg);
    fix.heading = heading_;
    fix.longitude = CoordinateUnits(obs.longitude);
    fix.latitude = CoordinateUnits(obs.latitude);
    return fix;
}

}  // namespace camwarn::host
