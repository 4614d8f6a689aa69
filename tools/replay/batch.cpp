// The batch: tracks in turn, or in worker processes that hand their
// results back through scratch files, emitted in track order.
#include "replay/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "host/error.h"
#include "host/files.h"

namespace camwarn::replay {

void BatchHandler::Start(std::size_t, const std::string&, std::FILE*) {}
void BatchHandler::Fix(const host::FixResult&) {}
std::string BatchHandler::Finish(std::size_t, const ReplayRun&, const TrackOutcome&) { return {}; }

namespace {

// Replays one track with the handler's three halves where it runs; the
// handler's payload goes to *payload.
TrackOutcome ReplayOne(load::Engine* engine, const BatchTrack& track, std::size_t index, const ReplayOptions& options,
                       BatchHandler* handler, std::FILE* out, std::string* payload) {
    handler->Start(index, track.name, out);
    // Each fix goes straight to the handler.
    const std::function<void(const host::FixResult&)> on_fix =
        std::bind(&BatchHandler::Fix, handler, std::placeholders::_1);
    ReplayRun run;
    std::string error;
    TrackOutcome o;
    o.status = track.read ? ReplayFile(engine, track.name, track.read, options, on_fix, &run, &error)
                          : ReplayFile(engine, track.name, options, on_fix, &run, &error);
    o.warnings = run.info.warnings;
    if (o.status == ReplayStatus::kOk) {
        o.summary = run.summary;
        o.announced_by_kind = run.announced_by_kind;
    } else {
        o.error = error;
    }
    *payload = handler->Finish(index, run, o);
    if (out) std::fflush(out);
    return o;
}

void Count(const TrackOutcome& o, host::BatchSummary* batch) {
    ++batch->tracks;
    if (o.status != ReplayStatus::kOk)
        ++batch->failed;
    else
        batch->Add(o.summary, o.announced_by_kind);
}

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

// What a worker says of a track it has finished, through the pipe: where
// its text, payload and outcome lie in the worker's scratch file, one after
// the other.  32 bytes, so that a write is atomic.
struct TrackDone {
    uint32_t track;
    uint32_t worker;
    uint64_t offset;
    uint32_t text;     // bytes of the track's text
    uint32_t payload;  // bytes of the handler's payload
    uint32_t outcome;  // bytes of the outcome
    int32_t error;     // errno when the scratch file could not be written
};
static_assert(sizeof(TrackDone) == 32, "one atomic pipe write");

// One worker's scratch file: every track it replays is appended.  The
// worker takes track numbers from work until it ends and reports each
// track through done.
void RunWorker(load::Engine* engine, const std::vector<BatchTrack>& tracks, const BatchOptions& options,
               BatchHandler* handler, const std::string& scratch, uint32_t worker, int work, int done) {
    std::FILE* out = std::fopen(scratch.c_str(), "w+b");
    const int open_error = out ? 0 : errno;
    // The engine's file position is shared with the parent and the other
    // workers until it is opened anew here.  Should that fail, the parent
    // reports the worker's tracks as ended unexpectedly.
    try {
        engine->Restart();
    } catch (const host::Error&) {
        std::_Exit(1);
    }
    uint32_t i;
    while (::read(work, &i, sizeof i) == static_cast<ssize_t>(sizeof i)) {
        TrackDone d{i, worker, 0, 0, 0, 0, open_error};
        if (out) {
            d.offset = static_cast<uint64_t>(::ftello(out));
            std::string payload;
            const TrackOutcome o = ReplayOne(engine, tracks[i], i, options.replay, handler, out, &payload);
            d.text = static_cast<uint32_t>(static_cast<uint64_t>(::ftello(out)) - d.offset);
            const std::string outcome = OutcomeText(o);
            d.payload = static_cast<uint32_t>(payload.size());
            d.outcome = static_cast<uint32_t>(outcome.size());
            std::fwrite(payload.data(), 1, payload.size(), out);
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
// appends a track's text, payload and outcome to its own scratch file in a
// private folder and says where through its pipe; the parent emits them in
// track order as they become ready.
host::BatchSummary RunJobs(load::Engine* engine, const std::vector<BatchTrack>& tracks, const BatchOptions& options,
                           BatchHandler* handler) {
    const uint32_t count = static_cast<uint32_t>(tracks.size());
    const std::size_t jobs = std::min<std::size_t>(options.jobs, tracks.size());
    const std::string pattern = host::TemporaryFolder() + "/camwarn-replay.XXXXXX";
    std::string dir = pattern;
    if (!::mkdtemp(dir.data())) throw host::SystemError(pattern, "cannot make a working folder");
    auto scratch = [&dir](uint32_t w) { return dir + "/worker-" + std::to_string(w); };
    std::fflush(stdout);
    std::fflush(stderr);
    if (options.output) std::fflush(options.output);
    const EndingSignals signals;
    const pid_t parent = ::getpid();
    std::vector<WorkerProcess> workers;
    for (uint32_t w = 0; w < jobs; ++w) {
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
            RunWorker(engine, tracks, options, handler, scratch(w), w, work[0], done[1]);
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
    std::unordered_map<uint32_t, TrackDone> finished;  // reported, not yet emitted
    uint32_t next = 0;
    host::BatchSummary batch;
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
        std::string text, payload;
        bool known = false;
        const auto found = finished.find(i);
        if (found != finished.end()) {
            const TrackDone d = found->second;
            finished.erase(found);
            int& fd = scratch_fds[d.worker];
            if (d.error != 0) {
                o.status = ReplayStatus::kTrackError;
                o.error = tracks[i].name + ": cannot write a working file: " + std::strerror(d.error);
                known = true;
            } else {
                if (fd < 0) fd = ::open(scratch(d.worker).c_str(), O_RDONLY | O_CLOEXEC);
                // Text, payload and outcome lie one after the other: one read.
                const std::string span = ReadSpan(fd, d.offset, uint64_t{d.text} + d.payload + d.outcome);
                known = !span.empty() && OutcomeFromText(span.substr(std::size_t{d.text} + d.payload), &o);
                if (known) {
                    text = span.substr(0, d.text);
                    payload = span.substr(d.text, d.payload);
                }
            }
        }
        if (!known) {
            o = TrackOutcome{};
            o.status = ReplayStatus::kTrackError;
            o.error = tracks[i].name + ": the worker process replaying it ended unexpectedly";
        }
        if (options.output) {
            std::fwrite(text.data(), 1, text.size(), options.output);
            std::fflush(options.output);
        }
        Count(o, &batch);
        handler->Emit(i, o, payload);
    };
    std::vector<pollfd> polled;
    std::vector<std::size_t> polled_worker;
    try {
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
                    if (options.output) std::fflush(options.output);
                    signals.Die(sig);
                }
            }
            for (std::size_t k = 1; k < polled.size(); ++k) {
                if (polled[k].revents == 0) continue;
                WorkerProcess& w = workers[polled_worker[k]];
                TrackDone d;
                const ssize_t n = ::read(w.done, &d, sizeof d);
                if (n < 0 && errno == EINTR) continue;
                if (n == static_cast<ssize_t>(sizeof d) && d.track < count && d.worker == polled_worker[k] &&
                    w.due > 0) {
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
            // emitted in order at the end.
        }
        // What the workers that ended early held, and anything not handed out.
        while (next < count) emit(next++);
    } catch (...) {
        // The caller stops the batch: its workers go with it.
        for (const WorkerProcess& w : workers) ::kill(w.pid, SIGTERM);
        cleanup();
        throw;
    }
    cleanup();
    return batch;
}

}  // namespace

host::BatchSummary ReplayBatch(load::Engine* engine, const std::vector<BatchTrack>& tracks, const BatchOptions& options,
                               BatchHandler* handler) {
    if (options.jobs > 1 && tracks.size() > 1) return RunJobs(engine, tracks, options, handler);
    host::BatchSummary batch;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        std::string payload;
        const TrackOutcome o = ReplayOne(engine, tracks[i], i, options.replay, handler, options.output, &payload);
        Count(o, &batch);
        handler->Emit(i, o, payload);
    }
    return batch;
}

}  // namespace camwarn::replay
