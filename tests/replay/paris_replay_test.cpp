// The bundled real drive around Paris (2005-07-27) past real cameras of the
// official French list.  The expected events were worked out by hand from
// the engine's rules and the track (GPX point numbers count from 0):
//
// 15379, fixed speed camera, 70 km/h, watching 318 deg.  Vehicle at about
//   80 km/h: radius = min(450 m for a 70 limit, 700 m for 71..100 km/h) =
//   450 m, so the announcement comes at most 450 m before it, NEAR at the
//   first approaching fix under 120 m, and PASSED on point 519
//   (16:23:44), the closest approach at 11 m (truncated 10 < 15).
// 16304, red-light camera, no limit, watching 40 deg.  Closest approach
//   123 m (point 551): truncated 120 is not under 120, so never NEAR; three
//   receding fixes later it is 130 m or more away and is dropped without an
//   event.
// 14885, 90 km/h: the receiver was out for 114 s and came back 45 m before
//   it; the search ignores cameras under 100 m, so no warning.
// 15378, 90 km/h, on the opposite carriageway (watching 77 deg while the
//   drive heads 257 deg): the direction filter drops it, no warning.
// 15763, fixed speed camera, 90 km/h, watching 234 deg.  Vehicle at 44 km/h
//   when it comes into reach: radius = min(800, 300) = 300 m, announced at
//   most 300 m before it, PASSED on point 1343 (16:41:42, 18 m: truncated
//   10).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "replay/replayer.h"
#include "test_db.h"

namespace camwarn::replay {
namespace {

using host::EventType;

struct Expected {
    const char* time;  // ISO 8601 of the fix
    EventType event;
    int kind;
    int speed_limit;
    const char* camera;
};

// One file per process: CTest runs the cases of this suite in parallel.
const std::string kDb = "paris_replay_test." + std::to_string(::getpid()) + ".db";

struct Replayed : ReplayRun {
    std::vector<host::FixResult> results;
};

class ParisReplay : public ::testing::TestWithParam<const char*> {
   protected:
    static void SetUpTestSuite() { test::WriteParisDatabase(kDb); }
    static void TearDownTestSuite() { std::remove(kDb.c_str()); }
    void TearDown() override { host::Session::SetKinds(0, 255); }

    // Streams the file through the engine, keeping every fix's result.
    Replayed Run(const std::string& file) {
        Replayed run;
        std::string error;
        const load::PreparedDatabase db = load::PrepareDatabase(kDb, {}, {"test"});
        load::Engine engine = load::OpenEngine(db);
        EXPECT_EQ(ReplayFile(
                      &engine, std::string(CAMWARN_DATA_DIR) + "/tracks/" + file, {},
                      [&run](const host::FixResult& r) { run.results.push_back(r); }, &run, &error),
                  ReplayStatus::kOk)
            << error;
        return run;
    }
};

std::vector<const host::FixResult*> EventsBetween(const Replayed& run, const char* from, const char* to) {
    std::vector<const host::FixResult*> out;
    for (const host::FixResult& r : run.results) {
        std::string t = host::FormatTime(r.time);
        if (r.event != EventType::kNone && t >= from && t <= to) out.push_back(&r);
    }
    return out;
}

TEST_P(ParisReplay, CamerasPassedOnTheDrive) {
    Replayed run = Run(GetParam());

    // 15379: announce, near, passed on point 519.
    auto a = EventsBetween(run, "2005-07-27T16:22:00", "2005-07-27T16:23:59");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0]->event, EventType::kAnnounce);
    EXPECT_EQ(a[0]->kind, 1);
    EXPECT_EQ(a[0]->speed_limit, 70);
    EXPECT_LE(a[0]->distance, 450);
    EXPECT_GE(a[0]->distance, 120);
    EXPECT_EQ(a[1]->event, EventType::kNear);
    EXPECT_LT(a[1]->distance, 120);
    EXPECT_EQ(a[2]->event, EventType::kPassed);
    EXPECT_EQ(host::FormatTime(a[2]->time), "2005-07-27T16:23:44Z");
    EXPECT_EQ(a[2]->report.tracking, 0);  // the passing fix ends the tracking

