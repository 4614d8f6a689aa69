// Alerting: choosing a camera to track, and following it to the events.
#ifndef CAMWARN_ALERT_ALERT_H
#define CAMWARN_ALERT_ALERT_H

#include <cstdint>

#include "camwarn/camwarn.h"
#include "database/record.h"

namespace camwarn {

constexpr uint8_t EVENT_NEAR = CAMWARN_EVENT_NEAR;
constexpr uint8_t EVENT_PASSED = CAMWARN_EVENT_PASSED;

// Half-height of the search window in coordinate units (about 890 m of
// latitude), and the records added on each side of it.
constexpr int32_t SEARCH_LATITUDE_SPAN = 800;
constexpr int32_t SEARCH_INDEX_MARGIN = 4;
constexpr int32_t FLAT_DISTANCE_LIMIT = 2500;
constexpr int32_t MIN_ALERT_DISTANCE_M = 100;

// Warning radius in metres for a camera at the fix's speed:
// CAMWARN_ALERT_RADIUS_MIN_M..CAMWARN_ALERT_RADIUS_MAX_M.
int32_t AlertRadius(const CameraRecord& camera, const PositionFix& fix);

// Runs while nothing is tracked: picks the nearest qualifying camera ahead
// and starts tracking it.  Changes nothing when none qualifies.
void SearchCameras(const PositionFix& fix);

// Runs while a camera is tracked: returns this fix's event code.
uint8_t TrackCamera(const PositionFix& fix);

}  // namespace camwarn

#endif
