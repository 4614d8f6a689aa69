// Exact expectations for sin, cos, acos and atan2 that need no reference
// library, so that they run on every target: special values, the sine
// table, and digests of large runs of engine arguments whose correctly
// rounded values were computed with MPFR (trig_mpfr_test checks the digests).
#include "geo/trig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "geo/geo.h"
#include "trig_cases.h"

namespace {

using camwarn::Acos;
using camwarn::Atan2;
using camwarn::Cos;
using camwarn::Sin;
using trigtest::BitsOf;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 0x1.921fb54442d18p+1;
constexpr double kHalfPi = 0x1.921fb54442d18p+0;
constexpr double kQuarterPi = 0x1.921fb54442d18p-1;
constexpr double kThreeQuarterPi = 0x1.2d97c7f3321d2p+1;
constexpr double kMin = 0x1p-1074;
constexpr double kMax = 0x1.fffffffffffffp+1023;

// Bit-for-bit, so that the sign of zero counts; any NaN matches any NaN.
void ExpectSame(double got, double want, const char* what) {
    if (want != want) {
        EXPECT_TRUE(got != got) << what << ": " << got;
    } else {
        EXPECT_EQ(BitsOf(got), BitsOf(want)) << what << std::hexfloat << ": " << got << " want " << want;
    }
}

TEST(Trig, SineTableEntriesAreCorrectlyRounded) {
    // Entries of a correctly rounded sine at the table's single-precision
    // angles (MPFR), as bit patterns.
    struct Case {
        int i;
        uint32_t angleBits;
        double entry;
    };
    const Case cases[] = {
        {0, 0x00000000u, 0.0},
        {1, 0x3C8D67FDu, 0.01726064234754408},
        {38, 0x3F27EB7Cu, 0.6099020271703457},
        {45, 0x3F46DA3Bu, 0.7009776728863163},
        {90, 0x3FC6DA3Bu, 0.9998510246739878},
        {91, 0x3FC90FDCu, 0.9999999999999867},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.i);
        float f = trigtest::TableAngle(c.i);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        EXPECT_EQ(bits, c.angleBits);
        ExpectSame(Sin(static_cast<double>(f)), c.entry, "entry");
    }
    // All 92, through the engine's own table.
    camwarn::BuildSineTable();
    trigtest::Digest d;
    for (int i = 0; i < camwarn::SINE_TABLE_SIZE; ++i) d.Add(camwarn::g_geo.sineTable[i]);
    EXPECT_EQ(d.Value(), trigtest::ExpectedDigest("sine_table"));
}

