// camwarn live when camwarn is built without libgps.
#include "commands.h"
#include "host/error.h"

namespace camwarn::tool {

int RunLive(int, char**) { throw host::Error("this camwarn was built without gpsd support (CAMWARN_WITH_GPSD=OFF)"); }

}  // namespace camwarn::tool
