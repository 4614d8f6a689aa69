// camwarn replay: recorded NMEA and GPX drives through the engine.
#include "replay/replay.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <unordered_map>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "host/command_line.h"
#include "host/error.h"
#include "host/files.h"
#include "host/kinds.h"
#include "load/load.h"
#include "replay/html_report.h"
#include "replay/report_recorder.h"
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

// One track's outcome, as a worker process hands it to the parent.
struct TrackOutcome {
    ReplayStatus status = ReplayStatus::kOk;
    std::string error;
    std::vector<std::string> warnings;
    host::Summary summary;
    std::array<uint64_t, 256> announced_by_kind{};
};

// A track's outcome as a worker hands it to the parent: one JSON object.
// Times go as numbers (nlohmann writes doubles so that they read back
// exactly) or null when unknown, so that the parent's durations are the
// worker's.
nlohmann::json TimeJson(const host::Timestamp& t) {
    if (!t.known()) return nullptr;
    return {{"seconds", t.seconds}, {"has_date", t.has_date}};
}

host::Timestamp TimeFromJson(const nlohmann::json& j) {
    if (j.is_null()) return {};
    return {j.at("seconds").get<double>(), j.at("has_date").get<bool>()};
}

std::string OutcomeText(const TrackOutcome& o) {
    const host::Summary& s = o.summary;
    nlohmann::json kinds = nlohmann::json::array();
    for (std::size_t k = 0; k < o.announced_by_kind.size(); ++k)
        if (o.announced_by_kind[k]) kinds.push_back({k, o.announced_by_kind[k]});
    const nlohmann::json j = {
        {"status", static_cast<int>(o.status)},
        {"error", o.error},
        {"warnings", o.warnings},
        {"counts", {s.fixes, s.valid, s.skipped, s.announced, s.near, s.passed, s.dropped}},
        {"first", TimeJson(s.first)},
        {"last", TimeJson(s.last)},
        {"forward_s", s.forward_s},
        {"kinds", kinds},
    };
    return j.dump();
}

