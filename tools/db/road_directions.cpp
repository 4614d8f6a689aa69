// Directions from OpenStreetMap roads.  One pass over each roads file
// (roads/roads.h: node locations in an index on disk) keeps only what lies
// near the cameras: the cameras wanting a direction are put in a grid
// first, and each drivable way's segments are looked up in it, so only the
// ways' distances and bearings at cameras are kept.
#include "db/road_directions.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "codec/codec.h"
#include "host/decimal.h"
#include "host/error.h"
#include "roads/roads.h"

namespace camwarn::db {

namespace {

// Metres of one 1/100000 degree of latitude (mean Earth radius).
constexpr double kMetresPerUnit = 6371008.8 * M_PI / 180 / 100000;
// Grid cells of 0.001 degree (111 m of latitude): a camera's reach of a few
// tens of metres touches few cells.
constexpr int32_t kCell = 100;

using roads::Traffic;

// Where a drivable way lies near one camera: its nearest segment.
struct Candidate {
    int64_t way;
    double distance;  // metres
    double bearing;   // degrees: travel direction for one-way roads, the way's node order otherwise
    Traffic traffic;
};

// A camera node met on a drivable way.
struct NodeOnWay {
    int64_t way;
    bool at_end;
    double bearing;  // the way's node order, degrees
};

double AngleBetween(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

int64_t CellKey(int64_t lon_cell, int64_t lat_cell) { return lat_cell * 4000000 + lon_cell; }

int64_t CellOf(int32_t units) { return units >= 0 ? units / kCell : -((-int64_t{units} + kCell - 1) / kCell); }

// Planar position of a location around a camera, in metres (east, north).
struct Plane {
    double lon0, lat0, cos_lat;
    explicit Plane(const Camera& c)
        : lon0(c.longitude), lat0(c.latitude), cos_lat(std::cos(c.latitude / 100000.0 * M_PI / 180)) {}
    void Project(double lon, double lat, double* x, double* y) const {
        *x = (lon - lon0) * cos_lat * kMetresPerUnit;
        *y = (lat - lat0) * kMetresPerUnit;
    }
};

double Bearing(double x1, double y1, double x2, double y2) {
    double deg = std::atan2(x2 - x1, y2 - y1) * 180 / M_PI;
    if (deg < 0) deg += 360;
    return deg;
}

class RoadReader {
   public:
    RoadReader(const RoadOptions& options, BuildInputs* inputs) : options_(options), inputs_(inputs) {
        reach_ = options.snap + options.snap_margin;
        candidates_.resize(inputs->cameras.size());
        nodes_on_ways_.resize(inputs->cameras.size());
        for (std::size_t i = 0; i < inputs->cameras.size(); ++i) {
            const FoundCamera& f = inputs->cameras[i];
            if (f.camera.direction <= 180) continue;
            grid_[CellKey(CellOf(f.camera.longitude), CellOf(f.camera.latitude))].push_back(i);
            if (f.along_way != 0 && f.origin.element == 'n') camera_nodes_[f.origin.id].push_back(i);
        }
    }

    void Read(const std::string& path) {
        const std::string format = roads::CheckRoadsFile(path, "--roads");
        roads::ReadRoads(path, format, "camwarn build: " + path, options_.progress,
                         [this](const roads::Way& w) { Way(w); });
    }

    std::vector<DirectionDecision> Decide(Diagnostics* diag) {
        std::vector<DirectionDecision> out(inputs_->cameras.size());
        for (std::size_t i = 0; i < inputs_->cameras.size(); ++i) {
            FoundCamera& f = inputs_->cameras[i];
            if (f.camera.direction <= 180) continue;  // kGiven
            if (!nodes_on_ways_[i].empty() && DecideAlong(&f, nodes_on_ways_[i], diag, &out[i])) continue;
            DecideNear(&f, &candidates_[i], &out[i]);
        }
        return out;
    }

   private:
    void Way(const roads::Way& w) {
        const std::vector<roads::Point>& points = w.points;
        // Camera nodes on the way: direction=forward/backward.
        if (!camera_nodes_.empty()) {
            const std::vector<int64_t>& refs = w.nodes;
            for (std::size_t k = 0; k < refs.size(); ++k) {
                const auto it = camera_nodes_.find(refs[k]);
                if (it == camera_nodes_.end()) continue;
                NodeOnWay on{w.id, k == 0 || k + 1 == refs.size(), 0};
                if (!on.at_end && points[k - 1].valid && points[k + 1].valid) {
                    const Plane plane(inputs_->cameras[it->second.front()].camera);
                    double x1, y1, x2, y2;
                    plane.Project(points[k - 1].lon, points[k - 1].lat, &x1, &y1);
                    plane.Project(points[k + 1].lon, points[k + 1].lat, &x2, &y2);
                    on.bearing = Bearing(x1, y1, x2, y2);
                } else {
                    on.at_end = true;
                }
                for (const std::size_t camera : it->second) nodes_on_ways_[camera].push_back(on);
            }
        }
        // A service road with service=* (a driveway, a parking aisle) is no
        // road a camera watches unless the camera is on it.
        if (w.minor_service) return;
        for (std::size_t k = 0; k + 1 < points.size(); ++k) {
            const roads::Point& a = points[k];
            const roads::Point& b = points[k + 1];
            if (!a.valid || !b.valid) continue;
            Segment(w.id, w.traffic, w.reversed, a.lon, a.lat, b.lon, b.lat);
        }
    }

    void Segment(int64_t way, Traffic traffic, bool reversed, double lon1, double lat1, double lon2, double lat2) {
        const double mid_lat = (lat1 + lat2) / 2 / 100000 * M_PI / 180;
        const double lat_reach = reach_ / kMetresPerUnit;
        const double lon_reach = lat_reach / std::max(std::cos(mid_lat), 0.01);
        const int64_t lon_lo = CellOf(static_cast<int32_t>(std::floor(std::min(lon1, lon2) - lon_reach)));
        const int64_t lon_hi = CellOf(static_cast<int32_t>(std::ceil(std::max(lon1, lon2) + lon_reach)));
        const int64_t lat_lo = CellOf(static_cast<int32_t>(std::floor(std::min(lat1, lat2) - lat_reach)));
        const int64_t lat_hi = CellOf(static_cast<int32_t>(std::ceil(std::max(lat1, lat2) + lat_reach)));
        if ((lon_hi - lon_lo + 1) * (lat_hi - lat_lo + 1) > static_cast<int64_t>(grid_.size())) {
            // A segment longer than the cameras are many: look at each camera.
            for (const auto& [key, cameras] : grid_)
                for (const std::size_t c : cameras) Near(c, way, traffic, reversed, lon1, lat1, lon2, lat2);
            return;
        }
        for (int64_t lat = lat_lo; lat <= lat_hi; ++lat) {
            for (int64_t lon = lon_lo; lon <= lon_hi; ++lon) {
                const auto it = grid_.find(CellKey(lon, lat));
                if (it == grid_.end()) continue;
                for (const std::size_t c : it->second) Near(c, way, traffic, reversed, lon1, lat1, lon2, lat2);
            }
        }
    }

    void Near(std::size_t camera, int64_t way, Traffic traffic, bool reversed, double lon1, double lat1, double lon2,
              double lat2) {
        const Plane plane(inputs_->cameras[camera].camera);
        double x1, y1, x2, y2;
        plane.Project(lon1, lat1, &x1, &y1);
        plane.Project(lon2, lat2, &x2, &y2);
        const double dx = x2 - x1, dy = y2 - y1, length2 = dx * dx + dy * dy;
        double t = length2 > 0 ? -(x1 * dx + y1 * dy) / length2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const double distance = std::hypot(x1 + t * dx, y1 + t * dy);
        if (distance > reach_ || length2 == 0) return;
        double bearing = Bearing(x1, y1, x2, y2);
        if (reversed) bearing = std::fmod(bearing + 180, 360);
        std::vector<Candidate>& list = candidates_[camera];
        // Segments of one way come together: keep the way's nearest.
        if (!list.empty() && list.back().way == way) {
            if (distance < list.back().distance) list.back() = {way, distance, bearing, traffic};
            return;
        }
        list.push_back({way, distance, bearing, traffic});
    }

    // A camera node on drivable ways with direction=forward/backward; false
    // when it is on none (the camera is then placed by distance).
    bool DecideAlong(FoundCamera* f, const std::vector<NodeOnWay>& ways, Diagnostics* diag, DirectionDecision* out) {
        const std::string where = inputs_->Where(f->origin);
        const char* tag = f->along_way > 0 ? "forward" : "backward";
        out->way = ways.front().way;
        out->distance = 0;
        for (const NodeOnWay& on : ways) {
            if (on.at_end) {
                out->source = DirectionSource::kAmbiguous;
                out->way = on.way;
                diag->Warn(f->origin, where,
                           std::string("direction=") + tag + " on an end of way " + std::to_string(on.way) +
                               ", which has no direction there; camera kept for every direction");
                return true;
            }
        }
        for (const NodeOnWay& on : ways) {
            if (AngleBetween(on.bearing, ways.front().bearing) >= kHeadingWindowDegrees) {
                out->source = DirectionSource::kAmbiguous;
                diag->Warn(f->origin, where,
                           std::string("direction=") + tag + " on ways " + std::to_string(ways.front().way) + " and " +
                               std::to_string(on.way) + " of different bearings; camera kept for every direction");
                return true;
            }
        }
        const double travel = ways.front().bearing + (f->along_way > 0 ? 0 : 180);
        f->camera.direction = host::DirectionUnitsFromMillidegrees(std::llround(travel * 1000));
        out->source = DirectionSource::kAlongWay;
        return true;
    }

    void DecideNear(FoundCamera* f, std::vector<Candidate>* list, DirectionDecision* out) const {
        std::sort(list->begin(), list->end(), [](const Candidate& a, const Candidate& b) {
            return a.distance != b.distance ? a.distance < b.distance : a.way < b.way;
        });
        if (list->empty() || list->front().distance > options_.snap) {
            out->source = DirectionSource::kNoRoad;
            return;
        }
        const Candidate& nearest = list->front();
        out->way = nearest.way;
        out->distance = nearest.distance;
        if (nearest.traffic != Traffic::kOneWay) {
            out->source = DirectionSource::kTwoWay;
            return;
        }
        for (std::size_t k = 1; k < list->size(); ++k) {
            const Candidate& other = (*list)[k];
            if (other.distance >= nearest.distance + options_.snap_margin) break;
            // A road that is not one-way carries traffic both ways; a
            // roundabout every way.
            if (other.traffic != Traffic::kOneWay ||
                AngleBetween(other.bearing, nearest.bearing) >= kHeadingWindowDegrees) {
                out->source = DirectionSource::kAmbiguous;
                return;
            }
        }
        f->camera.direction = host::DirectionUnitsFromMillidegrees(std::llround(nearest.bearing * 1000));
        out->source = DirectionSource::kOneWay;
    }

    const RoadOptions& options_;
    BuildInputs* inputs_;
    double reach_ = 0;
    std::unordered_map<int64_t, std::vector<std::size_t>> grid_;          // cell -> cameras
    std::unordered_map<int64_t, std::vector<std::size_t>> camera_nodes_;  // node id -> cameras
    std::vector<std::vector<Candidate>> candidates_;                      // per camera
    std::vector<std::vector<NodeOnWay>> nodes_on_ways_;                   // per camera
};

}  // namespace

std::vector<DirectionDecision> InferDirections(const RoadOptions& options, BuildInputs* inputs, Diagnostics* diag) {
    RoadReader reader(options, inputs);
    for (const std::string& path : options.files) reader.Read(path);
    return reader.Decide(diag);
}

}  // namespace camwarn::db
