// camwarn replay: recorded NMEA and GPX drives through the engine.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "host/command_line.h"
#include "host/common_options.h"
#include "host/error.h"
#include "host/files.h"
#include "host/fix.h"
#include "host/kinds.h"
#include "load/load.h"
#include "replay/batch.h"
#include "replay/html_report.h"
#include "replay/report_recorder.h"
#include "roads/roads.h"
#include "sign/verified_file.h"

namespace camwarn::replay {

namespace {

// The footer of --help; {standstill} is host::kStandstillKmh.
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
             course, or slower than {standstill} km/h (receivers report noise there),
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
    // The handler keeps tracks by reference, so the vector must outlive it; Emit's index selects
    // the track whose name goes on stderr. A null html turns off recording and every HTML section.
    CommandTracks(const std::vector<BatchTrack>& tracks, host::Format format, bool all, HtmlReportWriter* html)
        : tracks_(tracks), format_(format), all_(all), html_(html) {}

    // Sets up one track: a fresh writer on the stream it is given and an empty recorder, so
    // nothing of the previous track carries over. The track's index is not used here.
    void Start(std::size_t, const std::string& name, std::FILE* out) override {
        name_ = name;
        writer_.emplace(out, format_, all_);
        writer_->SkipHeader();  // written once, before the batch
        recorder_ = ReportRecorder{};
    }
    // Each fix result becomes event lines under the track's name; the recorder keeps it only when
    // a report is being written.
    void Fix(const host::FixResult& r) override {
        writer_->Write(r, name_);
        if (html_) recorder_.Record(r);
    }
    // The summary line is written only for a track replayed without error, but the flush happens
    // on every status, so lines already written before a failure still reach the output. The
    // returned section is empty unless a report is wanted and the track is ok.
    std::string Finish(std::size_t index, const ReplayRun& run, const TrackOutcome& o) override {
        if (o.status == ReplayStatus::kOk) writer_->WriteSummary(run.summary, name_);
        writer_->Flush();
        if (!html_ || o.status != ReplayStatus::kOk) return {};
        return RenderHtmlSection(html_->cameras(), run, recorder_.Finish(), index, html_->roads());
    }
    // Warnings are printed for every status, before the error line; a section is appended only for
    // an ok track, so the page grows in the order Emit is called.
    void Emit(std::size_t index, const TrackOutcome& o, const std::string& section) override {
        // The engine would not open again: the database changed under us.
        if (o.status == ReplayStatus::kDatabaseError) throw host::Error(o.error);
        for (const std::string& w : o.warnings)
            std::fprintf(stderr, "camwarn replay: %s: warning: %s\n", tracks_[index].name.c_str(), w.c_str());
        if (o.status != ReplayStatus::kOk) std::fprintf(stderr, "camwarn replay: %s\n", o.error.c_str());
        if (o.status == ReplayStatus::kOk && html_) html_->Append(section);
    }

   private:
    // Only read, through Emit's index, for the track's name.
    const std::vector<BatchTrack>& tracks_;
    host::Format format_;
    bool all_;
    HtmlReportWriter* html_;
    // Set by Start; Fix and Finish use it and writer_ without checking, so Start must come first
    // for each track.
    std::string name_;
    // Optional because the writer needs the track's stream, known only in Start.
    std::optional<host::EventWriter> writer_;
    ReportRecorder recorder_;
};

}  // namespace

}  // namespace camwarn::replay

