/*
 * Converts decimal text to fixed-point integers with integer arithmetic alone, and formats
 * coordinates back. ParseDecimalTimes first tries ParseShortDecimalTimes, which settles ordinary
 * short numbers in 64 bits. Otherwise it parses again in 128 bits, keeping twenty fraction digits
 * and a sticky flag for the rest. ParseScaledDecimal adds one guard digit and RoundHalfAway on
 * top, and the coordinate and direction parsers use it; the speed parsers and FormatCoordinate
 * stand alone.
 */
#include "host/decimal.h"

#include <cctype>
#include <cstdlib>

namespace camwarn::host {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

namespace {

constexpr int64_t kPow10[] = {1,        10,        100,        1000,        10000,        100000,       1000000,
                              10000000, 100000000, 1000000000, 10000000000, 100000000000, 1000000000000};

// ParseDecimalTimes for the text of a GPS field or a coordinate: at most 18
// digits once the leading zeros of the integer part are dropped, fraction
// digits included, and at most 12 of fraction.  The same arithmetic as the
// 64-bit branch of the general case, which any such text takes.  False
// where the general case must decide, *result unset.
bool ParseShortDecimalTimes(std::string_view text, int64_t numerator, int64_t denominator, int digits,
                            int max_int_digits, std::optional<int64_t>* result) {
    const char* p = text.data();
    const char* const end = p + text.size();
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    uint64_t mantissa = 0;
    int int_digits = 0, fraction = 0, any_digits = 0;
    for (; p < end && IsDigit(*p); ++p, ++any_digits) {
        // Leading zeros of the integer part are skipped and not counted, so "007" uses one of
        // max_int_digits.
        if (mantissa == 0 && *p == '0') continue;
        if (++int_digits > max_int_digits) {
            *result = std::nullopt;
            return true;
        }
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (p < end && *p == '.') {
        for (++p; p < end && IsDigit(*p); ++p, ++any_digits) {
            // Past 18 significant digits or 12 fraction digits, the mantissa may not fit or kPow10
            // may not reach, so the general case takes over.
            if (int_digits + fraction >= 18 || fraction >= 12) return false;
            mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
            ++fraction;
        }
    }
    // A lone sign or point has no digits, and any leftover character, such as a space or an
    // exponent, makes the text malformed.
    if (any_digits == 0 || p != end) {
        *result = std::nullopt;
        return true;
    }
    const uint64_t scale = static_cast<uint64_t>(numerator * kPow10[digits]);
    // scale is at most 10^15; a product that could pass INT64_MAX is left to the general case.
    if (mantissa > static_cast<uint64_t>(INT64_MAX) / scale) return false;
    // Example: "-0.000015" at digits 6 has mantissa 15 and fraction 6, so whole is 15 * 10^6 /
    // 10^6 = 15 and the result is -15; truncation is toward zero because the sign is applied
    // afterwards.
    const uint64_t whole =
        mantissa * scale / (static_cast<uint64_t>(kPow10[fraction]) * static_cast<uint64_t>(denominator));
    *result = negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
    return true;
}

}  // namespace

std::optional<int64_t> ParseDecimalTimes(std::string_view text, int64_t numerator, int64_t denominator, int digits,
                                         int max_int_digits) {
    // Up to 3 + 20 + 6 decimal digits times 10^6 times 10^9: within 128 bits.
    constexpr int kMaxFraction = 20;
    if (numerator <= 0 || denominator <= 0 || numerator > 1000000 || denominator > 1000000 || digits < 0 ||
        digits > 9 || max_int_digits > 9)
        return std::nullopt;
    std::optional<int64_t> short_result;
    // True means the short path decided, nothing included; false sends the text through the parse
    // below.
    if (ParseShortDecimalTimes(text, numerator, denominator, digits, max_int_digits, &short_result))
        return short_result;
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    __int128 mantissa = 0;
    int int_digits = 0, any_digits = 0, fraction = 0;
    bool sticky = false;  // a non-zero digit past the twentieth of the fraction
    for (; i < text.size() && IsDigit(text[i]); ++i, ++any_digits) {
        if (mantissa == 0 && text[i] == '0') continue;
        if (++int_digits > max_int_digits) return std::nullopt;
        mantissa = mantissa * 10 + (text[i] - '0');
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && IsDigit(text[i]); ++i, ++any_digits) {
            // Only twenty fraction digits enter the mantissa; later ones just set sticky when
            // non-zero, so trailing zeros of any length change nothing.
            if (fraction < kMaxFraction) {
                mantissa = mantissa * 10 + (text[i] - '0');
                ++fraction;
            } else if (text[i] != '0') {
                sticky = true;
            }
        }
    }
    if (any_digits == 0 || i != text.size()) return std::nullopt;
    // Most numbers (a GPS field) fit in 64 bits, where division is cheap.
    if (!sticky && fraction <= 12 && mantissa <= INT64_MAX / (numerator * kPow10[digits])) {
        const uint64_t p = static_cast<uint64_t>(mantissa) * static_cast<uint64_t>(numerator * kPow10[digits]);
        const uint64_t whole = p / (static_cast<uint64_t>(kPow10[fraction]) * static_cast<uint64_t>(denominator));
        return negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
    }
    __int128 scale = 1, shift = 1;
    for (int k = 0; k < digits; ++k) scale *= 10;
    for (int k = 0; k < fraction; ++k) shift *= 10;
    const __int128 p = mantissa * numerator * scale, q = shift * denominator;
    // When sticky, the true value lies strictly between p / q and (p + numerator * scale) / q, so
    // the truncated result is known only when no multiple of q falls inside that gap.
    const __int128 whole = p / q, rest = p % q;
    // The digits dropped add less than numerator * scale to p.
    if (sticky && rest + numerator * scale > q) return std::nullopt;
    if (whole > INT64_MAX) return std::nullopt;
    return negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
}

std::optional<int64_t> ParseScaledDecimal(std::string_view text, int scale, int max_int_digits) {
    // Truncated one digit finer, then rounded: the guard digit decides.
    const auto v = ParseDecimalTimes(text, 1, 1, scale + 1, max_int_digits);
    if (!v) return std::nullopt;
    return RoundHalfAway(*v, 10);
}

std::optional<int32_t> ParseCoordinate(std::string_view text, int limit_degrees) {
    const auto v = ParseScaledDecimal(text, 5, 3);
    // The limit is compared in 1/100000 degree: with limit 90, 9000000 passes and "90.00001"
    // (9000001) is refused.
    if (!v || *v > int64_t{limit_degrees} * 100000 || *v < -int64_t{limit_degrees} * 100000) return std::nullopt;
    return static_cast<int32_t>(*v);
}

uint8_t DirectionUnitsFromMillidegrees(int64_t millidegrees) {
    // C++ % keeps the dividend's sign, so a negative angle is brought into 0..359999 first: -1000
    // becomes 359000.
    int64_t m = millidegrees % 360000;
    if (m < 0) m += 360000;
    // Adding 1000, half a unit, rounds halves up, and % 180 folds the top end to 0: 359000 gives
    // (360000 / 2000) % 180 = 0.
    return static_cast<uint8_t>(((m + 1000) / 2000) % 180);
}

std::optional<uint8_t> ParseDirectionDegrees(std::string_view text) {
    const auto v = ParseScaledDecimal(text, 3, 3);
    if (!v || *v < 0 || *v > 360000) return std::nullopt;
    // There is no % 180 here; "0.999" is 999 millidegrees and (999 + 1000) / 2000 gives 0, while
    // "1" gives 1.
    return static_cast<uint8_t>((*v + 1000) / 2000);
}

std::optional<uint8_t> ParseSpeedKmh(std::string_view text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    int v = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > 255) return std::nullopt;
    return static_cast<uint8_t>(v);
}

