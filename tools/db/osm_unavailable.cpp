// OpenStreetMap input when camwarn is built without libosmium.
#include "db/inputs.h"
#include "db/road_directions.h"
#include "host/error.h"
#include "roads/roads.h"

namespace camwarn::db {

// Always throws UsageError, whatever the format, and the message tells the user that only csv
// input works in this build.
void CheckOsmFormat(const std::string& format) {
    throw host::UsageError("--input-format " + host::Quoted(format) +
                           ": this camwarn was built without OpenStreetMap support (CAMWARN_WITH_OSM=OFF); csv only");
}

// Always throws host::Error; the message names the input by its given name, or by its file path
// when the name is empty.
void ReadOsmInput(const std::string& file, const InputOptions&, BuildInputs*, Diagnostics*, const std::string& name,
                  const std::string&) {
    throw host::Error((name.empty() ? file : name) +
                      ": this camwarn was built without OpenStreetMap support (CAMWARN_WITH_OSM=OFF)");
}

// Hands the check to roads::CheckRoadsSupported with the option name; the empty list is returned
// only if that call returns instead of throwing.
std::vector<DirectionDecision> InferDirections(const RoadOptions&, BuildInputs*, Diagnostics*) {
    roads::CheckRoadsSupported("--roads");
    return {};
}

}  // namespace camwarn::db
