/*
 * Declares the database, trusted-key and warning options that several commands share on a CLI11
 * App. Each option is checked through Checked. Checked turns a conversion function that returns a
 * reason into a CLI11 validator and copies any reason into the caller's Refusal. --kinds, --format
 * and --tolerance bind no variable: their checks parse the text and write the result straight into
 * the options struct. That struct must therefore outlive the parse.
 */
#include "host/common_options.h"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

#include "host/error.h"

namespace camwarn::host {

namespace {

bool ParseKmh(const std::string& text, unsigned* kmh) {
    // At most three characters, all digits, so strtoul cannot overflow: "007" gives 7, while "256"
    // and "0255" are refused.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *kmh = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return *kmh <= 255;
}

std::string NeedsA(const std::string& what, const std::string& value) {
    // Only an empty value, such as --db "", is refused, with "needs a <what>".
    return value.empty() ? "needs a " + what : std::string();
}

}  // namespace

CLI::Validator Checked(Refusal* refusal, std::function<std::string(const std::string&)> convert) {
    return CLI::Validator(
        [refusal, convert = std::move(convert)](std::string& value) {
            // The value is passed on unchanged; CLI11 takes a non-empty return as the refusal
            // message.
            std::string why = convert(value);
            if (!why.empty() && refusal != nullptr) refusal->reason = why;
            return why;
        },
        "");
}

void AddTrustedKeyOption(CLI::App& app, std::vector<std::string>* trusted_keys, Refusal* refusal) {
    // Each --trusted-key appends one more path to the vector.
    app.add_option("--trusted-key", *trusted_keys,
                   "Require DB.minisig to be a valid signature by this public key (repeatable: any of them will "
                   "do); the bytes checked are the ones used, read once into sealed memory.")
        ->type_name("KEY.pub")
        ->check(Checked(refusal, [](const std::string& v) { return NeedsA("key file", v); }));
}

void AddDatabaseOptions(CLI::App& app, DatabaseOptions* o, Refusal* refusal) {
    app.add_option("--db", o->db, "The camera database file.")
        ->type_name("DB")
        ->check(Checked(refusal, [](const std::string& v) { return NeedsA("file", v); }));
    AddTrustedKeyOption(app, &o->trusted_keys, refusal);
    app.add_flag("--no-verify", o->no_verify,
                 "Use a database that fails the checks of camwarn info, with a warning; a signature that "
                 "--trusted-key asks for is checked all the same.");
}

void AddWarningOptions(CLI::App& app, WarningOptions* o, Refusal* refusal) {
    // has_kinds records that a range was taken, since kinds alone cannot tell a given range from
    // the default.
    app.add_option("--kinds",
                   "Warn only of camera kinds LO-HI (numbers 0..255 or kind names); the filter is set before the "
                   "first fix.")
        ->type_name("LO-HI")
        ->check(Checked(refusal, [o](const std::string& v) {
            try {
                o->kinds = ParseKindRange(v);
                o->has_kinds = true;
            } catch (const Error& e) {
                const std::string why = e.what();  // CLI11 names the option itself
                // The parser's message may start with "--kinds: " (nine characters), and CLI11
                // adds the option name itself; the prefix is cut so the name is not given twice.
                return why.rfind("--kinds: ", 0) == 0 ? why.substr(9) : why;
            }
            return std::string();
        }));
    // The choices written into the type name are what the completion listing reads; the check does
    // the actual conversion.
    app.add_option("--format", "The output format: text (default), csv or jsonl.")
        ->type_name("FORMAT:{text,csv,jsonl}")  // the choices, as CLI::IsMember shows them (and completion reads)
        ->check(Checked(refusal, [o](const std::string& v) {
            return ParseFormat(v, &o->format) ? "" : "expected text, csv or jsonl, got '" + v + "'";
        }));
    app.add_flag("--all", o->all, "Print every fix's report, not only events.");
    // The help text is built from kDefaultToleranceKmh, so it follows any change to the default.
    app.add_option("--tolerance")
        ->description(fmt::format("Warn of over-speed above a tracked camera's limit plus KMH (default {}); the "
                                  "warning ends once back at the limit.",
                                  kDefaultToleranceKmh))
        ->type_name("KMH")
        ->check(Checked(refusal, [o](const std::string& v) {
            return ParseKmh(v, &o->tolerance_kmh) ? ""
                                                  : "expected a whole number of km/h from 0 to 255, got '" + v + "'";
        }));
}

}  // namespace camwarn::host
