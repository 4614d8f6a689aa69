// NMEA 0183 logs: only RMC carries everything the engine needs (validity,
// position, speed, course, date), so every other sentence is ignored.
#include <charconv>
#include <cmath>
#include <vector>

#include "replay/time_util.h"
#include "replay/track.h"

namespace camwarn::replay {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Unsigned decimal: digits with at most one point, nothing else.
std::optional<double> Decimal(std::string_view s) {
    if (s.empty() || s.size() > 32) return std::nullopt;
    int digits = 0, points = 0;
    for (char c : s) {
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.') ++points;
        else return std::nullopt;
    }
    if (digits == 0 || points > 1) return std::nullopt;
    double v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

bool AllDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "ddmm.mmmm" / "dddmm.mmmm" with hemisphere -> signed degrees.
enum class Coord { kEmpty, kOk, kBad };
Coord Angle(std::string_view value, std::string_view hemi, bool is_lat, double* out) {
    if (value.empty() && hemi.empty()) return Coord::kEmpty;
    auto v = Decimal(value);
    if (!v || hemi.size() != 1) return Coord::kBad;
    double deg = std::floor(*v / 100.0);
    double min = *v - deg * 100.0;
    if (min >= 60.0) return Coord::kBad;
    double d = deg + min / 60.0;
    if (d > (is_lat ? 90.0 : 180.0)) return Coord::kBad;
    char h = hemi[0];
    if (is_lat ? (h != 'N' && h != 'S') : (h != 'E' && h != 'W')) return Coord::kBad;
    *out = (h == 'S' || h == 'W') ? -d : d;
    return Coord::kOk;
}

std::optional<double> TimeOfDay(std::string_view s) {
    if (s.size() < 6 || !AllDigits(s.substr(0, 6))) return std::nullopt;
    int hh = (s[0] - '0') * 10 + (s[1] - '0');
    int mm = (s[2] - '0') * 10 + (s[3] - '0');
    auto ss = Decimal(s.substr(4));
    if (!ss || hh > 23 || mm > 59 || *ss >= 61.0) return std::nullopt;
    return hh * 3600.0 + mm * 60.0 + *ss;
}

std::optional<double> Date(std::string_view s) {
    if (s.size() != 6 || !AllDigits(s)) return std::nullopt;
    int dd = (s[0] - '0') * 10 + (s[1] - '0');
    int mo = (s[2] - '0') * 10 + (s[3] - '0');
    int yy = (s[4] - '0') * 10 + (s[5] - '0');
    if (dd < 1 || dd > 31 || mo < 1 || mo > 12) return std::nullopt;
    int year = yy < 80 ? 2000 + yy : 1900 + yy;  // receivers began in the 1980s
    return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(mo), static_cast<unsigned>(dd))) * 86400.0;
}

}  // namespace