TEST(Trig, SpecialValues) {
    struct Case {
        const char* what;
        double got;
        double want;
    };
    const Case cases[] = {
        {"sin +0", Sin(0.0), 0.0},
        {"sin -0", Sin(-0.0), -0.0},
        {"sin tiny", Sin(kMin), kMin},
        {"sin -tiny", Sin(-0x1p-30), -0x1p-30},
        {"sin inf", Sin(kInf), kNaN},
        {"sin -inf", Sin(-kInf), kNaN},
        {"sin nan", Sin(kNaN), kNaN},
        {"cos +0", Cos(0.0), 1.0},
        {"cos -0", Cos(-0.0), 1.0},
        {"cos tiny", Cos(kMin), 1.0},
        {"cos inf", Cos(kInf), kNaN},
        {"cos nan", Cos(kNaN), kNaN},
        {"acos 1", Acos(1.0), 0.0},
        {"acos -1", Acos(-1.0), kPi},
        {"acos 0", Acos(0.0), kHalfPi},
        {"acos -0", Acos(-0.0), kHalfPi},
        {"acos 1/2", Acos(0.5), 0x1.0c152382d7366p+0},    // pi/3
        {"acos -1/2", Acos(-0.5), 0x1.0c152382d7366p+1},  // 2pi/3
        {"acos above 1", Acos(0x1.0000000000001p+0), kNaN},
        {"acos below -1", Acos(-0x1.0000000000001p+0), kNaN},
        {"acos inf", Acos(kInf), kNaN},
        {"acos nan", Acos(kNaN), kNaN},
        {"atan2 +0 +0", Atan2(0.0, 0.0), 0.0},
        {"atan2 -0 +0", Atan2(-0.0, 0.0), -0.0},
        {"atan2 +0 -0", Atan2(0.0, -0.0), kPi},
        {"atan2 -0 -0", Atan2(-0.0, -0.0), -kPi},
        {"atan2 +0 -1", Atan2(0.0, -1.0), kPi},
        {"atan2 -0 -1", Atan2(-0.0, -1.0), -kPi},
        {"atan2 +0 1", Atan2(0.0, 1.0), 0.0},
        {"atan2 -0 1", Atan2(-0.0, 1.0), -0.0},
        {"atan2 1 +0", Atan2(1.0, 0.0), kHalfPi},
        {"atan2 -1 -0", Atan2(-1.0, -0.0), -kHalfPi},
        {"atan2 inf inf", Atan2(kInf, kInf), kQuarterPi},
        {"atan2 inf -inf", Atan2(kInf, -kInf), kThreeQuarterPi},
        {"atan2 -inf -inf", Atan2(-kInf, -kInf), -kThreeQuarterPi},
        {"atan2 inf 1", Atan2(kInf, 1.0), kHalfPi},
        {"atan2 1 inf", Atan2(1.0, kInf), 0.0},
        {"atan2 -1 inf", Atan2(-1.0, kInf), -0.0},
        {"atan2 1 -inf", Atan2(1.0, -kInf), kPi},
        {"atan2 nan 1", Atan2(kNaN, 1.0), kNaN},
        {"atan2 1 nan", Atan2(1.0, kNaN), kNaN},
        {"atan2 1 1", Atan2(1.0, 1.0), kQuarterPi},
        {"atan2 -1 -1", Atan2(-1.0, -1.0), -kThreeQuarterPi},
        {"atan2 1 max", Atan2(1.0, kMax), 0x1p-1024},
        {"atan2 tiny 1", Atan2(kMin, 1.0), kMin},
        {"atan2 max tiny", Atan2(kMax, kMin), kHalfPi},
        {"atan2 tiny -max", Atan2(kMin, -kMax), kPi},
        {"atan2 tiny quotient", Atan2(0x1.0000000000001p-70, 3.0), 0x1.5555555555557p-72},
        // Quotients exactly halfway between subnormals: atan t < t rounds down.
        {"atan2 subnormal tie", Atan2(0x3p-1074, 2.0), 0x1p-1074},
        {"atan2 subnormal tie to zero", Atan2(-0x1p-1074, 2.0), -0.0},
        {"atan2 subnormal tie, scaled", Atan2(0x7p-1000, 0x1p75), 0x3p-1074},
    };
    for (const auto& c : cases) ExpectSame(c.got, c.want, c.what);
}

// Worked values the engine depends on: bearings in whole degrees.
TEST(Trig, BearingsTruncateOnTheRightSide) {
    struct Case {
        double y, x;
        int degrees;  // trunc(atan2(y, x) * 180/pi)
    };
    const Case cases[] = {
        {1, 1, 45},         {1, -1, 135},         {-1, -1, -135},  {-1, 1, -45},
        {1, -1000000, 179}, {-1, -1000000, -179}, {1, 1000000, 0}, {1000000, 1, 89},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        EXPECT_EQ(static_cast<int>(Atan2(c.y, c.x) * camwarn::DEGREES_PER_RADIAN), c.degrees);
    }
}

// 100000 engine arguments per domain, each result checked bit for bit
// through a digest of MPFR's values.
TEST(Trig, EngineDomainDigestsMatchCorrectRounding) {
    int seed = 1;
    for (const auto& d : trigtest::kDomains) {
        trigtest::Rng rng(static_cast<uint64_t>(seed++));
        trigtest::Digest digest;
        for (long i = 0; i < trigtest::kDigestCount; ++i) digest.Add(trigtest::Call(d.fn, d.draw(rng)));
        EXPECT_EQ(digest.Value(), trigtest::ExpectedDigest(d.name)) << d.name;
    }
}

}  // namespace
