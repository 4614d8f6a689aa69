// The entry points together: a drive past cameras, and the update across
// the database states.
#include <cstring>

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

using EntryTest = EngineTest;

// Drives north along kLon in steps of the given coordinate units, from
// start to end latitude, and returns the reports.
std::vector<AlertReport> DriveNorth(int32_t fromLat, int32_t toLat, int32_t step, uint8_t speed) {
    std::vector<AlertReport> reports;
    for (int32_t lat = fromLat; lat <= toLat; lat += step) {
        PositionFix fix = Fix(kLon, lat, speed, 0);
        reports.push_back(camwarn_update(&fix));
    }
    return reports;
}

TEST_F(EntryTest, DrivePastTwoCameras) {
    // Camera A 1 km north (limit 50, kind 1), camera B 3 km north (limit
    // 90, red light and speed, kind 3), both concerning northbound traffic.
    TempFile f(Build({{kLon, kLat + 9000, 1, 50, 0, 1}, {kLon, kLat + 27000, 3, 90, 0, 2}}));
    ASSERT_EQ(Open(f.path()), 1);
    std::vector<AlertReport> reports = DriveNorth(kLat, kLat + 30000, 10, 50);  // ~11 m steps

    std::vector<std::pair<size_t, AlertReport>> events;
    for (size_t i = 0; i < reports.size(); ++i) {
        const AlertReport& r = reports[i];
        EXPECT_EQ(r.event >> 8, 0);
        EXPECT_EQ(r.distance % 10, 0);
        if (r.tracking == 0) {
            EXPECT_EQ(r.speedLimit, 0);
            EXPECT_EQ(r.distance, 0);
        }
        if (r.event != 0) events.push_back({i, r});
    }
    // announce, near, passed for each camera, in order.
    ASSERT_EQ(events.size(), 6u);
    uint16_t expected[] = {1, 224, 225, 3, 224, 225};
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(events[k].second.event, expected[k]) << k;
    // At 50 km/h the radius is 300 m (limit 50) and 400 m (limit 90): the
    // search starts tracking at the first fix within it, and the next fix
    // announces with the closest distance.
    const AlertReport& announceA = events[0].second;
    EXPECT_EQ(announceA.tracking, 1);
    EXPECT_EQ(announceA.speedLimit, 50);
    EXPECT_LE(announceA.distance, 300);
    EXPECT_GE(announceA.distance, 280);
    EXPECT_EQ(reports[events[0].first - 1].tracking, 0);  // the searching fix reported zeros
    EXPECT_EQ(events[1].second.distance, 110);            // near: first under 120
    EXPECT_EQ(events[2].second.tracking, 0);              // passed ends the tracking
    EXPECT_EQ(events[2].second.distance, 0);
    const AlertReport& announceB = events[3].second;
    EXPECT_EQ(announceB.speedLimit, 90);
    EXPECT_LE(announceB.distance, 400);
    EXPECT_GE(announceB.distance, 380);
}

TEST_F(EntryTest, OppositeCarriagewayIsNotWarned) {
    // A camera for southbound traffic, passed northbound.
    TempFile f(Build({{kLon, kLat + 9000, 1, 50, 90}}));
    ASSERT_EQ(Open(f.path()), 1);
    for (const AlertReport& r : DriveNorth(kLat, kLat + 12000, 10, 50)) EXPECT_TRUE(IsZero(r));
}

TEST_F(EntryTest, OpenWhileOpenKeepsTheTracking) {
    TempFile f(Build({{kLon, kLat + 200, 4, 70, 255}}));
    TempFile g(Build({}, {}));
    ASSERT_EQ(Open(f.path()), 1);
    PositionFix fix = Fix(kLon, kLat, 45, 0);
    EXPECT_TRUE(IsZero(camwarn_update(&fix)));
    ASSERT_EQ(g_engine.trackState.tracking, 1);
    EXPECT_EQ(Open(g.path()), 0);
    AlertReport r = camwarn_update(&fix);
    EXPECT_EQ(r.tracking, 1);
    EXPECT_EQ(r.speedLimit, 70);
    EXPECT_EQ(r.event, 4);
}

