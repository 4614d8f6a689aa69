/*
 * Renders each replayed fix, each source's summary and a batch total as text, CSV or JSON Lines. A
 * host makes one EventWriter per stream and may call Begin with the database's facts. It then
 * calls Write for each FixResult, WriteSummary after each source and WriteBatchSummary last.
 * LinesOf turns a fix into up to two Line values, and all three formats print from them. The JSON
 * objects come from the tables kEventFields and kSummaryFields, which also give EventJsonKeys and
 * SummaryJsonKeys, so the listed keys and the written objects share one order. The writing methods
 * share header_done_: it keeps the CSV header to one and the database line ahead of the first
 * record.
 */
#include "host/event_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "camwarn/version.h"
#include "codec/codec.h"
#include "host/decimal.h"
#include "host/kinds.h"

namespace camwarn::host {

// Only a field holding a comma, a quote, CR or LF is quoted. Each quote inside is doubled, so a"b
// becomes "a""b", and plain text passes through as it is.
std::string CsvField(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

// 29 columns: the event columns, then the per-source summary counters, then the three batch-only
// columns. Every row written below fills all 29 and leaves the columns that are not its own empty.
const char kCsvHeader[] =
    "record,source,time,latitude,longitude,valid,speed,heading,event,kind,kind_code,speed_limit,distance,"
    "tracking,camera_index,camera_lon,camera_lat,camera_direction,fixes,valid_fixes,skipped,announced,near,passed,"
    "dropped,duration_s,tracks,failed,announced_by_kind\n";

// Exact decimal form of 1/100000 degree, as dump prints camera coordinates.
std::string Degrees(int32_t units) { return host::FormatCoordinate(units); }

// A negative kind marks a plain fix's line; it gives an empty name, so that CSV column stays
// empty.
std::string KindText(int kind) { return kind < 0 ? std::string() : host::KindName(static_cast<uint8_t>(kind)); }

// The camera's travel direction in degrees; nothing for every direction.
std::optional<int> CameraDirection(const TrackedRecord& c) {
    // There is no number to print without a known camera, or when the direction code means every
    // direction.
    if (!c.known() || codec::IsEveryDirection(c.direction)) return std::nullopt;
    return codec::DirectionDegrees(c.direction);
}

// The camera columns of a CSV row: index, lon, lat (as dump prints them),
// direction; empty without a camera.
std::string CameraCsv(const TrackedRecord& c) {
    // Three commas keep the four camera columns in place when there is no camera.
    if (!c.known()) return ",,,";
    const std::optional<int> direction = CameraDirection(c);
    return fmt::format("{},{},{},{}", c.index, Degrees(c.longitude), Degrees(c.latitude),
                       direction ? std::to_string(*direction) : std::string());
}

// The text line's event column fits the longest event name.
std::size_t EventColumnWidth() {
    // The width is taken from the names themselves, so a longer event name widens the column
    // instead of breaking the alignment.
    std::size_t w = 0;
    for (EventType t : {EventType::kAnnounce, EventType::kNear, EventType::kPassed})
        w = std::max(w, std::strlen(EventName(t)));
    for (SpeedEvent e : {SpeedEvent::kOverspeed, SpeedEvent::kOverspeedEnd})
        w = std::max(w, std::strlen(SpeedEventName(e)));
    return w;
}

// The text line's camera: its position in the database's table.
std::string CameraText(const TrackedRecord& c) {
    return c.known() ? fmt::format("  camera {}", c.index) : std::string();
}

// The text line's limit column, 14 wide: "limit  70 km/h", "limit unknown".
std::string LimitColumn(unsigned limit) {
    // A zero limit prints LimitText's text as it is, without the "limit" prefix and the padding.
    return limit ? fmt::format("limit {:>8}", host::LimitText(limit)) : host::LimitText(limit);
}

// One JSON Lines line, without its newline.
std::string JsonText(const nlohmann::ordered_json& j) {
    // Indent -1 gives one compact line, and non-ASCII text stays UTF-8. The replace handler puts
    // U+FFFD in place of invalid UTF-8 in a field instead of letting dump throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A duration as text, csv and jsonl give it; none without a valid fix.
std::string Duration(bool known, double s) {
    if (!known) return "no fix";
    // Rounded to whole seconds before the split: 3725.4 s gives 1:02:05. Hours do not wrap at 24.
    auto t = static_cast<long long>(std::llround(s));
    return fmt::format("{:d}:{:02d}:{:02d}", t / 3600, t / 60 % 60, t % 60);
}

std::string DurationCsv(bool known, double s) { return known ? fmt::format("{:.3f}", s) : std::string(); }

nlohmann::ordered_json DurationJson(bool known, double s) {
    // Null, not 0, so a track with no valid fix can be told apart from a track of zero length.
    if (!known) return nullptr;
    // 12.34567 s becomes 12.346.
    return std::round(s * 1000) / 1000;  // whole milliseconds
}

}  // namespace

// On false, *format is left as it was.
bool ParseFormat(std::string_view name, Format* format) {
    if (name == "text")
        *format = Format::kText;
    else if (name == "csv")
        *format = Format::kCsv;
    else if (name == "jsonl")
        *format = Format::kJsonl;
    else
        return false;
    return true;
}

std::string FormatTime(const Timestamp& t) {
    if (!t.known()) return "";
    // Milliseconds are rounded on their own. 5.9996 s gives 1000 ms, which carries into the
    // seconds, so the text reads :06 with no fraction and never :05.1000.
    double whole = std::floor(t.seconds);
    auto ms = static_cast<int>(std::lround((t.seconds - whole) * 1000));
    if (ms == 1000) {
        whole += 1;
        ms = 0;
    }
    // A whole second prints with no fraction: 16:10:05, not 16:10:05.000.
    std::string frac = ms ? fmt::format(".{:03d}", ms) : "";
    if (!t.has_date) {
        // Without a date only the time of day means anything, so the seconds wrap at one day:
        // 58205.58 gives 16:10:05.580.
        auto s = static_cast<long long>(whole) % 86400;
        return fmt::format("{:02d}:{:02d}:{:02d}{}", s / 3600, s / 60 % 60, s % 60, frac);
    }
    if (whole < -62135596800.0 || whole > 253402300799.0) return "";  // outside years 1..9999
    std::time_t tt = static_cast<std::time_t>(whole);
    std::tm tm{};
    // gmtime_r converts as UTC, which is what the trailing Z states.
    gmtime_r(&tt, &tm);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

namespace {

// One output line of a fix: an engine event, an over-speed warning, or
// (with all fixes) the plain fix.  Event lines carry the camera as the
// session learnt it; a plain line the report's own fields.
struct Line {
    // The plain fix is marked by an empty string, not a null pointer, so every user can test
    // *event.
    const char* event;  // "" for the plain fix
    // -1 for a plain fix, which has no camera kind of its own.
    int kind;
    unsigned limit, distance;
};

// The lines of one fix, in order: its engine event, then its over-speed
// warning; a fix with neither gives one plain line when all_fixes.
int LinesOf(const FixResult& r, bool all_fixes, Line out[2]) {
    // The engine event comes first, then the speed warning: at most two lines, which is what
    // out[2] holds. Both event lines take the session's kind, limit and distance. The plain line
    // takes the report's limit and distance and kind -1.
    int n = 0;
    if (r.event != EventType::kNone) out[n++] = {EventName(r.event), r.kind, r.speed_limit, r.distance};
    if (r.speed_event != SpeedEvent::kNone)
        out[n++] = {SpeedEventName(r.speed_event), r.kind, r.speed_limit, r.distance};
    if (n == 0 && all_fixes) out[n++] = {"", -1, r.report.speedLimit, r.report.distance};
    return n;
}

using Json = nlohmann::ordered_json;

Json TimeJson(const Timestamp& t) {
    // FormatTime's empty string for an unknown or out-of-range time becomes JSON null.
    const std::string text = FormatTime(t);
    return text.empty() ? Json() : Json(text);
}

// What one output line of a fix is made from.
struct EventRow {
    // These are references, so a row lives only for the one LineJson call that builds it.
    const FixResult& r;
    const Line& l;
    std::string_view source;
};

// Every key of an event object, in order, with its value: the one list
// behind the objects and EventJsonKeys().  Coordinates are decimal degrees
// as dump prints them (five decimals or fewer round-trip through the double
// exactly); the camera is the record the engine tracked.
struct EventField {
    JsonKey key;
    // A plain function pointer, so the table is filled with lambdas that capture nothing.
    Json (*value)(const EventRow&);
};

// This order is the key order of every event object and of EventJsonKeys. A key added here appears
// in both.
const EventField kEventFields[] = {
    {{"event", "text", true}, [](const EventRow& e) { return *e.l.event ? Json(e.l.event) : Json(); }},
    {{"time", "time", true}, [](const EventRow& e) { return TimeJson(e.r.time); }},
    {{"latitude", "float64", false}, [](const EventRow& e) { return Json(e.r.fix.latitude / 100000.0); }},
    {{"longitude", "float64", false}, [](const EventRow& e) { return Json(e.r.fix.longitude / 100000.0); }},
    {{"valid", "uint8", false}, [](const EventRow& e) { return Json(e.r.fix.valid); }},
    {{"speed", "uint8", false}, [](const EventRow& e) { return Json(e.r.fix.speed); }},
    {{"heading", "uint16", false}, [](const EventRow& e) { return Json(e.r.fix.heading); }},
    {{"kind", "text", true}, [](const EventRow& e) { return e.l.kind < 0 ? Json() : Json(KindText(e.l.kind)); }},
    {{"kind_code", "int16", true}, [](const EventRow& e) { return e.l.kind < 0 ? Json() : Json(e.l.kind); }},
    {{"speed_limit", "uint8", false}, [](const EventRow& e) { return Json(e.l.limit); }},
    {{"distance", "uint16", false}, [](const EventRow& e) { return Json(e.l.distance); }},
    {{"tracking", "uint8", false}, [](const EventRow& e) { return Json(e.r.report.tracking); }},
    {{"camera_index", "int32", true},
     [](const EventRow& e) { return e.r.camera.known() ? Json(e.r.camera.index) : Json(); }},
    {{"camera_lon", "float64", true},
     [](const EventRow& e) { return e.r.camera.known() ? Json(e.r.camera.longitude / 100000.0) : Json(); }},
    {{"camera_lat", "float64", true},
     [](const EventRow& e) { return e.r.camera.known() ? Json(e.r.camera.latitude / 100000.0) : Json(); }},
    {{"camera_direction", "int16", true},
     [](const EventRow& e) {
         const std::optional<int> direction = CameraDirection(e.r.camera);
         return direction ? Json(*direction) : Json();
     }},
    {{"source", "text", false}, [](const EventRow& e) { return Json(std::string(e.source)); }},
};

// A plain fix's object leaves its null "event" out.
Json LineJson(const FixResult& r, const Line& l, std::string_view source) {
    const EventRow row{r, l, source};
    Json j;
    for (const EventField& f : kEventFields) {
        Json value = f.value(row);
        // Only "event" is ever dropped, and only when null, which happens just for a plain fix's
        // empty name. Every other unknown value stays an explicit null.
        if (value.is_null() && f.key.name == "event") continue;
        j[std::string(f.key.name)] = std::move(value);
    }
    return j;
}

// The keys of a summary object, with its value.
struct SummaryField {
    JsonKey key;
    Json (*value)(const Summary&, std::string_view source);
};

// Gives both the key order of SummaryJson and the list in SummaryJsonKeys.
const SummaryField kSummaryFields[] = {
    {{"source", "text", false}, [](const Summary&, std::string_view source) { return Json(std::string(source)); }},
    {{"fixes", "uint64", false}, [](const Summary& s, std::string_view) { return Json(s.fixes); }},
    {{"valid", "uint64", false}, [](const Summary& s, std::string_view) { return Json(s.valid); }},
    {{"skipped", "uint64", false}, [](const Summary& s, std::string_view) { return Json(s.skipped); }},
    {{"announced", "uint64", false}, [](const Summary& s, std::string_view) { return Json(s.announced); }},
    {{"near", "uint64", false}, [](const Summary& s, std::string_view) { return Json(s.near); }},
    {{"passed", "uint64", false}, [](const Summary& s, std::string_view) { return Json(s.passed); }},
    {{"dropped", "uint64", false}, [](const Summary& s, std::string_view) { return Json(s.dropped); }},
    {{"duration_s", "float64", true},
     [](const Summary& s, std::string_view) { return DurationJson(s.has_duration(), s.DurationSeconds()); }},
    {{"first_time", "time", true}, [](const Summary& s, std::string_view) { return TimeJson(s.first); }},
    {{"last_time", "time", true}, [](const Summary& s, std::string_view) { return TimeJson(s.last); }},
};

template <typename Field, std::size_t N>
std::vector<JsonKey> KeysOf(const Field (&fields)[N]) {
    std::vector<JsonKey> keys;
    for (const Field& f : fields) keys.push_back(f.key);
    return keys;
}

}  // namespace

std::vector<nlohmann::ordered_json> EventJsonObjects(const FixResult& r, std::string_view source, bool all_fixes) {
    Line lines[2];
    const int n = LinesOf(r, all_fixes, lines);
    std::vector<nlohmann::ordered_json> out;
    for (int i = 0; i < n; ++i) out.push_back(LineJson(r, lines[i], source));
    return out;
}

std::vector<std::string> EventJsonLines(const FixResult& r, std::string_view source, bool all_fixes) {
    std::vector<std::string> out;
    for (const nlohmann::ordered_json& j : EventJsonObjects(r, source, all_fixes)) out.push_back(JsonText(j));
    return out;
}

nlohmann::ordered_json SummaryJson(const Summary& s, std::string_view source) {
    Json j;
    for (const SummaryField& f : kSummaryFields) j[std::string(f.key.name)] = f.value(s, source);
    return j;
}

const std::vector<JsonKey>& EventJsonKeys() {
    // A function-local static is built on the first call and the same vector is returned after
    // that. Its string_views point into the literals of kEventFields.
    static const std::vector<JsonKey> keys = KeysOf(kEventFields);
    return keys;
}

const std::vector<JsonKey>& SummaryJsonKeys() {
    static const std::vector<JsonKey> keys = KeysOf(kSummaryFields);
    return keys;
}

void BatchSummary::Add(const Summary& s, const std::array<uint64_t, 256>& kinds) {
    // Only the counters are added; the first and last times of total are never touched.
    total.fixes += s.fixes;
    total.valid += s.valid;
    total.skipped += s.skipped;
    total.announced += s.announced;
    total.near += s.near;
    total.passed += s.passed;
    total.dropped += s.dropped;
    // Durations add up across tracks, so the gaps between tracks do not count. has_duration turns
    // true once any track had a duration and stays true.
    duration_s += s.DurationSeconds();
    has_duration = has_duration || s.has_duration();
    // 256 slots, one for each uint8_t kind code, added index by index.
    for (std::size_t k = 0; k < kinds.size(); ++k) announced_by_kind[k] += kinds[k];
}

nlohmann::ordered_json BatchSummaryJson(const BatchSummary& b) {
    nlohmann::ordered_json j;
    // A null source marks the batch line apart from the summaries of single tracks.
    j["source"] = nullptr;
    j["tracks"] = b.tracks;
    j["failed"] = b.failed;
    j["fixes"] = b.total.fixes;
    j["valid"] = b.total.valid;
    j["skipped"] = b.total.skipped;
    j["announced"] = b.total.announced;
    nlohmann::ordered_json kinds = nlohmann::ordered_json::object();
    for (std::size_t k = 0; k < b.announced_by_kind.size(); ++k)
        if (b.announced_by_kind[k]) kinds[KindText(static_cast<int>(k))] = b.announced_by_kind[k];
    j["announced_by_kind"] = kinds;
    j["near"] = b.total.near;
    j["passed"] = b.total.passed;
    j["dropped"] = b.total.dropped;
    j["duration_s"] = DurationJson(b.has_duration, b.duration_s);
    return j;
}

// The stream is only written to and flushed here; it is never closed.
EventWriter::EventWriter(std::FILE* out, Format format, bool all_fixes) : out_(out), format_(format), all_(all_fixes) {}

void EventWriter::Write(const FixResult& r, std::string_view source) {
    Line lines[2];
    const int n = LinesOf(r, all_, lines);
    const PositionFix& f = r.fix;
    const AlertReport& rep = r.report;
    for (int i = 0; i < n; ++i) {
        const Line& l = lines[i];
        switch (format_) {
            case Format::kText: {
                std::string t = FormatTime(r.time);
                // Fixed widths keep the text lines in columns; an unknown time shows as "-".
                std::string line = fmt::format("{:<24} {:>9},{:<10} {:>3} km/h {:>3}deg", t.empty() ? "-" : t,
                                               Degrees(f.latitude), Degrees(f.longitude), f.speed, f.heading);
                // An invalid fix gets only "(not valid)", even when its line carries an event. The
                // branches are exclusive and tried in this order.
                if (f.valid != 1) {
                    line += "  (not valid)";
                } else if (*l.event) {
                    // "announce speed", "near     speed": the event, then the camera's kind.
                    static const std::size_t width = EventColumnWidth();
                    line += fmt::format("  {:<{}} {:<15} {:<14}  closest {:>3} m{}", l.event, width,
                                        l.kind < 0 ? "?" : KindText(l.kind), LimitColumn(l.limit), l.distance,
                                        CameraText(r.camera));
                } else if (rep.tracking == 1) {
                    // A plain line of a fix that is tracking shows the report's limit and
                    // distance.
                    line += fmt::format("  tracking {:<14}  closest {:>3} m{}", LimitColumn(l.limit), l.distance,
                                        CameraText(r.camera));
                } else if (r.dropped) {
                    line += "  dropped without an event" + CameraText(r.camera);
                }
                std::fprintf(out_, "%s\n", line.c_str());
                break;
            }
            case Format::kCsv: {
                // The header is written lazily before the first row, so a writer that never called
                // Begin still starts with it.
                if (!header_done_) std::fputs(kCsvHeader, out_);
                header_done_ = true;
                std::fprintf(out_, "%s\n",
                             fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},,,,,,,,,,,",
                                         *l.event ? "event" : "fix", CsvField(source), FormatTime(r.time),
                                         Degrees(f.latitude), Degrees(f.longitude), f.valid, f.speed, f.heading,
                                         l.event, KindText(l.kind), l.kind < 0 ? std::string() : std::to_string(l.kind),
                                         l.limit, l.distance, rep.tracking, CameraCsv(r.camera))
                                 .c_str());
                break;
            }
            case Format::kJsonl:
                std::fprintf(out_, "%s\n", JsonText(LineJson(r, l, source)).c_str());
                break;
        }
    }
}

void EventWriter::WriteSummary(const Summary& s, std::string_view source) {
    const double dur = s.DurationSeconds();
    switch (format_) {
        case Format::kText:
            // std::string(source) is needed because a string_view need not end in the NUL that %s
            // reads up to.
            std::fprintf(out_,
                         "summary %s: %llu fixes read, %llu valid, %llu skipped; cameras announced %llu, near %llu, "
                         "passed %llu, dropped without an event %llu; duration %s\n",
                         std::string(source).c_str(), static_cast<unsigned long long>(s.fixes),
                         static_cast<unsigned long long>(s.valid), static_cast<unsigned long long>(s.skipped),
                         static_cast<unsigned long long>(s.announced), static_cast<unsigned long long>(s.near),
                         static_cast<unsigned long long>(s.passed), static_cast<unsigned long long>(s.dropped),
                         Duration(s.has_duration(), dur).c_str());
            break;
        case Format::kCsv:
            if (!header_done_) std::fputs(kCsvHeader, out_);
            header_done_ = true;
            std::fprintf(
                out_, "%s\n",
                fmt::format("summary,{},,,,,,,,,,,,,,,,,{},{},{},{},{},{},{},{},,,", CsvField(source), s.fixes, s.valid,
                            s.skipped, s.announced, s.near, s.passed, s.dropped, DurationCsv(s.has_duration(), dur))
                    .c_str());
            break;
        case Format::kJsonl:
            // Wrapping the object under "summary" sets this line apart from the event lines of the
            // same stream.
            std::fprintf(out_, "%s\n", JsonText(nlohmann::ordered_json{{"summary", SummaryJson(s, source)}}).c_str());
            break;
    }
}

}  // namespace camwarn::host

