/*
 * Converts receiver quantities held in millionths into the engine's fixed-point fields. Binary
 * doubles are scaled and truncated first. Speed, coordinates and course are then each rounded
 * halves away from zero and clamped to their field's range, and the position's range check is kept
 * separate.
 */
#include "host/fix.h"

#include <cmath>

#include "host/decimal.h"

namespace camwarn::host {

int64_t MicroFromDouble(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kLimit = 4611686018427387904.0;  // 2^62
    const double v = value * 1e6;
    // Infinities land here too, since they compare past the limit; -1.5e-6 scales to -1.5 and
    // truncates to -1.
    if (v >= kLimit) return INT64_C(4611686018427387904);
    if (v <= -kLimit) return -INT64_C(4611686018427387904);
    return static_cast<int64_t>(v);  // truncates toward zero
}

uint8_t SpeedByte(int64_t kmh_e6) {
    if (kmh_e6 <= 0) return 0;
    const int64_t r = host::RoundHalfAway(kmh_e6, kMicro);
    return r >= 255 ? 255 : static_cast<uint8_t>(r);
}

int32_t CoordinateUnits(int64_t degrees_e6) {
    const int64_t r = host::RoundHalfAway(degrees_e6, 10);
    if (r >= INT32_MAX) return INT32_MAX;
    if (r <= INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(r);
}

uint16_t HeadingDegrees(int64_t course_e6) {
    // The remainder keeps the sign of the dividend, so a course of -90.4 degrees rounds to -90 and
    // adding 360 gives 270; 359.6 rounds to 360 and becomes 0.
    int64_t r = host::RoundHalfAway(course_e6, kMicro) % 360;
    if (r < 0) r += 360;
    return static_cast<uint16_t>(r);
}

Observation ObservationFromDegrees(bool valid, double latitude, double longitude, double speed_mps, double course_deg) {
    Observation obs;
    obs.valid = valid && std::isfinite(latitude) && std::isfinite(longitude);
    if (obs.valid) {
        obs.latitude_e6 = MicroFromDouble(latitude);
        obs.longitude_e6 = MicroFromDouble(longitude);
    }
    obs.speed_kmh_e6 = std::isfinite(speed_mps) ? MicroFromDouble(speed_mps * kKmhPerMetrePerSecond) : 0;
    // A course that is not finite stays empty, so FixBuilder keeps its last heading.
    if (std::isfinite(course_deg)) obs.course_deg_e6 = MicroFromDouble(course_deg);
    return obs;
}

bool PositionInRange(int64_t latitude_e6, int64_t longitude_e6) {
    return latitude_e6 >= -90 * kMicro && latitude_e6 <= 90 * kMicro && longitude_e6 >= -180 * kMicro &&
           longitude_e6 <= 180 * kMicro;
}

}  // namespace camwarn::host
