// GPX 1.0 and 1.1 tracks through expat.  Element names are matched by their
// local part, so namespaced extensions (gpxtpx:speed, ...) are found too.
#include <expat.h>

#include <charconv>
#include <cmath>
#include <string>

#include "replay/time_util.h"
#include "replay/track.h"

namespace camwarn::replay {

namespace {

constexpr double kEarthRadiusM = 6371008.8;  // mean radius
constexpr double kPi = 3.14159265358979323846;

std::string_view LocalName(const XML_Char* name) {
    std::string_view n(name);
    std::size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::optional<double> Number(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

struct RawPoint {
    bool has_pos = false;
    double lat = 0, lon = 0;
    std::optional<double> time, speed_ms, course;
    bool no_fix = false;
    int segment = 0;
};

struct GpxState {
    std::vector<RawPoint> raw;
    int segment = 0;
    bool in_trkpt = false;
    int depth_in_trkpt = 0;
    std::string text;
    bool collect = false;
    uint64_t bad_points = 0;
};

void XMLCALL Start(void* user, const XML_Char* name, const XML_Char** attrs) {
    auto* s = static_cast<GpxState*>(user);
    std::string_view local = LocalName(name);
    if (s->in_trkpt) {
        ++s->depth_in_trkpt;
        s->text.clear();
        s->collect = true;
        return;
    }
    if (local == "trkseg") {
        ++s->segment;
    } else if (local == "trkpt") {
        RawPoint p;
        p.segment = s->segment;
        std::optional<double> lat, lon;
        for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
            std::string_view a = LocalName(attrs[i]);
            if (a == "lat") lat = Number(attrs[i + 1]);
            else if (a == "lon") lon = Number(attrs[i + 1]);
        }
        if (lat && lon && std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180) {
            p.has_pos = true;
            p.lat = *lat;
            p.lon = *lon;
        }
        s->raw.push_back(p);
        s->in_trkpt = true;
        s->depth_in_trkpt = 0;
    }
}

void XMLCALL End(void* user, const XML_Char* name) {
    auto* s = static_cast<GpxState*>(user);
    if (!s->in_trkpt) return;
    if (s->depth_in_trkpt == 0) {
        s->in_trkpt = false;
        return;
    }
    --s->depth_in_trkpt;
    RawPoint& p = s->raw.back();
    std::string_view local = LocalName(name);
    if (local == "time") {
        if (!p.time) p.time = ParseIsoTime(s->text);
    } else if (local == "speed") {
        auto v = Number(s->text);
        if (v && *v >= 0) p.speed_ms = v;
    } else if (local == "course") {
        auto v = Number(s->text);
        if (v) p.course = v;
    } else if (local == "fix") {
        p.no_fix = s->text == "none";
    }
    s->text.clear();
}

void XMLCALL Text(void* user, const XML_Char* data, int len) {
    auto* s = static_cast<GpxState*>(user);
    if (s->in_trkpt && s->text.size() < 256) s->text.append(data, static_cast<std::size_t>(len));
}

}  // namespace

std::optional<double> ParseIsoTime(std::string_view t) {
    auto num = [&](std::size_t pos, std::size_t n) -> int {
        if (pos + n > t.size()) return -1;
        int v = 0;
        for (std::size_t i = pos; i < pos + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return -1;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\r' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r' || t.back() == '\t'))
        t.remove_suffix(1);
    if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' ||
        t[16] != ':')
        return std::nullopt;
    int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60)
        return std::nullopt;
    double frac = 0;
    std::size_t pos = 19;
    if (pos < t.size() && (t[pos] == '.' || t[pos] == ',')) {
        double scale = 0.1;
        ++pos;
        std::size_t start = pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            frac += (t[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    double offset = 0;
    if (pos < t.size()) {
        if (t[pos] == 'Z' && pos + 1 == t.size()) {
            pos = t.size();
        } else if ((t[pos] == '+' || t[pos] == '-') && (t.size() - pos == 6 || t.size() - pos == 5)) {
            int oh = num(pos + 1, 2);
            int om = t.size() - pos == 6 ? (t[pos + 3] == ':' ? num(pos + 4, 2) : -1) : num(pos + 3, 2);
            if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
            offset = (oh * 3600.0 + om * 60.0) * (t[pos] == '-' ? -1 : 1);
        } else {
            return std::nullopt;
        }
    }
    return static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d))) * 86400.0 +
           h * 3600.0 + mi * 60.0 + s + frac - offset;
}

