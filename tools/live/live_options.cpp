/*
 * Parses camwarn live's command line and an optional settings file into one Options value.
 * AddOptions registers each option on a CLI11 app, and its checks parse each value straight into
 * the Options fields. ParseOptions parses the command line first. With --config, ReadSettings
 * loads the file, and SettingsArguments turns each line into "--key=value" arguments: each is
 * checked alone through SettingArguments, and keys the command line already set are dropped. The
 * command line plus those arguments is then parsed again into fresh Options. Refusals from the
 * file name its path and line, and WithoutValue keeps the file's values out of them; cross-option
 * rules are checked last.
 */
#include "live/live_options.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "host/command_line.h"
#include "host/common_options.h"
#include "host/error.h"
#include "host/fix.h"
#include "live/dashboard.h"
#include "live/dashboard_access.h"

namespace camwarn::live {

namespace {

constexpr char kDescription[] =
    "Reads fixes from gpsd (a JSON watch through libgps) and prints one line per camera event (announce, near, "
    "passed, overspeed, overspeed_end), in the formats of 'camwarn replay'.  --db is required, on the command "
    "line or in the settings file.";

// The footer of --help, with the constants it names.
std::string Footer() {
    // Named arguments fill the placeholders, and {:g} prints without trailing zeros:
    // kMaxRetrySeconds 2.0 shows as "2", and kStopDeadlineMs 1500 divided by 1000.0 shows as
    // "1.5".
    return fmt::format(
        "Each TPV report becomes one fix:\n"
        "  valid      1 only for mode 2 or 3 with a latitude within +-90 and a\n"
        "             longitude within +-180, else 0 (such a fix counts as skipped)\n"
        "  speed      m/s x 3.6, rounded to km/h and clamped to 0..255 (none: 0)\n"
        "  heading    track rounded to whole degrees, modulo 360; without a track, or\n"
        "             below {standstill} km/h where course is noise, the last heading is kept\n"
        "  lon, lat   degrees x 100000, rounded\n"
        "A TPV with the time of the one before (gpsd may report an epoch twice while\n"
        "it learns the receiver's cycle) is not fed again; the summary counts it as\n"
        "skipped.  Times are gpsd's, which may move dates of old recordings forward by\n"
        "1024 weeks (its GPS week rollover guard).\n"
        "\n"
        "When gpsd is not running or goes away, this is said once and the connection\n"
        "is retried after {first_retry:g} s, doubling up to {max_retry:g} s.  No valid fix for {no_fix:g} s is also\n"
        "said once.  These notes go to stderr through a queue that never holds up a\n"
        "warning: when stderr does not keep up, notes are dropped and their number\n"
        "said.  SIGINT and SIGTERM end the run (exit 0) after the summary, within\n"
        "{stop:g} s whatever clients and outputs do.  SIGHUP reloads the database from --db: the new file is\n"
        "used only when it passes the checks of camwarn info (and its signature with\n"
        "--trusted-key); otherwise the one in use stays, and either is said.  The new\n"
        "file is read and checked beside the warning loop, which goes on with the\n"
        "database in use meanwhile; a file larger than --max-database-mib is refused\n"
        "unread.",
        fmt::arg("standstill", host::kStandstillKmh), fmt::arg("first_retry", kFirstRetrySeconds),
        fmt::arg("max_retry", kMaxRetrySeconds), fmt::arg("no_fix", kNoFixSeconds),
        fmt::arg("stop", kStopDeadlineMs / 1000.0));
}

// Settings files are small; anything larger is not one.
constexpr off_t kMaxSettingsBytes = 64 * 1024;

// Only plain decimal digits pass, so signs, spaces and "0x" fail. The 18-digit cap keeps the value
// below 10^18, inside uint64_t, so strtoull cannot overflow. "0" or "000" parses to zero and is
// refused, though *n has been written by then; "007" gives 7.
bool ParseCount(const std::string& text, uint64_t* n) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18) return false;
    *n = std::strtoull(text.c_str(), nullptr, 10);
    return *n > 0;
}

