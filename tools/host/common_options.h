// The options that several commands share, each declared once with one
// help text: a command adds a group to its CLI11 App and reads the values
// from the group's struct.  Every value is checked and converted by the
// option's own check, so a refusal reads the same on the command line and
// in live's settings file.
#ifndef CAMWARN_TOOLS_HOST_COMMON_OPTIONS_H
#define CAMWARN_TOOLS_HOST_COMMON_OPTIONS_H

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "host/event_output.h"
#include "host/kinds.h"
#include "host/overspeed.h"

namespace camwarn::host {

// Why an option's check refused a value, as the check said it (live's
// settings file repeats it without the value).
struct Refusal {
    std::string reason;
};

// A CLI11 check that converts the value as it checks it: `convert` returns
// "" when it took the value, else the reason for the refusal, which is also
// recorded in *refusal when given.
CLI::Validator Checked(Refusal* refusal, std::function<std::string(const std::string&)> convert);

// --db, --trusted-key and --no-verify: the database a command warns from.
// --db is not required here: replay requires it, live takes it from its
// settings file too.
struct DatabaseOptions {
    std::string db;
    std::vector<std::string> trusted_keys;  // --trusted-key, repeatable
    bool no_verify = false;                 // use a database that fails the checks, with a warning
};
void AddDatabaseOptions(CLI::App& app, DatabaseOptions* options, Refusal* refusal = nullptr);

// --trusted-key alone, for a command that takes its database otherwise.
void AddTrustedKeyOption(CLI::App& app, std::vector<std::string>* trusted_keys, Refusal* refusal = nullptr);

// --kinds, --format, --all and --tolerance: what is warned of, and how the
// warnings are written.
struct WarningOptions {
    bool has_kinds = false;  // --kinds was given
    KindRange kinds;
    Format format = Format::kText;
    bool all = false;
    unsigned tolerance_kmh = kDefaultToleranceKmh;
};
void AddWarningOptions(CLI::App& app, WarningOptions* options, Refusal* refusal = nullptr);

}  // namespace camwarn::host

#endif