namespace camwarn::host {

void EventWriter::Begin(const DatabaseFacts* database) {
    // The database line is written only while no header has been written, so it stays the first
    // line. CSV gets none, which keeps it one table.
    if (database && !header_done_) {
        const std::string stamp = codec::StampHex(database->stamp);
        if (format_ == Format::kText) {
            std::fprintf(
                out_, "%s\n",
                fmt::format("database {}: stamp {}, {} cameras, kinds {}-{}, camwarn {}", database->path, stamp,
                            database->cameras, database->kinds_lowest, database->kinds_highest, CAMWARN_VERSION)
                    .c_str());
        } else if (format_ == Format::kJsonl) {
            nlohmann::ordered_json j;
            j["database"] = {{"path", database->path},
                             {"stamp", stamp},
                             {"cameras", database->cameras},
                             {"kinds", {{"lowest", database->kinds_lowest}, {"highest", database->kinds_highest}}},
                             {"camwarn_version", CAMWARN_VERSION}};
            std::fprintf(out_, "%s\n", j.dump().c_str());
        }
    }
    if (format_ == Format::kCsv && !header_done_) std::fputs(kCsvHeader, out_);
    // Set for every format, so a later Begin or a first row writes no second header and no second
    // database line.
    header_done_ = true;
}

void EventWriter::WriteBatchSummary(const BatchSummary& b) {
    std::string kinds;
    // Kinds go in code order. Text joins "NAME N" with ", ". CSV joins "NAME:N" with ";", so the
    // whole list stays a single field.
    for (std::size_t k = 0; k < b.announced_by_kind.size(); ++k) {
        if (!b.announced_by_kind[k]) continue;
        if (!kinds.empty()) kinds += format_ == Format::kCsv ? ";" : ", ";
        kinds += fmt::format(format_ == Format::kCsv ? "{}:{}" : "{} {}", KindText(static_cast<int>(k)),
                             b.announced_by_kind[k]);
    }
    const Summary& s = b.total;
    switch (format_) {
        case Format::kText:
            std::fprintf(
                out_, "%s\n",
                fmt::format("summary of {} track{}: {} fixes read, {} valid, {} skipped; cameras announced {}{}, "
                            "near {}, passed {}, dropped without an event {}; {} failed; duration {}",
                            b.tracks, b.tracks == 1 ? "" : "s", s.fixes, s.valid, s.skipped, s.announced,
                            kinds.empty() ? "" : " (" + kinds + ")", s.near, s.passed, s.dropped, b.failed,
                            Duration(b.has_duration, b.duration_s))
                    .c_str());
            break;
        case Format::kCsv:
            // Without a database, Begin only puts the CSV header first when nothing has been
            // written yet.
            Begin();
            std::fprintf(out_, "%s\n",
                         fmt::format("summary,,,,,,,,,,,,,,,,,,{},{},{},{},{},{},{},{},{},{},{}", s.fixes, s.valid,
                                     s.skipped, s.announced, s.near, s.passed, s.dropped,
                                     DurationCsv(b.has_duration, b.duration_s), b.tracks, b.failed, CsvField(kinds))
                             .c_str());
            break;
        case Format::kJsonl:
            std::fprintf(out_, "%s\n", JsonText(nlohmann::ordered_json{{"summary", BatchSummaryJson(b)}}).c_str());
            break;
    }
}

}  // namespace camwarn::host
