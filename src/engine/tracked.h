// Which camera the engine tracks, for hosts linked with the engine itself
// (the tools, the Python module, the tests).  Not one of the library's six
// exports: a host of the shared library learns only what the reports say.
#ifndef CAMWARN_ENGINE_TRACKED_H
#define CAMWARN_ENGINE_TRACKED_H

#include <cstdint>

#include "database/record.h"

namespace camwarn {

struct TrackedCamera {
    uint8_t tracking;     // 1 while a camera is tracked; then the fields below describe it
    int32_t index;        // its index in the record table (the order of the file, 0 first)
    CameraRecord record;  // the decoded record the search copied
};

// The engine's tracking state as the last update left it.  A tracking that
// the search started on that update shows here already (its report is all
// zeros); one that the update ended shows nothing (tracking 0), so a host
// keeps what it read after the previous update.  Reads state only.
TrackedCamera CurrentTrackedCamera();

}  // namespace camwarn

#endif
