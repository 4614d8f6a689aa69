// OpenStreetMap input when camwarn is built without libosmium.
#include "db/inputs.h"
#include "host/error.h"

namespace camwarn::tool {

void ReadOsmInput(const std::string& path, const InputOptions&, BuildInputs*, Diagnostics*) {
    throw Error(path + ": this camwarn was built without OpenStreetMap support (CAMWARN_WITH_OSM=OFF)");
}

}  // namespace camwarn::tool
