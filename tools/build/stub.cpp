/*
 * Each subcommand entry point here only prints to stderr that it is not built yet and returns exit
 * status 1.
 */
#include <cstdio>
#include "commands.h"
namespace camwarn::tool {
int RunBuild(int, char**) { std::fprintf(stderr, "camwarn build: not built yet\n"); return 1; }
int RunInfo(int, char**) { std::fprintf(stderr, "camwarn info: not built yet\n"); return 1; }
int RunDump(int, char**) { std::fprintf(stderr, "camwarn dump: not built yet\n"); return 1; }
}
