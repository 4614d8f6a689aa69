// camwarn live when camwarn is built without libgps.
#include "commands.h"
#include "host/command_line.h"
#include "host/error.h"

namespace camwarn::tool {

int RunLive(int, char**) {
    // The completion lists no options for a command this camwarn lacks.
    if (host::OptionListing()) return host::kExitOk;
    throw host::Error("this camwarn was built without gpsd support (CAMWARN_WITH_GPSD=OFF)");
}

}  // namespace camwarn::tool
