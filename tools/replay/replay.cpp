// camwarn replay: recorded NMEA and GPX drives through the engine.
#include "replay/replay.h"

#include <CLI/CLI.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "host/command_line.h"
#include "host/database.h"
#include "host/error.h"
#include "host/files.h"
#include "host/kinds.h"
#include "replay/html_report.h"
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

}  // namespace

}  // namespace camwarn::replay

namespace camwarn::replay {

namespace {

// One track's outcome, as a worker process hands it to the parent.
struct TrackOutcome {
    ReplayStatus status = ReplayStatus::kOk;
    std::string error;
    std::vector<std::string> warnings;
    host::Summary summary;
    std::array<uint64_t, 256> announced_by_kind{};
};

std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

// The worker's record of a track: a few lines of text.
bool SaveOutcome(const std::string& path, const TrackOutcome& o) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const host::Summary& s = o.summary;
    // Times with 17 digits, so that the parent's durations are the worker's.
    std::fprintf(f, "status %d\ncounts %llu %llu %llu %llu %llu %llu %llu %.17g %d %.17g %d\n",
                 static_cast<int>(o.status), static_cast<unsigned long long>(s.fixes),
                 static_cast<unsigned long long>(s.valid), static_cast<unsigned long long>(s.skipped),
                 static_cast<unsigned long long>(s.announced), static_cast<unsigned long long>(s.near),
                 static_cast<unsigned long long>(s.passed), static_cast<unsigned long long>(s.dropped),
                 s.first.seconds, s.first.has_date ? 1 : 0, s.last.seconds, s.last.has_date ? 1 : 0);
    for (std::size_t k = 0; k < o.announced_by_kind.size(); ++k)
        if (o.announced_by_kind[k]) std::fprintf(f, "kind %zu %llu\n", k, static_cast<unsigned long long>(o.announced_by_kind[k]));
    if (!o.error.empty()) std::fprintf(f, "error %s\n", OneLine(o.error).c_str());
    for (const std::string& w : o.warnings) std::fprintf(f, "warning %s\n", OneLine(w).c_str());
    return std::fclose(f) == 0;
}

bool LoadOutcome(const std::string& path, TrackOutcome* o) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char line[8192];
    bool have_status = false;
    while (std::fgets(line, sizeof line, f)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        host::Summary& s = o->summary;
        unsigned long long v[7];
        int status = 0, d1 = 0, d2 = 0;
        double a = 0, b = 0;
        std::size_t k = 0;
        unsigned long long n = 0;
        if (std::sscanf(l.c_str(), "status %d", &status) == 1) {
            o->status = static_cast<ReplayStatus>(status);
            have_status = true;
        } else if (std::sscanf(l.c_str(), "counts %llu %llu %llu %llu %llu %llu %llu %lg %d %lg %d", &v[0], &v[1], &v[2],
                               &v[3], &v[4], &v[5], &v[6], &a, &d1, &b, &d2) == 11) {
            s.fixes = v[0], s.valid = v[1], s.skipped = v[2], s.announced = v[3], s.near = v[4], s.passed = v[5];
            s.dropped = v[6];
            s.first = {a, d1 != 0};
            s.last = {b, d2 != 0};
        } else if (std::sscanf(l.c_str(), "kind %zu %llu", &k, &n) == 2 && k < 256) {
            o->announced_by_kind[k] = n;
        } else if (l.rfind("error ", 0) == 0) {
            o->error = l.substr(6);
        } else if (l.rfind("warning ", 0) == 0) {
            o->warnings.push_back(l.substr(8));
        }
    }
    std::fclose(f);
    return have_status;
}

struct BatchSettings {
    std::string db;
    host::Format format = host::Format::kText;
    bool all = false;
    bool html = false;
    std::FILE* events = stdout;  // standard error when the report goes to standard output
    unsigned tolerance_kmh = host::kDefaultToleranceKmh;
};

// Replays one track, writing its event and summary lines with writer.
TrackOutcome ReplayOne(const BatchSettings& b, const std::string& path, host::EventWriter* writer, ReplayRun* run) {
    TrackOutcome o;
    ReplayOptions options;
    options.keep_report = b.html;
    options.tolerance_kmh = b.tolerance_kmh;
    std::string error;
    o.status = ReplayFile(b.db, path, options, [writer, &path](const host::FixResult& r) { writer->Write(r, path); },
                          run, &error);
    o.warnings = run->info.warnings;
    if (o.status != ReplayStatus::kOk) {
        o.error = error;
        return o;
    }
    o.summary = run->summary;
    o.announced_by_kind = run->announced_by_kind;
    writer->WriteSummary(run->summary, path);
    return o;
}