SentenceStatus ParseSentence(std::string_view line, RmcFix* fix) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.size() < 6 || line[0] != '$') return SentenceStatus::kMalformed;
    std::string_view body = line.substr(1);
    std::size_t star = body.rfind('*');
    if (star != std::string_view::npos) {
        std::string_view sum = body.substr(star + 1);
        body = body.substr(0, star);
        if (sum.size() != 2 || HexDigit(sum[0]) < 0 || HexDigit(sum[1]) < 0) return SentenceStatus::kBadChecksum;
        unsigned x = 0;
        for (char c : body) x ^= static_cast<unsigned char>(c);
        if (x != static_cast<unsigned>(HexDigit(sum[0]) * 16 + HexDigit(sum[1]))) return SentenceStatus::kBadChecksum;
    }
    // Fields, split on commas.
    std::vector<std::string_view> f;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = body.find(',', start);
        f.push_back(body.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    std::string_view addr = f[0];
    for (char c : addr)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return SentenceStatus::kMalformed;
    if (addr.size() != 5 || addr[0] == 'P' || addr.substr(2) != "RMC") return SentenceStatus::kIgnored;

    // $--RMC,time,status,lat,N,lon,E,knots,course,date,magvar,E[,mode[,navstatus]]
    if (f.size() < 10) return SentenceStatus::kMalformed;
    RmcFix r;
    const std::string_view status = f[2];
    if (status != "A" && status != "V") return SentenceStatus::kMalformed;
    r.valid = status == "A";
    if (f.size() > 12 && f[12] == "N") r.valid = false;  // mode: data not valid
    if (!f[1].empty()) {
        r.time_of_day = TimeOfDay(f[1]);
        if (!r.time_of_day) return SentenceStatus::kMalformed;
    }
    if (!f[9].empty()) {
        r.date_epoch = Date(f[9]);
        if (!r.date_epoch) return SentenceStatus::kMalformed;
    }
    double lat = 0, lon = 0;
    Coord a = Angle(f[3], f[4], true, &lat);
    Coord b = Angle(f[5], f[6], false, &lon);
    if (a == Coord::kOk && b == Coord::kOk) {
        r.latitude = lat;
        r.longitude = lon;
    } else if (r.valid) {
        // A valid fix must carry a position; void fixes often carry garbage.
        return SentenceStatus::kMalformed;
    }
    if (!f[7].empty()) {
        auto v = Decimal(f[7]);
        if (!v) {
            if (r.valid) return SentenceStatus::kMalformed;
        } else {
            r.speed_knots = *v;
        }
    }
    if (!f[8].empty()) {
        auto v = Decimal(f[8]);
        if (!v) {
            if (r.valid) return SentenceStatus::kMalformed;
        } else {
            r.course_deg = *v;
        }
    }
    *fix = r;
    return SentenceStatus::kFix;
}

void ParseNmea(std::string_view content, Track* track) {
    track->format = TrackFormat::kNmea;
    struct Pending {
        RmcFix rmc;
        std::size_t index;
    };
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t nl = content.find('\n', pos);
        std::string_view line = content.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? content.size() : nl + 1;
        std::size_t dollar = line.find('$');
        if (dollar == std::string_view::npos) continue;  // comment or noise
        RmcFix rmc;
        switch (ParseSentence(line.substr(dollar), &rmc)) {
            case SentenceStatus::kFix: break;
            case SentenceStatus::kIgnored: continue;
            case SentenceStatus::kBadChecksum:
            case SentenceStatus::kMalformed: ++track->skipped; continue;
        }
        TrackPoint p;
        p.obs.valid = rmc.valid && rmc.latitude.has_value();
        p.obs.latitude = rmc.latitude.value_or(0);
        p.obs.longitude = rmc.longitude.value_or(0);
        p.obs.speed_kmh = rmc.speed_knots * host::kKmhPerKnot;
        p.obs.course_deg = rmc.course_deg;
        if (rmc.time_of_day) {
            p.time.seconds = *rmc.time_of_day;
            if (rmc.date_epoch) {
                p.time.seconds += *rmc.date_epoch;
                p.time.has_date = true;
            }
        }
        track->points.push_back(p);
    }
    // Date-less fixes (receivers often send the first ones before they know
    // the date) take the date of the nearest dated fix, looking forward
    // first; a time of day after the next fix's belongs to the day before.
    std::optional<double> next_date_epoch, next_tod;
    for (std::size_t i = track->points.size(); i-- > 0;) {
        host::Timestamp& t = track->points[i].time;
        if (!t.known()) continue;
        if (t.has_date) {
            next_date_epoch = std::floor(t.seconds / 86400.0) * 86400.0;
            next_tod = t.seconds - *next_date_epoch;
        } else if (next_date_epoch) {
            double day = *next_date_epoch - (t.seconds > *next_tod ? 86400.0 : 0.0);
            next_tod = t.seconds;
            next_date_epoch = day;
            t.seconds += day;
            t.has_date = true;
        }
    }
    std::optional<double> prev_day;
    for (TrackPoint& p : track->points) {
        host::Timestamp& t = p.time;
        if (!t.known()) continue;
        if (t.has_date) {
            prev_day = std::floor(t.seconds / 86400.0) * 86400.0;
        } else if (prev_day) {
            t.seconds += *prev_day;
            t.has_date = true;
        }
    }
}

}  // namespace camwarn::replay
