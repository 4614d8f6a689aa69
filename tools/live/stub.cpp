/*
 * Gives RunLive a body that only prints that camwarn live is not built yet and returns 1.
 */
#include <cstdio>
#include "commands.h"
namespace camwarn::tool {
int RunLive(int, char**) { std::fprintf(stderr, "camwarn live: not built yet\n"); return 1; }
}