double HaversineMetres(double lat1, double lon1, double lat2, double lon2) {
    const double r = kPi / 180.0;
    double dlat = (lat2 - lat1) * r, dlon = (lon2 - lon1) * r;
    double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
               std::cos(lat1 * r) * std::cos(lat2 * r) * std::sin(dlon / 2) * std::sin(dlon / 2);
    return 2 * kEarthRadiusM * std::asin(std::sqrt(std::fmin(1.0, a)));
}

double InitialBearing(double lat1, double lon1, double lat2, double lon2) {
    const double r = kPi / 180.0;
    double p1 = lat1 * r, p2 = lat2 * r, dl = (lon2 - lon1) * r;
    double y = std::sin(dl) * std::cos(p2);
    double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    double b = std::atan2(y, x) / r;
    return b < 0 ? b + 360.0 : b;
}

bool ParseGpx(std::string_view content, Track* track, std::string* error) {
    track->format = TrackFormat::kGpx;
    GpxState state;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        *error = "out of memory";
        return false;
    }
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, Start, End);
    XML_SetCharacterDataHandler(parser, Text);
    bool ok = true;
    // Feed in pieces: XML_Parse takes an int length.
    std::size_t pos = 0;
    do {
        std::size_t n = std::min<std::size_t>(content.size() - pos, 1 << 20);
        bool last = pos + n == content.size();
        if (XML_Parse(parser, content.data() + pos, static_cast<int>(n), last) == XML_STATUS_ERROR) {
            std::string msg = std::string("XML error at line ") +
                              std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                              XML_ErrorString(XML_GetErrorCode(parser));
            if (state.raw.empty()) {
                *error = msg;
                ok = false;
            } else {
                // Recordings cut off mid-write still hold good points.
                track->warnings.push_back(msg + "; using the " + std::to_string(state.raw.size()) +
                                          " points before it");
            }
            break;
        }
        pos += n;
    } while (pos < content.size());
    XML_ParserFree(parser);
    if (!ok) return false;

    uint64_t timeless = 0;
    const std::size_t n = state.raw.size();
    for (std::size_t i = 0; i < n; ++i) {
        const RawPoint& p = state.raw[i];
        if (!p.has_pos) {
            ++track->skipped;
            continue;
        }
        TrackPoint tp;
        tp.obs.valid = !p.no_fix;
        tp.obs.latitude = p.lat;
        tp.obs.longitude = p.lon;
        if (p.time) {
            tp.time.seconds = *p.time;
            tp.time.has_date = true;
        }
        // Neighbour for derivation: the previous point of the segment, or for
        // a segment's first point the next one.
        const RawPoint* a = nullptr;
        const RawPoint* b = nullptr;
        if (i > 0 && state.raw[i - 1].segment == p.segment && state.raw[i - 1].has_pos) {
            a = &state.raw[i - 1];
            b = &p;
        } else if (i + 1 < n && state.raw[i + 1].segment == p.segment && state.raw[i + 1].has_pos) {
            a = &p;
            b = &state.raw[i + 1];
        }
        if (p.speed_ms) {
            tp.obs.speed_kmh = *p.speed_ms * host::kKmhPerMetrePerSecond;
        } else if (!p.time) {
            tp.obs.speed_kmh = 0;
            ++timeless;
        } else if (a && b && a->time && b->time && *b->time > *a->time) {
            tp.obs.speed_kmh = HaversineMetres(a->lat, a->lon, b->lat, b->lon) / (*b->time - *a->time) *
                               host::kKmhPerMetrePerSecond;
        }
        if (p.course) {
            tp.obs.course_deg = p.course;
        } else if (a && b && HaversineMetres(a->lat, a->lon, b->lat, b->lon) > 0.5) {
            tp.obs.course_deg = InitialBearing(a->lat, a->lon, b->lat, b->lon);
        }
        track->points.push_back(tp);
    }
    if (timeless)
        track->warnings.push_back(std::to_string(timeless) + " track points without time, replayed at speed 0");
    return true;
}

}  // namespace camwarn::replay