namespace camwarn::tool {

// Parses the options, opens the database with its signature check, replays every track through one
// batch, and returns 1 when any track failed.
int RunReplay(int argc, char** argv) {
    CLI::App app{"Replay recorded NMEA 0183 or GPX drives through the engine and print its warnings.",
                 "camwarn replay"};
    // fmt::runtime because the footer is a plain array formatted at run time; every brace in
    // kConversions is read as a replacement field, filled here only by standstill.
    app.footer(fmt::format(fmt::runtime(camwarn::replay::kConversions), fmt::arg("standstill", host::kStandstillKmh)));
    host::DatabaseOptions database;
    host::WarningOptions warning;
    std::string html;
    std::vector<std::string> tracks;
    int jobs = 1;
    host::AddDatabaseOptions(app, &database);
    // The shared database options leave --db optional; replay cannot run without it.
    app.get_option("--db")->required();
    app.add_option("tracks", tracks, "NMEA or GPX track files, replayed in turn; - reads one from standard input.")
        ->required();
    host::AddWarningOptions(app, &warning);
    app.add_option("--html", html,
                   "Write a self-contained HTML map report; - writes it to standard output, and the event lines "
                   "to standard error.");
    app.add_option("--jobs,-j", jobs, "Replay the tracks in N worker processes (the output stays in track order).")
        ->check(CLI::Range(1, 256));
    std::vector<std::string> roads_paths;
    app.add_option("--roads", roads_paths,
                   "Draw the drivable roads of this OpenStreetMap file (any format osmium reads; repeatable) under "
                   "the maps of the --html report, one-way ones with arrowheads.");
    // False means parsing already ended the command with success, as after --help.
    if (!host::ParseCommandLine(app, argc, argv)) return host::kExitOk;
    host::RefuseStandardInputTwice(tracks);
    const std::string& db_path = database.db;
    const host::KindRange range = warning.kinds;
    const host::Format format = warning.format;
    const bool all = warning.all;
    std::vector<replay::RoadsFile> roads_files;
    // --roads without --html is a usage error, raised before any roads file is read.
    if (!roads_paths.empty()) {
        if (html.empty()) throw host::UsageError("--roads draws roads in the --html report, and no --html is given");
        roads::CheckRoadsSupported("--roads");
        // Standard-stream paths are checked in a pass of their own, before the list is built in
        // the next loop.
        for (const std::string& path : roads_paths)
            if (host::IsStandardStream(path)) roads::CheckRoadsFile(path, "--roads");
        for (const std::string& path : roads_paths)
            roads_files.push_back({path, roads::CheckRoadsFile(path, "--roads")});
    }
    // Checked before any output; the engine reads the sealed copy checked.
    load::Database db(db_path, sign::ReadTrustedKeys(database.trusted_keys), {"replay", database.no_verify});
    const load::PreparedDatabase& prepared = db.prepared();
    // Set before the batch starts, so every track is replayed with the same kind range.
    host::Session::SetKinds(range.lowest, range.highest);
    replay::HtmlReportWriter report;
    // One set of facts serves both the event writer's header and the HTML report.
    const host::DatabaseFacts facts{db_path,      prepared.header().stamp, prepared.header().record_count,
                                    range.lowest, range.highest,           prepared.attribution()};
    // The roads are handed over even without --html; the list is then empty, since --roads without
    // --html was refused above.
    report.SetRoads(std::move(roads_files));
    if (!html.empty()) report.Open(html, prepared.database(), facts);
    replay::BatchOptions options;
    options.replay.tolerance_kmh = warning.tolerance_kmh;
    options.jobs = static_cast<unsigned>(jobs);
    // With the report on standard output, the event lines go to standard error.
    options.output = host::IsStandardStream(html) ? stderr : stdout;
    // This writer carries only the batch header and the last summary; the handler's per-track
    // writers skip the header.
    host::EventWriter writer(options.output, format, all);
    writer.Begin(&facts);
    std::vector<replay::BatchTrack> batch_tracks;
    batch_tracks.reserve(tracks.size());
    // Each track starts with its path and an empty second field.
    for (const std::string& path : tracks) batch_tracks.push_back({path, {}});
    replay::CommandTracks handler(batch_tracks, format, all, html.empty() ? nullptr : &report);
    // Runs every track through the handler's Start, Fix, Finish and Emit, and returns the counts
    // across all tracks, failures included.
    const host::BatchSummary batch = replay::ReplayBatch(&db.engine(), batch_tracks, options, &handler);
    writer.WriteBatchSummary(batch);
    writer.Flush();
    // The report is finished only after the last summary line is flushed.
    if (!html.empty()) report.Finish();
    // One failed track is enough for exit status 1, even when the others replayed.
    return batch.failed ? host::kExitFailure : host::kExitOk;
}

}  // namespace camwarn::tool
