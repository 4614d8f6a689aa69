// Distances and bearing.  Integer results and table entries are exact: the
// worked values are those of a correctly rounded math library.
#include "geo/geo.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace camwarn;

namespace {

uint64_t Bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

class GeoTest : public ::testing::Test {
   protected:
    void SetUp() override { BuildSineTable(); }
};

TEST_F(GeoTest, ConstantsHaveTheirBitPatterns) {
    EXPECT_EQ(Bits(RADIANS_PER_UNIT), 0x3E876CE7D1BDEF93u);
    EXPECT_EQ(Bits(EARTH_RADIUS_M), 0x41584DCB6B126E98u);
    EXPECT_EQ(Bits(DEGREES_PER_RADIAN), 0x404CA5DC1A63C1F8u);
    uint32_t f;
    std::memcpy(&f, &HALF_PI_F, 4);
    EXPECT_EQ(f, 0x3FC90FDBu);
    std::memcpy(&f, &ONE_91TH_F, 4);
    EXPECT_EQ(f, 0x3C340B41u);
}

TEST_F(GeoTest, SineTableEntries) {
    struct Case {
        int i;
        double entry;
    } cases[] = {
        {0, 0.0},
        {1, 0.01726064234754408},
        {38, 0.6099020271703457},
        {45, 0.7009776728863163},
        {90, 0.9998510246739878},
        {91, 0.9999999999999867},  // one float step above pi/2: not 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.i);
        EXPECT_EQ(Bits(g_geo.sineTable[c.i]), Bits(c.entry));
    }
}

TEST_F(GeoTest, CosLatitudePicksTheEntryFromBelow) {
    struct Case {
        int32_t degrees;
        int index;
    } cases[] = {{0, 91},
                 {1, 89},
                 {45, 45},
                 {52, 38},
                 {89, 1},
                 {90, 0},
                 // southern mean latitudes mirror the northern ones
                 {-1, 89},
                 {-52, 38},
                 {-90, 0},
                 // beyond the poles: the nearest entry, 0
                 {-91, 0},
                 {91, 0},
                 {-2000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        EXPECT_EQ(Bits(CosLatitude(c.degrees)), Bits(g_geo.sineTable[c.index]));
    }
}

TEST_F(GeoTest, FlatDistance) {
    struct Case {
        int32_t lon1, lat1, lon2, lat2, expected;
    } cases[] = {
        {0, 0, 0, 0, 0},
        {1300000, 5200000, 1301000, 5200000, 609},  // factor of 52 degrees, 609.902 truncated
        {1301000, 5200000, 1300000, 5200000, 609},
        {1300000, 5200000, 1300000, 5201000, 1000},       // latitude difference alone
        {1300000, 5200000, 1300300, 5200400, 400 + 182},  // sum, not root of squares
        {0, 9000000, 1000, 9000000, 0},                   // mean latitude 90: latitude difference alone
        // the latitude sum is halved toward minus infinity before dividing
        {0, -1, 1000, -2, 1 + 999},                 // sum -3: mean -2, 0 degrees
        {0, 5200000, 1000, 5300001, 100001 + 609},  // mean 5250000: 52 degrees
        // southern hemisphere: mirrored factor
        {1300000, -5200000, 1301000, -5200000, 609},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lon1 << "," << c.lat1 << " -> " << c.lon2 << "," << c.lat2);
        EXPECT_EQ(FlatDistance(c.lon1, c.lat1, c.lon2, c.lat2), c.expected);
    }
}

TEST_F(GeoTest, GreatCircleDistance) {
    struct Case {
        int32_t lon2, lat2, expected;
    } cases[] = {
        {1300000, 5200000, 0}, {1301000, 5200000, 684}, {1300000, 5201000, 1111},
        {1300000, 5200001, 1}, {1300000, 5200009, 10},  {1300000, 5200090, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lon2 << "," << c.lat2);
        EXPECT_EQ(GreatCircleDistance(1300000, 5200000, c.lon2, c.lat2), c.expected);
        EXPECT_EQ(GreatCircleDistance(c.lon2, c.lat2, 1300000, 5200000), c.expected);  // symmetric
    }
}

TEST_F(GeoTest, GreatCircleDistanceOfAntipodesIsHalfTheCircumference) {
    // acos of an argument rounded just past -1 must not become NaN.
    int32_t d = GreatCircleDistance(0, 0, 18000000, 0);
    EXPECT_GT(d, 20015000);
    EXPECT_LT(d, 20016000);
    d = GreatCircleDistance(-17999999, 4500000, 1, -4500000);
    EXPECT_GT(d, 20015000);
}

TEST_F(GeoTest, Bearing) {
    struct Case {
        int32_t lon1, lat1, lon2, lat2, expected;
    } cases[] = {
        {0, 0, 0, 0, 180},                           // identical positions
        {5, 5, 5, 9, 0},        {5, 5, 5, 1, 180},   // equal longitudes
        {0, 7, 3, 7, 90},       {0, 7, -3, 7, 270},  // equal latitudes
        {0, 0, 1, 1, 45},       {0, 0, -1, 1, 315},       {0, 0, 1, -1, 135},
        {0, 0, -1, -1, 225},    {0, 0, -1000000, 1, 271}, {0, 0, -1000000, -1, 269},
        {0, 0, 1000000, 1, 90}, {0, 0, 1000000, -1, 90},  {0, 0, 1, 1000000, 1},  // just east of north: rounded up
        {0, 0, -1, 1000000, 0},                                                   // just west of north: 360 becomes 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lon1 << "," << c.lat1 << " -> " << c.lon2 << "," << c.lat2);
        EXPECT_EQ(Bearing(c.lon1, c.lat1, c.lon2, c.lat2), c.expected);
    }
}

TEST_F(GeoTest, ExtremeCoordinatesStayDefined) {
    // Hostile fixes: wrapping differences, saturated truncation, no UB.
    EXPECT_GE(FlatDistance(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), INT32_MIN);
    EXPECT_GE(GreatCircleDistance(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN), 0);
    int32_t b = Bearing(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    EXPECT_GE(b, 0);
    EXPECT_LT(b, 360);
}

}  // namespace
