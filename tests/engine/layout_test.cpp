// The records that cross the boundary: fixed byte layouts, little-endian on
// every host, and the wrappers that convert them to and from host order.
//
// This file takes the byte-by-byte conversions that a host of unknown byte
// order gets, so that they are checked on every host, little-endian ones
// included.
#define CAMWARN_HOST_LITTLE_ENDIAN 0

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "engine_fixture.h"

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

namespace {

using Bytes12 = std::array<uint8_t, 12>;
using Bytes6 = std::array<uint8_t, 6>;

// A fix written byte by byte, as a host of any byte order lays it out for
// the raw entry point.
Bytes12 FixBytes(uint8_t valid, uint8_t speed, uint16_t heading, int32_t lon, int32_t lat) {
    Bytes12 b{};
    b[0] = valid;
    b[1] = speed;
    b[2] = static_cast<uint8_t>(heading);
    b[3] = static_cast<uint8_t>(heading >> 8);
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(lon) >> (8 * i));
        b[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(lat) >> (8 * i));
    }
    return b;
}

Bytes6 ReportBytes(const AlertReport& r) {
    Bytes6 b;
    std::memcpy(b.data(), &r, sizeof r);
    return b;
}

using LayoutTest = EngineTest;

TEST(LayoutConversion, FixToBoundary) {
    struct Case {
        PositionFix fix;
        Bytes12 bytes;
    } cases[] = {
        {{1, 50, 300, 1300000, 5200000}, {1, 50, 0x2C, 0x01, 0x20, 0xD6, 0x13, 0x00, 0x80, 0x58, 0x4F, 0x00}},
        {{2, 255, 359, -1300000, -1}, {2, 255, 0x67, 0x01, 0xE0, 0x29, 0xEC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0, 0, 0xFF00, INT32_MIN, INT32_MAX}, {0, 0, 0x00, 0xFF, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fix.longitude);
        PositionFix boundary = camwarn_fix_to_boundary(&c.fix);
        Bytes12 got;
        std::memcpy(got.data(), &boundary, sizeof boundary);
        EXPECT_EQ(got, c.bytes);
    }
}

TEST(LayoutConversion, ReportFromBoundary) {
    const Bytes6 bytes = {1, 90, 0xC2, 0x01, 0xE0, 0x00};
    AlertReport raw;
    std::memcpy(&raw, bytes.data(), sizeof raw);
    AlertReport r = camwarn_report_from_boundary(raw);
    EXPECT_EQ(r.tracking, 1);
    EXPECT_EQ(r.speedLimit, 90);
    EXPECT_EQ(r.distance, 450);
    EXPECT_EQ(r.event, CAMWARN_EVENT_NEAR);
}

// The same drive past a camera twice: once through the raw entry point with
// fixes written byte by byte, once through the wrapper with host-order
// fixes.  The raw reports are little-endian bytes; the wrapper's are the
// same values in host order.
TEST_F(LayoutTest, EngineSpeaksTheBoundaryLayout) {
    constexpr int32_t kLon = 1300000, kLat = 5200000;
    // Limit 90 at 90 km/h: a 700 m radius, so distances above 255 m.
    testdb::TempFile f(testdb::Build({{kLon, kLat + 9000, 3, 90, 0, 1}}));

    std::vector<Bytes6> raw;
    ASSERT_EQ(testdb::Open(f.path()), 1);
    for (int32_t lat = kLat; lat <= kLat + 10000; lat += 10) {
        Bytes12 b = FixBytes(1, 90, 0, kLon, lat);
        PositionFix fix;
        std::memcpy(&fix, b.data(), sizeof fix);
        raw.push_back(ReportBytes(f92b8c682e187(&fix)));
    }
    camwarn_close();

    std::vector<AlertReport> host;
    ASSERT_EQ(testdb::Open(f.path()), 1);
    for (int32_t lat = kLat; lat <= kLat + 10000; lat += 10) {
        PositionFix fix = testdb::Fix(kLon, lat, 90, 0);
        host.push_back(camwarn_update(&fix));
    }
    EXPECT_TRUE(IsZero(camwarn_update(nullptr)));

    ASSERT_EQ(raw.size(), host.size());
    std::vector<int> events;
    int highDistances = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes6& b = raw[i];
        const AlertReport& r = host[i];
        EXPECT_EQ(r.tracking, b[0]);
        EXPECT_EQ(r.speedLimit, b[1]);
        EXPECT_EQ(r.distance, b[2] | (b[3] << 8));
        EXPECT_EQ(r.event, b[4] | (b[5] << 8));
        EXPECT_EQ(b[5], 0);  // the event's high byte, last in the boundary layout
        highDistances += b[3] != 0;
        if (r.event != 0) events.push_back(r.event);
    }
    EXPECT_EQ(events, (std::vector<int>{3, CAMWARN_EVENT_NEAR, CAMWARN_EVENT_PASSED}));
    EXPECT_GT(highDistances, 0);
}

}  // namespace
