// What every command does with its command line.
#ifndef CAMWARN_TOOLS_HOST_COMMAND_LINE_H
#define CAMWARN_TOOLS_HOST_COMMAND_LINE_H

#include <CLI/CLI.hpp>

namespace camwarn::host {

// Parses argv (argv[0] the command name) into app.  Returns false when
// --help was asked for and printed (the command then exits 0); throws a
// usage Error (exit 2) for anything the parser refuses.
bool ParseCommandLine(CLI::App& app, int argc, char** argv);

// For the bash completion, which the build generates from the parser's own
// definitions (`camwarn _options`, left out of --help): while on,
// ParseCommandLine prints the app's options, one line each, instead of
// parsing, and returns false as it does after --help.
void SetOptionListing(bool on);
bool OptionListing();

}  // namespace camwarn::host

#endif