    // 16304: announced, never near, dropped silently after point 551.
    auto b = EventsBetween(run, "2005-07-27T16:24:00", "2005-07-27T16:25:00");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]->event, EventType::kAnnounce);
    EXPECT_EQ(b[0]->kind, 2);
    EXPECT_EQ(b[0]->speed_limit, 0);
    bool dropped = false;
    for (const host::FixResult& r : run.results) {
        std::string t = host::FormatTime(r.time);
        if (t > "2005-07-27T16:24:16" && t < "2005-07-27T16:25:00") dropped = dropped || r.dropped;
        if (t >= "2005-07-27T16:24:16" && t <= "2005-07-27T16:24:20") {
            EXPECT_EQ(r.report.distance, 120) << t;
        }
    }
    EXPECT_TRUE(dropped);

    // 14885 after the outage, and 15378 on the opposite carriageway.
    EXPECT_TRUE(EventsBetween(run, "2005-07-27T16:26:00", "2005-07-27T16:32:00").empty());

    // 15763: announce within 300 m, near, passed on point 1343.
    auto c = EventsBetween(run, "2005-07-27T16:41:00", "2005-07-27T16:42:59");
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0]->event, EventType::kAnnounce);
    EXPECT_EQ(c[0]->speed_limit, 90);
    EXPECT_LE(c[0]->distance, 300);
    EXPECT_EQ(c[1]->event, EventType::kNear);
    EXPECT_EQ(c[2]->event, EventType::kPassed);
    EXPECT_EQ(host::FormatTime(c[2]->time), "2005-07-27T16:41:42Z");
}

TEST_P(ParisReplay, Summary) {
    Replayed run = Run(GetParam());
    const host::Summary& s = run.summary;
    EXPECT_EQ(s.fixes, 1937u);
    EXPECT_EQ(s.valid, 1937u);
    EXPECT_EQ(s.skipped, 0u);
    // The three cameras above plus 15584 (side road, every direction):
    // announced at 660 m and dropped when the drive turned away.
    EXPECT_EQ(s.announced, 4u);
    EXPECT_EQ(s.near, 2u);
    EXPECT_EQ(s.passed, 2u);
    EXPECT_EQ(s.dropped, 2u);
    EXPECT_EQ(host::FormatTime(s.first), "2005-07-27T16:10:05.580Z");
    EXPECT_NEAR(s.DurationSeconds(), 3860.42, 1e-6);  // to 17:14:26
}

TEST_P(ParisReplay, KindFilter) {
    // Red-light cameras only: 16304 is the only warning left.
    host::Session::SetKinds(2, 2);
    Replayed run = Run(GetParam());
    EXPECT_EQ(run.summary.announced, 1u);
    EXPECT_EQ(run.summary.passed, 0u);
}

TEST_P(ParisReplay, EventsKeptAreTheEventsSeen) {
    Replayed run = Run(GetParam());
    std::size_t n = 0;
    for (const host::FixResult& r : run.results)
        if (r.event != EventType::kNone) {
            ASSERT_LT(n, run.events.size());
            EXPECT_EQ(host::FormatTime(run.events[n++].time), host::FormatTime(r.time));
        }
    EXPECT_EQ(n, run.events.size());
    EXPECT_EQ(run.announced_by_kind[1], 3u);
    EXPECT_EQ(run.announced_by_kind[2], 1u);
}

INSTANTIATE_TEST_SUITE_P(GpxAndNmea, ParisReplay,
                         ::testing::Values("fr-paris-2005-07-27-cetus.gpx", "fr-paris-2005-07-27-cetus.derived.nmea"));

}  // namespace
}  // namespace camwarn::replay
