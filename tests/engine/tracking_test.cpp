// Approach tracking as a state machine: each row sets the tracking state,
// feeds one fix at a chosen truncated distance and checks event, report and
// state.
#include <cstring>
#include <memory>

#include "engine_fixture.h"

using namespace camwarn;
using testdb::Build;
using testdb::Fix;
using testdb::Open;
using testdb::TempFile;

namespace {

// The camera of the one-record database each test opens; every fix shares its longitude, so only
// the latitude sets the distance.
constexpr int32_t kCamLon = 1300000;
constexpr int32_t kCamLat = 5200000;

// A latitude south (before, heading north) or north (past) of the camera
// whose distance truncates to d10.
int32_t LatitudeAt(int32_t d10, bool past) {
    // Walks one unit at a time away from the camera and returns the first latitude whose distance,
    // truncated to whole tens, equals d10: with d10 150, a distance of 157 matches and 160 does
    // not. past picks the northern side.
    for (int32_t k = 0; k < 3000; ++k) {
        int32_t lat = past ? kCamLat + k : kCamLat - k;
        if (GreatCircleDistance(kCamLon, lat, kCamLon, kCamLat) / 10 * 10 == d10) return lat;
    }
    // No latitude within 2999 units hit d10, so the case fails, but the test goes on with the
    // camera's own latitude.
    ADD_FAILURE() << "no latitude at " << d10;
    return kCamLat;
}

class TrackingTest : public EngineTest {
   protected:
    // Opens a fresh one-camera database for each test; Open must return 1, or the test stops
    // before touching the engine state.
    void SetUp() override {
        EngineTest::SetUp();
        file_ = std::make_unique<TempFile>(Build({{kCamLon, kCamLat, 7, 90, 0}}));
        ASSERT_EQ(Open(file_->path()), 1);
    }
    // Puts the engine in a tracking state without a search.
    void Track(uint8_t kind, uint8_t announced, uint8_t nearAnnounced, uint16_t closest, int32_t away) {
        // Writes the engine's fields directly, so a row can start in any state without driving
        // there. closest is the smallest distance seen so far, and away is the count of receding
        // fixes already taken.
        g_engine.trackState.tracking = 1;
        g_engine.trackState.distance = closest;
        g_engine.currentCamera = CameraRecord{0, 90, 0, kind, kCamLon, kCamLat};
        g_engine.announced = announced;
        g_engine.nearAnnounced = nearAnnounced;
        g_engine.awayCount = away;
    }
    std::unique_ptr<TempFile> file_;
};

enum State { kNotTracking, kTracking, kAnnounced, kNear };

// Reads the state back from the flags in this order: tracking off outranks everything, then near
// outranks announced.
State Current() {
    if (g_engine.trackState.tracking == 0) return kNotTracking;
    if (g_engine.nearAnnounced) return kNear;
    if (g_engine.announced) return kAnnounced;
    return kTracking;
}

TEST_F(TrackingTest, Transitions) {
    // One row per transition: the starting state, the stored closest distance and away count, the
    // fix's truncated distance, side and speed, then the expected event, state, closest distance
    // and away count.
    struct Case {
        const char* what;
        State from;
        uint16_t closest;
        int32_t away;
        int32_t d10;
        bool past;
        uint8_t speed;
        uint8_t event;
        State to;
        uint16_t closestAfter;
        int32_t awayAfter;
    } cases[] = {
        // approaching or holding: d10 <= closest
        {"first approach announces", kTracking, 200, 0, 150, false, 50, 7, kAnnounced, 150, 0},
        {"first approach under 120: announce only", kTracking, 200, 0, 100, false, 50, 7, kAnnounced, 100, 0},
        {"first approach under 20: passed alone", kTracking, 200, 0, 10, false, 50, 225, kNotTracking, 0, 0},
        {"at 120 no near", kAnnounced, 200, 0, 120, false, 50, 0, kAnnounced, 120, 0},
        {"at 110 near", kAnnounced, 200, 0, 110, false, 50, 224, kNear, 110, 0},
        {"announced then under 20", kAnnounced, 200, 0, 10, false, 50, 225, kNotTracking, 0, 0},
        {"near holds", kNear, 100, 0, 20, false, 50, 0, kNear, 20, 0},
        {"near to 0", kNear, 100, 0, 0, false, 50, 225, kNotTracking, 0, 0},
        {"equal distance approaches and clears the away count", kAnnounced, 150, 2, 150, true, 50, 0, kAnnounced, 150,
         0},
        // receding: d10 > closest
        {"first receding fix", kAnnounced, 100, 0, 150, true, 50, 0, kAnnounced, 100, 1},
        {"falling again but above closest still recedes", kAnnounced, 100, 1, 110, false, 50, 0, kAnnounced, 100, 2},
        {"third receding at 120: passed", kAnnounced, 100, 2, 120, true, 50, 225, kNotTracking, 0, 0},
        {"third receding at 130: silent end", kAnnounced, 100, 2, 130, true, 50, 0, kNotTracking, 0, 0},
        {"third receding, never announced", kTracking, 100, 2, 120, true, 50, 0, kNotTracking, 0, 0},
        {"near, third receding", kNear, 50, 2, 60, true, 50, 225, kNotTracking, 0, 0},
        {"one second at 130 km/h (36.14 m)", kAnnounced, 20, 0, 30, true, 130, 225, kNotTracking, 0, 0},
        {"one second at 130 km/h, 40 m", kAnnounced, 20, 0, 40, true, 130, 0, kAnnounced, 20, 1},
        {"one second at 108 km/h (30.024 m)", kNear, 20, 0, 30, true, 108, 225, kNotTracking, 0, 0},
        {"one second at 107 km/h (29.746 m)", kNear, 20, 0, 30, true, 107, 0, kNear, 20, 1},
        {"one second, never announced", kTracking, 20, 0, 30, true, 200, 0, kNotTracking, 0, 0},
        {"standing still never passes by speed", kNear, 20, 0, 30, true, 0, 0, kNear, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // announced is set for kAnnounced and kNear, and nearAnnounced only for kNear, matching
        // the order in which Current reads them back.
        Track(7, c.from >= kAnnounced, c.from == kNear, c.closest, c.away);
        // The side only moves the fix. The distance column alone decides approaching versus
        // receding, as the equal-distance row shows with a fix past the camera.
        PositionFix fix = Fix(kCamLon, LatitudeAt(c.d10, c.past), c.speed, 0);
        AlertReport r = camwarn_update(&fix);
        EXPECT_EQ(r.event, c.event);
        EXPECT_EQ(Current(), c.to);
        EXPECT_EQ(g_engine.trackState.distance, c.closestAfter);
        EXPECT_EQ(g_engine.awayCount, c.awayAfter);
        // The report is read after the step: zeros beside the event when it ended.
        EXPECT_EQ(r.tracking, c.to == kNotTracking ? 0 : 1);
        EXPECT_EQ(r.speedLimit, c.to == kNotTracking ? 0 : 90);
        EXPECT_EQ(r.distance, c.closestAfter);
        // Every end of tracking, with or without event 225, clears the current camera and both
        // announcement flags.
        if (c.to == kNotTracking) {
            EXPECT_EQ(g_engine.currentCamera.longitude, 0);
            EXPECT_EQ(g_engine.announced, 0);
            EXPECT_EQ(g_engine.nearAnnounced, 0);
        }
    }
}

TEST_F(TrackingTest, KindsThatShareEventCodes) {
    // A kind of 0 announces silently, yet counts as announced: near and
    // passed follow.  224 and 225 announce with those codes.
    for (uint8_t kind : {0, 224, 225}) {
        SCOPED_TRACE(int(kind));
        // Closest 300 with a fix at 200 makes a first approach, which announces with the camera's
        // kind as the event.
        Track(kind, 0, 0, 300, 0);
        PositionFix fix = Fix(kCamLon, LatitudeAt(200, false), 50, 0);
        EXPECT_EQ(camwarn_update(&fix).event, kind);
        EXPECT_EQ(g_engine.announced, 1);
        EXPECT_EQ(g_engine.trackState.tracking, 1);
        // 100 lies below the 110 at which the table's near row fires, so this second fix reports
        // near whatever the kind.
        fix.latitude = LatitudeAt(100, false);
        EXPECT_EQ(camwarn_update(&fix).event, 224);
        fix.latitude = LatitudeAt(10, false);
        EXPECT_EQ(camwarn_update(&fix).event, 225);
    }
}

TEST_F(TrackingTest, TwoRecedingFixesThenApproachNeedsThreeMore) {
    // Announced with closest 150: two fixes at 160 recede twice, one short of the third that ends
    // tracking.
    Track(7, 1, 0, 150, 0);
    PositionFix fix = Fix(kCamLon, LatitudeAt(160, true), 50, 0);
    camwarn_update(&fix);
    camwarn_update(&fix);
    EXPECT_EQ(g_engine.awayCount, 2);
    // 150 equals closest, which counts as approaching and resets the away count to zero.
    fix.latitude = LatitudeAt(150, false);
    camwarn_update(&fix);
    EXPECT_EQ(g_engine.awayCount, 0);
    fix.latitude = LatitudeAt(160, true);
    EXPECT_EQ(camwarn_update(&fix).event, 0);
    EXPECT_EQ(camwarn_update(&fix).event, 0);
    AlertReport r = camwarn_update(&fix);
    EXPECT_EQ(r.event, 0);  // 160 >= 130: ends without an event
    EXPECT_EQ(r.tracking, 0);
}

TEST_F(TrackingTest, IgnoredFixChangesNothing) {
    Track(7, 1, 0, 150, 1);
    // The whole engine state is kept byte for byte, to prove that the ignored fixes and the null
    // pointer left it untouched.
    EngineState before = g_engine;
    // Each of 0, 2 and 255 marks the fix to be ignored, and each must give an all-zero report.
    for (uint8_t valid : {0, 2, 255}) {
        PositionFix fix = Fix(kCamLon, LatitudeAt(300, true), 50, 0, valid);
        EXPECT_TRUE(IsZero(camwarn_update(&fix)));
    }
    EXPECT_TRUE(IsZero(camwarn_update(nullptr)));
    EXPECT_EQ(std::memcmp(&before, &g_engine, sizeof before), 0);
    // The next valid fix carries on as if none had come.
    PositionFix fix = Fix(kCamLon, LatitudeAt(160, true), 50, 0);
    AlertReport r = camwarn_update(&fix);
    EXPECT_EQ(r.tracking, 1);
    // The away count was 1 before the ignored fixes, so this receding fix makes it 2 rather than
    // ending tracking.
    EXPECT_EQ(g_engine.awayCount, 2);
}

}  // namespace
