// What every command does with its command line.
#ifndef CAMWARN_TOOLS_HOST_COMMAND_LINE_H
#define CAMWARN_TOOLS_HOST_COMMAND_LINE_H

#include <CLI/CLI.hpp>

namespace camwarn::host {

// Parses argv (argv[0] the command name) into app.  Returns false when
// --help was asked for and printed (the command then exits 0); throws a
// usage Error (exit 2) for anything the parser refuses.
bool ParseCommandLine(CLI::App& app, int argc, char** argv);

}  // namespace camwarn::host

#endif
