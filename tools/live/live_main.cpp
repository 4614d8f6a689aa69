// camwarn-live: the live command as a program of its own, which `camwarn
// live` runs in its place (launch.cpp).  Its command line is camwarn's from
// the command on:
//   camwarn-live live [options]   what `camwarn live [options]` does
//   camwarn-live _options         live's options, for `camwarn _options`
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "host/command_line.h"
#include "host/error.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "_options") == 0) {
        camwarn::host::SetOptionListing(true);
        char name[] = "live";
        char* args[] = {name, nullptr};
        return camwarn::host::RunCommand("live", camwarn::tool::RunLive, 1, args);
    }
    if (argc >= 2 && std::strcmp(argv[1], "live") == 0)
        return camwarn::host::RunCommand("live", camwarn::tool::RunLive, argc - 1, argv + 1);
    std::fprintf(stderr, "camwarn-live: camwarn runs this program; use 'camwarn live'\n");
    return camwarn::host::kExitUsage;
}
