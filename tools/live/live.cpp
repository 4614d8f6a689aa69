// camwarn live: warnings from a GPS receiver shared through gpsd.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "host/database.h"
#include "host/error.h"
#include "host/event_output.h"
#include "host/fix.h"
#include "host/session.h"
#include "live/dashboard.h"
#include "live/database_reload.h"
#include "live/gpsd_link.h"
#include "live/live_options.h"
#include "live/speech.h"
#include "live/tpv.h"

namespace camwarn::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUsage[] =
    "usage: camwarn live [--config FILE] --db DB [--server HOST[:PORT]] [--kinds LO-HI] [--format text|csv|jsonl]\n"
    "                    [--all] [--say] [--no-verify] [--tolerance KMH] [--http [ADDR]:PORT]\n"
    "                    [--exit-after N] [--timeout S] [--trusted-key KEY.pub]...\n"
    "\n"
    "Reads fixes from gpsd (a JSON watch through libgps) and prints one line per\n"
    "camera event (announce, near, passed, overspeed, overspeed_end), in the\n"
    "formats of 'camwarn replay'.\n"
    "\n"
    "  --config FILE      settings, one \"key = value\" a line, the keys these long\n"
    "                     options (db = ..., http = ..., say = true); options on\n"
    "                     the command line win over the file\n"
    "  --db DB            camera database\n"
    "  --server HOST[:PORT]  gpsd to ask (default localhost:2947; [ADDR]:PORT for IPv6)\n"
    "  --kinds LO-HI      only warn of camera kinds LO..HI (numbers or kind names)\n"
    "  --format F         text (default), csv or jsonl\n"
    "  --all              print every fix, not only those with an event\n"
    "  --say              also speak announcements, near and over-speed warnings\n"
    "                     (needs espeak-ng)\n"
    "  --no-verify        use a database that fails the checks of camwarn info (with\n"
    "                     a warning); without it such a database is refused\n"
    "  --tolerance KMH    warn of over-speed above a tracked camera's limit plus KMH\n"
    "                     (default 3); the warning ends once back at the limit\n"
    "  --http [ADDR]:PORT also serve the dashboard page at http://ADDR:PORT/ and its\n"
    "                     event stream at /events; ADDR is 127.0.0.1 when left out,\n"
    "                     0.0.0.0 opens it to the network (a phone on the car's\n"
    "                     hotspot); PORT 0 takes a free port, said on stderr\n"
    "  --exit-after N     stop after N fixes\n"
    "  --timeout S        stop after S seconds; with --exit-after, not reaching N\n"
    "                     fixes by then is an error (exit 1)\n"
    "  --trusted-key KEY.pub  refuse the database unless DB.minisig is a valid\n"
    "                     signature by this key (repeatable: any of them); the\n"
    "                     engine reads the verified bytes, sealed in memory;\n"
    "                     --no-verify never skips this\n"
    "\n"
    "Each TPV report becomes one fix:\n"
    "  valid      1 only for mode 2 or 3 with a latitude within +-90 and a\n"
    "             longitude within +-180, else 0 (such a fix counts as skipped)\n"
    "  speed      m/s x 3.6, rounded to km/h and clamped to 0..255 (none: 0)\n"
    "  heading    track rounded to whole degrees, modulo 360; without a track, or\n"
    "             below 3 km/h where course is noise, the last heading is kept\n"
    "  lon, lat   degrees x 100000, rounded\n"
    "A TPV with the time of the one before (gpsd may report an epoch twice while\n"
    "it learns the receiver's cycle) is not fed again; the summary counts it as\n"
    "skipped.  Times are gpsd's, which may move dates of old recordings forward by\n"
    "1024 weeks (its GPS week rollover guard).\n"
    "\n"
    "When gpsd is not running or goes away, this is said once and the connection\n"
    "is retried after 0.25 s, doubling up to 2 s.  No valid fix for 5 s is also\n"
    "said once.  These notes go to stderr; SIGINT and SIGTERM end the run (exit 0)\n"
    "after the summary.  SIGHUP reloads the database from --db: the new file is\n"
    "used only when it passes the checks of camwarn info (and its signature with\n"
    "--trusted-key); otherwise the one in use stays, and either is said.\n";

constexpr double kFirstRetrySeconds = 0.25;
constexpr double kMaxRetrySeconds = 2.0;
constexpr double kNoFixSeconds = 5.0;
constexpr int kWatchTimeoutMs = 5000;
constexpr int kReadSliceMs = 200;

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

void InstallSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait in progress returns early
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = live::OnReloadSignal;
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sleeps for up to `seconds`, waking early for a stop signal or the deadline.
void Pause(double seconds, Clock::time_point deadline) {
    auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    if (until > deadline) until = deadline;
    while (!g_stop && Clock::now() < until) usleep(20000);
}

}  // namespace

