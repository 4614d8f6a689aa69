// GPX 1.0 and 1.1 tracks through expat's streaming parser.  Element names
// are matched by their local part, so namespaced extensions (gpxtpx:speed,
// ...) are found too.
#include <expat.h>

#include <cmath>
#include <string>

#include "host/decimal.h"
#include "replay/time_util.h"
#include "replay/track.h"

namespace camwarn::replay {

namespace {

// Only HaversineMetres uses it, so it sets the scale of derived speeds and of the 0.5 m step below
// which no course is derived.
constexpr double kEarthRadiusM = 6371008.8;  // mean radius
constexpr double kPi = 3.14159265358979323846;

// Drops everything up to the last colon, so "gpxtpx:speed" and "speed" both give "speed"; a name
// with no colon comes back whole.
std::string_view LocalName(const XML_Char* name) {
    std::string_view n(name);
    std::size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// A decimal number times num/den in millionths, exactly; XML whitespace
// around it is allowed.
std::optional<int64_t> Number(std::string_view s, int64_t num, int64_t den) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return host::ParseDecimalTimes(s, num, den, 6, 6);
}

// Millionths back to degrees for the trigonometry: 52500000 gives 52.5.
double Degrees(int64_t e6) { return static_cast<double>(e6) / 1e6; }

// A trkpt as read, before derivation; an optional stays empty when its child element was missing,
// unparsable or rejected.
struct RawPoint {
    bool has_pos = false;
    int64_t lat = 0, lon = 0;  // millionths of a degree
    std::optional<double> time;
    std::optional<int64_t> speed_kmh, course;  // millionths
    bool no_fix = false;
    // The trkseg count when the point opened; points are paired for derivation only within one
    // segment.
    int segment = 0;
    uint64_t line = 0;  // of its trkpt start tag
};

}  // namespace

// Shared by the expat callbacks, which reach it through the parser's user data, and by Feed: Start
// and End fill current, End hands a finished trkpt to Complete, and Complete calls Emit, holding a
// segment's first point back until the next one arrives.
struct GpxReader::State {
    FixSink sink;
    TrackInfo* info = nullptr;
    XML_Parser parser = nullptr;
    int segment = 0;
    bool in_trkpt = false;
    // Open elements below the trkpt: 0 means the next end tag closes the trkpt itself.
    int depth_in_trkpt = 0;
    // Character data of the child being read; cleared at each child's start and end, and grown
    // only while under 256 bytes.
    std::string text;
    uint64_t points = 0;  // trkpt elements seen
    uint64_t timeless = 0;
    RawPoint current;
    std::optional<RawPoint> previous;  // the last trkpt, for derivation
    std::optional<RawPoint> waiting;   // a segment's first point, until the next one
    // Set after an XML error; later Feed calls then parse nothing and return true.
    bool stopped = false;

    // Emits p with speed and course from its own elements or from the step
    // a -> b (both with positions), when given.
    void Emit(const RawPoint& p, const RawPoint* a, const RawPoint* b) {
        TrackPoint tp;
        tp.line = p.line;
        tp.obs.valid = !p.no_fix;
        tp.obs.latitude_e6 = p.lat;
        tp.obs.longitude_e6 = p.lon;
        if (p.time) {
            tp.time.seconds = *p.time;
            tp.time.has_date = true;
        }
        // Speed order: the point's own speed element; else, with no time, 0 and the point counted
        // as timeless; else the step a to b over its time, e.g. 100 m in 4 s is 25 m/s, 90 km/h.
        // When b is not later than a, or there is no step, the speed is not set here.
        if (p.speed_kmh) {
            tp.obs.speed_kmh_e6 = *p.speed_kmh;
        } else if (!p.time) {
            tp.obs.speed_kmh_e6 = 0;
            ++timeless;
        } else if (a && b && a->time && b->time && *b->time > *a->time) {
            tp.obs.speed_kmh_e6 = host::MicroFromDouble(
                HaversineMetres(Degrees(a->lat), Degrees(a->lon), Degrees(b->lat), Degrees(b->lon)) /
                (*b->time - *a->time) * host::kKmhPerMetrePerSecond);
        }
        // Course order: the point's own course element; else the bearing of step a to b when that
        // step is over 0.5 m, so two fixes at one spot give no course.
        if (p.course) {
            tp.obs.course_deg_e6 = p.course;
        } else if (a && b &&
                   HaversineMetres(Degrees(a->lat), Degrees(a->lon), Degrees(b->lat), Degrees(b->lon)) > 0.5) {
            tp.obs.course_deg_e6 = host::MicroFromDouble(
                InitialBearing(Degrees(a->lat), Degrees(a->lon), Degrees(b->lat), Degrees(b->lon)));
        }
        // Every emitted point counts as a fix; points never emitted, for lack of a position, are
        // counted in skipped instead.
        ++info->fixes;
        if (tp.obs.valid) ++info->valid;
        sink(tp);
    }

