// One run of the engine over a stream of fixes: sets the kind filter, feeds
// fixes with their time, names the events and keeps the summary counters.
// The engine is a single global instance, so one Session at a time.
#ifndef CAMWARN_TOOLS_HOST_SESSION_H
#define CAMWARN_TOOLS_HOST_SESSION_H

#include <cmath>
#include <cstdint>
#include <string>

#include "camwarn/camwarn.h"
#include "host/overspeed.h"

namespace camwarn::host {

// When a fix was taken.  seconds counts from 1970-01-01T00:00:00Z when
// has_date, else from midnight UTC of an unknown day; NaN when unknown.
struct Timestamp {
    double seconds = NAN;
    bool has_date = false;
    bool known() const { return !std::isnan(seconds); }
};

enum class EventType { kNone, kAnnounce, kNear, kPassed };

// "announce", "near", "passed" ("" for kNone).
const char* EventName(EventType type);

// A camera of the database as the engine tracked it.
struct TrackedRecord {
    int32_t index = -1;                   // position in the database's camera table (the order dump lists); -1: none
    int32_t longitude = 0, latitude = 0;  // 1/100000 degree
    uint8_t kind = 0;
    uint8_t speed_limit = 0;  // km/h, 0 unknown
    uint8_t direction = 0;    // 2-degree units; above 180 every direction
    bool known() const { return index >= 0; }
};

// What one fix produced.
struct FixResult {
    Timestamp time;
    PositionFix fix{};
    AlertReport report{};
    EventType event = EventType::kNone;
    // The camera the event is about, as the session learnt it from the
    // reports: kind from its announcement (-1 when the engine never
    // announced it), speed limit and closest distance from the last report
    // that tracked it (a passed report itself carries zeros).
    int kind = -1;
    uint8_t speed_limit = 0;
    uint16_t distance = 0;
    // The record the engine tracked while this fix was processed, read from
    // the engine itself: set when the report tracks a camera and on the fix
    // that ends a tracking (so every event names it); none otherwise, also
    // on the fix on which the search picks a camera (its report is zeros).
    TrackedRecord camera;
    bool dropped = false;  // this fix ended a tracking without an event
    // An over-speed warning starting or ending on this fix, about the same
    // camera (kind, speed_limit and distance above).
    SpeedEvent speed_event = SpeedEvent::kNone;
    // The time of the valid fix before, when this valid fix's time lies
    // before it: the clock went back, and the step adds nothing to the
    // duration.  Unknown otherwise.
    Timestamp went_back_from;
};

struct Summary {
    uint64_t fixes = 0;    // fixes fed, valid or not
    uint64_t valid = 0;    // fixes with valid 1
    uint64_t skipped = 0;  // input records the reader rejected
    uint64_t announced = 0;
    uint64_t near = 0;
    uint64_t passed = 0;
    uint64_t dropped = 0;   // trackings that ended without an event
    Timestamp first, last;  // of the valid fixes with a known time
    double forward_s = 0;   // the forward steps between those fixes, added up
    // The time the track covers, counting only the steps forward in time (a
    // clock that jumps back adds nothing); 0 when it has none.
    double DurationSeconds() const { return forward_s; }
    // Whether there is a duration at all: some valid fix had a known time.
    bool has_duration() const { return first.known(); }
};

// Seconds from one fix's time to the next's (negative when time went back).
// Times of day without a date wrap at midnight: a step back of more than
// half a day is a step forward into the next day.
double TimeStep(const Timestamp& from, const Timestamp& to);

class Session {
   public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A new run: counters and tracking start afresh.  The engine is opened
    // elsewhere (load/load.h); a session only feeds it.
    void Begin();
    // The engine was opened anew (a reload): the tracking it knew ended, the
    // run and its counters go on.
    void EngineRestarted();

    // The engine's kind filter (inclusive bounds); kept across Open/Close.
    static void SetKinds(uint8_t lowest, uint8_t highest);

    // Over-speed warnings above limit + tolerance_kmh (host/overspeed.h).
    void SetTolerance(unsigned tolerance_kmh) { overspeed_ = OverspeedTracker(tolerance_kmh); }

    // Hands one fix to the engine and classifies its report.
    FixResult Feed(const PositionFix& fix, const Timestamp& time);

    // Counts input records that never became fixes (bad checksums, ...).
    void AddSkipped(uint64_t n) { summary_.skipped += n; }

    const Summary& summary() const { return summary_; }

   private:
    Summary summary_;
    bool tracking_ = false;  // the previous valid report tracked a camera
    int kind_ = -1;
    uint8_t speed_limit_ = 0;
    uint16_t distance_ = 0;
    bool engine_tracking_ = false;  // the engine tracked a camera after the previous valid fix
    TrackedRecord camera_;          // the one it tracked last
    OverspeedTracker overspeed_;
};

}  // namespace camwarn::host

#endif
