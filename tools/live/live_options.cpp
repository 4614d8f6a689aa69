#include "live/live_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/error.h"
#include "host/kinds.h"
#include "live/dashboard.h"

namespace camwarn::live {

namespace {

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

}  // namespace

namespace {

// Applies options in command-line form to *o, later ones over earlier ones.
ParseResult ApplyOptions(const std::vector<std::string>& args, Options* out, bool* has_db, std::string* error) {
    Options& o = *out;
    const int argc = static_cast<int>(args.size());
    for (int i = 0; i < argc; ++i) {
        std::string arg = args[static_cast<std::size_t>(i)];
        std::string value;
        std::size_t eq = arg.find('=');
        bool inline_value = arg.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inline_value) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        auto take = [&](std::string* v) {
            if (inline_value) { *v = value; return true; }
            if (i + 1 >= argc) { *error = arg + " needs a value"; return false; }
            *v = args[static_cast<std::size_t>(++i)];
            return true;
        };
        auto flag = [&]() {
            if (inline_value) { *error = arg + " takes no value"; return false; }
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            return ParseResult::kHelp;
        } else if (arg == "--db") {
            if (!take(&o.db)) return ParseResult::kBad;
            *has_db = true;
        } else if (arg == "--trusted-key") {
            std::string v;
            if (!take(&v)) return ParseResult::kBad;
            o.trusted_keys.push_back(v);
        } else if (arg == "--server") {
            std::string v;
            if (!take(&v) || !ParseServer(v, &o.server, error)) return ParseResult::kBad;
        } else if (arg == "--kinds") {
            std::string v;
            if (!take(&v)) return ParseResult::kBad;
            try {
                const tool::KindRange r = tool::ParseKindRange(v);
                o.kind_low = r.lowest;
                o.kind_high = r.highest;
            } catch (const tool::Error& e) {
                *error = e.what();
                return ParseResult::kBad;
            }
            o.has_kinds = true;
        } else if (arg == "--format") {
            std::string v;
            if (!take(&v)) return ParseResult::kBad;
            if (!host::ParseFormat(v, &o.format)) {
                *error = "bad format '" + v + "': expected text, csv or jsonl";
                return ParseResult::kBad;
            }
        } else if (arg == "--all") {
            if (!flag()) return ParseResult::kBad;
            o.all = true;
        } else if (arg == "--no-verify") {
            if (!flag()) return ParseResult::kBad;
            o.no_verify = true;
        } else if (arg == "--say") {
            if (!flag()) return ParseResult::kBad;
            o.say = true;
        } else if (arg == "--exit-after") {
            std::string v;
            if (!take(&v)) return ParseResult::kBad;
            if (!ParseCount(v, &o.exit_after)) {
                *error = "bad --exit-after '" + v + "': expected a positive number of fixes";
                return ParseResult::kBad;
            }
        } else if (arg == "--tolerance") {
            std::string v;
            if (!take(&v)) return ParseResult::kBad;
            if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(v) > 255) {
                *error = "bad --tolerance '" + v + "': expected km/h, 0 to 255";
                return ParseResult::kBad;
            }
            o.tolerance_kmh = static_cast<unsigned>(std::stoul(v));
        } else if (arg == "--http") {
            std::string v;
            if (!take(&v) || !ParseHttpAddress(v, &o.http, error)) return ParseResult::kBad;
            o.has_http = true;
        } else if (arg == "--timeout") {
            std::string v;
            if (!take(&v)) return ParseResult::kBad;
            if (!ParseSeconds(v, &o.timeout_s)) {
                *error = "bad --timeout '" + v + "': expected a positive number of seconds";
                return ParseResult::kBad;
            }
        } else {
            *error = "unknown argument '" + arg + "'";
            return ParseResult::kBad;
        }
    }
    return ParseResult::kOk;
}

// The settings file as options: "key = value" lines (CLI11's reader), one
// per long option; "say = true" for a flag.
bool ConfigArgs(const std::string& path, std::vector<std::string>* args, std::string* error) {
    static const char* const kFlags[] = {"say", "all", "no-verify"};
    static const char* const kValues[] = {"db", "server", "kinds", "format", "tolerance", "http", "exit-after",
                                          "timeout"};
    static const char* const kLists[] = {"trusted-key"};  // repeated lines or [a, b]
    std::vector<CLI::ConfigItem> items;
    try {
        items = CLI::ConfigTOML().from_file(path);
    } catch (const CLI::Error& e) {
        *error = path + ": " + e.what();
        return false;
    }
    for (const CLI::ConfigItem& item : items) {
        if (item.name == "++" || item.name == "--") continue;  // section marks
        const std::string key = item.fullname();
        auto named = [&](const char* const* list, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i)
                if (key == list[i]) return true;
            return false;
        };
        if (named(kLists, std::size(kLists)) && !item.inputs.empty()) {
            for (const std::string& value : item.inputs) args->push_back("--" + key + "=" + value);
            continue;
        }
        if (item.inputs.size() != 1) {
            *error = path + ": '" + key + "' needs one value";
            return false;
        }
        const std::string& value = item.inputs[0];
        if (named(kFlags, std::size(kFlags))) {
            if (value == "true") args->push_back("--" + key);
            else if (value != "false") {
                *error = path + ": '" + key + "' is true or false, not '" + value + "'";
                return false;
            }
        } else if (named(kValues, std::size(kValues))) {
            args->push_back("--" + key + "=" + value);
        } else {
            *error = path + ": unknown setting '" + key + "'";
            return false;
        }
    }
    return true;
}

}  // namespace

ParseResult ParseOptions(int argc, char** argv, Options* out, std::string* error) {
    // --config FILE first, whatever its place: the command line then wins
    // over the file.
    std::vector<std::string> args, settings;
    std::string config;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--config" || arg.rfind("--config=", 0) == 0) {
            if (arg == "--config") {
                if (i + 1 >= argc) {
                    *error = "--config needs a value";
                    return ParseResult::kBad;
                }
                config = argv[++i];
            } else {
                config = arg.substr(9);
            }
            continue;
        }
        args.push_back(arg);
    }
    Options o;
    bool has_db = false;
    if (!config.empty()) {
        if (!ConfigArgs(config, &settings, error)) return ParseResult::kBad;
        ParseResult r = ApplyOptions(settings, &o, &has_db, error);
        if (r != ParseResult::kOk) {
            *error = config + ": " + *error;
            return r;
        }
    }
    // Trusted keys add up within the file and within the command line; keys
    // on the command line replace the file's.
    std::vector<std::string> file_keys;
    file_keys.swap(o.trusted_keys);
    ParseResult r = ApplyOptions(args, &o, &has_db, error);
    if (r != ParseResult::kOk) return r;
    if (o.trusted_keys.empty()) o.trusted_keys = file_keys;
    if (!has_db || o.db.empty()) {
        *error = "--db is required";
        return ParseResult::kBad;
    }
    *out = o;
    return ParseResult::kOk;
}

}  // namespace camwarn::live
