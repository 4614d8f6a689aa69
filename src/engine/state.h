// The module-global engine state.  Everything lives from load to unload;
// nothing is allocated.  Each module keeps its state in one struct whose
// initializer gives its value at load:
//   g_engine    engine/engine.cpp       tracking block, tracked camera, flags, kind bounds
//   g_database  database/database.cpp   header copy, accepted, searchable count, read caches
//   g_file      database/file.cpp       the database file (descriptor -1: closed)
//   g_geo       geo/geo.cpp             the sine table
#ifndef CAMWARN_ENGINE_STATE_H
#define CAMWARN_ENGINE_STATE_H

#include <cstdint>

#include "camwarn/camwarn.h"
#include "database/record.h"

namespace camwarn {

struct EngineState {
    // The tracking block.  Only tracking (the flag) and distance (the closest
    // truncated distance, metres) are ever set here; the update fills the
    // report's speedLimit and event when it copies the block.
    AlertReport trackState;
    // The tracked camera, copied by the search; tracking reads only this.
    CameraRecord currentCamera;
    // The index in the record table of the record the search copied, for
    // hosts that name the camera (engine/tracked.h); the engine's own
    // decisions never read it.
    int32_t currentIndex;
    uint8_t announced;      // the camera's announcement has been returned
    uint8_t nearAnnounced;  // EVENT_NEAR has been returned
    int32_t awayCount;      // consecutive receding fixes
    // Kind bounds, inclusive; only the kind filter entry point writes them.
    uint8_t minKind;
    uint8_t maxKind;
};

extern EngineState g_engine;

// Ends a tracking: clears the tracking block, the tracked camera and its
// index, both flags and the away count.  Kind bounds, header and sine table stay.
void ResetTracking();

}  // namespace camwarn

#endif