void Report(const std::string& path, const TrackOutcome& o) {
    for (const std::string& w : o.warnings)
        std::fprintf(stderr, "camwarn replay: %s: warning: %s\n", path.c_str(), w.c_str());
    if (o.status != ReplayStatus::kOk) std::fprintf(stderr, "camwarn replay: %s\n", o.error.c_str());
}

bool CopyFile(const std::string& path, std::FILE* out) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    char buf[65536];
    std::size_t n;
    bool ok = true;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) ok = ok && std::fwrite(buf, 1, n, out) == n;
    std::fclose(in);
    return ok;
}

std::string Slurp(const std::string& path) {
    std::string out;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) out.append(buf, n);
    std::fclose(in);
    return out;
}

// Tracks in worker processes.  The parent hands out track numbers through
// a pipe (a worker takes the next one when it is free); a worker writes a
// track's lines, its outcome and its report section to files in a private
// folder and answers with the number; the parent prints them in track order
// as they become ready.
int RunJobs(const BatchSettings& b, const std::vector<std::string>& tracks, int jobs, HtmlReportWriter* html, host::BatchSummary* batch) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/camwarn-replay.XXXXXX";
    std::vector<char> dir_buf(pattern.begin(), pattern.end());
    dir_buf.push_back('\0');
    if (!::mkdtemp(dir_buf.data())) throw tool::SystemError(pattern, "cannot make a working folder");
    const std::string dir = dir_buf.data();
    auto file = [&dir](std::size_t i, const char* ext) { return dir + "/" + std::to_string(i) + ext; };
    int work[2], done[2];
    if (::pipe(work) != 0 || ::pipe(done) != 0) {
        const tool::Error e = tool::SystemError("replay", "cannot start workers");
        ::rmdir(dir.c_str());
        throw e;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<pid_t> workers;
    for (int w = 0; w < jobs; ++w) {
        const pid_t pid = ::fork();
        if (pid < 0) break;
        if (pid == 0) {
            ::close(work[1]);
            ::close(done[0]);
            uint32_t i;
            while (::read(work[0], &i, sizeof i) == static_cast<ssize_t>(sizeof i)) {
                std::FILE* out = std::fopen(file(i, ".out").c_str(), "wb");
                TrackOutcome o;
                if (!out) {
                    o.status = ReplayStatus::kTrackError;
                    o.error = tracks[i] + ": cannot write a working file: " + std::strerror(errno);
                } else {
                    host::EventWriter lines(out, b.format, b.all);
                    lines.SkipHeader();  // the parent wrote it
                    ReplayRun run;
                    o = ReplayOne(b, tracks[i], &lines, &run);
                    if (html && o.status == ReplayStatus::kOk) {
                        std::FILE* h = std::fopen(file(i, ".html").c_str(), "wb");
                        const std::string section = RenderHtmlSection(html->cameras(), run, i);
                        if (h) {
                            std::fwrite(section.data(), 1, section.size(), h);
                            std::fclose(h);
                        }
                    }
                    std::fclose(out);
                }
                SaveOutcome(file(i, ".res"), o);
                if (::write(done[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) break;
            }
            std::_Exit(0);
        }
        workers.push_back(pid);
    }
    ::close(work[0]);
    ::close(done[1]);
    // Hand out every track number; writes of 4 bytes to a pipe are atomic,
    // and a worker reads exactly 4.
    for (uint32_t i = 0; i < tracks.size(); ++i)
        if (::write(work[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) break;
    ::close(work[1]);
    std::vector<bool> ready(tracks.size(), false);
    std::size_t next = 0;
    int rc = 0;
    auto emit = [&](std::size_t i, bool finished) {
        TrackOutcome o;
        if (!finished || !LoadOutcome(file(i, ".res"), &o)) {
            o.status = ReplayStatus::kTrackError;
            o.error = tracks[i] + ": the worker process replaying it ended unexpectedly";
        }
        if (finished) CopyFile(file(i, ".out"), b.events);
        std::fflush(b.events);
        Report(tracks[i], o);
        ++batch->tracks;
        if (o.status != ReplayStatus::kOk) {
            ++batch->failed;
            rc = 1;
        } else {
            batch->Add(o.summary, o.announced_by_kind);
            if (html) {
                // The workers are still running: say so, and end the batch
                // as for a track that failed.
                try {
                    html->Append(Slurp(file(i, ".html")));
                } catch (const tool::Error& e) {
                    std::fprintf(stderr, "camwarn replay: %s\n", e.what());
                    rc = 1;
                }
            }
        }
        std::remove(file(i, ".out").c_str());
        std::remove(file(i, ".res").c_str());
        std::remove(file(i, ".html").c_str());
    };
    uint32_t i;
    while (::read(done[0], &i, sizeof i) == static_cast<ssize_t>(sizeof i)) {
        if (i < ready.size()) ready[i] = true;
        while (next < tracks.size() && ready[next]) emit(next++, true);
    }
    ::close(done[0]);
    for (pid_t pid : workers) ::waitpid(pid, nullptr, 0);
    while (next < tracks.size()) {
        emit(next, ready[next]);
        ++next;
    }
    ::rmdir(dir.c_str());
    return rc;
}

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
    app.add_option("--db", db_path, "camera database (CAMERADATA file)")->required();
    app.add_option("tracks", tracks, "NMEA or GPX track files, replayed in turn (- for standard input)")->required();
    app.add_option("--kinds", kinds, "kind filter LO-HI (numbers 0..255 or kind names), set before the first fix");
    app.add_option("--format", format_name, "text, csv or jsonl")->check(CLI::IsMember({"text", "csv", "jsonl"}));
    app.add_option("--html", html,
                   "write a self-contained HTML map report; - writes it to standard output, and the event lines "
                   "to standard error");
    app.add_flag("--all", all, "print every fix's report, not only events");
    app.add_flag("--no-verify", no_verify,
                 "replay even with a database that fails the checks of camwarn info (with a warning)");
    app.add_option("--tolerance", tolerance,
                   "warn of over-speed above a tracked camera's limit plus KMH (default 3); the warning ends at "
                   "the limit")
        ->check(CLI::Range(0, 255));
    app.add_option("--jobs,-j", jobs, "replay the tracks in N worker processes (output stays in track order)")
        ->check(CLI::Range(1, 256));
    std::vector<std::string> trusted_keys;
    app.add_option("--trusted-key", trusted_keys,
                   "refuse the database unless DB.minisig is a valid signature by this public key (repeatable: "
                   "any of them); the engine then reads the verified bytes, sealed in memory; --no-verify never skips this");
    if (!ParseCommandLine(app, argc, argv)) return kExitOk;
    RefuseStandardInputTwice(tracks);
    replay::BatchSettings settings;
    settings.all = all;
    settings.html = !html.empty();
    if (IsStandardStream(html)) settings.events = stderr;
    settings.tolerance_kmh = tolerance;
    host::ParseFormat(format_name, &settings.format);
    const KindRange range = kinds.empty() ? KindRange{} : ParseKindRange(kinds);
    // Everything below reads one sealed copy (the verified one with trusted
    // keys): the bytes checked are the bytes replayed, whatever becomes of
    // the file meanwhile, and the engine, seeing a file that cannot change,
    // skips the per-search check that the file is still the same.
    const sign::EngineDatabase verified(db_path, sign::ReadTrustedKeys(trusted_keys), true);
    const std::string& db = verified.path();
    settings.db = db;
    // Check the database before any output.
    const codec::Header header = CheckDatabase("replay", db, no_verify, db_path);
    host::Session().Open(db);
    host::Session::SetKinds(range.lowest, range.highest);
    replay::HtmlReportWriter report;
    const host::DatabaseFacts facts{db_path, header.stamp, header.recordCount, range.lowest, range.highest};
    if (settings.html) report.Open(html, db, facts);
    host::EventWriter writer(settings.events, settings.format, all);
    writer.Begin(&facts);
    host::BatchSummary batch;
    int rc = kExitOk;
    if (jobs > 1 && tracks.size() > 1) {
        rc = replay::RunJobs(settings, tracks, jobs, settings.html ? &report : nullptr, &batch);
    } else {
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const std::string& path = tracks[i];
            replay::ReplayRun run;
            const replay::TrackOutcome o = replay::ReplayOne(settings, path, &writer, &run);
            writer.Flush();
            if (o.status == replay::ReplayStatus::kDatabaseError) throw Error(o.error);  // changed under us
            replay::Report(path, o);
            ++batch.tracks;
            if (o.status != replay::ReplayStatus::kOk) {
                ++batch.failed;
                rc = kExitFailure;
                continue;
            }
            batch.Add(o.summary, o.announced_by_kind);
            if (settings.html) report.Add(run, i);
        }
    }
    writer.WriteBatchSummary(batch);
    writer.Flush();
    if (settings.html) report.Finish();
    return rc;
}

}  // namespace camwarn::tool
