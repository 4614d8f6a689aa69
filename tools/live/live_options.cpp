#include "live/live_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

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
    "--trusted-key); otherwise the one in use stays, and either is said.  The new\n"
    "file is read and checked beside the warning loop, which goes on with the\n"
    "database in use meanwhile; a file larger than --max-database-mib is refused\n"
    "unread.";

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

// What a refused value was refused for, as the option's check said it.
// The settings file's errors give this reason without the value itself.
struct Refusal {
    std::string reason;
};

// A CLI11 check that converts the value into the options as it checks it;
// the returned text is the reason for a refusal.
CLI::Validator Into(Refusal* refusal, std::function<std::string(const std::string&)> convert) {
    return CLI::Validator(
        [refusal, convert](std::string& value) {
            std::string why = convert(value);
            if (!why.empty() && refusal != nullptr) refusal->reason = why;
            return why;
        },
        "");
}

bool ParseKmh(const std::string& text, unsigned* kmh) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *kmh = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return *kmh <= 255;
}

// Every option of camwarn live on `app`, written into *o; --config's file
// into *config.  Checks record their reason for a refusal in *refusal.
void AddOptions(CLI::App& app, Options* o, std::string* config, Refusal* refusal) {
    app.description(kDescription);
    app.footer(kFooter);
    app.add_option("--config", *config,
                   "Read settings from FILE, one \"key = value\" a line, the keys being these long options (db = ..., http = ..., say = "
                   "true); options on the command line win over the file.  Only a regular file of at most 64 KiB "
                   "that not every user can write is read.")
        ->type_name("FILE")
        ->check(Into(refusal, [](const std::string& v) { return v.empty() ? std::string("needs a file") : ""; }));
    app.add_option("--db", o->db, "The camera database (required here or in the settings).")
        ->type_name("DB")->check(Into(refusal, [](const std::string& v) { return v.empty() ? std::string("needs a file") : ""; }));
    app.add_option("--server", "The gpsd to ask, HOST[:PORT] (default localhost:2947; [ADDR]:PORT for IPv6).")
        ->type_name("HOST[:PORT]")->check(Into(refusal, [o](const std::string& v) {
            std::string error;
            return ParseServer(v, &o->server, &error) ? "" : error;
        }));
    app.add_option("--kinds", "Warn only of camera kinds LO..HI (numbers 0..255 or kind names).")
        ->type_name("LO-HI")->check(Into(refusal, [o](const std::string& v) {
            try {
                const host::KindRange r = host::ParseKindRange(v);
                o->kind_low = r.lowest;
                o->kind_high = r.highest;
                o->has_kinds = true;
            } catch (const host::Error& e) {
                const std::string why = e.what();  // CLI11 names the option itself
                return why.rfind("--kinds: ", 0) == 0 ? why.substr(9) : why;
            }
            return std::string();
        }));
    app.add_option("--format", "The output format: text (default), csv or jsonl.")->type_name("FORMAT")->check(Into(refusal, [o](const std::string& v) {
        return host::ParseFormat(v, &o->format) ? "" : "expected text, csv or jsonl, got '" + v + "'";
    }));
    app.add_flag("--all", o->all, "Print every fix, not only those with an event.");
    app.add_flag("--say", o->say, "Also speak announcements, near and over-speed warnings (needs espeak-ng).");
    app.add_flag("--no-verify", o->no_verify,
                 "Use a database that fails the checks of camwarn info (with a warning); without it such a "
                 "database is refused.");
    app.add_option("--tolerance",
                   "Warn of over-speed above a tracked camera's limit plus KMH (default 3); the warning ends once "
                   "back at the limit.")
        ->type_name("KMH")
        ->check(Into(refusal, [o](const std::string& v) {
            return ParseKmh(v, &o->tolerance_kmh) ? "" : "expected a whole number of km/h from 0 to 255, got '" + v + "'";
        }));
    app.add_option("--http",
                   "Also serve the dashboard page at http://ADDR:PORT/ and its event stream at /events; ADDR is "
                   "127.0.0.1 when left out, 0.0.0.0 opens it to the network (a phone on the car's hotspot: then only "
                   "to browsers given the token kept in --state-dir, printed with the addresses); PORT 0 takes a free "
                   "port, said on stderr.")
        ->type_name("[ADDR]:PORT")->check(Into(refusal, [o](const std::string& v) {
            std::string error;
            if (!ParseHttpAddress(v, &o->http, &error)) return error;
            o->has_http = true;
            return std::string();
        }));
    app.add_option("--app", o->app_dir,
                   "With --http, also serve the web app (the engine in the phone's browser) from DIR, a WebAssembly "
                   "build's web/app folder, at /app/, to this machine only (a browser runs it only from HTTPS or "
                   "loopback); its files are read at the start.")
        ->type_name("DIR");
    app.add_option("--state-dir", o->state_dir,
                   "The folder where the dashboard keeps its token when --http is not on loopback (the file dashboard-token, "
                   "mode 600, made once); default $STATE_DIRECTORY, which systemd's StateDirectory= sets.")
        ->type_name("DIR");
    app.add_option("--max-database-mib",
                   "Refuse a database larger than N MiB (default 64), at the start and on a reload, before reading "
                   "it; the service's MemoryMax must hold five copies of it.")
        ->type_name("N")
        ->check(Into(refusal, [o](const std::string& v) {
            uint64_t n = 0;
            if (!ParseCount(v, &n) || n > 4096) return "expected a number of MiB from 1 to 4096, got '" + v + "'";
            o->max_database_mib = static_cast<unsigned>(n);
            return std::string();
        }));
    app.add_option("--exit-after", "Stop after N fixes.")->type_name("N")->check(Into(refusal, [o](const std::string& v) {
        return ParseCount(v, &o->exit_after) ? "" : "expected a positive number of fixes, got '" + v + "'";
    }));
    app.add_option("--timeout",
                   "Stop after S seconds; with --exit-after, not reaching N fixes by then is an error (exit 1).")
        ->type_name("S")->check(Into(refusal, [o](const std::string& v) {
            return ParseSeconds(v, &o->timeout_s) ? "" : "expected a positive number of seconds, got '" + v + "'";
        }));
    app.add_option("--trusted-key", o->trusted_keys,
                   "Refuse the database unless DB.minisig is a valid signature by this public key (repeatable: "
                   "any of them); the engine reads the verified bytes, sealed in memory; --no-verify never skips "
                   "this.")
        ->type_name("KEY.pub")
        ->check(Into(refusal, [](const std::string& v) { return v.empty() ? std::string("needs a key file") : ""; }));
}

