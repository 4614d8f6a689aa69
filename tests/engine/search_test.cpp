// The camera search: window, filter chain, warning radius and selection.
#include <algorithm>
#include <climits>

#include "alert/alert.h"
#include "database/database.h"
#include "engine_fixture.h"

using namespace camwarn;
using testdb::Build;
using testdb::Camera;
using testdb::Fix;
using testdb::Open;
using testdb::TempFile;

namespace {

constexpr int32_t kLon = 1300000;
constexpr int32_t kLat = 5200000;

using SearchTest = EngineTest;

// Opens a database of the given cameras and runs one searching update.
// Returns whether a camera was taken.
struct Searched {
    bool tracking;
    uint16_t distance;
    CameraRecord camera;
};

Searched SearchWith(const std::vector<Camera>& cams, const PositionFix& fix) {
    TempFile f(Build(cams));
    EXPECT_EQ(Open(f.path()), 1);
    AlertReport r = camwarn_update(&fix);
    EXPECT_TRUE(IsZero(r));  // the searching fix reports zeros whatever it found
    Searched s{g_engine.trackState.tracking == 1, g_engine.trackState.distance, g_engine.currentCamera};
    camwarn_close();
    return s;
}

TEST(AlertRadiusTest, BandsAndTheirBounds) {
    struct Case {
        uint8_t limit, speed;
        int32_t radius;
    } cases[] = {
        {50, 45, 300},  {0, 120, 350},  {120, 30, 250},  // the worked examples
        {40, 255, 250}, {41, 255, 300}, {50, 255, 300},  {51, 255, 400},  {60, 255, 400},  {61, 255, 450},
        {70, 255, 450}, {71, 255, 500}, {80, 255, 500},  {81, 255, 800},  {100, 255, 800}, {101, 255, 800},
        {1, 255, 250},  {255, 0, 250},  {255, 39, 250},  {255, 40, 300},  {255, 49, 300},  {255, 50, 400},
        {255, 70, 400}, {255, 71, 700}, {255, 100, 700}, {255, 101, 800}, {255, 255, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << int(c.limit) << " speed " << int(c.speed));
        CameraRecord cam{};
        cam.speedLimit = c.limit;
        PositionFix fix = Fix(0, 0, c.speed);
        EXPECT_EQ(AlertRadius(cam, fix), c.radius);
    }
}

// The bounds the public header gives hosts: every limit and speed stays
// within them, and both are reached.
TEST(AlertRadiusTest, HeaderBoundsHoldForEveryLimitAndSpeed) {
    int32_t lowest = INT32_MAX, highest = INT32_MIN;
    for (int limit = 0; limit <= 255; ++limit) {
        for (int speed = 0; speed <= 255; ++speed) {
            CameraRecord cam{};
            cam.speedLimit = static_cast<uint8_t>(limit);
            const int32_t r = AlertRadius(cam, Fix(0, 0, static_cast<uint8_t>(speed)));
            lowest = std::min(lowest, r);
            highest = std::max(highest, r);
        }
    }
    EXPECT_EQ(lowest, CAMWARN_ALERT_RADIUS_MIN_M);
    EXPECT_EQ(highest, CAMWARN_ALERT_RADIUS_MAX_M);
    EXPECT_EQ(CAMWARN_ALERT_RADIUS_MIN_M, 250);  // the engine's figures, not only its names
    EXPECT_EQ(CAMWARN_ALERT_RADIUS_MAX_M, 800);
    EXPECT_EQ(CAMWARN_NEAR_DISTANCE_M, 120);
}

TEST_F(SearchTest, DirectionFilter) {
    // A camera 200 m straight ahead of a fix heading north, except that the
    // heading varies; bearing 0 stays within 30 degrees for headings 336..24.
    int32_t north = NorthOffsetFor(kLon, kLat, 200);
    struct Case {
        uint8_t direction;
        uint16_t heading;
        bool taken;
    } cases[] = {
        {0, 0, true},     {0, 24, true},  {0, 25, false},   {0, 336, true},  {0, 335, false},
        {180, 359, true}, {180, 0, true}, {20, 16, true},   {20, 15, false},  // a = 24 passes, a = 25 does not
        {181, 0, true},   {255, 0, true}, {255, 350, true}, {10, 0, true},   {12, 0, true},
        {13, 0, false},  // a = 24 passes, 26 does not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "direction " << int(c.direction) << " heading " << c.heading);
        Searched s = SearchWith({{kLon, kLat + north, 1, 50, c.direction}}, Fix(kLon, kLat, 45, c.heading));
        EXPECT_EQ(s.tracking, c.taken);
    }
}

TEST_F(SearchTest, DirectionBoundsAtFortyFiveDegrees) {
    // direction 45 concerns 90 degrees; the camera lies due east.
    int32_t east = 300;  // about 205 m at 52 degrees north
    struct Case {
        uint16_t heading;
        bool taken;
    } cases[] = {{66, true}, {65, false}, {114, true}, {115, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        // the camera at bearing 90 passes the ahead test for 60..120
        Searched s = SearchWith({{kLon + east, kLat, 1, 50, 45}}, Fix(kLon, kLat, 45, c.heading));
        EXPECT_EQ(s.tracking, c.taken);
    }
}

TEST_F(SearchTest, AheadFilterBoundsAreInclusive) {
    // A camera north-east of the fix, about 130 m away; headings around its
    // bearing.  The direction test is off (255).
    BuildSineTable();
    int32_t beta = Bearing(kLon, kLat, kLon + 100, kLat + 100);
    struct Case {
        int32_t delta;
        bool taken;
    } cases[] = {{0, true}, {-30, true}, {-31, false}, {30, true}, {31, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        uint16_t heading = static_cast<uint16_t>(beta + c.delta);
        Searched s = SearchWith({{kLon + 100, kLat + 100, 1, 50, 255}}, Fix(kLon, kLat, 45, heading));
        EXPECT_EQ(s.tracking, c.taken);
    }
    // Around north, b = |heading - bearing| of 330 passes, 329 does not.  A
    // camera just west of north has bearing 0 (359.x rounded up to 360).
    int32_t north = NorthOffsetFor(kLon, kLat, 200);
    ASSERT_EQ(Bearing(kLon, kLat, kLon - 1, kLat + north), 0);
    EXPECT_TRUE(SearchWith({{kLon - 1, kLat + north, 1, 50, 255}}, Fix(kLon, kLat, 45, 330)).tracking);
    EXPECT_FALSE(SearchWith({{kLon - 1, kLat + north, 1, 50, 255}}, Fix(kLon, kLat, 45, 329)).tracking);
}

// The latitude offset that puts a camera at exactly the given distance from
// (kLon, kLat) when it lies dlon units east; -1 when none does.
int32_t NorthExactly(int32_t dlon, int32_t metres) {
    BuildSineTable();
    for (int32_t k = 0; k < 2000; ++k) {
        if (GreatCircleDistance(kLon, kLat, kLon + dlon, kLat + k) == metres) return k;
    }
    return -1;
}

TEST_F(SearchTest, RangeBounds) {
    struct Case {
        int32_t metres;
        uint8_t speed;
        bool taken;
    } cases[] = {
        {100, 45, true}, {99, 45, false},   // minimum distance
        {300, 45, true}, {301, 45, false},  // radius min(300 by limit 50, 300 by speed 45)
        {250, 30, true}, {251, 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metres);
        // Not every whole metre is reachable straight north: step east too.
        int32_t dlon = 0;
        int32_t dlat = NorthExactly(dlon, c.metres);
        while (dlat < 0 && dlon < 40) dlat = NorthExactly(++dlon, c.metres);
        ASSERT_GE(dlat, 0);
        Searched s = SearchWith({{kLon + dlon, kLat + dlat, 1, 50, 255}}, Fix(kLon, kLat, c.speed, 0));
        EXPECT_EQ(s.tracking, c.taken);
        if (c.taken) {
            EXPECT_EQ(s.distance, c.metres / 10 * 10);
        }
    }
}

// Cameras a few units either side of the radius of each speed band, due
// north, due east and north-east of fixes from the equator to past the
// latitude where the search stops bounding longitudes: each is taken
// exactly when its great-circle distance is within the radius (and, next to
// the pole, its coarse distance within its limit).
TEST_F(SearchTest, EveryCameraWithinTheRadiusIsTakenAtEveryLatitude) {
    BuildSineTable();
    const int32_t latitudes[] = {0, 4500000, -6000000, 7999000, 8001000, 8999500};
    const uint8_t speeds[] = {30, 45, 60, 90, 130};  // radii 250, 300, 400, 700, 800
    struct Way {
        int32_t east, north;  // units per step
        uint16_t heading;
    } ways[] = {{0, 1, 0}, {1, 0, 90}, {1, 1, 45}};
    int taken = 0, dropped = 0;
    for (int32_t lat : latitudes) {
        for (uint8_t speed : speeds) {
            for (const Way& w : ways) {
                PositionFix fix = Fix(kLon, lat, speed, w.heading);
                CameraRecord record{};
                record.speedLimit = 120;  // in the 950 m band: the speed's band decides
                const int32_t radius = AlertRadius(record, fix);
                // The first step at or past the radius, then a few either side.
                int32_t k = 1;
                while (GreatCircleDistance(kLon, lat, kLon + k * w.east, lat + k * w.north) < radius) k += 16;
                while (k > 1 && GreatCircleDistance(kLon, lat, kLon + k * w.east, lat + k * w.north) >= radius) --k;
                for (int32_t j = k - 4; j <= k + 6; ++j) {
                    const int32_t lon = kLon + j * w.east, clat = lat + j * w.north;
                    const int32_t d = GreatCircleDistance(kLon, lat, lon, clat);
                    SCOPED_TRACE(::testing::Message() << "latitude " << lat << " speed " << int(speed) << " heading "
                                                      << w.heading << " distance " << d);
                    // Near the pole a short way east is far in the coarse distance.
                    const bool want = d >= 100 && d <= radius && FlatDistance(kLon, lat, lon, clat) <= 2500;
                    EXPECT_EQ(SearchWith({{lon, clat, 1, 120, 255}}, fix).tracking, want);
                    (want ? taken : dropped) += 1;
                }
            }
        }
    }
    EXPECT_GT(taken, 200);
    EXPECT_GT(dropped, 200);
}

TEST_F(SearchTest, KindBounds) {
    int32_t north = NorthOffsetFor(kLon, kLat, 200);
    struct Case {
        uint8_t lo, hi, kind;
        bool taken;
    } cases[] = {
        {0, 255, 0, true},     {0, 255, 255, true}, {7, 7, 7, true},
        {7, 7, 6, false},      {7, 7, 8, false},    {8, 7, 7, false},  // minKind above maxKind admits nothing
        {200, 255, 225, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.lo) << ".." << int(c.hi) << " kind " << int(c.kind));
        camwarn_set_kinds(c.lo, c.hi);
        EXPECT_EQ(SearchWith({{kLon, kLat + north, c.kind, 50, 255}}, Fix(kLon, kLat, 45, 0)).tracking, c.taken);
    }
}

TEST_F(SearchTest, NearestTruncatedDistanceWinsAndTiesKeepTheFirst) {
    // 234 m and 239 m both truncate to 230: the one met first (lower
    // latitude, lower index) stays.
    Searched s =
        SearchWith({{kLon, kLat + NorthExactly(0, 234), 2, 50, 255}, {kLon, kLat + NorthExactly(0, 239), 3, 50, 255}},
                   Fix(kLon, kLat, 45, 0));
    ASSERT_TRUE(s.tracking);
    EXPECT_EQ(s.distance, 230);
    EXPECT_EQ(s.camera.kind, 2);
    // A later camera at 229 m (220) replaces one at 234 m met before it: the
    // first lies off to the east, so it sorts first though it is farther.
    int32_t latA = kLat + NorthExactly(100, 234);
    int32_t latB = kLat + NorthExactly(0, 229);
    ASSERT_LT(latA, latB);
    s = SearchWith({{kLon + 100, latA, 2, 50, 255}, {kLon, latB, 5, 50, 255}}, Fix(kLon, kLat, 45, 0));
    ASSERT_TRUE(s.tracking);
    EXPECT_EQ(s.camera.kind, 5);
    EXPECT_EQ(s.distance, 220);
    // 457 m gives 450.
    s = SearchWith({{kLon, kLat + NorthExactly(0, 457), 6, 80, 255}}, Fix(kLon, kLat, 71, 0));
    EXPECT_TRUE(s.tracking);
    EXPECT_EQ(s.distance, 450);
}

TEST_F(SearchTest, WindowReachesBothEndsOfTheTable) {
    int32_t north = NorthOffsetFor(kLon, kLat, 200);
    // One record: visited and taken.
    EXPECT_TRUE(SearchWith({{kLon, kLat + north}}, Fix(kLon, kLat, 45, 0)).tracking);
    // The northernmost camera of a long table, far from every other.
    std::vector<Camera> cams;
    for (int i = 0; i < 40; ++i) cams.push_back({kLon, kLat - 100000 - 1000 * i});
    cams.push_back({kLon, kLat + north, 9});
    Searched s = SearchWith(cams, Fix(kLon, kLat, 45, 0));
    EXPECT_TRUE(s.tracking);
    EXPECT_EQ(s.camera.kind, 9);
    // The southernmost: the window starts at index 0.
    cams.clear();
    cams.push_back({kLon, kLat + north, 8});
    for (int i = 0; i < 40; ++i) cams.push_back({kLon, kLat + 100000 + 1000 * i});
    s = SearchWith(cams, Fix(kLon, kLat, 45, 0));
    EXPECT_TRUE(s.tracking);
    EXPECT_EQ(s.camera.kind, 8);
}

TEST_F(SearchTest, WindowIsTheBisectionResultsWidenedByFour) {
    // In a table that is not sorted, the window shows: a camera is found only
    // within four records of the bisections' results.
    int32_t north = NorthOffsetFor(kLon, kLat, 200);
    auto found = [&](int32_t fillerLat, int position) {
        std::vector<Camera> cams(30, Camera{kLon + 50000, 0});
        for (int i = 0; i < 30; ++i) cams[i].lat = fillerLat + i;
        cams[position] = {kLon, kLat + north, 7};
        TempFile f(testdb::Build(cams, testdb::DefaultMasks(), "UNSO", false));
        EXPECT_EQ(Open(f.path()), 1);
        PositionFix fix = Fix(kLon, kLat, 45, 0);
        camwarn_update(&fix);
        bool tracking = g_engine.trackState.tracking == 1;
        camwarn_close();
        return tracking;
    };
    // Every other record far north: both bisections give 0, window 0..4.
    EXPECT_TRUE(found(kLat + 100000, 4));
    EXPECT_FALSE(found(kLat + 100000, 5));
    // Every other record far south: both give 28 (never the last), window 24..29.
    EXPECT_TRUE(found(kLat - 100000, 24));
    EXPECT_FALSE(found(kLat - 100000, 23));
    EXPECT_TRUE(found(kLat - 100000, 29));
}

// Consecutive searches of the same window pass over again the records that
// were far in longitude only while the fix stays near enough: a fix that
// jumps onto such a camera finds it, east or west, and so does the same
// fix on another database whose window looks the same.
TEST_F(SearchTest, AFixThatJumpsOntoACameraPassedOverFindsIt) {
    const int32_t north = NorthOffsetFor(kLon, kLat, 200);
    const int32_t jumps[] = {30000, -30000, 6000, -6000};
    for (int32_t jump : jumps) {
        SCOPED_TRACE(jump);
        TempFile f(Build({{kLon + jump, kLat + north}, {kLon - 90000, kLat + 10}}));
        ASSERT_EQ(Open(f.path()), 1);
        for (int32_t step = 0; step < 3; ++step) {  // far: passed over
            PositionFix fix = Fix(kLon + step, kLat, 45, 0);
            camwarn_update(&fix);
            ASSERT_EQ(g_engine.trackState.tracking, 0);
        }
        PositionFix there = Fix(kLon + jump, kLat, 45, 0);
        camwarn_update(&there);
        EXPECT_EQ(g_engine.trackState.tracking, 1);
        camwarn_close();
    }
    // The first search after an open reads the table; the next ones search
    // it where it is held.  Heading away, the camera is not ahead.
    TempFile far(Build({{kLon + 30000, kLat + north}}));
    TempFile near(Build({{kLon, kLat + north}}));
    PositionFix away = Fix(kLon, kLat, 45, 180), toward = Fix(kLon, kLat, 45, 0);
    ASSERT_EQ(Open(far.path()), 1);
    for (const PositionFix* fix : {&away, &toward, &toward}) camwarn_update(fix);
    EXPECT_EQ(g_engine.trackState.tracking, 0);
    camwarn_close();
    ASSERT_EQ(Open(near.path()), 1);
    camwarn_update(&away);
    EXPECT_EQ(g_engine.trackState.tracking, 0);
    camwarn_update(&toward);
    EXPECT_EQ(g_engine.trackState.tracking, 1);
}

TEST_F(SearchTest, NoCameraLeavesTheStateAlone) {
    TempFile f(Build({{kLon + 20000, kLat}}));
    ASSERT_EQ(Open(f.path()), 1);
    PositionFix fix = Fix(kLon, kLat, 45, 0);
    EXPECT_TRUE(IsZero(camwarn_update(&fix)));
    EXPECT_EQ(g_engine.trackState.tracking, 0);
    EXPECT_EQ(g_engine.trackState.distance, 0);
    EXPECT_EQ(g_engine.currentCamera.kind, 0);
}

}  // namespace