uint8_t ParseMaxspeed(std::string_view text) {
    text = Trim(text.substr(0, text.find(';')));
    std::size_t i = 0;
    int64_t v = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        v = v * 10 + (text[i] - '0');
        // Stopping past 100000 keeps v * 1609344 far below int64_t overflow in the mph case.
        if (v > 100000) return 0;
    }
    if (i == 0) return 0;
    std::string unit;
    // The unit is the remainder, lowercased with inner spaces dropped, so "30 MPH" and "30mph"
    // match alike; "50.5" leaves ".5" as its unit and gives 0.
    for (char c : Trim(text.substr(i))) {
        if (c != ' ') unit += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Both conversions round to the nearest km/h: 30 mph is (30 * 1609344 + 500000) / 10^6 = 48,
    // and 10 knots is (18520 + 500) / 1000 = 19.
    if (unit == "mph")
        v = (v * 1609344 + 500000) / 1000000;
    else if (unit == "knots")
        v = (v * 1852 + 500) / 1000;
    else if (!(unit.empty() || unit == "km/h" || unit == "kmh" || unit == "kph"))
        return 0;
    return v > 255 ? 0 : static_cast<uint8_t>(v);
}

std::string FormatCoordinate(int32_t value) {
    // The value is widened first, so negating INT32_MIN cannot overflow.
    const int64_t v = value;
    const int64_t a = v < 0 ? -v : v;
    std::string frac = std::to_string(a % 100000);
    // The fraction is left-padded to five digits: 100 gives "0.00100".
    frac.insert(0, 5 - frac.size(), '0');
    return (v < 0 ? "-" : "") + std::to_string(a / 100000) + "." + frac;
}

}  // namespace camwarn::host
