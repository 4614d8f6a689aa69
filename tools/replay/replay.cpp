// camwarn replay: recorded NMEA and GPX drives through the engine.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "host/command_line.h"
#include "host/error.h"
#include "host/files.h"
#include "host/kinds.h"
#include "load/load.h"
#include "replay/batch.h"
#include "replay/html_report.h"
#include "replay/report_recorder.h"
#include "roads/roads.h"
#include "sign/verified_file.h"

namespace camwarn::replay {

namespace {

const char kConversions[] = R"(
Tracks (format detected from the content; - is standard input):
  NMEA 0183 logs: RMC sentences of any talker (GP, GN, GL, GA, BD, ...), each
    read from the last '$' of its line ("$$GNRMC" of ST Teseo receivers). A
    checksum, when present, must match; sentences with a bad checksum or
    unreadable RMC fields are skipped and counted. GGA, VTG, GSA and other
    sentences are ignored. Fixes before the first date take the next date;
    later date-less fixes the date of the fix before them.
  GPX 1.0/1.1 (UTF-8, or UTF-16 with a byte-order mark): every trkpt. Speed
    (m/s) and course from <speed>/<course> or extension elements of those
    names; otherwise derived from the previous point of the segment
    (great-circle distance over time, initial bearing). Points without time
    are replayed at speed 0, with a warning.
  Tracks are read as a stream; a track without any valid fix is replayed
  with a warning (0 valid fixes).

Each position becomes one engine fix. Numbers are converted from their
decimal text exactly, by integer arithmetic on the digits, and rounded to
nearest with halves away from zero (4810.6299,N is 48.177165 degrees, so
4817716.5 units, which becomes 4817717):
  valid      1 only for a valid fix (RMC status A and mode not N; GPX points
             unless <fix>none</fix>), else 0 (the engine ignores it)
  speed      km/h rounded, clamped to 0..255 (knots x 1.852, m/s x 3.6)
  heading    course rounded to whole degrees, modulo 360; a fix without a
             course, or slower than 3 km/h (receivers report noise there),
             keeps the last heading
  longitude, latitude   degrees x 100000 rounded (NMEA ddmm.mmmm: degrees
             plus minutes / 60)

Output: one line per event (announce <kind>, near, passed, and overspeed /
overspeed_end while a camera's limit is exceeded) with time,
position, the camera's kind, speed limit and closest distance, then a
summary per track and a last summary across all tracks (tracks, fixes,
events, announcements by kind, failures). --format csv|jsonl for machines
(columns and keys are listed in the README); --all prints every fix.

A track that cannot be read is reported (file and reason) and the others
are replayed; the exit status is then 1. --jobs N replays the tracks in N
worker processes, each with its own engine; the output keeps track order.
)";

// What the command makes of each track: its event and summary lines, its
// section of the HTML report (rendered where the track is replayed, added
// to the page in track order), and its warnings and failure on stderr.
class CommandTracks : public BatchHandler {
public:
    CommandTracks(const std::vector<BatchTrack>& tracks, host::Format format, bool all, HtmlReportWriter* html)
        : tracks_(tracks), format_(format), all_(all), html_(html) {}

    void Start(std::size_t, const std::string& name, std::FILE* out) override {
        name_ = name;
        writer_.emplace(out, format_, all_);
        writer_->SkipHeader();  // written once, before the batch
        recorder_ = ReportRecorder{};
    }
    void Fix(const host::FixResult& r) override {
        writer_->Write(r, name_);
        if (html_) recorder_.Record(r);
    }
    std::string Finish(std::size_t index, const ReplayRun& run, const TrackOutcome& o) override {
        if (o.status == ReplayStatus::kOk) writer_->WriteSummary(run.summary, name_);
        writer_->Flush();
        if (!html_ || o.status != ReplayStatus::kOk) return {};
        return RenderHtmlSection(html_->cameras(), run, recorder_.Finish(), index, html_->roads());
    }
    void Emit(std::size_t index, const TrackOutcome& o, const std::string& section) override {
        // The engine would not open again: the database changed under us.
        if (o.status == ReplayStatus::kDatabaseError) throw host::Error(o.error);
        for (const std::string& w : o.warnings)
            std::fprintf(stderr, "camwarn replay: %s: warning: %s\n", tracks_[index].name.c_str(), w.c_str());
        if (o.status != ReplayStatus::kOk) std::fprintf(stderr, "camwarn replay: %s\n", o.error.c_str());
        if (o.status == ReplayStatus::kOk && html_) html_->Append(section);
    }

private:
    const std::vector<BatchTrack>& tracks_;
    host::Format format_;
    bool all_;
    HtmlReportWriter* html_;
    std::string name_;
    std::optional<host::EventWriter> writer_;
    ReportRecorder recorder_;
};

}  // namespace

}  // namespace camwarn::replay

