// Decimal text to the fixed-point integers of a database, without ever going
// through a binary floating-point value: the same text gives the same
// integer on every platform.
#ifndef CAMWARN_TOOLS_HOST_DECIMAL_H
#define CAMWARN_TOOLS_HOST_DECIMAL_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace camwarn::host {

// The one rounding rule of the tools: value / step to the nearest integer,
// halves away from zero (step > 0).  Inline: every fix rounds with it, by
// constant steps.
inline int64_t RoundHalfAway(int64_t value, int64_t step) {
    const int64_t half = step / 2 + step % 2;  // an odd step has no exact half
    if (value >= 0) return value / step + (value % step >= half ? 1 : 0);
    return -(-(value / step) + (-(value % step) >= half ? 1 : 0));
}

// "[+-]digits[.digits]" (either side of the point may be empty, not both)
// times numerator / denominator, in units of 10^-digits, truncated toward
// zero, computed exactly on the decimal digits (no binary floating point).
// Truncating toward zero to a finer decimal step keeps the side of every
// half of a coarser one, so RoundHalfAway of the result to a coarser step
// rounds the text's own value: "48.177165" degrees is 48177165 millionths
// and rounds to 4817717 hundred-thousandths.  At most max_int_digits before
// the point (leading zeros not counted); the fraction may be as long as it
// likes, except that nothing is returned in the one case its digits past the
// twentieth could still change the result.  numerator <= 10^6, denominator
// <= 10^6, digits <= 9.
std::optional<int64_t> ParseDecimalTimes(std::string_view text, int64_t numerator, int64_t denominator, int digits,
                                         int max_int_digits);

// "[+-]digits[.digits]" scaled by 10^scale and rounded to nearest, halves
// away from zero.  One
// guard digit decides the rounding; further fraction digits must be digits
// but cannot change the result.  At most max_int_digits before the point
// (leading zeros not counted).  Nothing else is accepted: no spaces, no
// exponent, no thousands separators.
std::optional<int64_t> ParseScaledDecimal(std::string_view text, int scale, int max_int_digits);

// Degrees to 1/100000 degree; nothing when malformed or beyond the limit
// (180 for longitudes, 90 for latitudes).
std::optional<int32_t> ParseCoordinate(std::string_view text, int limit_degrees);

// Travel direction in degrees (0..360) to 2-degree units (0..180), rounded
// to nearest; 360 gives 180 (north, like 0).
std::optional<uint8_t> ParseDirectionDegrees(std::string_view text);

// Millidegrees, any value, to 2-degree units 0..179 (normalised mod 360).
uint8_t DirectionUnitsFromMillidegrees(int64_t millidegrees);

// A whole number 0..255 (km/h); nothing otherwise.
std::optional<uint8_t> ParseSpeedKmh(std::string_view text);

// A speed limit as people write it ("50", "50 km/h", "30 mph", "30mph",
// "50;70" takes the first).  Values that name no number ("RU:urban",
// "none", "walk", "signals") give 0, and so does anything above 255 km/h.
uint8_t ParseMaxspeed(std::string_view text);

// 1/100000 degree to text with five decimals ("-0.00001", "2.47448").
std::string FormatCoordinate(int32_t value);

std::string_view Trim(std::string_view s);

}  // namespace camwarn::host

#endif
