// Fixed-layout records of the database file, decoded by offset.  The layout
// table lives in include/camwarn/format.h.
#ifndef CAMWARN_DATABASE_RECORD_H
#define CAMWARN_DATABASE_RECORD_H

#include <cstdint>

#include "camwarn/format.h"

namespace camwarn {

inline uint32_t GetLeU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t GetLeI32(const uint8_t* p) { return static_cast<int32_t>(GetLeU32(p)); }

// A camera record in decoded (unscrambled) form.
struct CameraRecord {
    uint8_t maskIndex;
    uint8_t speedLimit;
    uint8_t direction;  // 2-degree units, 0..180; above 180: every direction
    uint8_t kind;
    int32_t longitude;
    int32_t latitude;
};

inline CameraRecord DecodeCameraRecord(const uint8_t* b) {
    CameraRecord r;
    r.maskIndex = b[CAMWARN_REC_MASK_INDEX];
    r.speedLimit = b[CAMWARN_REC_SPEED_LIMIT];
    r.direction = b[CAMWARN_REC_DIRECTION];
    r.kind = b[CAMWARN_REC_KIND];
    r.longitude = GetLeI32(b + CAMWARN_REC_LONGITUDE);
    r.latitude = GetLeI32(b + CAMWARN_REC_LATITUDE);
    return r;
}

}  // namespace camwarn

#endif
