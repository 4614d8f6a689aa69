/*
 * camwarn: a speed-camera warning engine.
 *
 * This header is the whole contract between the engine and a host program.
 * The host opens a camera database, may verify its checksum, read its stamp
 * and restrict the camera kinds it wants to hear about, then hands the engine
 * every GPS fix and acts on the six-byte report it gets back.
 *
 * The six entry points carry fixed, meaningless export names that existing
 * hosts bind to; the camwarn_* inline wrappers below give them readable names
 * without adding exports.
 *
 * Conventions:
 *  - Coordinates are signed 32-bit integers in 1/100000 degree, latitude
 *    positive to the north, longitude positive to the east.
 *  - Records are packed byte layouts with little-endian multi-byte fields
 *    (the boundary layout), on every host; see "Byte order" below.
 *  - The engine is not thread-safe: call it from one thread at a time.
 *  - Nothing throws across this boundary; failures are 0 results.
 */
#ifndef CAMWARN_CAMWARN_H
#define CAMWARN_CAMWARN_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(CAMWARN_BUILDING)
#define CAMWARN_API __declspec(dllexport)
#else
#define CAMWARN_API
#endif
#elif defined(__GNUC__)
#define CAMWARN_API __attribute__((visibility("default")))
#else
#define CAMWARN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define CAMWARN_VERSION_MAJOR 1
#define CAMWARN_VERSION_MINOR 0

/* Event codes, carried in the low byte of AlertReport.event.  An
 * announcement carries the camera's kind, so kinds 0, 224 and 225 cannot be
 * told apart from these codes; database builders never emit them. */
#define CAMWARN_EVENT_NONE 0
#define CAMWARN_EVENT_NEAR 224   /* the camera is less than CAMWARN_NEAR_DISTANCE_M away */
#define CAMWARN_EVENT_PASSED 225 /* the camera has been passed */

/* Distances the engine works with, in metres, for hosts that draw or
 * explain its warnings; the engine itself uses these definitions.
 *  - CAMWARN_NEAR_DISTANCE_M: "near" is reported once the closest distance
 *    (a multiple of 10) is below it, so from 110 m on.
 *  - CAMWARN_ALERT_RADIUS_MIN_M, CAMWARN_ALERT_RADIUS_MAX_M: a camera is
 *    picked up within a radius that grows with the vehicle's speed and the
 *    camera's limit, from the first (below 40 km/h, or at a limit of 40 km/h
 *    or less) to the second (above 100 km/h at a limit above 80 km/h). */
#define CAMWARN_NEAR_DISTANCE_M 120
#define CAMWARN_ALERT_RADIUS_MIN_M 250
#define CAMWARN_ALERT_RADIUS_MAX_M 800

/*
 * One GPS fix, 12 bytes, owned by the host.  Read during the update call only.
 * The boundary layout (multi-byte fields little-endian; see "Byte order"):
 *
 *  offset size field
 *  0      1    valid      1: process this fix; any other value: ignore it
 *  1      1    speed      km/h
 *  2      2    heading    whole degrees clockwise from north, 0..359
 *  4      4    longitude  1/100000 degree
 *  8      4    latitude   1/100000 degree
 */
typedef struct camwarn_position_fix {
    uint8_t valid;
    uint8_t speed;
    uint16_t heading;
    int32_t longitude;
    int32_t latitude;
} PositionFix;

/*
 * The report of one fix, 6 bytes, returned by value.  The boundary layout
 * (multi-byte fields little-endian; see "Byte order"):
 *
 *  offset size field
 *  0      1    tracking    1 while a camera is tracked, else 0
 *  1      1    speedLimit  the tracked camera's limit in km/h; 0 when not tracking
 *  2      2    distance    closest distance reached, metres, a multiple of 10;
 *                          0 when not tracking
 *  4      2    event       event code in the low byte; the high byte is 0
 */
typedef struct camwarn_alert_report {
    uint8_t tracking;
    uint8_t speedLimit;
    uint16_t distance;
    uint16_t event;
} AlertReport;

