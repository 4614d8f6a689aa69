/*
 * Follows the approach to g_engine.currentCamera fix by fix, keeping the closest rounded distance,
 * the announcement flags and a count of receding fixes in g_engine. Approaching fixes announce the
 * camera kind, then the near warning, then passed below 15 m; receding fixes end tracking as
 * passed or, once far, silently.
 */
#include "alert/alert.h"
#include "engine/state.h"
#include "geo/geo.h"

namespace camwarn {

namespace {

constexpr int32_t NEAR_DISTANCE_M = CAMWARN_NEAR_DISTANCE_M;
constexpr int32_t PASSED_DISTANCE_M = 15;
constexpr int32_t LOST_DISTANCE_M = 130;
constexpr int32_t RECEDING_FIXES = 3;
// Hours per second times metres per kilometre, to three places: the
// distance covered in one second at a speed in km/h.
constexpr double ONE_SECOND_FACTOR = 0.278;

uint8_t Passed() {
    // EVENT_PASSED only when the camera itself was announced; tracking is reset either way.
    uint8_t event = g_engine.announced == 1 ? EVENT_PASSED : 0;
    ResetTracking();
    return event;
}

}  // namespace

uint8_t TrackCamera(const PositionFix& fix) {
    const CameraRecord& camera = g_engine.currentCamera;
    int32_t d = GreatCircleDistance(fix.longitude, fix.latitude, camera.longitude, camera.latitude);
    // Rounded down to 10 m: 137 becomes 130.
    int32_t d10 = (d / 10) * 10;
    uint8_t event = 0;

    if (d10 <= static_cast<int32_t>(g_engine.trackState.distance)) {
        g_engine.trackState.distance = static_cast<uint16_t>(d10);
        if (g_engine.announced == 0) {
            event = camera.kind;
            g_engine.announced = 1;
        } else if (d10 < NEAR_DISTANCE_M && g_engine.nearAnnounced == 0) {
            event = EVENT_NEAR;
            g_engine.nearAnnounced = 1;
        }
        if (d10 < PASSED_DISTANCE_M) {
            event = EVENT_PASSED;
            ResetTracking();
        }
        g_engine.awayCount = 0;
        return event;
    }

    g_engine.awayCount = g_engine.awayCount + 1;
    // About one second's travel: at 90 km/h that is 25.02 m, so a d10 of 20 counts as passed on
    // the first receding fix.
    if (static_cast<double>(d10) < static_cast<double>(fix.speed) * ONE_SECOND_FACTOR) return Passed();
    if (g_engine.awayCount < RECEDING_FIXES) return 0;
    // After three receding fixes, 130 m or more away ends tracking with no event.
    if (d10 >= LOST_DISTANCE_M) {
        ResetTracking();
        return 0;
    }
    return Passed();
}

}  // namespace camwarn
