#include "live/live_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>

#include <CLI/CLI.hpp>

#include "host/command_line.h"
#include "host/error.h"
#include "host/kinds.h"
#include "live/dashboard.h"
#include "live/dashboard_access.h"

namespace camwarn::live {

namespace {

constexpr char kDescription[] =
    "Reads fixes from gpsd (a JSON watch through libgps) and prints one line per camera event (announce, near, "
    "passed, overspeed, overspeed_end), in the formats of 'camwarn replay'.";

constexpr char kFooter[] =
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
    "said once.  These notes go to stderr through a queue that never holds up a\n"
    "warning: when stderr does not keep up, notes are dropped and their number\n"
    "said.  SIGINT and SIGTERM end the run (exit 0) after the summary, within\n"
    "1.5 s whatever clients and outputs do.  SIGHUP reloads the database from --db: the new file is\n"
    "used only when it passes the checks of camwarn info (and its signature with\n"
    "--trusted-key); otherwise the one in use stays, and either is said.";

bool ParseCount(const std::string& text, uint64_t* n) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18) return false;
    *n = std::strtoull(text.c_str(), nullptr, 10);
    return *n > 0;
}

bool ParseSeconds(const std::string& text, double* s) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(v) || v <= 0) return false;
    *s = v;
    return true;
}

// A CLI11 check that converts the value into the options as it checks it;
// the returned text is the reason for a refusal.
CLI::Validator Into(std::function<std::string(const std::string&)> convert) {
    return CLI::Validator([convert](std::string& value) { return convert(value); }, "");
}

// Every option of camwarn live on `app`, written into *o.  With
// `settings`, --config FILE is CLI11's config reader.
void AddOptions(CLI::App& app, Options* o, bool settings) {
    app.description(kDescription);
    app.footer(kFooter);
    app.allow_config_extras(CLI::config_extras_mode::error);  // a misspelt setting is refused
    if (settings) {
        app.set_config("--config", "", "settings, one \"key = value\" a line, the keys these long options "
                                       "(db = ..., http = ..., say = true); options on the command line win over "
                                       "the file")
            ->type_name("FILE");
    } else {
        app.add_option("--config", "settings file")->type_name("FILE");
    }
    app.add_option("--db", o->db, "camera database")
        ->required()
        ->type_name("DB")->check(Into([](const std::string& v) { return v.empty() ? std::string("needs a file") : ""; }));
    app.add_option("--server", "gpsd to ask, HOST[:PORT] (default localhost:2947; [ADDR]:PORT for IPv6)")
        ->type_name("HOST[:PORT]")->check(Into([o](const std::string& v) {
            std::string error;
            return ParseServer(v, &o->server, &error) ? "" : error;
        }));
    app.add_option("--kinds", "only warn of camera kinds LO..HI (numbers 0..255 or kind names)")
        ->type_name("LO-HI")->check(Into([o](const std::string& v) {
            try {
                const tool::KindRange r = tool::ParseKindRange(v);
                o->kind_low = r.lowest;
                o->kind_high = r.highest;
                o->has_kinds = true;
            } catch (const tool::Error& e) {
                const std::string why = e.what();  // CLI11 names the option itself
                return why.rfind("--kinds: ", 0) == 0 ? why.substr(9) : why;
            }
            return std::string();
        }));
    app.add_option("--format", "text (default), csv or jsonl")->type_name("FORMAT")->check(Into([o](const std::string& v) {
        return host::ParseFormat(v, &o->format) ? "" : "expected text, csv or jsonl, got '" + v + "'";
    }));
    app.add_flag("--all", o->all, "print every fix, not only those with an event");
    app.add_flag("--say", o->say, "also speak announcements, near and over-speed warnings (needs espeak-ng)");
    app.add_flag("--no-verify", o->no_verify,
                 "use a database that fails the checks of camwarn info (with a warning); without it such a "
                 "database is refused");
    app.add_option("--tolerance", o->tolerance_kmh,
                   "warn of over-speed above a tracked camera's limit plus KMH (default 3); the warning ends once "
                   "back at the limit")
        ->type_name("KMH")
        ->check(CLI::Range(0, 255));
    app.add_option("--http",
                   "also serve the dashboard page at http://ADDR:PORT/ and its event stream at /events; ADDR is "
                   "127.0.0.1 when left out, 0.0.0.0 opens it to the network (a phone on the car's hotspot: then only "
                   "to browsers given the token kept in --state-dir, printed with the addresses); PORT 0 takes a free "
                   "port, said on stderr")
        ->type_name("[ADDR]:PORT")->check(Into([o](const std::string& v) {
            std::string error;
            if (!ParseHttpAddress(v, &o->http, &error)) return error;
            o->has_http = true;
            return std::string();
        }));
    app.add_option("--state-dir", o->state_dir,
                   "where the dashboard keeps its token when --http is not on loopback (the file dashboard-token, "
                   "mode 600, made once); default $STATE_DIRECTORY, which systemd's StateDirectory= sets")
        ->type_name("DIR");
    app.add_option("--exit-after", "stop after N fixes")->type_name("N")->check(Into([o](const std::string& v) {
        return ParseCount(v, &o->exit_after) ? "" : "expected a positive number of fixes, got '" + v + "'";
    }));
    app.add_option("--timeout",
                   "stop after S seconds; with --exit-after, not reaching N fixes by then is an error (exit 1)")
        ->type_name("S")->check(Into([o](const std::string& v) {
            return ParseSeconds(v, &o->timeout_s) ? "" : "expected a positive number of seconds, got '" + v + "'";
        }));
    app.add_option("--trusted-key", o->trusted_keys,
                   "refuse the database unless DB.minisig is a valid signature by this public key (repeatable: "
                   "any of them); the engine reads the verified bytes, sealed in memory; --no-verify never skips "
                   "this")
        ->type_name("KEY.pub");
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options* out) {
    CLI::App app{"", "camwarn live"};
    Options o;
    AddOptions(app, &o, true);
    try {
        if (!tool::ParseCommandLine(app, argc, argv)) return false;
    } catch (const tool::Error& e) {
        const CLI::Option* config = app.get_config_ptr();
        if (config == nullptr || config->count() == 0) throw;
        // When the command line alone is fine, the fault is in the settings
        // file: say which file.
        CLI::App alone{"", "camwarn live"};
        Options scratch;
        AddOptions(alone, &scratch, false);
        alone.get_option("--db")->required(false);
        try {
            alone.parse(argc, argv);
        } catch (const CLI::ParseError&) {
            throw e;
        }
        throw tool::UsageError(config->as<std::string>() + ": " + e.what());
    }
    if (o.state_dir.empty()) {
        // systemd names the unit's StateDirectory= folders, colon-separated.
        const char* env = std::getenv("STATE_DIRECTORY");
        std::string dirs = env != nullptr ? env : "";
        o.state_dir = dirs.substr(0, dirs.find(':'));
    }
    if (o.has_http && o.state_dir.empty() && !IsLoopbackHost(o.http.host))
        throw tool::UsageError("--http " + o.http.ToString() +
                               " opens the dashboard beyond this machine, which needs a token: give --state-dir DIR "
                               "(or state-dir in the settings) where it is kept");
    *out = o;
    return true;
}

}  // namespace camwarn::live
