// camwarn <command> [options]
#include <cstdio>
#include <cstring>

#include "camwarn/version.h"
#include "commands.h"
#include "host/command_line.h"
#include "host/error.h"

namespace {

// One entry of the command table: name is matched exactly against argv[1], run is what RunCommand
// calls, and summary is the line Usage prints beside the name.
struct Command {
    const char* name;
    camwarn::host::CommandFunction run;
    const char* summary;
};

// The order here is the order Usage lists the commands and the order `_options` walks them.
const Command kCommands[] = {
    {"build", camwarn::tool::RunBuild, "build a camera database from CSV or OpenStreetMap files"},
    {"info", camwarn::tool::RunInfo, "show a database's header, statistics and conformance"},
    {"dump", camwarn::tool::RunDump, "print a database's cameras as CSV or GeoJSON"},
    {"replay", camwarn::tool::RunReplay, "replay recorded NMEA or GPX drives through the engine"},
    {"live", camwarn::tool::RunLive, "warn live from a GPS receiver through gpsd"},
    {"keygen", camwarn::tool::RunKeygen, "make a key pair for signing databases"},
    {"sign", camwarn::tool::RunSign, "sign a database (writes DB.minisig)"},
};

void Usage(std::FILE* out) {
    std::fprintf(out, "usage: camwarn <command> [options]\n\ncommands:\n");
    // The %-8s pads each name to eight columns, so the summaries line up for names of up to eight
    // characters.
    for (const Command& c : kCommands) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
    std::fprintf(out, "\n'camwarn <command> --help' describes each command.\n");
}

}  // namespace

int main(int argc, char** argv) {
    // With no command given, the usage goes to stderr and the exit is kExitUsage; asking for help
    // below prints the same text to stdout and exits kExitOk.
    if (argc < 2) {
        Usage(stderr);
        return camwarn::host::kExitUsage;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0) {
        Usage(stdout);
        return camwarn::host::kExitOk;
    }
    if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0) {
        std::printf("camwarn %s\n", CAMWARN_VERSION);
        return camwarn::host::kExitOk;
    }
    if (std::strcmp(argv[1], "_options") == 0) {
        // Every command's options as its parser defines them, for the
        // bash completion that the build writes.
        camwarn::host::SetOptionListing(true);
        for (const Command& c : kCommands) {
            std::printf("command\t%s\n", c.name);
            // Each command gets an argv of just its own name plus the usual terminating null, so
            // argc is 1.
            char* args[] = {const_cast<char*>(c.name), nullptr};
            const int code = camwarn::host::RunCommand(c.name, c.run, 1, args);
            // The listing stops at the first command that does not return kExitOk and passes that
            // code on.
            if (code != camwarn::host::kExitOk) return code;
        }
        return camwarn::host::kExitOk;
    }
    for (const Command& c : kCommands) {
        // argv + 1 hands the command an argv whose first entry is the command's own name.
        if (std::strcmp(argv[1], c.name) == 0) return camwarn::host::RunCommand(c.name, c.run, argc - 1, argv + 1);
    }
    std::fprintf(stderr, "camwarn: unknown command '%s'\n", argv[1]);
    Usage(stderr);
    return camwarn::host::kExitUsage;
}
