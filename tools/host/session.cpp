#include "host/session.h"

#include "camwarn/format.h"
#include "engine/tracked.h"
#include "host/error.h"
#include "host/text.h"

namespace camwarn::host {

const char* EventName(EventType type) {
    switch (type) {
        case EventType::kAnnounce:
            return "announce";
        case EventType::kNear:
            return "near";
        case EventType::kPassed:
            return "passed";
        case EventType::kNone:
            break;
    }
    return "";
}

double TimeStep(const Timestamp& from, const Timestamp& to) {
    double d = to.seconds - from.seconds;
    if (!from.has_date && !to.has_date && d < -43200) d += 86400;  // time of day across midnight
    return d;
}

void Session::Begin() {
    summary_ = Summary{};
    EngineRestarted();
}

void Session::EngineRestarted() {
    tracking_ = false;
    engine_tracking_ = false;
    kind_ = -1;
    overspeed_.Reset();
}

void Session::SetKinds(uint8_t lowest, uint8_t highest) { camwarn_set_kinds(lowest, highest); }

FixResult Session::Feed(const PositionFix& fix, const Timestamp& time) {
    FixResult r;
    r.time = time;
    ++summary_.fixes;
    // Only valid fixes count toward the duration: a receiver without a fix
    // may report any clock.
    if (time.known() && fix.valid == 1) {
        if (!summary_.first.known()) {
            summary_.first = time;
        } else if (const double step = TimeStep(summary_.last, time); step > 0) {
            summary_.forward_s += step;
        } else if (step < 0) {
            r.went_back_from = summary_.last;
        }
        summary_.last = time;
    }
    r.report = camwarn_update(&fix);
    // Copied whole only now: the caller has just written it a field at a
    // time, and a copy right away would wait on those stores.
    r.fix = fix;
    if (fix.valid != 1) return r;
    ++summary_.valid;

    const AlertReport& rep = r.report;
    const unsigned code = rep.event & 0xFFu;
    // The engine clears its tracked record when a tracking ends, so the one
    // read after the previous fix names the camera of an ending.
    const TrackedCamera now = CurrentTrackedCamera();
    if (now.tracking == 1) {
        camera_.index = now.index;
        camera_.longitude = now.record.longitude;
        camera_.latitude = now.record.latitude;
        camera_.kind = now.record.kind;
        camera_.speed_limit = now.record.speedLimit;
        camera_.direction = now.record.direction;
    }
    if (rep.tracking == 1 || (engine_tracking_ && now.tracking == 0)) r.camera = camera_;
    engine_tracking_ = now.tracking == 1;
    if (rep.tracking == 1) {
        if (!tracking_) kind_ = -1;  // a new camera
        speed_limit_ = rep.speedLimit;
        distance_ = rep.distance;
    } else if (!tracking_) {
        // Ended on its first tracked fix: nothing known but the event.
        kind_ = -1;
        speed_limit_ = 0;
        distance_ = rep.distance;
    }
    if (code == CAMWARN_EVENT_NEAR) {
        r.event = EventType::kNear;
        ++summary_.near;
    } else if (code == CAMWARN_EVENT_PASSED) {
        r.event = EventType::kPassed;
        ++summary_.passed;
    } else if (code != CAMWARN_EVENT_NONE) {
        r.event = EventType::kAnnounce;
        kind_ = static_cast<int>(code);
        ++summary_.announced;
    }
    r.kind = kind_;
    r.speed_limit = speed_limit_;
    r.distance = distance_;
    if (tracking_ && rep.tracking == 0 && r.event == EventType::kNone) {
        r.dropped = true;
        ++summary_.dropped;
    }
    tracking_ = rep.tracking == 1;
    r.speed_event = overspeed_.Feed(rep, fix.speed);
    return r;
}

}  // namespace camwarn::host
