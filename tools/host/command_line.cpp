#include "host/command_line.h"

#include "host/error.h"

namespace camwarn::host {

bool ParseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            app.exit(e);  // the help text, on stdout
            return false;
        }
        throw UsageError(e.what());
    }
    return true;
}

}  // namespace camwarn::host
