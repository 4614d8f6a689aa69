// Decimal text to the fixed-point integers of a database, without ever going
// through a binary floating-point value: the same text gives the same
// integer on every platform.
#ifndef CAMWARN_TOOLS_BUILD_DECIMAL_H
#define CAMWARN_TOOLS_BUILD_DECIMAL_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace camwarn::tool {

// "[+-]digits[.digits]" (either side of the point may be empty, not both)
// scaled by 10^scale and rounded to nearest, halves away from zero.  One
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

}  // namespace camwarn::tool

#endif