#if defined(__cplusplus)
static_assert(sizeof(PositionFix) == 12, "PositionFix is 12 bytes");
static_assert(sizeof(AlertReport) == 6, "AlertReport is 6 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(PositionFix) == 12, "PositionFix is 12 bytes");
_Static_assert(sizeof(AlertReport) == 6, "AlertReport is 6 bytes");
#endif

/*
 * Open: opens the camera database at a NUL-terminated UTF-16 path.
 * Returns 1 when the file is a regular file whose header carries the magic
 * "CAMERADATA"; tracking is then cleared.  Returns 0 when a database is
 * already open or rejected (nothing changes), when the file cannot be opened
 * (path NULL, not valid UTF-16, too long, missing, not a regular file), or
 * when the header is short or lacks the magic: the file is then held open
 * as "rejected" and every further open returns 0 until close.
 */
CAMWARN_API int32_t b37d22df96d58(const uint16_t* path);

/*
 * Verify: returns 1 when the XOR of the mask and record tables equals the
 * header's checksum byte, else 0 (also when the tables run past the end of
 * the file).  Changes no state.  With no database accepted it answers from
 * the header copy alone: 1 only for empty tables and a zero checksum.
 */
CAMWARN_API int32_t c4f38f296f0e5(void);

/*
 * Stamp: copies the 4 stamp bytes of the last header read (file bytes 13 to
 * 16; zeros before any open) into buf[0..3], no terminator.  Works in every
 * state; a NULL buf is ignored.
 */
CAMWARN_API void d44b127fa60ee(uint8_t* buf);

/*
 * Kind filter: the search admits cameras with lowest <= kind <= highest
 * (unsigned, inclusive).  Defaults 0 and 255.  Takes effect at the next
 * search; kept through open, close and every reset.
 */
CAMWARN_API void e6db6d9435baa(uint8_t lowest, uint8_t highest);

/*
 * Update: processes one fix and returns its report.  A NULL fix, or one whose
 * valid byte is not 1, gives an all-zero report and changes nothing.  While
 * no camera is tracked the fix searches the database and reports zeros, even
 * when it starts a tracking; while one is tracked it reports the camera and
 * the fix's event.  With no database accepted it reports zeros.  The fix and
 * the report are in the boundary layout; camwarn_update takes and returns
 * them in host order.
 */
CAMWARN_API AlertReport f92b8c682e187(const PositionFix* fix);

/*
 * Close: closes the database file if one is open (accepted or rejected) and
 * ends any tracking.  Safe to call in any state, any number of times.  The
 * stamp of the header last read and the kind bounds are kept.
 */
CAMWARN_API void g9c2d8c0fff59(void);

/*
 * Byte order.  The six exported names above exchange PositionFix and
 * AlertReport in the boundary layout: the byte tables above, multi-byte
 * fields little-endian, whatever the host's byte order.  The camwarn_*
 * wrappers below take and return structs in host order and convert at the
 * boundary, so a host on any byte order fills and reads the fields by name:
 *
 *   raw names      f92b8c682e187(&fix)   fix and report in the boundary layout
 *   camwarn_*      camwarn_update(&fix)  fix and report in host order
 *
 * On a little-endian host the two are the same bytes and the wrappers
 * convert nothing.  CAMWARN_HOST_LITTLE_ENDIAN says which case the compiler
 * found (1: nothing to convert); where it cannot tell, it is 0 and the
 * conversions go byte by byte, which is right on any order.  A host that
 * binds the raw names itself (by dlsym, say) converts with
 * camwarn_fix_to_boundary and camwarn_report_from_boundary.
 */
#if !defined(CAMWARN_HOST_LITTLE_ENDIAN)
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CAMWARN_HOST_LITTLE_ENDIAN 1
#else
#define CAMWARN_HOST_LITTLE_ENDIAN 0
#endif
#elif defined(_WIN32)
#define CAMWARN_HOST_LITTLE_ENDIAN 1
#else
#define CAMWARN_HOST_LITTLE_ENDIAN 0
#endif
#endif

/* A host-order fix in the boundary layout. */
static inline PositionFix camwarn_fix_to_boundary(const PositionFix* fix) {
#if CAMWARN_HOST_LITTLE_ENDIAN
    return *fix;
#else
    PositionFix out;
    uint8_t* b = (uint8_t*)&out;
    uint32_t lon = (uint32_t)fix->longitude;
    uint32_t lat = (uint32_t)fix->latitude;
    b[0] = fix->valid;
    b[1] = fix->speed;
    b[2] = (uint8_t)fix->heading;
    b[3] = (uint8_t)(fix->heading >> 8);
    b[4] = (uint8_t)lon;
    b[5] = (uint8_t)(lon >> 8);
    b[6] = (uint8_t)(lon >> 16);
    b[7] = (uint8_t)(lon >> 24);
    b[8] = (uint8_t)lat;
    b[9] = (uint8_t)(lat >> 8);
    b[10] = (uint8_t)(lat >> 16);
    b[11] = (uint8_t)(lat >> 24);
    return out;
#endif
}

/* A report in the boundary layout, in host order. */
static inline AlertReport camwarn_report_from_boundary(AlertReport report) {
#if CAMWARN_HOST_LITTLE_ENDIAN
    return report;
#else
    AlertReport out;
    const uint8_t* b = (const uint8_t*)&report;
    out.tracking = b[0];
    out.speedLimit = b[1];
    out.distance = (uint16_t)(b[2] | (b[3] << 8));
    out.event = (uint16_t)(b[4] | (b[5] << 8));
    return out;
#endif
}

/* Readable names for the six entry points; records in host order. */
static inline int32_t camwarn_open(const uint16_t* path) { return b37d22df96d58(path); }
static inline int32_t camwarn_verify(void) { return c4f38f296f0e5(); }
static inline void camwarn_stamp(uint8_t* buf) { d44b127fa60ee(buf); }
static inline void camwarn_set_kinds(uint8_t lowest, uint8_t highest) { e6db6d9435baa(lowest, highest); }
static inline AlertReport camwarn_update(const PositionFix* fix) {
#if CAMWARN_HOST_LITTLE_ENDIAN
    return f92b8c682e187(fix);
#else
    PositionFix boundary;
    if (fix == 0) return camwarn_report_from_boundary(f92b8c682e187(fix));
    boundary = camwarn_fix_to_boundary(fix);
    return camwarn_report_from_boundary(f92b8c682e187(&boundary));
#endif
}
static inline void camwarn_close(void) { g9c2d8c0fff59(); }

#ifdef __cplusplus
}
#endif

#endif /* CAMWARN_CAMWARN_H */
