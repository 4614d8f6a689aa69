// The records that cross the boundary have fixed byte layouts.
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "camwarn/camwarn.h"

static_assert(sizeof(PositionFix) == 12);
static_assert(offsetof(PositionFix, valid) == 0);
static_assert(offsetof(PositionFix, speed) == 1);
static_assert(offsetof(PositionFix, heading) == 2);
static_assert(offsetof(PositionFix, longitude) == 4);
static_assert(offsetof(PositionFix, latitude) == 8);
static_assert(sizeof(AlertReport) == 6);
static_assert(offsetof(AlertReport, tracking) == 0);
static_assert(offsetof(AlertReport, speedLimit) == 1);
static_assert(offsetof(AlertReport, distance) == 2);
static_assert(offsetof(AlertReport, event) == 4);

TEST(LayoutTest, FixIsReadLittleEndianByOffset) {
    // A fix laid out byte by byte as a host on any platform would write it.
    const uint8_t bytes[12] = {1, 50, 0x2C, 0x01, 0x20, 0xD6, 0x13, 0x00, 0x80, 0x58, 0x4F, 0x00};
    PositionFix fix;
    std::memcpy(&fix, bytes, sizeof fix);
    EXPECT_EQ(fix.heading, 300);
    EXPECT_EQ(fix.longitude, 1300000);
    EXPECT_EQ(fix.latitude, 5200000);
}
