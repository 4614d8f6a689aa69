// Drivable roads from OpenStreetMap files, for what needs the road network
// near a few places: the directions of cameras (camwarn build --roads) and
// the roads under replay's report (camwarn replay --roads).  One rule for
// which roads count, how they carry traffic and how a roads file is told
// apart; one reader that goes through a file once with its node locations
// on disk.
#ifndef CAMWARN_TOOLS_ROADS_ROADS_H
#define CAMWARN_TOOLS_ROADS_ROADS_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace camwarn::roads {

// Whether highway=value is a road for cars, and so a road a camera can
// watch.  The one table:
//   motorway trunk primary secondary tertiary (and each one's _link),
//   unclassified residential living_street, and service; a service road
//   tagged service=* (driveway, parking_aisle, ...) counts only for a camera
//   node that lies on it.
bool DrivableHighway(std::string_view highway);

// How a drivable way carries traffic.
enum class Traffic {
    kOneWay,  // oneway=yes|true|1|-1, or a motorway (or its link) unless oneway=no
    kTwoWay,
    kRoundabout,  // junction=roundabout|circular
    kReversible,  // oneway=reversible|alternating: one way at a time, either way
};

// A location in 1/100000 degree (the database's unit), as a double; a node
// the file does not hold is not valid.
struct Point {
    double lon = 0, lat = 0;
    bool valid = false;
};

// One drivable way as the reader hands it over.
struct Way {
    int64_t id = 0;
    std::string highway;
    Traffic traffic = Traffic::kTwoWay;
    bool reversed = false;       // oneway=-1: traffic goes against the node order
    bool minor_service = false;  // highway=service with service=*
    std::vector<int64_t> nodes;  // node ids, in the way's order
    std::vector<Point> points;   // their locations
};

// A usage Error in builds without OpenStreetMap support; option names the
// option that asked for roads ("--roads").
void CheckRoadsSupported(const std::string& option);

// Checks a roads file before any work starts and returns the format to read
// it in, as osmium spells formats ("" when its name says).  Throws Error
// (bad input) when it cannot be opened, is a folder or no regular file, is
// empty, is compressed otherwise than gzip or bzip2, or is no OpenStreetMap
// file by name or content (a CSV camera list given as --roads); a
// UsageError for standard input ("-"), which the one pass cannot rewind.
std::string CheckRoadsFile(const std::string& path, const std::string& option);

// Goes through an OpenStreetMap file once: node locations go to libosmium's
// sparse_file_array in an unlinked scratch file in $TMPDIR (memory does not
// grow with the file), and visit is called with every drivable way, in file
// order, with its nodes' locations.  format as CheckRoadsFile returned it;
// progress: a progress line on a terminal, labelled label.  Throws Error
// when the file cannot be read.
void ReadRoads(const std::string& path, const std::string& format, const std::string& label, bool progress,
               const std::function<void(const Way&)>& visit);

}  // namespace camwarn::roads

#endif