// Settings files are small; anything larger is not one.
constexpr off_t kMaxSettingsBytes = 64 * 1024;

// The settings file's text: only a regular file (not a FIFO or a device
// that never ends) of at most kMaxSettingsBytes, that not every user can
// write (it can name the key a database must be signed by).
std::string ReadSettings(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw host::UsageError(path + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw host::UsageError(path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw host::UsageError(path + ": not a regular file; settings are read from a file");
    if (st.st_mode & S_IWOTH)
        throw host::UsageError(path + ": every user may write it, and it names what this service trusts; "
                                      "refused (chmod o-w)");
    if (st.st_size > kMaxSettingsBytes)
        throw host::UsageError(path + ": larger than " + std::to_string(kMaxSettingsBytes / 1024) +
                               " KiB, which no settings file is");
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw host::UsageError(path + ": " + std::strerror(errno));
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > static_cast<std::size_t>(kMaxSettingsBytes))
            throw host::UsageError(path + ": larger than " + std::to_string(kMaxSettingsBytes / 1024) +
                                   " KiB, which no settings file is");
    }
    return text;
}

// A check's reason without the value it refused: the file's lines are
// never shown (a settings file symlinked to another file must not print
// that file).  Reasons quote the value as 'value' or through Quoted.
std::string WithoutValue(std::string reason, const std::string& value) {
    for (const std::string& q : {"'" + value + "'", host::Quoted(value)}) {
        const std::size_t at = reason.find(q);
        if (at == std::string::npos) continue;
        if (const std::string got = ", got " + q; reason.size() >= got.size() &&
                                                   reason.compare(reason.size() - got.size(), got.size(), got) == 0)
            return reason.substr(0, reason.size() - got.size());
        if (const std::size_t colon = reason.find(": ", at + q.size()); colon != std::string::npos)
            return reason.substr(colon + 2);
        return "refused";
    }
    return value.size() >= 3 && reason.find(value) != std::string::npos ? "refused" : reason;
}

