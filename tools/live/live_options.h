// Command-line options of camwarn live.
#ifndef CAMWARN_TOOLS_LIVE_LIVE_OPTIONS_H
#define CAMWARN_TOOLS_LIVE_LIVE_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/event_output.h"
#include "host/overspeed.h"
#include "live/gpsd_link.h"

namespace camwarn::live {

struct Options {
    std::string db;
    std::vector<std::string> trusted_keys;  // --trusted-key, repeatable
    Server server;
    bool has_kinds = false;
    uint8_t kind_low = 0, kind_high = 255;
    host::Format format = host::Format::kText;
    bool all = false;
    bool say = false;
    bool no_verify = false;  // use a database that fails the checks, with a warning
    uint64_t exit_after = 0;  // 0: no limit
    double timeout_s = 0;     // 0: no limit
    unsigned tolerance_kmh = host::kDefaultToleranceKmh;
    unsigned max_database_mib = 64;  // a larger database is refused, at the start and on reload
    bool has_http = false;    // serve the dashboard at `http`
    Server http;
    std::string app_dir;      // --app: the web app's files, served at /app/ with --http
    std::string state_dir;    // --state-dir, else $STATE_DIRECTORY: the dashboard's token beyond loopback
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
