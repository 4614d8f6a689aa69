/*
 * Reports on standard error that replay is not built, returning 1.
 */
#include <cstdio>
#include "commands.h"
namespace camwarn::tool {
int RunReplay(int, char**) { std::fprintf(stderr, "camwarn replay: not built yet\n"); return 1; }
}
