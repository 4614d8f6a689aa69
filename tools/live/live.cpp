// camwarn live: warnings from a GPS receiver shared through gpsd.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "host/error.h"
#include "host/event_output.h"
#include "host/fix.h"
#include "host/session.h"
#include "host/spoken.h"
#include "live/dashboard.h"
#include "live/database_reload.h"
#include "live/gpsd_link.h"
#include "live/live_options.h"
#include "live/note_queue.h"
#include "live/service_manager.h"
#include "live/speech.h"
#include "live/tpv.h"
#include "load/load.h"
#include "sign/minisign.h"

namespace camwarn::live {

namespace {

using Clock = std::chrono::steady_clock;

// How long Connect waits for gpsd's WATCH answer before the attempt counts as failed.
constexpr int kWatchTimeoutMs = 5000;
// Each Read waits at most this long, so even with no reports the loop returns to its stop,
// deadline, reload and watchdog checks about five times a second.
constexpr int kReadSliceMs = 200;

// Set by OnStopSignal; the main loop, Pause and Connect (through its cancel pointer) all poll it.
volatile sig_atomic_t g_stop = 0;

timer_t g_stop_timer{};
bool g_have_stop_timer = false;

void OnStopSignal(int) {
    // Only the first stop signal arms the one-shot timer, so a second cannot push the deadline
    // back. If the loop has not ended within kStopDeadlineMs, SIGALRM ends the process; 2500 ms
    // would be 2 s plus 500000000 ns.
    if (!g_stop && g_have_stop_timer) {
        itimerspec when{};
        when.it_value.tv_sec = kStopDeadlineMs / 1000;
        when.it_value.tv_nsec = kStopDeadlineMs % 1000 * 1000000L;
        timer_settime(g_stop_timer, 0, &when, nullptr);
    }
    g_stop = 1;
}

// _exit is async-signal-safe and runs no destructors or stdio flushing; the forced end still exits
// with success.
void OnStopDeadline(int) { _exit(host::kExitOk); }

// Installed before anything else runs, so that no signal finds the default
// action (SIGHUP's would end the process, which systemd does not restart):
// a SIGHUP before the database is open means nothing to reload.
void InstallSignals() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait in progress returns early
    sa.sa_handler = OnStopDeadline;
    sigaction(SIGALRM, &sa, nullptr);
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGALRM;
    // If no timer can be made, stop signals still set g_stop but nothing forces the exit after the
    // deadline.
    g_have_stop_timer = timer_create(CLOCK_MONOTONIC, &ev, &g_stop_timer) == 0;
    sa.sa_handler = OnStopSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = live::OnReloadSignal;
    sigaction(SIGHUP, &sa, nullptr);
    // A write to a closed socket or pipe then fails with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sleeps for up to `seconds`, waking early for a stop signal or the
// deadline; the loop is waiting, not hung, so the watchdog hears from it.
void Pause(double seconds, Clock::time_point deadline, live::ServiceManager* service) {
    // Clamped to the run's deadline, so a long backoff cannot outlast the timeout.
    auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    if (until > deadline) until = deadline;
    // Example: a 4 s delay is about 200 naps of 20 ms, each one a watchdog ping.
    while (!g_stop && Clock::now() < until) {
        service->Alive();
        usleep(20000);
    }
}

}  // namespace

}  // namespace camwarn::live

