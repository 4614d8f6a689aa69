// Over-speed warnings: the host's own judgement on top of the engine's
// reports (the engine only says which camera is ahead and its limit).
//
// While a camera with a known limit (speedLimit != 0) is tracked, a fix
// faster than limit + tolerance starts an over-speed; it ends once the
// speed is back at or below the limit itself, so a driver hovering around
// limit + tolerance is not warned again and again.  It also ends when the
// camera is no longer tracked (passed or dropped) while still too fast.
// After an end, a new over-speed may start for the same camera.
#ifndef CAMWARN_TOOLS_HOST_OVERSPEED_H
#define CAMWARN_TOOLS_HOST_OVERSPEED_H

#include <cstdint>

#include "camwarn/camwarn.h"

namespace camwarn::host {

constexpr unsigned kDefaultToleranceKmh = 3;

enum class SpeedEvent { kNone, kOverspeed, kOverspeedEnd };

// "overspeed", "overspeed_end" ("" for kNone).
const char* SpeedEventName(SpeedEvent e);

class OverspeedTracker {
   public:
    explicit OverspeedTracker(unsigned tolerance_kmh = kDefaultToleranceKmh) : tolerance_(tolerance_kmh) {}

    // One valid fix: the engine's report for it and the speed byte the fix
    // gave the engine (km/h).  Fixes the engine ignores (valid != 1) must
    // not be fed: they say nothing about the speed.
    SpeedEvent Feed(const AlertReport& report, uint8_t speed_kmh);

    bool over() const { return over_; }
    // The limit that was exceeded, while over().
    uint8_t limit() const { return limit_; }
    void Reset() {
        over_ = false;
        limit_ = 0;
    }

   private:
    unsigned tolerance_;
    bool over_ = false;
    uint8_t limit_ = 0;
};

}  // namespace camwarn::host

#endif
