#include "live/tpv.h"

namespace camwarn::live {

host::Observation ObservationFromTpv(const Tpv& tpv) {
    host::Observation obs;
    obs.valid = (tpv.mode == 2 || tpv.mode == 3) && std::isfinite(tpv.latitude) && std::isfinite(tpv.longitude);
    if (obs.valid) {
        obs.latitude_e6 = host::MicroFromDouble(tpv.latitude);
        obs.longitude_e6 = host::MicroFromDouble(tpv.longitude);
    }
    obs.speed_kmh_e6 = std::isfinite(tpv.speed) ? host::MicroFromDouble(tpv.speed * host::kKmhPerMetrePerSecond) : 0;
    if (std::isfinite(tpv.track)) obs.course_deg_e6 = host::MicroFromDouble(tpv.track);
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