bool OutcomeFromText(const std::string& text, TrackOutcome* o) {
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return false;
    try {
        o->status = static_cast<ReplayStatus>(j.at("status").get<int>());
        o->error = j.at("error").get<std::string>();
        o->warnings = j.at("warnings").get<std::vector<std::string>>();
        const auto c = j.at("counts").get<std::array<uint64_t, 7>>();
        host::Summary& s = o->summary;
        s.fixes = c[0], s.valid = c[1], s.skipped = c[2], s.announced = c[3], s.near = c[4], s.passed = c[5];
        s.dropped = c[6];
        s.first = TimeFromJson(j.at("first"));
        s.last = TimeFromJson(j.at("last"));
        s.forward_s = j.at("forward_s").get<double>();
        for (const nlohmann::json& k : j.at("kinds")) o->announced_by_kind.at(k.at(0).get<std::size_t>()) = k.at(1);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

struct BatchSettings {
    load::Engine* engine = nullptr;
    host::Format format = host::Format::kText;
    bool all = false;
    bool html = false;
    std::FILE* events = stdout;  // standard error when the report goes to standard output
    unsigned tolerance_kmh = host::kDefaultToleranceKmh;
};

// Replays one track, writing its event and summary lines with writer and,
// for the report, feeding the same fixes to recorder when given.
TrackOutcome ReplayOne(const BatchSettings& b, const std::string& path, host::EventWriter* writer, ReplayRun* run,
                       ReportRecorder* recorder = nullptr) {
    TrackOutcome o;
    ReplayOptions options;
    options.tolerance_kmh = b.tolerance_kmh;
    std::string error;
    o.status = ReplayFile(
        b.engine, path, options,
        [writer, recorder, &path](const host::FixResult& r) {
            writer->Write(r, path);
            if (recorder) recorder->Record(r);
        },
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

// What a worker says of a track it has finished, through the pipe: where
// its event lines, report section and outcome lie in the worker's scratch
// file, one after the other.  32 bytes, so that a write is atomic.
struct TrackDone {
    uint32_t track;
    uint32_t worker;
    uint64_t offset;
    uint32_t lines;    // bytes of event and summary lines
    uint32_t section;  // bytes of the HTML report's section
    uint32_t outcome;  // bytes of the outcome
    int32_t error;     // errno when the scratch file could not be written
};
static_assert(sizeof(TrackDone) == 32, "one atomic pipe write");

// One worker's scratch file: every track it replays is appended.  The
// worker takes track numbers from work until it ends and reports each
// track through done.
void RunWorker(const BatchSettings& b, const std::vector<std::string>& tracks, HtmlReportWriter* html,
               const std::string& scratch, uint32_t worker, int work, int done) {
    std::FILE* out = std::fopen(scratch.c_str(), "w+b");
    const int open_error = out ? 0 : errno;
    // The engine's file position is shared with the parent and the other
    // workers until it is opened anew here.  Should that fail, the parent
    // reports the worker's tracks as ended unexpectedly.
    try {
        b.engine->Restart();
    } catch (const host::Error&) {
        std::_Exit(1);
    }
    uint32_t i;
    while (::read(work, &i, sizeof i) == static_cast<ssize_t>(sizeof i)) {
        TrackDone d{i, worker, 0, 0, 0, 0, open_error};
        if (out) {
            d.offset = static_cast<uint64_t>(::ftello(out));
            host::EventWriter lines(out, b.format, b.all);
            lines.SkipHeader();  // the parent wrote it
            ReplayRun run;
            ReportRecorder recorder;
            const TrackOutcome o = ReplayOne(b, tracks[i], &lines, &run, html ? &recorder : nullptr);
            lines.Flush();
            d.lines = static_cast<uint32_t>(static_cast<uint64_t>(::ftello(out)) - d.offset);
            std::string section;
            if (html && o.status == ReplayStatus::kOk)
                section = RenderHtmlSection(html->cameras(), run, recorder.Finish(), i);
            const std::string outcome = OutcomeText(o);
            d.section = static_cast<uint32_t>(section.size());
            d.outcome = static_cast<uint32_t>(outcome.size());
            std::fwrite(section.data(), 1, section.size(), out);
            std::fwrite(outcome.data(), 1, outcome.size(), out);
            if (std::fflush(out) != 0 || std::ferror(out)) d.error = errno ? errno : EIO;
        }
        if (::write(done, &d, sizeof d) != static_cast<ssize_t>(sizeof d)) break;
    }
    if (out) std::fclose(out);
}

// Reads n bytes at offset of a scratch file; empty on a failure.
std::string ReadSpan(int fd, uint64_t offset, uint64_t n) {
    std::string bytes(static_cast<std::size_t>(n), '\0');
    for (std::size_t got = 0; got < n;) {
        const ssize_t r = ::pread(fd, bytes.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return {};
        got += static_cast<std::size_t>(r);
    }
    return bytes;
}

// A worker process as the parent sees it: the pipe it takes track numbers
// from, the pipe it reports through, and how many of its tracks are due.
struct WorkerProcess {
    pid_t pid = -1;
    int work = -1;  // the parent's end; closed when every track is handed out
    int done = -1;  // the parent's end; closed at its end of file
    unsigned due = 0;
};

// Track numbers a worker holds at once: one it replays and one waiting, so
// that it never waits for the parent between tracks.  Each pipe then holds
// at most two messages, far below its capacity: neither side ever blocks
// on a full pipe, whatever the number of tracks.
constexpr unsigned kTracksAhead = 2;

// The signals that end a batch early.  While workers run, the parent takes
// them through a signalfd, ends the workers, removes their scratch files
// and then ends by the signal itself (through any handler of its own, such
// as the one that removes the report's temporary file), so that its exit
// status says which signal stopped it.
class EndingSignals {
public:
    EndingSignals() {
        sigemptyset(&set_);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set_, sig);
        ::sigprocmask(SIG_BLOCK, &set_, &old_);
        fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~EndingSignals() {
        if (fd_ >= 0) ::close(fd_);
        ::sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;
    int fd() const { return fd_; }
    // The mask a worker process runs with: the caller's own.
    void RestoreInChild() const {
        if (fd_ >= 0) ::close(fd_);
        ::sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    // The signal that arrived, or 0.
    int Take() const {
        signalfd_siginfo info{};
        if (fd_ >= 0 && ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            return static_cast<int>(info.ssi_signo);
        return 0;
    }
    // Forgets a SIGPIPE the parent caused itself by writing to a worker that
    // had just ended.
    void DropOwnSigpipe() const {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        const timespec now{0, 0};
        ::sigtimedwait(&pipe_only, nullptr, &now);
    }
    // Ends the process by sig, as if the signal had been let through.
    [[noreturn]] void Die(int sig) const {
        ::sigprocmask(SIG_SETMASK, &old_, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(sig);
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        std::_Exit(128 + sig);
    }

private:
    sigset_t set_{}, old_{};
    int fd_ = -1;
};

// Tracks in worker processes.  The parent hands out track numbers as the
// workers finish tracks (each worker has its own pair of pipes); a worker
// appends a track's lines, report section and outcome to its own scratch
// file in a private folder and says where through its pipe; the parent
// prints them in track order as they become ready.
int RunJobs(const BatchSettings& b, const std::vector<std::string>& tracks, int jobs, HtmlReportWriter* html,
            host::BatchSummary* batch) {
    const uint32_t count = static_cast<uint32_t>(tracks.size());
    jobs = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), tracks.size()));
    const std::string pattern = host::TemporaryFolder() + "/camwarn-replay.XXXXXX";
    std::string dir = pattern;
    if (!::mkdtemp(dir.data())) throw host::SystemError(pattern, "cannot make a working folder");
    auto scratch = [&dir](uint32_t w) { return dir + "/worker-" + std::to_string(w); };
    std::fflush(stdout);
    std::fflush(stderr);
    std::fflush(b.events);
    const EndingSignals signals;
    const pid_t parent = ::getpid();
    std::vector<WorkerProcess> workers;
    for (uint32_t w = 0; w < static_cast<uint32_t>(jobs); ++w) {
        int work[2], done[2];
        if (::pipe2(work, O_CLOEXEC) != 0) break;
        if (::pipe2(done, O_CLOEXEC) != 0) {
            ::close(work[0]);
            ::close(work[1]);
            break;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A worker outlives neither its parent nor the batch.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) std::_Exit(1);
            signals.RestoreInChild();
            for (const WorkerProcess& other : workers) {
                ::close(other.work);
                ::close(other.done);
            }
            ::close(work[1]);
            ::close(done[0]);
            RunWorker(b, tracks, html, scratch(w), w, work[0], done[1]);
            std::_Exit(0);
        }
        ::close(work[0]);
        ::close(done[1]);
        if (pid < 0) {
            ::close(work[1]);
            ::close(done[0]);
            break;
        }
        workers.push_back({pid, work[1], done[0], 0});
    }
    uint32_t handed = 0;
    // Gives worker w its next track, or ends its work when none is left.
    auto hand = [&](WorkerProcess& w) {
        if (w.work < 0) return;
        if (handed == count) {
            ::close(w.work);
            w.work = -1;
            return;
        }
        if (::write(w.work, &handed, sizeof handed) == static_cast<ssize_t>(sizeof handed)) {
            ++handed;
            ++w.due;
        } else {  // the worker has ended; its due tracks are reported below
            signals.DropOwnSigpipe();
            ::close(w.work);
            w.work = -1;
        }
    };
    for (unsigned k = 0; k < kTracksAhead; ++k)
        for (WorkerProcess& w : workers) hand(w);

    std::vector<int> scratch_fds(workers.size(), -1);
    std::unordered_map<uint32_t, TrackDone> finished;  // reported, not yet printed
    uint32_t next = 0;
    int rc = 0;
    auto cleanup = [&] {
        for (WorkerProcess& w : workers) {
            if (w.work >= 0) ::close(w.work);
            if (w.done >= 0) ::close(w.done);
            w.work = w.done = -1;
        }
        for (const WorkerProcess& w : workers)
            while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        for (uint32_t w = 0; w < workers.size(); ++w) {
            if (scratch_fds[w] >= 0) ::close(scratch_fds[w]);
            ::unlink(scratch(w).c_str());
        }
        ::rmdir(dir.c_str());
    };
    auto emit = [&](uint32_t i) {
        TrackOutcome o;
        std::string lines, section;
        bool known = false;
        const auto found = finished.find(i);
        if (found != finished.end()) {
            const TrackDone d = found->second;
            finished.erase(found);
            int& fd = scratch_fds[d.worker];
            if (d.error != 0) {
                o.status = ReplayStatus::kTrackError;
                o.error = tracks[i] + ": cannot write a working file: " + std::strerror(d.error);
                known = true;
            } else {
                if (fd < 0) fd = ::open(scratch(d.worker).c_str(), O_RDONLY | O_CLOEXEC);
                // Lines, section and outcome lie one after the other: one read.
                const std::string span = ReadSpan(fd, d.offset, uint64_t{d.lines} + d.section + d.outcome);
                known = !span.empty() && OutcomeFromText(span.substr(std::size_t{d.lines} + d.section), &o);
                if (known) {
                    lines = span.substr(0, d.lines);
                    section = span.substr(d.lines, d.section);
                }
            }
        }
        if (!known) {
            o = TrackOutcome{};
            o.status = ReplayStatus::kTrackError;
            o.error = tracks[i] + ": the worker process replaying it ended unexpectedly";
        }
        std::fwrite(lines.data(), 1, lines.size(), b.events);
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
                    html->Append(section);
                } catch (const host::Error& e) {
                    std::fprintf(stderr, "camwarn replay: %s\n", e.what());
                    rc = 1;
                }
            }
        }
    };
    std::vector<pollfd> polled;
    std::vector<std::size_t> polled_worker;
    for (;;) {
        polled.assign(1, pollfd{signals.fd(), POLLIN, 0});
        polled_worker.assign(1, 0);
        for (std::size_t w = 0; w < workers.size(); ++w)
            if (workers[w].done >= 0) {
                polled.push_back({workers[w].done, POLLIN, 0});
                polled_worker.push_back(w);
            }
        if (polled.size() == 1) break;  // every worker has ended
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (polled[0].revents != 0) {
            if (const int sig = signals.Take()) {
                for (const WorkerProcess& w : workers) ::kill(w.pid, SIGTERM);
                cleanup();
                std::fflush(b.events);
                signals.Die(sig);
            }
        }
        for (std::size_t k = 1; k < polled.size(); ++k) {
            if (polled[k].revents == 0) continue;
            WorkerProcess& w = workers[polled_worker[k]];
            TrackDone d;
            const ssize_t n = ::read(w.done, &d, sizeof d);
            if (n < 0 && errno == EINTR) continue;
            if (n == static_cast<ssize_t>(sizeof d) && d.track < count && d.worker == polled_worker[k] && w.due > 0) {
                finished[d.track] = d;
                --w.due;
                hand(w);
            } else {  // the worker has ended (or said nonsense): what it held is reported below
                ::close(w.done);
                w.done = -1;
                if (w.work >= 0) ::close(w.work);
                w.work = -1;
            }
        }
        while (next < count && finished.count(next)) emit(next++);
        // Tracks never handed out because every worker has ended are
        // reported in order at the end.
    }
    // What the workers that ended early held, and anything not handed out.
    while (next < count) emit(next++);
    cleanup();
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
    std::vector<std::string> trusted_keys;
    app.add_option("--trusted-key", trusted_keys,
                   "Refuse the database unless DB.minisig is a valid signature by this public key (repeatable: "
                   "any of them); the engine then reads the verified bytes, sealed in memory; --no-verify never skips this.");
    if (!host::ParseCommandLine(app, argc, argv)) return host::kExitOk;
    host::RefuseStandardInputTwice(tracks);
    replay::BatchSettings settings;
    settings.all = all;
    settings.html = !html.empty();
    if (host::IsStandardStream(html)) settings.events = stderr;
    settings.tolerance_kmh = tolerance;
    host::ParseFormat(format_name, &settings.format);
    const host::KindRange range = kinds.empty() ? host::KindRange{} : host::ParseKindRange(kinds);
    // Checked before any output; the engine reads the sealed copy checked.
    const load::PreparedDatabase db =
        load::PrepareDatabase(db_path, sign::ReadTrustedKeys(trusted_keys), {"replay", no_verify});
    load::Engine engine = load::OpenEngine(db);
    settings.engine = &engine;
    host::Session::SetKinds(range.lowest, range.highest);
    replay::HtmlReportWriter report;
    const host::DatabaseFacts facts{db_path, db.header().stamp, db.header().record_count, range.lowest, range.highest};
    if (settings.html) report.Open(html, db.database(), facts);
    host::EventWriter writer(settings.events, settings.format, all);
    writer.Begin(&facts);
    host::BatchSummary batch;
    int rc = host::kExitOk;
    if (jobs > 1 && tracks.size() > 1) {
        rc = replay::RunJobs(settings, tracks, jobs, settings.html ? &report : nullptr, &batch);
    } else {
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const std::string& path = tracks[i];
            replay::ReplayRun run;
            replay::ReportRecorder recorder;
            const replay::TrackOutcome o =
                replay::ReplayOne(settings, path, &writer, &run, settings.html ? &recorder : nullptr);
            writer.Flush();
            if (o.status == replay::ReplayStatus::kDatabaseError) throw host::Error(o.error);  // changed under us
            replay::Report(path, o);
            ++batch.tracks;
            if (o.status != replay::ReplayStatus::kOk) {
                ++batch.failed;
                rc = host::kExitFailure;
                continue;
            }
            batch.Add(o.summary, o.announced_by_kind);
            if (settings.html) report.Add(run, recorder.Finish(), i);
        }
    }
    writer.WriteBatchSummary(batch);
    writer.Flush();
    if (settings.html) report.Finish();
    return rc;
}

}  // namespace camwarn::tool

