// Decimal text to fixed point: the builder's promise that the same text gives
// the same integers everywhere rests on these parsers.
#include "host/decimal.h"

#include <gtest/gtest.h>

namespace camwarn::host {
namespace {

// One row of the parser table; the parser's answer is compared with expected only after both agree
// on accepted or refused.
struct DecimalCase {
    const char* text;
    std::optional<int64_t> expected;  // 1/100000 degree; nothing: rejected
};

// Rounding happens before the range check: 179.999995 becomes 17999999.5 units, rounds away from
// zero to 18000000 and passes the 180 limit, while 180.000005 rounds to 18000001 and is refused.
TEST(Decimal, CoordinatesRoundToNearestHalvesAwayFromZero) {
    const DecimalCase cases[] = {
        {"0", 0},
        {"2.47448", 247448},
        {"48.8824598", 4888246},  // guard digit 9 rounds up
        {"2.4563919", 245639},    // guard digit 1 rounds down
        {"0.000005", 1},          // exactly half: away from zero
        {"-0.000005", -1},
        {"0.0000049999999", 0},  // digits past the guard digit cannot round up
        {"-180", -18000000},
        {"180.000000", 18000000},
        {"+1.5", 150000},
        {".5", 50000},
        {"5.", 500000},
        {"007.00001", 700001},     // leading zeros do not count as digits
        {"179.999995", 18000000},  // rounds onto the limit
        {"180.000005", std::nullopt},
        {"-180.00001", std::nullopt},
        {"1000", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1e5", std::nullopt},
        {"1,5", std::nullopt},
        {" 1.5", std::nullopt},
        {"1.5x", std::nullopt},
        {"0x10", std::nullopt},
        {"nan", std::nullopt},
    };
    for (const DecimalCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The second argument is the limit in whole degrees; every row of the table uses 180, the
        // longitude bound.
        const auto got = ParseCoordinate(c.text, 180);
        // Asserting first stops the row before dereferencing an empty optional when the parser
        // accepts or refuses wrongly.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
    // With a limit of 90 the bound is inclusive on both signs: 90.00001 is refused, -90 exactly is
    // accepted.
    EXPECT_FALSE(ParseCoordinate("90.00001", 90));
    EXPECT_EQ(ParseCoordinate("-90", 90), -9000000);
}

TEST(Decimal, DirectionsBecomeTwoDegreeUnits) {
    const struct {
        const char* text;
        std::optional<int> units;
    } cases[] = {
        {"0", 0},
        {"1", 1},
        {"0.999", 0},
        {"3", 2},
        {"90", 45},
        {"318.2", 159},
        {"359", 180},
        {"360", 180},
        {"359.0", 180},
        {"360.001", std::nullopt},
        {"-1", std::nullopt},
        {"north", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = ParseDirectionDegrees(c.text);
        ASSERT_EQ(got.has_value(), c.units.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.units);
        }
    }
    // Computed directions wrap: 256.6 + 180 degrees is 76.6, units 38.
    EXPECT_EQ(DirectionUnitsFromMillidegrees(436600), 38);
    // 359 degrees is 179.5 units, rounding to 180, which wraps to 0 here, unlike the text parser
    // above that keeps 180.
    EXPECT_EQ(DirectionUnitsFromMillidegrees(359000), 0);
    // A negative angle wraps first: -90 is 270 degrees, 135 units.
    EXPECT_EQ(DirectionUnitsFromMillidegrees(-90000), 135);
}

// Unusable values give 0 km/h; miles and knots are converted and rounded to nearest: 30 mph is
// 48.28 so 48, 10 knots is 18.52 so 19, and of "50;70" only the first value counts.
TEST(Decimal, MaxspeedAsPeopleWriteIt) {
    const struct {
        const char* text;
        int kmh;
    } cases[] = {
        {"50", 50},    {"50 km/h", 50},    {"50kmh", 50},   {"30 mph", 48},   {"30mph", 48}, {"20 mph", 32},
        {"50;70", 50}, {"RU:urban", 0},    {"DE:rural", 0}, {"none", 0},      {"walk", 0},   {"signals", 0},
        {"300", 0},    {"50 furlongs", 0}, {"", 0},         {"10 knots", 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseMaxspeed(c.text), c.kmh);
    }
}

// Output always has five decimals and keeps the sign for values between 0 and -1; INT32_MIN must
// format without overflowing.
TEST(Decimal, FormatsFiveDecimals) {
    EXPECT_EQ(FormatCoordinate(0), "0.00000");
    EXPECT_EQ(FormatCoordinate(-1), "-0.00001");
    EXPECT_EQ(FormatCoordinate(247448), "2.47448");
    EXPECT_EQ(FormatCoordinate(-18000000), "-180.00000");
    EXPECT_EQ(FormatCoordinate(INT32_MIN), "-21474.83648");
    // Formatting then parsing with limit 180 must give back the same integer.
    for (int32_t v : {1, -99999, 4888246, -6163555}) EXPECT_EQ(ParseCoordinate(FormatCoordinate(v), 180), v);
}

}  // namespace
}  // namespace camwarn::host
