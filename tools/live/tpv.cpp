/*
 * Turns libgps-decoded TPV reports into engine observations and timestamps through the shared host
 * conversions. RepeatFilter drops repeated epochs by remembering the time of the last TPV it let
 * through.
 */
#include "live/tpv.h"

namespace camwarn::live {

host::Observation ObservationFromTpv(const Tpv& tpv) {
    return host::ObservationFromDegrees(tpv.mode == 2 || tpv.mode == 3, tpv.latitude, tpv.longitude, tpv.speed,
                                        tpv.track);
}

bool RepeatFilter::IsRepeat(const Tpv& tpv) {
    if (!std::isfinite(tpv.time)) return false;
    if (tpv.time == last_time_) return true;
    last_time_ = tpv.time;
    return false;
}

host::Timestamp TimestampFromTpv(const Tpv& tpv) {
    host::Timestamp t;
    // A NaN time, or one of 0 or below, leaves the timestamp without a date.
    if (std::isfinite(tpv.time) && tpv.time > 0) {
        t.seconds = tpv.time;
        t.has_date = true;
    }
    return t;
}

}  // namespace camwarn::live
