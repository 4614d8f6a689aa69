#include "alert/alert.h"
#include "database/database.h"
#include "engine/state.h"
#include "geo/arith.h"
#include "geo/geo.h"

namespace camwarn {

int32_t AlertRadius(const CameraRecord& camera, const PositionFix& fix) {
    // The smaller of two bands: both start at CAMWARN_ALERT_RADIUS_MIN_M and
    // the speed band ends at CAMWARN_ALERT_RADIUS_MAX_M, the header's bounds.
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

    // The first two vehicle bands exclude their upper bound, the next two
    // include it.
    int32_t bySpeed;
    uint8_t speed = fix.speed;
    if (speed < 40)
        bySpeed = CAMWARN_ALERT_RADIUS_MIN_M;
    else if (speed < 50)
        bySpeed = 300;
    else if (speed <= 70)
        bySpeed = 400;
    else if (speed <= 100)
        bySpeed = 700;
    else
        bySpeed = CAMWARN_ALERT_RADIUS_MAX_M;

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
    // The smallest difference whose truncated product exceeds the limit.
    int64_t t = static_cast<int64_t>(FLAT_DISTANCE_LIMIT / factor);
    while (t > 0 && static_cast<int64_t>(static_cast<double>(t - 1) * factor) > FLAT_DISTANCE_LIMIT) --t;
    while (static_cast<int64_t>(static_cast<double>(t) * factor) <= FLAT_DISTANCE_LIMIT) ++t;
    return t < CHEAP_TEST_DIFFERENCE_LIMIT ? t : CHEAP_TEST_NONE;
}

// True only where FlatDistance certainly exceeds FLAT_DISTANCE_LIMIT.
bool FarInLongitude(const PositionFix& fix, const CameraRecord& camera, int64_t rejectFrom) {
    int64_t dLat = static_cast<int64_t>(camera.latitude) - fix.latitude;
    if (dLat > CHEAP_TEST_LATITUDE_SPAN || dLat < -CHEAP_TEST_LATITUDE_SPAN) return false;
    int64_t dLon = Sub32(camera.longitude, fix.longitude);
    if (dLon < 0) dLon = -dLon;
    return dLon >= rejectFrom && dLon < CHEAP_TEST_DIFFERENCE_LIMIT;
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
    int64_t rejectFrom = first <= last ? CheapRejectLongitude(fix.latitude) : CHEAP_TEST_NONE;

    // Read a run of records at a time: one call for many, where most are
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
        if (!KindAdmitted(camera.kind)) continue;
        if (!DirectionMatches(camera.direction, fix.heading)) continue;
        if (FarInLongitude(fix, camera, rejectFrom)) continue;
        if (FlatDistance(fix.longitude, fix.latitude, camera.longitude, camera.latitude) > FLAT_DISTANCE_LIMIT)
            continue;
        if (!Ahead(Bearing(fix.longitude, fix.latitude, camera.longitude, camera.latitude), fix.heading)) continue;
        int32_t d = GreatCircleDistance(fix.longitude, fix.latitude, camera.longitude, camera.latitude);
        if (d < MIN_ALERT_DISTANCE_M || d > AlertRadius(camera, fix)) continue;

        // Equal truncated distances keep the camera met first.
        int32_t d10 = (d / 10) * 10;
        if (g_engine.trackState.tracking == 0) {
            g_engine.trackState.distance = static_cast<uint16_t>(d10);
            g_engine.currentCamera = camera;
            g_engine.currentIndex = i;
            g_engine.trackState.tracking = 1;
        } else if (d10 < g_engine.trackState.distance) {
            g_engine.currentCamera = camera;
            g_engine.currentIndex = i;
            g_engine.trackState.distance = static_cast<uint16_t>(d10);
        }
    }
}

}  // namespace camwarn