    // A trkpt is complete: the neighbour for derivation is the previous
    // point of the segment, or for a segment's first point the next one.
    void Complete(const RawPoint& c) {
        const bool next_usable = c.has_pos;
        // A waiting first point uses c as its next neighbour only when c is in its segment and has
        // a position; otherwise it goes out with nothing to derive from. Emitting it before c
        // keeps track order: for A, B, C in one segment, A waits, B sends A then B, both with step
        // A to B, and C gets step B to C.
        if (waiting) {
            const bool same = c.segment == waiting->segment && next_usable;
            Emit(*waiting, same ? &*waiting : nullptr, same ? &c : nullptr);
            waiting.reset();
        }
        // A point without a position is counted as skipped and not emitted, but it still becomes
        // previous, so the next point waits as a segment's first would.
        if (!c.has_pos) {
            ++info->skipped;
        } else if (previous && previous->segment == c.segment && previous->has_pos) {
            Emit(c, &*previous, &c);
        } else {
            waiting = c;
        }
        previous = c;
    }

    // At the end of input a waiting point has no neighbour left and goes out without derived
    // values.
    void Flush() {
        if (waiting) Emit(*waiting, nullptr, nullptr);
        waiting.reset();
    }
};

namespace {

// Inside a trkpt any start tag is a child: it only deepens the nesting and starts fresh text, so a
// trkseg nested there is not counted.
void XMLCALL Start(void* user, const XML_Char* name, const XML_Char** attrs) {
    auto* s = static_cast<GpxReader::State*>(user);
    std::string_view local = LocalName(name);
    if (s->in_trkpt) {
        ++s->depth_in_trkpt;
        s->text.clear();
        return;
    }
    if (local == "trkseg") {
        ++s->segment;
    } else if (local == "trkpt") {
        RawPoint p;
        p.segment = s->segment;
        p.line = XML_GetCurrentLineNumber(s->parser);
        std::optional<int64_t> lat, lon;
        // Attributes come as name, value pairs ended by a null name.
        for (int i = 0; attrs[i] && attrs[i + 1]; i += 2) {
            std::string_view a = LocalName(attrs[i]);
            if (a == "lat")
                lat = Number(attrs[i + 1], 1, 1);
            else if (a == "lon")
                lon = Number(attrs[i + 1], 1, 1);
        }
        // Both coordinates, in millionths, must be present and within 90 and 180 degrees either
        // way; otherwise has_pos stays false and Complete counts the point as skipped.
        if (lat && lon && std::llabs(*lat) <= 90000000 && std::llabs(*lon) <= 180000000) {
            p.has_pos = true;
            p.lat = *lat;
            p.lon = *lon;
        }
        s->current = p;
        ++s->points;
        s->in_trkpt = true;
        s->depth_in_trkpt = 0;
    }
}

void XMLCALL End(void* user, const XML_Char* name) {
    auto* s = static_cast<GpxReader::State*>(user);
    if (!s->in_trkpt) return;
    if (s->depth_in_trkpt == 0) {
        s->in_trkpt = false;
        s->Complete(s->current);
        return;
    }
    --s->depth_in_trkpt;
    RawPoint& p = s->current;
    std::string_view local = LocalName(name);
    if (local == "time") {
        // The first time element that parses is kept; later ones are ignored.
        if (!p.time) p.time = ParseIsoTime(s->text);
    } else if (local == "speed") {
        // GPX speed is in metres per second; the num/den factor turns it into km/h millionths
        // exactly, and a negative speed is dropped so the speed is derived instead.
        auto v = Number(s->text, host::kKmhPerMpsNum, host::kKmhPerMpsDen);
        if (v && *v >= 0) p.speed_kmh = v;
    } else if (local == "course") {
        auto v = Number(s->text, 1, 1);
        if (v) p.course = v;
    } else if (local == "fix") {
        // Any other fix value leaves the point valid, and a later fix element overrides an earlier
        // one.
        p.no_fix = s->text == "none";
    }
    s->text.clear();
}

void XMLCALL Text(void* user, const XML_Char* data, int len) {
    auto* s = static_cast<GpxReader::State*>(user);
    // Text is kept only inside a trkpt; the 256-byte limit is checked before each piece expat
    // hands over.
    if (s->in_trkpt && s->text.size() < 256) s->text.append(data, static_cast<std::size_t>(len));
}

}  // namespace

// Seconds from DaysFromCivil's day count, moved to UTC by the offset: date and time at fixed
// places with T or a space between, an optional fraction after '.' or ',', then nothing, "Z",
// "+hh:mm" or "+hhmm"; the same date and time with +02:00 gives 7200 s less than with Z.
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
    if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
    // The day is checked only against 31, not the month's length, and a second of 60 is allowed.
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
            // Six characters left means the "+hh:mm" form, five the "+hhmm" form.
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

// Great-circle distance on the mean-radius sphere; fmin keeps rounding from pushing the asin
// argument past 1 for nearly opposite points.
double HaversineMetres(double lat1, double lon1, double lat2, double lon2) {
    const double r = kPi / 180.0;
    double dlat = (lat2 - lat1) * r, dlon = (lon2 - lon1) * r;
    double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
               std::cos(lat1 * r) * std::cos(lat2 * r) * std::sin(dlon / 2) * std::sin(dlon / 2);
    return 2 * kEarthRadiusM * std::asin(std::sqrt(std::fmin(1.0, a)));
}

// Degrees clockwise from north, from point 1 towards point 2; atan2 gives -180 to 180, shifted
// into 0 to 360, so due west is 270.
double InitialBearing(double lat1, double lon1, double lat2, double lon2) {
    const double r = kPi / 180.0;
    double p1 = lat1 * r, p2 = lat2 * r, dl = (lon2 - lon1) * r;
    double y = std::sin(dl) * std::cos(p2);
    double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    double b = std::atan2(y, x) / r;
    return b < 0 ? b + 360.0 : b;
}

// If expat cannot make a parser the reader is still built, and Feed then reports "out of memory".
GpxReader::GpxReader(FixSink sink, TrackInfo* info) : state_(std::make_unique<State>()) {
    state_->sink = std::move(sink);
    state_->info = info;
    // No encoding given: expat reads the byte-order mark and the XML
    // declaration, so UTF-16 files are read too.
    state_->parser = XML_ParserCreate(nullptr);
    if (state_->parser) {
        XML_SetUserData(state_->parser, state_.get());
        XML_SetElementHandler(state_->parser, Start, End);
        XML_SetCharacterDataHandler(state_->parser, Text);
    }
}

GpxReader::~GpxReader() {
    if (state_->parser) XML_ParserFree(state_->parser);
}

// Takes the input in any number of chunks, with last set on the final one; returns false only when
// the parser is missing or the XML fails before the first trkpt.
bool GpxReader::Feed(std::string_view bytes, bool last, std::string* error) {
    State& s = *state_;
    if (!s.parser) {
        *error = "out of memory";
        return false;
    }
    if (s.stopped) return true;
    bool ok = true;
    // XML_Parse takes an int length.
    do {
        // Pieces of at most 1 << 20 bytes so each length fits an int; only the last piece of the
        // last chunk is marked final.
        const std::size_t n = std::min<std::size_t>(bytes.size(), 1 << 20);
        const bool final_piece = last && n == bytes.size();
        if (XML_Parse(s.parser, bytes.data(), static_cast<int>(n), final_piece) == XML_STATUS_ERROR) {
            std::string msg = std::string("XML error at line ") + std::to_string(XML_GetCurrentLineNumber(s.parser)) +
                              ": " + XML_ErrorString(XML_GetErrorCode(s.parser));
            if (s.points == 0) {
                *error = msg;
                ok = false;
            } else {
                // Recordings cut off mid-write still hold good points.
                s.info->warnings.push_back(msg + "; using the " + std::to_string(s.points) + " points before it");
            }
            // Treating the input as ended lets the Flush below send the waiting point and the
            // timeless warning, as at a normal end.
            s.stopped = true;
            last = true;
            break;
        }
        bytes.remove_prefix(n);
    } while (!bytes.empty());
    if (last && ok) {
        s.Flush();
        if (s.timeless)
            s.info->warnings.push_back(std::to_string(s.timeless) + " track points without time, replayed at speed 0");
    }
    return ok;
}

bool ParseGpx(std::string_view content, const FixSink& sink, TrackInfo* info, std::string* error) {
    GpxReader reader(sink, info);
    return reader.Feed(content, true, error);
}

bool ParseGpx(std::string_view content, Track* track, std::string* error) {
    return ParseGpx(
        content, [track](const TrackPoint& p) { track->points.push_back(p); }, &track->info, error);
}

}  // namespace camwarn::replay