namespace camwarn::tool {

int RunLive(int argc, char** argv) {
    live::InstallSignals();
    live::Options opt;
    // A false return ends the command with success before the database or gpsd is touched.
    if (!live::ParseOptions(argc, argv, &opt)) return host::kExitOk;
    std::string error;

    std::string espeak;
    if (opt.say) {
        // Looked up before anything opens, so a missing program fails the start at once.
        espeak = live::FindOnPath("espeak-ng");
        if (espeak.empty())
            throw host::Error(
                "--say speaks through espeak-ng, which is not installed (Debian package espeak-ng); "
                "run without --say or install it");
    }

    live::NoteQueue notes;
    host::Session session;
    // A sealed copy: the file on disk changes what live uses only through a
    // reload, which checks it first.
    load::Policy policy{"live", opt.database.no_verify};
    // MiB to bytes in 64 bits: 64 << 20 = 67108864.
    policy.max_bytes = uint64_t{opt.max_database_mib} << 20;
    policy.max_bytes_setting = "max-database-mib";
    load::Database database(opt.database.db, sign::ReadTrustedKeys(opt.database.trusted_keys), policy);
    live::DatabaseReload reload(&database);
    const codec::Header header = database.prepared().header();
    // Handlers are installed first, so a SIGHUP during loading only sets the flag; taking it here
    // keeps the first loop pass from starting a reload.
    if (live::ReloadRequested()) notes.Add("SIGHUP before the database was open: nothing to reload");
    if (opt.warning.has_kinds) host::Session::SetKinds(opt.warning.kinds.lowest, opt.warning.kinds.highest);
    session.SetTolerance(opt.warning.tolerance_kmh);

    live::Speaker speaker(espeak);
    host::EventWriter writer(stdout, opt.warning.format, opt.warning.all);
    // Taken from the database as first opened; a reload later updates the dashboard's attribution
    // but not these facts.
    const host::DatabaseFacts facts{opt.database.db,           header.stamp,
                                    header.record_count,       opt.warning.kinds.lowest,
                                    opt.warning.kinds.highest, database.prepared().attribution()};
    writer.Begin(&facts);
    writer.Flush();
    host::FixBuilder builder;
    live::RepeatFilter repeats;
    live::GpsdLink link;
    live::Backoff backoff(live::kFirstRetrySeconds, live::kMaxRetrySeconds);
    const std::string where = opt.server.ToString();
    const std::string source = "gpsd " + where;
    live::Dashboard dashboard(source, where, [&notes](const std::string& note) { notes.Add(note); });
    if (opt.has_http) {
        if (!dashboard.Start(opt.http, opt.state_dir, opt.app_dir, &error)) throw host::Error("dashboard: " + error);
        notes.Add("dashboard at " + dashboard.Url());
        dashboard.Attribution(facts.attribution);
    }

    live::ServiceManager service;
    // Reported only once the database is open and the dashboard started, so the service counts as
    // ready when it can warn.
    service.Ready("warning from " + opt.database.db + " (" + std::to_string(header.record_count) +
                  " cameras), gpsd at " + where);

    const live::Clock::time_point start = live::Clock::now();
    // A timeout of 0 or less means no deadline: time_point::max is never reached.
    const live::Clock::time_point deadline =
        opt.timeout_s > 0
            ? start + std::chrono::duration_cast<live::Clock::duration>(std::chrono::duration<double>(opt.timeout_s))
            : live::Clock::time_point::max();
    bool ever_connected = false;
    bool said_down = false;    // the current outage has been reported
    bool said_no_fix = false;  // the current stretch without a fix has been reported
    live::Clock::time_point last_fix = start;
    uint64_t fixes = 0;
    bool speech_failed = false;

    // exit_after 0 means no limit on the number of fixes.
    while (!live::g_stop && live::Clock::now() < deadline && !(opt.exit_after > 0 && fixes >= opt.exit_after)) {
        service.Alive();
        if (live::ReloadRequested()) {
            // Start refuses while a reload runs, so an extra SIGHUP is only noted.
            if (reload.Start())
                service.Reloading();
            else
                notes.Add("SIGHUP while a reload is under way: that reload goes on");
        }
        // Polled on every pass; empty until the worker has finished.
        if (const std::string reloaded = reload.Finish(&session); !reloaded.empty()) {
            notes.Add(reloaded);
            // The database may be another's now, with its own sources.
            dashboard.Attribution(database.prepared().attribution());
            service.Ready("warning from " + opt.database.db + ", gpsd at " + where);
        }
        if (!link.connected()) {
            // Passing g_stop lets a stop signal cut the watch wait short.
            if (!link.Connect(opt.server, live::kWatchTimeoutMs, &live::g_stop, &error)) {
                if (live::g_stop) break;
                // said_down keeps an outage to one note however many attempts fail; a successful
                // connect clears it.
                if (!said_down) {
                    notes.Add("gpsd at " + where + " is not available (" + error + "); retrying");
                    said_down = true;
                }
                live::Pause(backoff.Next(), deadline, &service);
                continue;
            }
            backoff.Reset();
            dashboard.GpsdUp(true);
            notes.Add(std::string(ever_connected ? "reconnected to" : "watching") + " gpsd at " + where);
            ever_connected = true;
            said_down = false;
            said_no_fix = false;
            // Reset so that the no-fix timer counts from the connection, not from the outage.
            last_fix = live::Clock::now();
        }

        live::Tpv tpv;
        switch (link.Read(live::kReadSliceMs, &tpv, &error)) {
            case live::GpsdLink::Result::kLost:
                dashboard.GpsdUp(false);
                notes.Add("lost gpsd at " + where + " (" + error + "); reconnecting");
                said_down = true;
                // Skips the speaker and no-fix steps for this pass; Read has disconnected, so the
                // next pass reconnects.
                continue;
            case live::GpsdLink::Result::kTpv: {
                dashboard.Mode(tpv.mode);
                if (repeats.IsRepeat(tpv)) {
                    // A repeat is counted as skipped, and is neither fed to the session nor
                    // counted toward exit_after.
                    session.AddSkipped(1);
                    break;
                }
                PositionFix fix = builder.Build(live::ObservationFromTpv(tpv));
                // A fix the receiver calls good but whose position cannot be
                // one (not finite, beyond +-90/+-180) is an unusable record.
                if ((tpv.mode == 2 || tpv.mode == 3) && fix.valid != 1) session.AddSkipped(1);
                host::FixResult r = session.Feed(fix, live::TimestampFromTpv(tpv));
                // Every TPV fed here counts, valid or not, so exit_after counts reports rather
                // than good fixes.
                ++fixes;
                writer.Write(r, source);
                writer.Flush();
                dashboard.Fix(r);
                // Only a valid fix resets the no-fix timer.
                if (fix.valid == 1) {
                    last_fix = live::Clock::now();
                    if (said_no_fix) notes.Add("fix regained");
                    said_no_fix = false;
                }
                // After one failure, speech stays off for the rest of the run.
                if (opt.say && !speech_failed) {
                    std::string text = host::SpokenWarning(r);
                    if (!text.empty() && !speaker.Say(text, &error)) {
                        notes.Add(error + "; speech turned off");
                        speech_failed = true;
                    }
                }
                break;
            }
            case live::GpsdLink::Result::kOther:
            case live::GpsdLink::Result::kIdle:
                break;
        }
        speaker.Reap();
        // Reported once per stretch; the next valid fix or a reconnect clears said_no_fix.
        if (!said_no_fix && live::Seconds(live::Clock::now() - last_fix) >= live::kNoFixSeconds) {
            notes.Add("no fix from the receiver for " + std::to_string(static_cast<int>(live::kNoFixSeconds)) + " s");
            said_no_fix = true;
        }
    }

    service.Stopping();
    link.Disconnect();
    writer.WriteSummary(session.summary(), source);
    writer.Flush();
    // A run that reached its deadline short of exit_after fails after its summary is written; a
    // stop signal does not. Example: timeout 30 and exit_after 5 with 3 fixes give "timed out
    // after 30 s with 3 of 5 fixes".
    if (!live::g_stop && opt.exit_after > 0 && fixes < opt.exit_after) {
        char why[160];
        std::snprintf(why, sizeof why, "timed out after %g s with %llu of %llu fixes", opt.timeout_s,
                      static_cast<unsigned long long>(fixes), static_cast<unsigned long long>(opt.exit_after));
        throw host::Error(why);
    }
    return host::kExitOk;
}

}  // namespace camwarn::tool
