// The six entry points.  Thin: they test the engine state, call the
// database, search and tracking operations in a fixed order and assemble
// the report.
#include <cstring>

#include "alert/alert.h"
#include "camwarn/camwarn.h"
#include "database/database.h"
#include "engine/state.h"
#include "engine/tracked.h"
#include "geo/geo.h"

namespace camwarn {

EngineState g_engine = {
    {0, 0, 0, 0},        // trackState
    {0, 0, 0, 0, 0, 0},  // currentCamera
    0,                   // currentIndex
    0,                   // announced
    0,                   // nearAnnounced
    0,                   // awayCount
    0,                   // minKind
    255,                 // maxKind: every kind admitted until the host says otherwise
};

void ResetTracking() {
    std::memset(&g_engine.trackState, 0, sizeof g_engine.trackState);
    std::memset(&g_engine.currentCamera, 0, sizeof g_engine.currentCamera);
    g_engine.currentIndex = 0;
    g_engine.announced = 0;
    g_engine.nearAnnounced = 0;
    g_engine.awayCount = 0;
}

TrackedCamera CurrentTrackedCamera() {
    TrackedCamera t;
    t.tracking = g_engine.trackState.tracking;
    t.index = g_engine.currentIndex;
    t.record = g_engine.currentCamera;
    return t;
}

namespace {

// The fix in the boundary layout, decoded by offset: little-endian on every
// host.
PositionFix DecodeFix(const PositionFix* fix) {
    uint8_t b[12];
    std::memcpy(b, fix, sizeof b);
    PositionFix f;
    f.valid = b[0];
    f.speed = b[1];
    f.heading = static_cast<uint16_t>(b[2] | (b[3] << 8));
    f.longitude = GetLeI32(b + 4);
    f.latitude = GetLeI32(b + 8);
    return f;
}

// The report in the boundary layout, encoded by offset as the fix is
// decoded.
AlertReport EncodeReport(uint8_t tracking, uint8_t speedLimit, uint16_t distance, uint16_t event) {
    const uint8_t b[6] = {tracking,
                          speedLimit,
                          static_cast<uint8_t>(distance),
                          static_cast<uint8_t>(distance >> 8),
                          static_cast<uint8_t>(event),
                          static_cast<uint8_t>(event >> 8)};
    AlertReport report;
    std::memcpy(&report, b, sizeof b);
    return report;
}

}  // namespace

}  // namespace camwarn

using namespace camwarn;

extern "C" {

CAMWARN_API int32_t b37d22df96d58(const uint16_t* path) {
    if (DatabaseOpen(path) != 1) return 0;
    std::memset(&g_engine.trackState, 0, sizeof g_engine.trackState);
    BuildSineTable();
    return 1;
}

CAMWARN_API int32_t c4f38f296f0e5(void) { return DatabaseVerify(); }

CAMWARN_API void d44b127fa60ee(uint8_t* buf) { DatabaseStamp(buf); }

CAMWARN_API void e6db6d9435baa(uint8_t lowest, uint8_t highest) {
    g_engine.minKind = lowest;
    g_engine.maxKind = highest;
}

CAMWARN_API AlertReport f92b8c682e187(const PositionFix* fix) {
    AlertReport zero;
    std::memset(&zero, 0, sizeof zero);
    if (fix == nullptr) return zero;
    PositionFix f = DecodeFix(fix);
    if (f.valid != 1) return zero;

    if (g_engine.trackState.tracking == 0) {
        // Records are read only from an accepted database; otherwise the
        // header copy may describe a file that is closed or not a database.
        if (DatabaseAccepted()) SearchCameras(f);
        return zero;
    }

    uint8_t event = TrackCamera(f);
    const EngineState& e = g_engine;
    return EncodeReport(e.trackState.tracking, e.currentCamera.speedLimit, e.trackState.distance, event);
}

CAMWARN_API void g9c2d8c0fff59(void) {
    DatabaseClose();
    ResetTracking();
}

}  // extern "C"
