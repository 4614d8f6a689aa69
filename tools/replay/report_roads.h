// The drivable roads under the report's maps (replay --roads): read from
// OpenStreetMap files around the drive only, and drawn clipped to each map,
// one-way roads with arrowheads in the way traffic goes.
#ifndef CAMWARN_TOOLS_REPLAY_REPORT_ROADS_H
#define CAMWARN_TOOLS_REPLAY_REPORT_ROADS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "replay/report_svg.h"

namespace camwarn::replay {

// A roads file to draw under the maps (replay --roads): its path and the
// format roads::CheckRoadsFile found.
struct RoadsFile {
    std::string path, format;
};

// A stretch of a drivable way near the drive, in degrees.
struct ReportRoad {
    int64_t way = 0;
    uint8_t rank = 3;      // 0 motorway and trunk, 1 primary and secondary, 2 tertiary, 3 the rest
    bool one_way = false;  // points in the direction traffic goes
    std::vector<std::pair<double, double>> points;  // longitude, latitude
};

// Roads are kept this far from the drive's line and its cameras: a
// close-up's frame lies within it.
constexpr double kRoadReachMetres = 1500;
// The most road points one map draws: the overview leaves out the smaller
// roads first, so that a long drive's page stays small.
constexpr std::size_t kMaxRoadPointsOverview = 12000;
constexpr std::size_t kMaxRoadPointsCloseUp = 4000;
constexpr std::size_t kMaxRoadArrows = 400;

// The drivable roads of files within kRoadReachMetres of the drive's line (longitude,
// latitude in degrees; consecutive points joined) and of spots (cameras).
std::vector<ReportRoad> RoadsNear(const std::vector<RoadsFile>& files,
                                  const std::vector<std::pair<double, double>>& line,
                                  const std::vector<std::pair<double, double>>& spots);

// Draws roads on a map, under everything but its background and graticule.
void DrawRoads(std::string& h, const Projection& p, const std::vector<ReportRoad>& roads, bool overview);

}  // namespace camwarn::replay

#endif
