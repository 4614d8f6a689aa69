// What counts as a road for cars: built with or without OpenStreetMap
// support.
#include "roads/roads.h"

namespace camwarn::roads {

bool DrivableHighway(std::string_view highway) {
    static const char* const kDrivable[] = {
        "motorway",       "motorway_link", "trunk",         "trunk_link",   "primary",     "primary_link",  "secondary",
        "secondary_link", "tertiary",      "tertiary_link", "unclassified", "residential", "living_street", "service",
    };
    for (const char* value : kDrivable)
        if (highway == value) return true;
    return false;
}

}  // namespace camwarn::roads
