#include "alert/alert.h"
#include "database/database.h"
#include "engine/state.h"
#include "geo/arith.h"
#include "geo/geo.h"

namespace camwarn {

namespace {

// The vehicle's band of the warning radius: the first two bands exclude
// their upper bound, the next two include it.  It ends at
// CAMWARN_ALERT_RADIUS_MAX_M, the header's bound.
int32_t SpeedBand(uint8_t speed) {
    if (speed < 40) return CAMWARN_ALERT_RADIUS_MIN_M;
    if (speed < 50) return 300;
    if (speed <= 70) return 400;
    if (speed <= 100) return 700;
    return CAMWARN_ALERT_RADIUS_MAX_M;
}

}  // namespace

int32_t AlertRadius(const CameraRecord& camera, const PositionFix& fix) {
    // The smaller of two bands: both start at CAMWARN_ALERT_RADIUS_MIN_M.
    int32_t byLimit;
    uint8_t limit = camera.speedLimit;
    if (limit == 0)
        byLimit = 350;
    else if (limit <= 40)
        byLimit = CAMWARN_ALERT_RADIUS_MIN_M;
    else if (limit <= 50)
        byLimit = 300;
    else if (limit <= 60)
        byLimit = 400;
    else if (limit <= 70)
        byLimit = 450;
    else if (limit <= 80)
        byLimit = 500;
    else if (limit <= 100)
        byLimit = 800;
    else
        byLimit = 950;
    int32_t bySpeed = SpeedBand(fix.speed);
    return byLimit < bySpeed ? byLimit : bySpeed;
}

namespace {

bool KindAdmitted(uint8_t kind) { return kind >= g_engine.minKind && kind <= g_engine.maxKind; }

// The camera concerns travel within 25 degrees either side of the heading
// (strict bounds); directions above 180 concern every heading.
bool DirectionMatches(uint8_t direction, uint16_t heading) {
    if (direction > CAMWARN_DIRECTION_MAX) return true;
    int32_t a = Abs32(2 * static_cast<int32_t>(direction) - static_cast<int32_t>(heading));
    return a < 25 || a > 335;
}

// The camera lies within 30 degrees either side of the heading (inclusive).
bool Ahead(int32_t bearing, uint16_t heading) {
    int32_t b = Abs32(Sub32(static_cast<int32_t>(heading), bearing));
    return b <= 30 || b >= 330;
}

// Latitudes within this of the fix are those the cheap longitude test below
// covers: their mean with the fix lies within half of it.
constexpr int32_t CHEAP_TEST_LATITUDE_SPAN = 4000;
constexpr int32_t CHEAP_TEST_FIX_LATITUDE_LIMIT = 9000000 - CHEAP_TEST_LATITUDE_SPAN;
constexpr int64_t CHEAP_TEST_NONE = INT64_MAX;
constexpr int64_t CHEAP_TEST_DIFFERENCE_LIMIT = int64_t{1} << 30;

// The bound depends on the latitude only through the smallest cosine, which
// changes only where the latitude crosses a whole degree: the last one is
// kept for the next search.
struct CheapTestMemo {
    double factor;  // 0: none kept
    int64_t rejectFrom;
};
CheapTestMemo g_cheapTest;

// The longitude difference from which FlatDistance is certain to exceed its
// limit for every camera within CHEAP_TEST_LATITUDE_SPAN of the fix's
// latitude, so that those cameras can be passed over without computing it.
// FlatDistance scales the longitude difference by the cosine of the mean
// latitude's whole degrees; the smallest such cosine over the degrees those
// means can have gives a bound, since rounding a product and truncating it
// never decrease as the factor grows.  Differences below 2^30 keep every sum
// clear of wrapping.  CHEAP_TEST_NONE where there is no bound.
int64_t CheapRejectLongitude(int32_t latitude) {
    if (latitude > CHEAP_TEST_FIX_LATITUDE_LIMIT || latitude < -CHEAP_TEST_FIX_LATITUDE_LIMIT) return CHEAP_TEST_NONE;
    int32_t low = (latitude - CHEAP_TEST_LATITUDE_SPAN / 2 - 1) / 100000;
    int32_t high = (latitude + CHEAP_TEST_LATITUDE_SPAN / 2) / 100000;
    double factor = CosLatitude(low);
    for (int32_t d = low + 1; d <= high; ++d) {
        double f = CosLatitude(d);
        if (f < factor) factor = f;
    }
    if (!(factor > 0)) return CHEAP_TEST_NONE;
    if (factor == g_cheapTest.factor) return g_cheapTest.rejectFrom;
    // The smallest difference whose truncated product exceeds the limit.
    int64_t t = static_cast<int64_t>(FLAT_DISTANCE_LIMIT / factor);
    while (t > 0 && static_cast<int64_t>(static_cast<double>(t - 1) * factor) > FLAT_DISTANCE_LIMIT) --t;
    while (static_cast<int64_t>(static_cast<double>(t) * factor) <= FLAT_DISTANCE_LIMIT) ++t;
    int64_t rejectFrom = t < CHEAP_TEST_DIFFERENCE_LIMIT ? t : CHEAP_TEST_NONE;
    g_cheapTest.factor = factor;
    g_cheapTest.rejectFrom = rejectFrom;
    return rejectFrom;
}

// True only where FlatDistance certainly exceeds FLAT_DISTANCE_LIMIT.
inline bool FarInLongitude(const PositionFix& fix, int32_t longitude, int32_t latitude, int64_t rejectFrom) {
    int64_t dLat = static_cast<int64_t>(latitude) - fix.latitude;
    if (dLat > CHEAP_TEST_LATITUDE_SPAN || dLat < -CHEAP_TEST_LATITUDE_SPAN) return false;
    int64_t dLon = Sub32(longitude, fix.longitude);
    if (dLon < 0) dLon = -dLon;
    return dLon >= rejectFrom && dLon < CHEAP_TEST_DIFFERENCE_LIMIT;
}

// Consecutive fixes mostly search the same window, where most records are
// passed over as far in longitude (FarInLongitude).  A record passed over
// so stays passed over for any fix within its margins of the fix it was
// tested against: as long as the latitude moves by no more than
// CHEAP_TEST_LATITUDE_SPAN less its latitude difference, and the longitude
// by no more than the distance of its longitude difference from either end
// of [rejectFrom, CHEAP_TEST_DIFFERENCE_LIMIT) (a move that small never
// makes the difference wrap).  A full pass over the window of the pass
// before keeps the records it did not pass over that way, and the smallest
// margins of those it did; a search of the same window, block and bound
// within both margins visits only those records, in the same order: the
// same answers.
constexpr int32_t WINDOW_MEMO_CAPACITY = 32;

struct WindowMemo {
    // The window of the last full pass.
    uint64_t generation;  // of the block (UnscrambledRun)
    const uint8_t* bytes;
    int32_t count;  // records visited from bytes on
    // What that pass kept, when known.
    bool known;
    int32_t maskLimit;
    int64_t rejectFrom;
    int32_t longitude, latitude;  // of the fix the margins are measured from
    int64_t longitudeMargin, latitudeMargin;
    int32_t kept;                          // records not passed over
    int32_t keptAt[WINDOW_MEMO_CAPACITY];  // their positions in the window
};
WindowMemo g_windowMemo;

// True, for a search of the window of the last full pass, when the records
// a full pass would not pass over as far in longitude are those kept.
bool WindowMemoHolds(const PositionFix& fix, const UnscrambledRun& held, int64_t rejectFrom) {
    const WindowMemo& m = g_windowMemo;
    if (!m.known || m.maskLimit != held.maskLimit || m.rejectFrom != rejectFrom) return false;
    int64_t dLat = static_cast<int64_t>(fix.latitude) - m.latitude;
    int64_t dLon = static_cast<int64_t>(fix.longitude) - m.longitude;
    if (dLat < 0) dLat = -dLat;
    if (dLon < 0) dLon = -dLon;
    return dLat <= m.latitudeMargin && dLon <= m.longitudeMargin;
}

// A camera beyond the warning radius fails the range test whatever its
// bearing; most of those that pass the coarse distance are.  Two integer
// bounds prove it without the trigonometry.  On the sphere the angle
// between two points is at least the difference of their latitudes, and at
// least the chord between them, which is at least the smaller cosine of
// their latitudes times 2 sin(dLon / 2), itself at least 0.9995 dLon up to
// 0.1 radian.  The distance the engine computes stays within a thousandth
// of a metre of the true one for points this far apart (correctly rounded
// sines and cosines, and an arc cosine of a value at least 10^-9 below 1),
// so a bound RANGE_BOUND_MARGIN_M above the radius can never change a
// result.  Only for latitudes within the poles, where the formula's points
// are the usual ones.
constexpr double RANGE_BOUND_MARGIN_M = 2.0;
constexpr double METRES_PER_UNIT = RADIANS_PER_UNIT * EARTH_RADIUS_M;
constexpr int32_t RANGE_BOUND_POLE_LATITUDE = 9000000;
constexpr int32_t RANGE_BOUND_FIX_LATITUDE_LIMIT = 8000000;  // longitude bound: cosines of 0.15 or more
constexpr int32_t RANGE_BOUND_HALF_TURN = 18000000;          // longitude differences up to pi
constexpr double RANGE_BOUND_CHORD_FACTOR = 0.9995;
constexpr double RANGE_BOUND_COSINE_FACTOR = 0.999;  // covers the table's own rounding

struct RangeBound {
    int32_t latitudeUnits;   // a latitude difference this large is out of range
    int32_t longitudeUnits;  // so is a longitude difference this large; INT32_MAX: no bound
};

RangeBound RangeBoundFor(const PositionFix& fix) {
    // Above its speed's band no camera's radius reaches.
    double limit = SpeedBand(fix.speed) + RANGE_BOUND_MARGIN_M;
    RangeBound bound;
    bound.latitudeUnits = static_cast<int32_t>(limit / METRES_PER_UNIT) + 1;
    bound.longitudeUnits = INT32_MAX;
    int32_t latitude = fix.latitude;
    if (latitude > RANGE_BOUND_FIX_LATITUDE_LIMIT || latitude < -RANGE_BOUND_FIX_LATITUDE_LIMIT) return bound;
    // Cameras within latitudeUnits of the fix: no latitude beyond these
    // whole degrees, whose table cosine lies below the true one.
    int32_t degrees = ((latitude < 0 ? -latitude : latitude) + bound.latitudeUnits) / 100000 + 1;
    double cosine = CosLatitude(degrees) * RANGE_BOUND_COSINE_FACTOR;
    if (!(cosine > 0)) return bound;  // no table yet
    bound.longitudeUnits = static_cast<int32_t>(limit / (METRES_PER_UNIT * cosine * RANGE_BOUND_CHORD_FACTOR)) + 1;
    return bound;
}

// True only where GreatCircleDistance certainly exceeds the radius.
bool OutOfRange(const PositionFix& fix, const CameraRecord& camera, const RangeBound& bound) {
    if (fix.latitude > RANGE_BOUND_POLE_LATITUDE || fix.latitude < -RANGE_BOUND_POLE_LATITUDE) return false;
    if (camera.latitude > RANGE_BOUND_POLE_LATITUDE || camera.latitude < -RANGE_BOUND_POLE_LATITUDE) return false;
    int32_t dLat = Abs32(camera.latitude - fix.latitude);  // both within the poles: no wrapping
    if (dLat >= bound.latitudeUnits) return true;
    int64_t dLon = Sub32(fix.longitude, camera.longitude);  // as GreatCircleDistance takes it
    if (dLon < 0) dLon = -dLon;
    return dLon >= bound.longitudeUnits && dLon <= RANGE_BOUND_HALF_TURN;
}

// What the search knows before its first camera.
struct SearchBounds {
    int64_t rejectFrom;  // CheapRejectLongitude
    RangeBound range;
    bool rangeKnown;  // range is worked out for the first camera that needs it
};

// The cheap filters but the longitude test, for a record already known not
// to be far in longitude.
inline bool KindOrDirectionRejected(const PositionFix& fix, const CameraRecord& camera) {
    return !KindAdmitted(camera.kind) || !DirectionMatches(camera.direction, fix.heading);
}

// The filters after the fetch that take a few integer comparisons: most
// cameras of a window stop here.  The longitude test first, since it drops
// the most; all of them only drop cameras, so their order changes nothing.
inline bool CheaplyRejected(const PositionFix& fix, const CameraRecord& camera, int64_t rejectFrom) {
    return FarInLongitude(fix, camera.longitude, camera.latitude, rejectFrom) || KindOrDirectionRejected(fix, camera);
}

// The rest of the filters, for a camera that passed the cheap ones; a camera
// that passes them all is taken when it is nearer than the one tracked.
void ConsiderCamera(const PositionFix& fix, const CameraRecord& camera, int32_t index, SearchBounds* bounds) {
    if (FlatDistance(fix.longitude, fix.latitude, camera.longitude, camera.latitude) > FLAT_DISTANCE_LIMIT) return;
    if (!bounds->rangeKnown) {
        bounds->range = RangeBoundFor(fix);
        bounds->rangeKnown = true;
    }
    // The range test moved ahead of the bearing where it is certain: both
    // only drop cameras, so the order changes nothing.
    if (OutOfRange(fix, camera, bounds->range)) return;
    if (!Ahead(Bearing(fix.longitude, fix.latitude, camera.longitude, camera.latitude), fix.heading)) return;
    int32_t d = GreatCircleDistance(fix.longitude, fix.latitude, camera.longitude, camera.latitude);
    if (d < MIN_ALERT_DISTANCE_M || d > AlertRadius(camera, fix)) return;

    // Equal truncated distances keep the camera met first.
    int32_t d10 = (d / 10) * 10;
    if (g_engine.trackState.tracking == 0) {
        g_engine.trackState.distance = static_cast<uint16_t>(d10);
        g_engine.currentCamera = camera;
        g_engine.currentIndex = index;
        g_engine.trackState.tracking = 1;
    } else if (d10 < g_engine.trackState.distance) {
        g_engine.currentCamera = camera;
        g_engine.currentIndex = index;
        g_engine.trackState.distance = static_cast<uint16_t>(d10);
    }
}

// A record of a window held unscrambled, at bytes, already known not to be
// far in longitude: decoded and filtered.
inline void ConsiderHeldRecord(const PositionFix& fix, const uint8_t* bytes, int32_t index, SearchBounds* bounds) {
    CameraRecord camera = DecodeCameraRecord(bytes);
    if (!KindOrDirectionRejected(fix, camera)) ConsiderCamera(fix, camera, index, bounds);
}

// A record of a window held unscrambled, at bytes: passed over when not
// delivered or far in longitude (decided on the two coordinates alone),
// else decoded and filtered.
inline void VisitHeldRecord(const PositionFix& fix, const UnscrambledRun& held, const uint8_t* bytes, int32_t index,
                            SearchBounds* bounds) {
    if (bytes[CAMWARN_REC_MASK_INDEX] >= held.maskLimit) return;
    if (FarInLongitude(fix, GetLeI32(bytes + CAMWARN_REC_LONGITUDE), GetLeI32(bytes + CAMWARN_REC_LATITUDE),
                       bounds->rejectFrom))
        return;
    ConsiderHeldRecord(fix, bytes, index, bounds);
}

}  // namespace

void SearchCameras(const PositionFix& fix) {
    PrepareRecordReads();
    int32_t count = SearchableRecordCount();
    int32_t iLow = FindLatitudeIndex(Sub32(fix.latitude, SEARCH_LATITUDE_SPAN));
    int32_t iHigh = FindLatitudeIndex(Add32(fix.latitude, SEARCH_LATITUDE_SPAN));
    int32_t first = iLow - SEARCH_INDEX_MARGIN;
    if (first < 0) first = 0;
    int32_t last = iHigh + SEARCH_INDEX_MARGIN;
    if (count - 1 < last) last = count - 1;
    if (first > last) return;
    SearchBounds bounds;
    bounds.rejectFrom = CheapRejectLongitude(fix.latitude);
    bounds.rangeKnown = false;

    // The whole window where it lies, when the table is held unscrambled.
    UnscrambledRun held;
    if (ViewUnscrambledRun(first, last - first + 1, &held)) {
        int32_t end = last - first + 1 < held.whole ? last - first + 1 : held.whole;  // undelivered after
        WindowMemo& memo = g_windowMemo;
        bool sameWindow = memo.generation == held.generation && memo.bytes == held.bytes && memo.count == end;
        if (sameWindow && WindowMemoHolds(fix, held, bounds.rejectFrom)) {
            for (int32_t j = 0; j < memo.kept; ++j) {
                int32_t k = memo.keptAt[j];
                VisitHeldRecord(fix, held, held.bytes + CAMWARN_RECORD_SIZE * k, first + k, &bounds);
            }
            return;
        }
        if (!sameWindow) {
            // Keeping costs a little at every record: only for a window
            // searched twice in a row.
            const uint8_t* bytes = held.bytes;
            for (int32_t k = 0; k < end; ++k, bytes += CAMWARN_RECORD_SIZE)
                VisitHeldRecord(fix, held, bytes, first + k, &bounds);
            memo.known = false;
            memo.generation = held.generation;
            memo.bytes = held.bytes;
            memo.count = end;
            return;
        }
        memo.known = true;
        memo.longitudeMargin = CHEAP_TEST_DIFFERENCE_LIMIT;
        memo.latitudeMargin = CHEAP_TEST_LATITUDE_SPAN;
        memo.kept = 0;
        const uint8_t* bytes = held.bytes;
        for (int32_t k = 0; k < end; ++k, bytes += CAMWARN_RECORD_SIZE) {
            if (bytes[CAMWARN_REC_MASK_INDEX] >= held.maskLimit) continue;
            // Most are far in longitude: decided on the two coordinates alone.
            int32_t longitude = GetLeI32(bytes + CAMWARN_REC_LONGITUDE);
            int32_t latitude = GetLeI32(bytes + CAMWARN_REC_LATITUDE);
            if (FarInLongitude(fix, longitude, latitude, bounds.rejectFrom)) {
                int64_t dLat = static_cast<int64_t>(latitude) - fix.latitude;
                int64_t dLon = Sub32(longitude, fix.longitude);
                if (dLat < 0) dLat = -dLat;
                if (dLon < 0) dLon = -dLon;
                int64_t latitudeMargin = CHEAP_TEST_LATITUDE_SPAN - dLat;
                int64_t longitudeMargin = dLon - bounds.rejectFrom;
                if (CHEAP_TEST_DIFFERENCE_LIMIT - 1 - dLon < longitudeMargin)
                    longitudeMargin = CHEAP_TEST_DIFFERENCE_LIMIT - 1 - dLon;
                if (latitudeMargin < memo.latitudeMargin) memo.latitudeMargin = latitudeMargin;
                if (longitudeMargin < memo.longitudeMargin) memo.longitudeMargin = longitudeMargin;
                continue;
            }
            if (memo.kept < WINDOW_MEMO_CAPACITY)
                memo.keptAt[memo.kept] = k;
            else
                memo.known = false;  // too many to keep
            ++memo.kept;
            ConsiderHeldRecord(fix, bytes, first + k, &bounds);
        }
        memo.maskLimit = held.maskLimit;
        memo.rejectFrom = bounds.rejectFrom;
        memo.longitude = fix.longitude;
        memo.latitude = fix.latitude;
        return;
    }

    // Else a run of records at a time: one call for many, where most are
    // passed over at once.  Reading never depends on what the filters make
    // of a record, so reading ahead changes nothing.
    constexpr int32_t kRun = 32;
    CameraRecord run[kRun];
    bool delivered[kRun];
    int32_t runFirst = first;
    int32_t runCount = 0;
    for (int32_t i = first; i <= last; ++i) {
        if (i - runFirst >= runCount) {
            runFirst = i;
            runCount = last - i + 1 < kRun ? last - i + 1 : kRun;
            ReadWindowRecords(i, runCount, run, delivered);
        }
        if (!delivered[i - runFirst]) continue;
        const CameraRecord& camera = run[i - runFirst];
        if (!CheaplyRejected(fix, camera, bounds.rejectFrom)) ConsiderCamera(fix, camera, i, &bounds);
    }
}

}  // namespace camwarn
