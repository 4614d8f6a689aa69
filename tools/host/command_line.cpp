/*
 * Parses a command's arguments with CLI11, or prints the app's named options for shell completion
 * while listing is switched on. That switch is one process-wide flag, and ParseCommandLine reads
 * it on each call.
 */
#include "host/command_line.h"

#include <cstdio>
#include <string>

#include "host/error.h"

namespace camwarn::host {

namespace {

bool g_list_options = false;

// One line per option: "option", its names, "value" or "flag", and the
// values a choice takes (from a CLI::IsMember's "{a,b}"), tab-separated.
void ListOptions(const CLI::App& app) {
    for (const CLI::Option* opt : app.get_options()) {
        // Positional arguments have no name to complete, so only named options are listed.
        if (!opt->nonpositional()) continue;
        std::string names;
        for (const std::string& s : opt->get_snames()) names += (names.empty() ? "-" : " -") + s;
        for (const std::string& l : opt->get_lnames()) names += (names.empty() ? "--" : " --") + l;
        std::string choices;
        const std::string type = opt->get_type_name();
        // Choices come from the braces in the type name, with commas turned to spaces:
        // "FORMAT:{text,csv,jsonl}" gives "text csv jsonl".
        const std::size_t open = type.find('{');
        const std::size_t close = type.find('}', open);
        if (open != std::string::npos && close != std::string::npos) {
            choices = type.substr(open + 1, close - open - 1);
            for (char& c : choices)
                if (c == ',') c = ' ';
        }
        std::printf("option\t%s\t%s\t%s\n", names.c_str(), opt->get_expected_max() == 0 ? "flag" : "value",
                    choices.c_str());
    }
}

}  // namespace

void SetOptionListing(bool on) { g_list_options = on; }
bool OptionListing() { return g_list_options; }

bool ParseCommandLine(CLI::App& app, int argc, char** argv) {
    if (g_list_options) {
        ListOptions(app);
        return false;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help as an exception carrying a success exit code; only that one is
        // printed, and every other parse failure becomes a UsageError.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            app.exit(e);  // the help text, on stdout
            return false;
        }
        throw UsageError(e.what());
    }
    return true;
}

}  // namespace camwarn::host
