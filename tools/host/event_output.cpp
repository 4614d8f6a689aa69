#include "host/event_output.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/kinds.h"

namespace camwarn::host {

namespace {

const char kCsvHeader[] =
    "record,source,time,latitude,longitude,valid,speed,heading,event,kind,kind_code,speed_limit,distance,"
    "tracking,fixes,valid_fixes,skipped,announced,near,passed,dropped,duration_s\n";

std::string CsvField(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string Degrees(int32_t units) {
    // Exact decimal form of 1/100000 degree, no floating point.
    int64_t v = units;
    const char* sign = v < 0 ? "-" : "";
    if (v < 0) v = -v;
    return fmt::format("{}{}.{:05d}", sign, v / 100000, v % 100000);
}

std::string KindText(int kind) { return kind < 0 ? std::string() : tool::KindName(static_cast<uint8_t>(kind)); }

// One JSON Lines line, without its newline.
std::string JsonText(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Duration(double s) {
    auto t = static_cast<long long>(std::llround(s));
    return fmt::format("{:d}:{:02d}:{:02d}", t / 3600, t / 60 % 60, t % 60);
}

}  // namespace

bool ParseFormat(std::string_view name, Format* format) {
    if (name == "text") *format = Format::kText;
    else if (name == "csv") *format = Format::kCsv;
    else if (name == "jsonl") *format = Format::kJsonl;
    else return false;
    return true;
}

std::string FormatTime(const Timestamp& t) {
    if (!t.known()) return "";
    double whole = std::floor(t.seconds);
    auto ms = static_cast<int>(std::lround((t.seconds - whole) * 1000));
    if (ms == 1000) { whole += 1; ms = 0; }
    std::string frac = ms ? fmt::format(".{:03d}", ms) : "";
    if (!t.has_date) {
        auto s = static_cast<long long>(whole) % 86400;
        return fmt::format("{:02d}:{:02d}:{:02d}{}", s / 3600, s / 60 % 60, s % 60, frac);
    }
    if (whole < -62135596800.0 || whole > 253402300799.0) return "";  // outside years 1..9999
    std::time_t tt = static_cast<std::time_t>(whole);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

nlohmann::ordered_json EventJson(const FixResult& r, std::string_view source) {
    const bool is_event = r.event != EventType::kNone;
    const PositionFix& f = r.fix;
    const AlertReport& rep = r.report;
    // Outside an event the camera fields are the report's own.
    const int kind = is_event ? r.kind : -1;
    nlohmann::ordered_json j;
    if (is_event) j["event"] = EventName(r.event);
    std::string t = FormatTime(r.time);
    j["time"] = t.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(t);
    j["latitude"] = f.latitude / 100000.0;
    j["longitude"] = f.longitude / 100000.0;
    j["valid"] = f.valid;
    j["speed"] = f.speed;
    j["heading"] = f.heading;
    j["kind"] = kind < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(KindText(kind));
    j["kind_code"] = kind < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(kind);
    j["speed_limit"] = is_event ? r.speed_limit : rep.speedLimit;
    j["distance"] = is_event ? r.distance : rep.distance;
    j["tracking"] = rep.tracking;
    j["source"] = std::string(source);
    return j;
}

nlohmann::ordered_json SummaryJson(const Summary& s, std::string_view source) {
    nlohmann::ordered_json j;
    j["source"] = std::string(source);
    j["fixes"] = s.fixes;
    j["valid"] = s.valid;
    j["skipped"] = s.skipped;
    j["announced"] = s.announced;
    j["near"] = s.near;
    j["passed"] = s.passed;
    j["dropped"] = s.dropped;
    j["duration_s"] = std::round(s.DurationSeconds() * 1000) / 1000;  // whole milliseconds
    std::string a = FormatTime(s.first), b = FormatTime(s.last);
    j["first_time"] = a.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(a);
    j["last_time"] = b.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(b);
    return j;
}

EventWriter::EventWriter(std::FILE* out, Format format, bool all_fixes)
    : out_(out), format_(format), all_(all_fixes) {}

void EventWriter::Write(const FixResult& r, std::string_view source) {
    const bool is_event = r.event != EventType::kNone;
    if (!is_event && !all_) return;
    const PositionFix& f = r.fix;
    const AlertReport& rep = r.report;
    // Outside an event the camera fields are the report's own.
    const int kind = is_event ? r.kind : -1;
    const unsigned limit = is_event ? r.speed_limit : rep.speedLimit;
    const unsigned dist = is_event ? r.distance : rep.distance;
    switch (format_) {
        case Format::kText: {
            std::string t = FormatTime(r.time);
            std::string line = fmt::format("{:<24} {:>9},{:<10} {:>3} km/h {:>3}deg", t.empty() ? "-" : t,
                                           Degrees(f.latitude), Degrees(f.longitude), f.speed, f.heading);
            if (f.valid != 1) {
                line += "  (not valid)";
            } else if (is_event) {
                // "announce speed", "near     speed": the event, then the camera's kind.
                line += fmt::format("  {:<8} {:<15} limit {:>3} km/h  closest {:>3} m", EventName(r.event),
                                    kind < 0 ? "?" : KindText(kind), limit, dist);
            } else if (rep.tracking == 1) {
                line += fmt::format("  tracking limit {:>3} km/h  closest {:>3} m", limit, dist);
            } else if (r.dropped) {
                line += "  dropped without an event";
            }
            std::fprintf(out_, "%s\n", line.c_str());
            break;
        }
        case Format::kCsv: {
            if (!header_done_) std::fputs(kCsvHeader, out_);
            header_done_ = true;
            std::fprintf(out_, "%s\n",
                         fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},,,,,,,,", is_event ? "event" : "fix",
                                     CsvField(source), FormatTime(r.time), Degrees(f.latitude), Degrees(f.longitude),
                                     f.valid, f.speed, f.heading, EventName(r.event), KindText(kind),
                                     kind < 0 ? std::string() : std::to_string(kind), limit, dist, rep.tracking)
                             .c_str());
            break;
        }
        case Format::kJsonl:
            std::fprintf(out_, "%s\n", JsonText(EventJson(r, source)).c_str());
            break;
    }
}

void EventWriter::WriteSummary(const Summary& s, std::string_view source) {
    const double dur = s.DurationSeconds();
    switch (format_) {
        case Format::kText:
            std::fprintf(out_,
                         "summary %s: %llu fixes read, %llu valid, %llu skipped; cameras announced %llu, near %llu, "
                         "passed %llu, dropped without an event %llu; duration %s\n",
                         std::string(source).c_str(), static_cast<unsigned long long>(s.fixes),
                         static_cast<unsigned long long>(s.valid), static_cast<unsigned long long>(s.skipped),
                         static_cast<unsigned long long>(s.announced), static_cast<unsigned long long>(s.near),
                         static_cast<unsigned long long>(s.passed), static_cast<unsigned long long>(s.dropped),
                         Duration(dur).c_str());
            break;
        case Format::kCsv:
            if (!header_done_) std::fputs(kCsvHeader, out_);
            header_done_ = true;
            std::fprintf(out_, "%s\n",
                         fmt::format("summary,{},,,,,,,,,,,,,{},{},{},{},{},{},{},{:.3f}", CsvField(source), s.fixes,
                                     s.valid, s.skipped, s.announced, s.near, s.passed, s.dropped, dur)
                             .c_str());
            break;
        case Format::kJsonl:
            std::fprintf(out_, "%s\n", JsonText(nlohmann::ordered_json{{"summary", SummaryJson(s, source)}}).c_str());
            break;
    }
}

}  // namespace camwarn::host