// One setting, as command-line arguments ("--key=value" for each value),
// checked alone so that a refusal names its line.
std::vector<std::string> SettingArguments(const std::string& where, const std::string& name,
                                          const std::vector<std::string>& values, const CLI::Option& option) {
    const std::string key = host::Quoted(name);
    const bool takes_many = option.get_expected_max() > 1;
    if (values.size() != 1 && !takes_many) throw host::UsageError(where + key + " takes one value");
    for (const std::string& v : values)
        if (v.empty()) throw host::UsageError(where + key + ": no value; give one or remove the line");
    std::vector<std::string> args;
    for (const std::string& v : values) args.push_back("--" + name + "=" + v);

    CLI::App alone{"", "camwarn live"};
    Options scratch;
    std::string config;
    Refusal refusal;
    AddOptions(alone, &scratch, &config, &refusal);
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    try {
        alone.parse(reversed);
    } catch (const CLI::ParseError&) {
        std::string why = refusal.reason;
        for (const std::string& v : values) why = WithoutValue(why, v);
        if (why.empty())
            why = option.get_expected_max() == 0 ? "expected true or false" : "refused (see camwarn live --help)";
        throw host::UsageError(where + key + ": " + why);
    }
    return args;
}

// The settings in `text` (from the file `path`) as command-line arguments,
// leaving out those the command line parsed into `app` already gives.
// Errors name the file and line and show no more of a line than its key.
std::vector<std::string> SettingsArguments(const std::string& path, const std::string& text, CLI::App& app) {
    std::vector<std::string> args;
    std::map<std::string, int> given;  // settings that take one value, and their line
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#' || line[first] == ';') continue;
        if (line[first] == '[') throw host::UsageError(where + "sections are not used in settings");
        const bool has_value = line.find('=') != std::string::npos;
        std::vector<CLI::ConfigItem> items;
        try {
            std::istringstream one(line);
            items = CLI::ConfigINI().from_config(one);
        } catch (const CLI::Error&) {
            throw host::UsageError(where + "expected key = value");
        }
        for (const CLI::ConfigItem& item : items) {
            const CLI::Option* option =
                item.parents.empty() && item.name != "config" && item.name != "help" && !item.name.empty()
                    ? app.get_option_no_throw("--" + item.name)
                    : nullptr;
            if (option == nullptr) {
                // Without '=' the whole line would be the key: not shown.
                if (!has_value) throw host::UsageError(where + "expected key = value");
                throw host::UsageError(where + "unknown setting " + host::Quoted(item.fullname()));
            }
            std::vector<std::string> more = SettingArguments(where, item.name, item.inputs, *option);
            if (option->get_expected_max() <= 1) {
                const auto [at, fresh] = given.emplace(item.name, number);
                if (!fresh)
                    throw host::UsageError(where + host::Quoted(item.name) + " is set on line " +
                                           std::to_string(at->second) + " already");
            }
            if (option->count() == 0) args.insert(args.end(), more.begin(), more.end());
        }
    }
    return args;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options* out) {
    // The command line first: it wins over the settings file.
    CLI::App app{"", "camwarn live"};
    Options o;
    std::string config;
    AddOptions(app, &o, &config, nullptr);
    if (!host::ParseCommandLine(app, argc, argv)) return false;
    if (!config.empty()) {
        std::vector<std::string> merged(argv, argv + argc);
        const std::vector<std::string> settings = SettingsArguments(config, ReadSettings(config), app);
        merged.insert(merged.end(), settings.begin(), settings.end());
        std::vector<char*> args;
        for (std::string& a : merged) args.push_back(a.data());
        CLI::App both{"", "camwarn live"};
        o = Options();
        AddOptions(both, &o, &config, nullptr);
        host::ParseCommandLine(both, static_cast<int>(args.size()), args.data());
    }
    if (o.db.empty())
        throw host::UsageError("--db is required" + (config.empty() ? std::string() : ", on the command line or in " + config));
    if (o.state_dir.empty()) {
        // systemd names the unit's StateDirectory= folders, colon-separated.
        const char* env = std::getenv("STATE_DIRECTORY");
        std::string dirs = env != nullptr ? env : "";
        o.state_dir = dirs.substr(0, dirs.find(':'));
    }
    if (o.has_http && o.state_dir.empty() && !IsLoopbackHost(o.http.host))
        throw host::UsageError("--http " + o.http.ToString() +
                               " opens the dashboard beyond this machine, which needs a token: give --state-dir DIR "
                               "(or state-dir in the settings) where it is kept");
    if (!o.app_dir.empty() && !o.has_http)
        throw host::UsageError("--app serves the web app beside the dashboard: give --http too");
    *out = o;
    return true;
}

}  // namespace camwarn::live