int RunLive(int argc, char** argv) {
    live::Options opt;
    std::string error;
    switch (live::ParseOptions(argc, argv, &opt, &error)) {
        case live::ParseResult::kHelp:
            std::fputs(kUsage, stdout);
            return 0;
        case live::ParseResult::kBad:
            throw UsageError(error);
        case live::ParseResult::kOk:
            break;
    }

    std::string espeak;
    if (opt.say) {
        espeak = live::FindOnPath("espeak-ng");
        if (espeak.empty())
            throw Error("--say speaks through espeak-ng, which is not installed (Debian package espeak-ng); "
                        "run without --say or install it");
    }

    host::Session session;
    live::LiveDatabase database(opt.db, opt.trusted_keys, opt.no_verify);
    const codec::Header header = database.Open(&session);
    if (opt.has_kinds) host::Session::SetKinds(opt.kind_low, opt.kind_high);
    session.SetTolerance(opt.tolerance_kmh);

    InstallSignals();
    live::Speaker speaker(espeak);
    host::EventWriter writer(stdout, opt.format, opt.all);
    const host::DatabaseFacts facts{opt.db, header.stamp, header.recordCount, opt.kind_low, opt.kind_high};
    writer.Begin(&facts);
    host::FixBuilder builder;
    live::RepeatFilter repeats;
    live::GpsdLink link;
    live::Backoff backoff(kFirstRetrySeconds, kMaxRetrySeconds);
    const std::string where = opt.server.ToString();
    const std::string source = "gpsd " + where;
    live::Dashboard dashboard(source, where);
    if (opt.has_http) {
        if (!dashboard.Start(opt.http, &error)) throw Error("dashboard: " + error);
        std::fprintf(stderr, "camwarn live: dashboard at %s\n", dashboard.Url().c_str());
    }

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline =
        opt.timeout_s > 0 ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.timeout_s))
                          : Clock::time_point::max();
    bool ever_connected = false;
    bool said_down = false;     // the current outage has been reported
    bool said_no_fix = false;   // the current stretch without a fix has been reported
    Clock::time_point last_fix = start;
    uint64_t fixes = 0;
    bool speech_failed = false;

    while (!g_stop && Clock::now() < deadline && !(opt.exit_after > 0 && fixes >= opt.exit_after)) {
        dashboard.Tick();
        if (live::ReloadRequested()) std::fprintf(stderr, "camwarn live: %s\n", database.Reload(&session).c_str());
        if (!link.connected()) {
            if (!link.Connect(opt.server, kWatchTimeoutMs, &g_stop, &error)) {
                if (g_stop) break;
                if (!said_down) {
                    std::fprintf(stderr, "camwarn live: gpsd at %s is not available (%s); retrying\n", where.c_str(),
                                 error.c_str());
                    said_down = true;
                }
                Pause(backoff.Next(), deadline);
                continue;
            }
            backoff.Reset();
            dashboard.GpsdUp(true);
            std::fprintf(stderr, "camwarn live: %s gpsd at %s\n", ever_connected ? "reconnected to" : "watching",
                         where.c_str());
            ever_connected = true;
            said_down = false;
            said_no_fix = false;
            last_fix = Clock::now();
        }

        live::Tpv tpv;
        switch (link.Read(kReadSliceMs, &tpv, &error)) {
            case live::GpsdLink::Result::kLost:
                dashboard.GpsdUp(false);
                std::fprintf(stderr, "camwarn live: lost gpsd at %s (%s); reconnecting\n", where.c_str(),
                             error.c_str());
                said_down = true;
                continue;
            case live::GpsdLink::Result::kTpv: {
                dashboard.Mode(tpv.mode);
                if (repeats.IsRepeat(tpv)) {
                    session.AddSkipped(1);
                    break;
                }
                PositionFix fix = builder.Build(live::ObservationFromTpv(tpv));
                // A fix the receiver calls good but whose position cannot be
                // one (not finite, beyond +-90/+-180) is an unusable record.
                if ((tpv.mode == 2 || tpv.mode == 3) && fix.valid != 1) session.AddSkipped(1);
                host::FixResult r = session.Feed(fix, live::TimestampFromTpv(tpv));
                ++fixes;
                writer.Write(r, source);
                writer.Flush();
                dashboard.Fix(r);
                if (fix.valid == 1) {
                    last_fix = Clock::now();
                    if (said_no_fix) std::fprintf(stderr, "camwarn live: fix regained\n");
                    said_no_fix = false;
                }
                if (opt.say && !speech_failed) {
                    std::string text = live::SpokenWarning(r);
                    if (!text.empty() && !speaker.Say(text, &error)) {
                        std::fprintf(stderr, "camwarn live: %s; speech turned off\n", error.c_str());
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
        if (!said_no_fix && Seconds(Clock::now() - last_fix) >= kNoFixSeconds) {
            std::fprintf(stderr, "camwarn live: no fix from the receiver for %.0f s\n", kNoFixSeconds);
            said_no_fix = true;
        }
    }

    link.Disconnect();
    writer.WriteSummary(session.summary(), source);
    writer.Flush();
    session.Close();
    if (!g_stop && opt.exit_after > 0 && fixes < opt.exit_after) {
        char why[160];
        std::snprintf(why, sizeof why, "timed out after %g s with %llu of %llu fixes", opt.timeout_s,
                      static_cast<unsigned long long>(fixes), static_cast<unsigned long long>(opt.exit_after));
        throw Error(why);
    }
    return kExitOk;
}

}  // namespace camwarn::tool
