// Command-line options of camwarn live.
#ifndef CAMWARN_TOOLS_LIVE_LIVE_OPTIONS_H
#define CAMWARN_TOOLS_LIVE_LIVE_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/common_options.h"
#include "live/gpsd_link.h"

namespace camwarn::live {

// The run's fixed times, which --help prints.
constexpr double kFirstRetrySeconds = 0.25;  // gpsd away: the first retry, doubling
constexpr double kMaxRetrySeconds = 2.0;     // up to this
constexpr double kNoFixSeconds = 5.0;        // no valid fix for this long is said
// However the orderly end goes (a summary to a stalled standard output, a
// server thread in a slow client's write), a stop signal ends the process
// within this long: systemd and a driver's Ctrl-C both expect it.
constexpr long kStopDeadlineMs = 1500;
// Databases larger than this are refused unless the settings say more.
constexpr unsigned kDefaultMaxDatabaseMiB = 64;

struct Options {
    host::DatabaseOptions database;  // --db, --trusted-key, --no-verify
    host::WarningOptions warning;    // --kinds, --format, --all, --tolerance
    Server server;
    bool say = false;
    uint64_t exit_after = 0;                             // 0: no limit
    double timeout_s = 0;                                // 0: no limit
    unsigned max_database_mib = kDefaultMaxDatabaseMiB;  // a larger database is refused, at the start and on reload
    bool has_http = false;                               // serve the dashboard at `http`
    Server http;
    std::string app_dir;    // --app: the web app's files, served at /app/ with --http
    std::string state_dir;  // --state-dir, else $STATE_DIRECTORY: the dashboard's token beyond loopback
};

// argv[0] is the command name.  --config FILE reads settings through
// CLI11's config reader: one "key = value" a line, the keys the long options
// without "--" (say and all are true or false); options on the command line
// win over the file.  Returns false when --help was printed; throws a usage
// Error (exit 2) for anything refused, naming the settings file when the
// fault is in it.
bool ParseOptions(int argc, char** argv, Options* out);

}  // namespace camwarn::live

#endif
