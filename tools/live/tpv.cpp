#include "live/tpv.h"

namespace camwarn::live {

host::Observation ObservationFromTpv(const Tpv& tpv) {
    host::Observation obs;
    obs.valid = (tpv.mode == 2 || tpv.mode == 3) && std::isfinite(tpv.latitude) && std::isfinite(tpv.longitude);
    if (obs.valid) {
        obs.latitude = tpv.latitude;
        obs.longitude = tpv.longitude;
    }
    obs.speed_kmh = std::isfinite(tpv.speed) ? tpv.speed * host::kKmhPerMetrePerSecond : 0.0;
    if (std::isfinite(tpv.track)) obs.course_deg = tpv.track;
    return obs;
}

bool RepeatFilter::IsRepeat(const Tpv& tpv) {
    if (!std::isfinite(tpv.time)) return false;
    if (tpv.time == last_time_) return true;
    last_time_ = tpv.time;
    return false;
}

host::Timestamp TimestampFromTpv(const Tpv& tpv) {
    host::Timestamp t;
    if (std::isfinite(tpv.time) && tpv.time > 0) {
        t.seconds = tpv.time;
        t.has_date = true;
    }
    return t;
}

}  // namespace camwarn::live
