#include "host/overspeed.h"

namespace camwarn::host {

const char* SpeedEventName(SpeedEvent e) {
    switch (e) {
        case SpeedEvent::kOverspeed:
            return "overspeed";
        case SpeedEvent::kOverspeedEnd:
            return "overspeed_end";
        case SpeedEvent::kNone:
            break;
    }
    return "";
}

SpeedEvent OverspeedTracker::Feed(const AlertReport& report, uint8_t speed_kmh) {
    const bool limited = report.tracking == 1 && report.speedLimit != 0;
    if (over_) {
        // The engine always reports an untracked fix between two cameras,
        // so a limit seen while over is that of the same camera.
        if (!limited || speed_kmh <= report.speedLimit) {
            over_ = false;
            return SpeedEvent::kOverspeedEnd;
        }
        return SpeedEvent::kNone;
    }
    // In unsigned arithmetic: limit 255 plus any tolerance cannot wrap.
    if (limited && unsigned{speed_kmh} > unsigned{report.speedLimit} + tolerance_) {
        over_ = true;
        limit_ = report.speedLimit;
        return SpeedEvent::kOverspeed;
    }
    return SpeedEvent::kNone;
}

}  // namespace camwarn::host