namespace camwarn::tool {

int RunReplay(int argc, char** argv) {
    CLI::App app{"Replay recorded NMEA 0183 or GPX drives through the engine and print its warnings.", "camwarn replay"};
    app.footer(camwarn::replay::kConversions);
    std::string db_path, kinds, format_name = "text", html;
    std::vector<std::string> tracks;
    bool all = false, no_verify = false;
    int jobs = 1;
    unsigned tolerance = host::kDefaultToleranceKmh;
    app.add_option("--db", db_path, "The camera database (a CAMERADATA file).")->required();
    app.add_option("tracks", tracks, "NMEA or GPX track files, replayed in turn; - reads one from standard input.")->required();
    app.add_option("--kinds", kinds, "Warn only of camera kinds LO-HI (numbers 0..255 or kind names); the filter is set before the first fix.");
    app.add_option("--format", format_name, "The output format: text (default), csv or jsonl.")->check(CLI::IsMember({"text", "csv", "jsonl"}));
    app.add_option("--html", html,
                   "Write a self-contained HTML map report; - writes it to standard output, and the event lines "
                   "to standard error.");
    app.add_flag("--all", all, "Print every fix's report, not only events.");
    app.add_flag("--no-verify", no_verify,
                 "Replay even with a database that fails the checks of camwarn info (with a warning).");
    app.add_option("--tolerance", tolerance,
                   "Warn of over-speed above a tracked camera's limit plus KMH (default 3); the warning ends at "
                   "the limit.")
        ->check(CLI::Range(0, 255));
    app.add_option("--jobs,-j", jobs, "Replay the tracks in N worker processes (the output stays in track order).")
        ->check(CLI::Range(1, 256));
    std::vector<std::string> roads_paths;
    app.add_option("--roads", roads_paths,
                   "Draw the drivable roads of this OpenStreetMap file (any format osmium reads; repeatable) under "
                   "the maps of the --html report, one-way ones with arrowheads.");
    std::vector<std::string> trusted_keys;
    app.add_option("--trusted-key", trusted_keys,
                   "Refuse the database unless DB.minisig is a valid signature by this public key (repeatable: "
                   "any of them); the engine then reads the verified bytes, sealed in memory; --no-verify never skips this.");
    if (!host::ParseCommandLine(app, argc, argv)) return host::kExitOk;
    host::RefuseStandardInputTwice(tracks);
    host::Format format = host::Format::kText;
    host::ParseFormat(format_name, &format);
    const host::KindRange range = kinds.empty() ? host::KindRange{} : host::ParseKindRange(kinds);
    std::vector<replay::RoadsFile> roads_files;
    if (!roads_paths.empty()) {
        if (html.empty()) throw host::UsageError("--roads draws roads in the --html report, and no --html is given");
        roads::CheckRoadsSupported("--roads");
        for (const std::string& path : roads_paths)
            if (host::IsStandardStream(path)) roads::CheckRoadsFile(path, "--roads");
        for (const std::string& path : roads_paths)
            roads_files.push_back({path, roads::CheckRoadsFile(path, "--roads")});
    }
    // Checked before any output; the engine reads the sealed copy checked.
    const load::PreparedDatabase db =
        load::PrepareDatabase(db_path, sign::ReadTrustedKeys(trusted_keys), {"replay", no_verify});
    load::Engine engine = load::OpenEngine(db);
    host::Session::SetKinds(range.lowest, range.highest);
    replay::HtmlReportWriter report;
    const host::DatabaseFacts facts{db_path, db.header().stamp, db.header().record_count, range.lowest, range.highest};
    report.SetRoads(std::move(roads_files));
    if (!html.empty()) report.Open(html, db.database(), facts);
    replay::BatchOptions options;
    options.replay.tolerance_kmh = tolerance;
    options.jobs = static_cast<unsigned>(jobs);
    // With the report on standard output, the event lines go to standard error.
    options.output = host::IsStandardStream(html) ? stderr : stdout;
    host::EventWriter writer(options.output, format, all);
    writer.Begin(&facts);
    std::vector<replay::BatchTrack> batch_tracks;
    batch_tracks.reserve(tracks.size());
    for (const std::string& path : tracks) batch_tracks.push_back({path, {}});
    replay::CommandTracks handler(batch_tracks, format, all, html.empty() ? nullptr : &report);
    const host::BatchSummary batch = replay::ReplayBatch(&engine, batch_tracks, options, &handler);
    writer.WriteBatchSummary(batch);
    writer.Flush();
    if (!html.empty()) report.Finish();
    return batch.failed ? host::kExitFailure : host::kExitOk;
}

}  // namespace camwarn::tool