TEST_F(EntryTest, CloseEndsTheTrackingAndNothingIsSearchedUntilTheNextOpen) {
    TempFile f(Build({{kLon, kLat + 200, 4, 70, 255}}));
    ASSERT_EQ(Open(f.path()), 1);
    PositionFix fix = Fix(kLon, kLat, 45, 0);
    camwarn_update(&fix);
    ASSERT_EQ(g_engine.trackState.tracking, 1);
    camwarn_close();
    EXPECT_EQ(g_engine.trackState.tracking, 0);
    EXPECT_EQ(g_engine.currentCamera.kind, 0);
    // Closed after a header was read: no search, zero reports.
    EXPECT_TRUE(IsZero(camwarn_update(&fix)));
    EXPECT_EQ(g_engine.trackState.tracking, 0);
    // Rejected: the same.
    std::vector<uint8_t> bytes = Build({{kLon, kLat + 200, 4, 70, 255}});
    bytes[CAMWARN_HDR_MAGIC] = 'X';
    TempFile rejected(bytes);
    ASSERT_EQ(Open(rejected.path()), 0);
    EXPECT_TRUE(IsZero(camwarn_update(&fix)));
    EXPECT_EQ(g_engine.trackState.tracking, 0);
    camwarn_close();
    // Reopened: searching again.
    ASSERT_EQ(Open(f.path()), 1);
    EXPECT_TRUE(IsZero(camwarn_update(&fix)));
    EXPECT_EQ(camwarn_update(&fix).event, 4);
}

TEST_F(EntryTest, KindBoundsApplyAtTheNextSearchAndSurviveClose) {
    TempFile f(Build({{kLon, kLat + 200, 4, 70, 255}}));
    ASSERT_EQ(Open(f.path()), 1);
    PositionFix fix = Fix(kLon, kLat, 45, 0);
    camwarn_update(&fix);
    ASSERT_EQ(g_engine.trackState.tracking, 1);
    camwarn_set_kinds(9, 1);  // admits nothing from now on...
    AlertReport r = camwarn_update(&fix);
    EXPECT_EQ(r.event, 4);  // ...but the tracked camera is followed to its end
    camwarn_close();
    EXPECT_EQ(g_engine.minKind, 9);
    EXPECT_EQ(g_engine.maxKind, 1);
    ASSERT_EQ(Open(f.path()), 1);
    camwarn_update(&fix);
    EXPECT_EQ(g_engine.trackState.tracking, 0);
    camwarn_set_kinds(4, 4);
    camwarn_update(&fix);
    EXPECT_EQ(g_engine.trackState.tracking, 1);
}

TEST_F(EntryTest, SouthernAndWesternHemispheres) {
    // Cameras south of the equator and west of Greenwich are found like any
    // other (the cosine table is mirrored for southern mean latitudes).
    for (int32_t lat : {-3389000, -5000, 4000000}) {
        for (int32_t lon : {-12263000, 15000000}) {
            SCOPED_TRACE(::testing::Message() << lon << "," << lat);
            TempFile f(Build({{lon, lat + 200, 1, 50, 0}}));
            ASSERT_EQ(Open(f.path()), 1);
            PositionFix fix = Fix(lon, lat, 45, 0);
            camwarn_update(&fix);
            EXPECT_EQ(camwarn_update(&fix).event, 1);
            camwarn_close();
        }
    }
}

TEST_F(EntryTest, HostileFixesNeverBreakTheInvariants) {
    TempFile f(Build({{kLon, kLat + 200, 4, 70, 255}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}}));
    ASSERT_EQ(Open(f.path()), 1);
    const int32_t coords[] = {INT32_MIN, -18000000, -1, 0, 1, kLat, 18000000, INT32_MAX};
    for (int32_t lon : coords) {
        for (int32_t lat : coords) {
            for (uint16_t heading : {uint16_t(0), uint16_t(359), uint16_t(65535)}) {
                PositionFix fix = Fix(lon, lat, 255, heading);
                AlertReport r = camwarn_update(&fix);
                EXPECT_EQ(r.event >> 8, 0);
                EXPECT_EQ(r.distance % 10, 0);
                if (r.tracking == 0) {
                    EXPECT_EQ(r.speedLimit | r.distance, 0);
                }
            }
        }
    }
}

}  // namespace