// errno is cleared first because strtod sets it only on failure, so an out-of-range "1e999" is
// refused through ERANGE. strtod allows leading whitespace, exponents and hexadecimal forms, but
// it must stop at the string's end. "inf", "nan", zero and negatives are refused, so "1.5" passes
// and "1.5s" does not.
bool ParseSeconds(const std::string& text, double* s) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(v) || v <= 0) return false;
    *s = v;
    return true;
}

using host::Refusal;

// Every option of camwarn live on `app`, written into *o; --config's file
// into *config.  Checks record their reason for a refusal in *refusal.
void AddOptions(CLI::App& app, Options* o, std::string* config, Refusal* refusal) {
    app.description(kDescription);
    app.footer(Footer());
    // Each check lambda returns "" to accept and a reason to refuse. This one refuses an empty
    // FILE, because ParseOptions reads an empty config as no settings file at all.
    app.add_option("--config", *config,
                   fmt::format("Read settings from FILE, one \"key = value\" a line, the keys being these long options "
                               "(db = ..., http = ..., say = true); options on the command line win over the file.  "
                               "Only a regular file of at most {} KiB that not every user can write is read.",
                               kMaxSettingsBytes / 1024))
        ->type_name("FILE")
        ->check(
            host::Checked(refusal, [](const std::string& v) { return v.empty() ? std::string("needs a file") : ""; }));
    host::AddDatabaseOptions(app, &o->database, refusal);
    // --server binds no variable: its check both validates the value and stores it into o->server
    // through ParseServer, so a value reaches Options only by passing.
    app.add_option("--server")
        ->description(fmt::format("The gpsd to ask, HOST[:PORT] (default {}:{}; [ADDR]:PORT for IPv6).", kDefaultHost,
                                  kDefaultPort))
        ->type_name("HOST[:PORT]")
        ->check(host::Checked(refusal, [o](const std::string& v) {
            std::string error;
            return ParseServer(v, &o->server, &error) ? "" : error;
        }));
    host::AddWarningOptions(app, &o->warning, refusal);
    app.add_flag("--say", o->say, "Also speak announcements, near and over-speed warnings (needs espeak-ng).");
    // has_http is set only after ParseHttpAddress succeeds, so the later rules in ParseOptions see
    // it true only for an address that parsed.
    app.add_option("--http",
                   "Also serve the dashboard page at http://ADDR:PORT/ and its event stream at /events; ADDR is "
                   "127.0.0.1 when left out, 0.0.0.0 opens it to the network (a phone on the car's hotspot: then only "
                   "to browsers given the token kept in --state-dir, printed with the addresses); PORT 0 takes a free "
                   "port, said on stderr.")
        ->type_name("[ADDR]:PORT")
        ->check(host::Checked(refusal, [o](const std::string& v) {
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
                   fmt::format("The folder where the dashboard keeps its token when --http is not on loopback (the "
                               "file {}, mode 600, made once); default $STATE_DIRECTORY, which systemd's "
                               "StateDirectory= sets.",
                               kTokenFile))
        ->type_name("DIR");
    // ParseCount's digit rule comes first, then the range 1..4096, so "0" and "5000" get the same
    // message, and an accepted value always fits the unsigned field.
    app.add_option("--max-database-mib")
        ->description(fmt::format("Refuse a database larger than N MiB (default {}), at the start and on a reload, "
                                  "before reading it; the service's MemoryMax must hold five copies of it.",
                                  kDefaultMaxDatabaseMiB))
        ->type_name("N")
        ->check(host::Checked(refusal, [o](const std::string& v) {
            uint64_t n = 0;
            if (!ParseCount(v, &n) || n > 4096) return "expected a number of MiB from 1 to 4096, got '" + v + "'";
            o->max_database_mib = static_cast<unsigned>(n);
            return std::string();
        }));
    // ParseCount writes straight into o->exit_after, whose 0 means no limit, so only a positive
    // count is accepted.
    app.add_option("--exit-after", "Stop after N fixes.")
        ->type_name("N")
        ->check(host::Checked(refusal, [o](const std::string& v) {
            return ParseCount(v, &o->exit_after) ? "" : "expected a positive number of fixes, got '" + v + "'";
        }));
    app.add_option("--timeout",
                   "Stop after S seconds; with --exit-after, not reaching N fixes by then is an error (exit 1).")
        ->type_name("S")
        ->check(host::Checked(refusal, [o](const std::string& v) {
            return ParseSeconds(v, &o->timeout_s) ? "" : "expected a positive number of seconds, got '" + v + "'";
        }));
}

// The settings file's text: only a regular file (not a FIFO or a device
// that never ends) of at most kMaxSettingsBytes, that not every user can
// write (it can name the key a database must be signed by).
std::string ReadSettings(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO with no writer from hanging before fstat can refuse it.
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal. O_CLOEXEC keeps the
    // descriptor out of spawned children.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw host::UsageError(path + ": " + std::strerror(errno));
    // Closer closes the descriptor on every return and every throw below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw host::UsageError(path + ": " + std::strerror(errno));
    // The test runs on the opened descriptor, so the file tested is the file read; a symlink path
    // is followed to its target by open.
    if (!S_ISREG(st.st_mode)) throw host::UsageError(path + ": not a regular file; settings are read from a file");
    // Only the world-write bit is refused; a file its group may write passes.
    if (st.st_mode & S_IWOTH)
        throw host::UsageError(path +
                               ": every user may write it, and it names what this service trusts; "
                               "refused (chmod o-w)");
    // The size from fstat refuses a large file before any read. The loop below counts again
    // because the file may grow after fstat.
    if (st.st_size > kMaxSettingsBytes)
        throw host::UsageError(path + ": larger than " + std::to_string(kMaxSettingsBytes / 1024) +
                               " KiB, which no settings file is");
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than failing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw host::UsageError(path + ": " + std::strerror(errno));
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // A file that grows to 65537 bytes is refused here after the ninth 8 KiB read, without
        // reading on to its end.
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
    // Each quoting the checks use is tried in turn, and the first one found decides. With value
    // 12x, the reason "expected a positive number of fixes, got '12x'" ends in ", got '12x'",
    // which is cut off, leaving "expected a positive number of fixes".
    for (const std::string& q : {"'" + value + "'", host::Quoted(value)}) {
        const std::size_t at = reason.find(q);
        if (at == std::string::npos) continue;
        if (const std::string got = ", got " + q;
            reason.size() >= got.size() && reason.compare(reason.size() - got.size(), got.size(), got) == 0)
            return reason.substr(0, reason.size() - got.size());
        // When ": " follows the quoted value, only the text after it is kept: "'abc': not a
        // number" gives "not a number". A quoted value in neither shape gives a bare "refused".
        if (const std::size_t colon = reason.find(": ", at + q.size()); colon != std::string::npos)
            return reason.substr(colon + 2);
        return "refused";
    }
    // An unquoted value inside the reason turns the whole reason into "refused", but only for
    // values of 3 or more characters. A value such as "1" would otherwise blot out reasons that
    // merely contain it, like "from 1 to 4096".
    return value.size() >= 3 && reason.find(value) != std::string::npos ? "refused" : reason;
}

// One setting, as command-line arguments ("--key=value" for each value),
// checked alone so that a refusal names its line.
std::vector<std::string> SettingArguments(const std::string& where, const std::string& name,
                                          const std::vector<std::string>& values, const CLI::Option& option) {
    const std::string key = host::Quoted(name);
    // An expected maximum above 1 marks an option that takes several values; 0 marks a flag, which
    // words its refusal below.
    const bool takes_many = option.get_expected_max() > 1;
    // CLI11's config reader can yield several inputs for one key, so a single-value key given more
    // than one is refused here.
    if (values.size() != 1 && !takes_many) throw host::UsageError(where + key + " takes one value");
    for (const std::string& v : values)
        if (v.empty()) throw host::UsageError(where + key + ": no value; give one or remove the line");
    std::vector<std::string> args;
    for (const std::string& v : values) args.push_back("--" + name + "=" + v);

    // A separate app with scratch Options runs this setting's check alone, so a refusal is tied to
    // this line without touching the real parse. Its local Refusal collects the check's reason.
    CLI::App alone{"", "camwarn live"};
    Options scratch;
    std::string config;
    Refusal refusal;
    AddOptions(alone, &scratch, &config, &refusal);
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    try {
        alone.parse(reversed);
    } catch (const CLI::ParseError&) {
        // The reason is scrubbed of every value. An empty reason means CLI11 itself refused the
        // value rather than a check; for a flag, that means something other than true or false.
        std::string why = refusal.reason;
        for (const std::string& v : values) why = WithoutValue(why, v);
        if (why.empty())
            why = option.get_expected_max() == 0 ? "expected true or false" : "refused (see camwarn live --help)";
        throw host::UsageError(where + key + ": " + why);
    }
    // The arguments go back in their given order; only the scratch parse needed them reversed.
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
        // A line of only blanks, or one whose first non-blank character is # or ;, is skipped.
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#' || line[first] == ';') continue;
        if (line[first] == '[') throw host::UsageError(where + "sections are not used in settings");
        const bool has_value = line.find('=') != std::string::npos;
        std::vector<CLI::ConfigItem> items;
        try {
            std::istringstream one(line);
            // Each line goes through CLI11's INI reader on its own, so a parse error is tied to
            // its line number and no state carries over between lines.
            items = CLI::ConfigINI().from_config(one);
        } catch (const CLI::Error&) {
            throw host::UsageError(where + "expected key = value");
        }
        for (const CLI::ConfigItem& item : items) {
            // Only top-level keys can match: a dotted key gets parents and matches nothing. config
            // and help are kept out, so a settings file cannot name another file or ask for help.
            const CLI::Option* option =
                item.parents.empty() && item.name != "config" && item.name != "help" && !item.name.empty()
                    ? app.get_option_no_throw("--" + item.name)
                    : nullptr;
            if (option == nullptr) {
                // Without '=' the whole line would be the key: not shown.
                if (!has_value) throw host::UsageError(where + "expected key = value");
                throw host::UsageError(where + "unknown setting " + host::Quoted(item.fullname()));
            }
            // Every line's value is checked even when the command line gives the same option, so a
            // bad line is refused either way.
            std::vector<std::string> more = SettingArguments(where, item.name, item.inputs, *option);
            if (option->get_expected_max() <= 1) {
                const auto [at, fresh] = given.emplace(item.name, number);
                if (!fresh)
                    throw host::UsageError(where + host::Quoted(item.name) + " is set on line " +
                                           std::to_string(at->second) + " already");
            }
            // app holds the command-line parse, so a non-zero count means the command line set
            // this option, and the whole line is left out. For a multi-value option, the file's
            // values are not added to the command line's.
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
    // A false return here (help printed) is passed on as ParseOptions' own false.
    if (!host::ParseCommandLine(app, argc, argv)) return false;
    if (!config.empty()) {
        // merged keeps argv[0] and the command line in front, with the file's arguments after
        // them.
        std::vector<std::string> merged(argv, argv + argc);
        const std::vector<std::string> settings = SettingsArguments(config, ReadSettings(config), app);
        merged.insert(merged.end(), settings.begin(), settings.end());
        // args points into merged's strings, which must stay alive and unchanged until both has
        // parsed.
        std::vector<char*> args;
        for (std::string& a : merged) args.push_back(a.data());
        CLI::App both{"", "camwarn live"};
        // o is reset to defaults before the second parse. That parse sees the command line again,
        // so every field comes from the one parse of the combined arguments, and nothing from the
        // first parse is kept.
        o = Options();
        AddOptions(both, &o, &config, nullptr);
        host::ParseCommandLine(both, static_cast<int>(args.size()), args.data());
    }
    // --db may come from either source; the message names the settings file only when one was
    // given.
    if (o.database.db.empty())
        throw host::UsageError("--db is required" +
                               (config.empty() ? std::string() : ", on the command line or in " + config));
    if (o.state_dir.empty()) {
        // systemd names the unit's StateDirectory= folders, colon-separated.
        const char* env = std::getenv("STATE_DIRECTORY");
        std::string dirs = env != nullptr ? env : "";
        // Only the first folder is kept: "/var/lib/a:/var/lib/b" gives "/var/lib/a". An unset
        // variable leaves state_dir empty.
        o.state_dir = dirs.substr(0, dirs.find(':'));
    }
    // A dashboard reachable beyond loopback needs a folder for its token, so without one such an
    // --http is refused rather than served openly.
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
