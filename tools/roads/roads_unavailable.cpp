// Roads when camwarn is built without libosmium.
#include "host/error.h"
#include "roads/roads.h"

namespace camwarn::roads {

// Always throws, so no roads option goes further in this build.
void CheckRoadsSupported(const std::string& option) {
    throw host::UsageError(option + ": this camwarn was built without OpenStreetMap support (CAMWARN_WITH_OSM=OFF)");
}

std::string CheckRoadsFile(const std::string&, const std::string& option) {
    CheckRoadsSupported(option);
    // Never reached.
    return "";
}

void ReadRoads(const std::string&, const std::string&, const std::string&, bool,
               const std::function<void(const Way&)>&) {
    // Has no option parameter, so the message names "--roads".
    CheckRoadsSupported("--roads");
}

}  // namespace camwarn::roads
