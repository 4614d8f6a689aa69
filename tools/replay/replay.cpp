// camwarn replay: recorded NMEA and GPX drives through the engine.
#include "replay/replay.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "commands.h"
#include "host/kinds.h"
#include "replay/html_report.h"

namespace camwarn::replay {

namespace {

const char kConversions[] = R"(
Tracks (format detected from the content):
  NMEA 0183 logs: RMC sentences of any talker (GP, GN, GL, GA, BD, ...). A
    checksum, when present, must match; sentences with a bad checksum or
    unreadable RMC fields are skipped and counted. GGA, VTG, GSA and other
    sentences are ignored. Fixes before the first date take the next date.
  GPX 1.0/1.1: every trkpt. Speed (m/s) and course from <speed>/<course> or
    extension elements of those names; otherwise derived from the previous
    point of the segment (great-circle distance over time, initial bearing).
    Points without time are replayed at speed 0, with a warning.

Each position becomes one engine fix:
  valid      1 only for a valid fix (RMC status A and mode not N; GPX points
             unless <fix>none</fix>), else 0 (the engine ignores it)
  speed      km/h rounded to nearest, clamped to 0..255 (knots x 1.852,
             m/s x 3.6)
  heading    course rounded to whole degrees, modulo 360; a fix without a
             course, or slower than 3 km/h (receivers report noise there),
             keeps the last heading
  longitude, latitude   degrees x 100000, rounded to nearest

Output: one line per event (announce <kind>, near, passed, and overspeed /
overspeed_end while a camera's limit is exceeded) with time,
position, the camera's kind, speed limit and closest distance, then a
summary per track. --format csv|jsonl for machines (columns and keys are
listed in the README); --all prints every fix.
)";

}  // namespace

bool ParseKindRange(const std::string& text, uint8_t* lowest, uint8_t* highest) {
    auto one = [](std::string s, uint8_t* out) {
        if (s.empty()) return false;
        if (auto k = tool::KindByName(s)) {
            *out = *k;
            return true;
        }
        if (s.size() > 3) return false;
        unsigned v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (v > 255) return false;
        *out = static_cast<uint8_t>(v);
        return true;
    };
    std::size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!one(text, lowest)) return false;
        *highest = *lowest;
        return true;
    }
    return one(text.substr(0, dash), lowest) && one(text.substr(dash + 1), highest);
}

bool ReplayTrack(const std::string& db, const Track& track, const std::string& source, host::EventWriter* writer,
                 ReplayRun* run, std::string* error, unsigned tolerance_kmh) {
    host::Session session;
    if (!session.Open(db, error)) return false;
    session.SetTolerance(tolerance_kmh);
    session.AddSkipped(track.skipped);
    run->source = source;
    run->results.clear();
    run->results.reserve(track.points.size());
    host::FixBuilder builder;
    for (const TrackPoint& p : track.points) {
        host::FixResult r = session.Feed(builder.Build(p.obs), p.time);
        if (writer) writer->Write(r, source);
        run->results.push_back(r);
    }
    session.Close();
    run->summary = session.summary();
    if (writer) writer->WriteSummary(run->summary, source);
    return true;
}

}  // namespace camwarn::replay

namespace camwarn::tool {

int RunReplay(int argc, char** argv) {
    CLI::App app{"Replay recorded NMEA 0183 or GPX drives through the engine and print its warnings.", "camwarn replay"};
    app.footer(camwarn::replay::kConversions);
    std::string db, kinds, format_name = "text", html;
    std::vector<std::string> tracks;
    bool all = false;
    unsigned tolerance = host::kDefaultToleranceKmh;
    app.add_option("--db", db, "camera database (CAMERADATA file)")->required();
    app.add_option("tracks", tracks, "NMEA or GPX track files, replayed in turn")->required();
    app.add_option("--kinds", kinds, "kind filter LO-HI (numbers 0..255 or kind names), set before the first fix");
    app.add_option("--format", format_name, "text, csv or jsonl")->check(CLI::IsMember({"text", "csv", "jsonl"}));
    app.add_option("--html", html, "write a self-contained HTML map report");
    app.add_flag("--all", all, "print every fix's report, not only events");
    app.add_option("--tolerance", tolerance,
                   "warn of over-speed above a tracked camera's limit plus KMH (default 3); the warning ends at "
                   "the limit")
        ->check(CLI::Range(0, 255));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    host::Format format;
    host::ParseFormat(format_name, &format);
    uint8_t lo = 0, hi = 255;
    if (!kinds.empty() && !replay::ParseKindRange(kinds, &lo, &hi)) {
        std::fprintf(stderr, "camwarn replay: --kinds: expected LO-HI with numbers 0..255 or kind names, got '%s'\n",
                     kinds.c_str());
        return 2;
    }
    try {
        // Check the database before any output.
        {
            host::Session probe;
            std::string error;
            if (!probe.Open(db, &error)) {
                std::fprintf(stderr, "camwarn replay: %s\n", error.c_str());
                return 1;
            }
        }
        host::Session::SetKinds(lo, hi);
        host::EventWriter writer(stdout, format, all);
        std::vector<replay::ReplayRun> runs;
        std::vector<replay::Track> read;
        for (const std::string& path : tracks) {
            replay::Track track;
            std::string error;
            if (!replay::ReadTrack(path, &track, &error)) {
                writer.Flush();
                std::fprintf(stderr, "camwarn replay: %s\n", error.c_str());
                return 1;
            }
            for (const std::string& w : track.warnings)
                std::fprintf(stderr, "camwarn replay: %s: warning: %s\n", path.c_str(), w.c_str());
            replay::ReplayRun run;
            if (!replay::ReplayTrack(db, track, path, &writer, &run, &error, tolerance)) {
                writer.Flush();
                std::fprintf(stderr, "camwarn replay: %s\n", error.c_str());
                return 1;
            }
            if (!html.empty()) {
                runs.push_back(std::move(run));
                read.push_back(std::move(track));
            }
        }
        writer.Flush();
        if (!html.empty()) {
            std::string error;
            if (!replay::WriteHtmlReport(html, db, read, runs, &error)) {
                std::fprintf(stderr, "camwarn replay: %s\n", error.c_str());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "camwarn replay: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace camwarn::tool
