// Travel directions from the road network, for cameras that have none:
// camwarn build --roads.  A camera node tagged direction=forward/backward
// on a drivable way takes the way's direction there; any other camera near
// a one-way road takes that road's direction; everything else is left open
// (every direction), and every camera's decision is kept for the report.
#ifndef CAMWARN_TOOLS_DB_ROAD_DIRECTIONS_H
#define CAMWARN_TOOLS_DB_ROAD_DIRECTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/inputs.h"

namespace camwarn::db {

struct RoadOptions {
    std::vector<std::string> files;  // OpenStreetMap files; "-" standard input
    double snap = 25;                // metres: how far a camera may be from its road
    double snap_margin = 5;          // metres: how much farther a road of another bearing must be
    bool progress = false;
};

enum class DirectionSource {
    kGiven,      // the input had a direction; never changed
    kOneWay,     // the nearest one-way road within the snap distance
    kAlongWay,   // direction=forward/backward on a node of a drivable way
    kTwoWay,     // nearest road two-way, a roundabout, reversible or alternating: left open
    kAmbiguous,  // roads of different bearings about as near, or a node at a way's end: left open
    kNoRoad,     // no drivable road within the snap distance: left open
};

// What was decided for one camera, and from which way.
struct DirectionDecision {
    DirectionSource source = DirectionSource::kGiven;
    int64_t way = 0;       // 0: none
    double distance = -1;  // metres from the way; negative: none
};

// The engine's heading window: a camera concerns headings less than this
// many degrees either side of its direction, so roads whose bearings differ
// by this much or more are told apart.
constexpr double kHeadingWindowDegrees = 25;

// Fills in the directions of inputs->cameras that have none (direction
// above 180) from the roads; returns one decision per camera, in the
// cameras' order.  Warnings (a forward/backward node that cannot be
// decided) go to diag.  Throws Error when a roads file cannot be read.
std::vector<DirectionDecision> InferDirections(const RoadOptions& options, BuildInputs* inputs, Diagnostics* diag);

// "directions: 1,204 given, 2,011 from one-way roads, 88 from
// forward/backward, 310 left open on two-way roads, 19 ambiguous, 41 with
// no road within 25 m"
std::string DirectionSummary(const std::vector<DirectionDecision>& decisions, double snap);

// The per-camera review file: a header, then one row per camera read:
// source,longitude,latitude,decision,direction,way,distance_m
std::string DirectionReportCsv(const BuildInputs& inputs, const std::vector<DirectionDecision>& decisions);

// The decision's word in the report: given, one-way, forward/backward,
// two-way, ambiguous, no-road.
std::string_view DirectionSourceName(DirectionSource source);

}  // namespace camwarn::db

#endif
