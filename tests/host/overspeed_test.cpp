// Over-speed warnings over sequences of engine reports and speeds against
// one tracked camera.  Each row is one fix: what the engine reported, the
// speed byte, and the warning expected on that fix.
#include "host/overspeed.h"

#include <gtest/gtest.h>

#include <vector>

namespace camwarn::host {
namespace {

// One-letter names keep each step of the tables below on one short line.
constexpr SpeedEvent N = SpeedEvent::kNone, O = SpeedEvent::kOverspeed, E = SpeedEvent::kOverspeedEnd;

// The first two fields stand in the engine report; speed is the speed byte for that fix.
struct Step {
    uint8_t tracking, limit, speed;
    SpeedEvent want;
};

struct Case {
    const char* what;
    unsigned tolerance;
    std::vector<Step> steps;
};

TEST(Overspeed, Sequences) {
    // With limit 50 and tolerance 3 the warning needs 54, strictly above 53; once raised it is not
    // repeated until speed falls to the limit or below, or the camera is dropped, and a limit of 0
    // never warns; 255 plus 3 is 258, so 255 against 254 stays quiet.
    const Case cases[] = {
        {"exactly at the limit: never", 3, {{1, 50, 50, N}, {1, 50, 50, N}, {0, 0, 50, N}}},
        {"at the tolerance: not yet; one above: yes",
         3,
         {{1, 50, 53, N}, {1, 50, 54, O}, {1, 50, 60, N}, {1, 50, 51, N}, {1, 50, 50, E}, {0, 0, 50, N}}},
        {"oscillating around limit + tolerance: one warning",
         3,
         {{1, 50, 54, O}, {1, 50, 53, N}, {1, 50, 54, N}, {1, 50, 52, N}, {1, 50, 55, N}, {1, 50, 51, N}}},
        {"back at the limit, then too fast again: a second warning",
         3,
         {{1, 50, 60, O}, {1, 50, 50, E}, {1, 50, 53, N}, {1, 50, 54, O}, {1, 50, 49, E}}},
        {"limit unknown: never", 3, {{1, 0, 130, N}, {1, 0, 200, N}, {0, 0, 200, N}}},
        {"camera dropped while too fast: ended", 3, {{1, 30, 50, O}, {1, 30, 50, N}, {0, 0, 50, E}, {0, 0, 50, N}}},
        {"camera passed slowly: no end to report", 3, {{1, 30, 30, N}, {0, 0, 50, N}}},
        {"already too fast when the camera shows", 3, {{0, 0, 90, N}, {1, 70, 90, O}, {0, 0, 90, E}, {1, 70, 90, O}}},
        {"tolerance 0: one above the limit", 0, {{1, 70, 70, N}, {1, 70, 71, O}, {1, 70, 70, E}}},
        {"limit 255 plus tolerance does not wrap", 3, {{1, 255, 255, N}, {1, 254, 255, N}, {1, 250, 255, O}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OverspeedTracker t(c.tolerance);
        int i = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(i++);
            // The third and fourth report fields stay fixed, so only tracking, limit and speed
            // drive the tracker.
            AlertReport r{s.tracking, s.limit, 100, 0};
            EXPECT_EQ(t.Feed(r, s.speed), s.want);
        }
    }
}

TEST(Overspeed, RemembersTheExceededLimit) {
    OverspeedTracker t;
    // The default tolerance lets 80 against a limit of 70 warn.
    EXPECT_EQ(t.Feed({1, 70, 300, 0}, 80), O);
    EXPECT_TRUE(t.over());
    EXPECT_EQ(t.limit(), 70);
    EXPECT_EQ(t.Feed({0, 0, 0, 225}, 80), E);  // passed: the report carries zeros
    EXPECT_FALSE(t.over());
    // The tracker keeps the limit it warned about after the end, though the final report carries a
    // zero limit.
    EXPECT_EQ(t.limit(), 70);
}

TEST(Overspeed, Names) {
    EXPECT_STREQ(SpeedEventName(O), "overspeed");
    EXPECT_STREQ(SpeedEventName(E), "overspeed_end");
    // No event has an empty name, so callers can print the name unconditionally.
    EXPECT_STREQ(SpeedEventName(N), "");
}

}  // namespace
}  // namespace camwarn::host
