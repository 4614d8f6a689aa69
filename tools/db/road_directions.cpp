// Directions from OpenStreetMap roads (libosmium).  One pass over each roads
// file keeps only what lies near the cameras: the cameras wanting a
// direction are put in a grid first; node locations go to an index in an
// unlinked scratch file (sparse_file_array: memory does not grow with the
// file), and each drivable way's segments are looked up in the grid, so
// only the ways' distances and bearings at cameras are kept.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <osmium/index/map/sparse_file_array.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/osm/location.hpp>
#include <osmium/osm/node.hpp>
#include <osmium/osm/way.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "codec/codec.h"
#include "db/road_directions.h"
#include "host/decimal.h"
#include "host/error.h"
#include "host/files.h"
#include "host/progress.h"

namespace camwarn::db {

namespace {

// Metres of one 1/100000 degree of latitude (mean Earth radius).
constexpr double kMetresPerUnit = 6371008.8 * M_PI / 180 / 100000;
// Grid cells of 0.001 degree (111 m of latitude): a camera's reach of a few
// tens of metres touches few cells.
constexpr int32_t kCell = 100;

enum class Traffic { kOneWay, kTwoWay, kRoundabout, kReversible };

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

int64_t CellOf(int32_t units) {
    return units >= 0 ? units / kCell : -((-int64_t{units} + kCell - 1) / kCell);
}

// The traffic a drivable way carries, from its tags.
Traffic TrafficOf(const osmium::TagList& tags, const char* highway, bool* reversed) {
    *reversed = false;
    const char* junction = tags["junction"];
    if (junction && (std::strcmp(junction, "roundabout") == 0 || std::strcmp(junction, "circular") == 0))
        return Traffic::kRoundabout;
    const char* oneway = tags["oneway"];
    const std::string value = oneway ? Lower(oneway) : std::string();
    if (value == "reversible" || value == "alternating") return Traffic::kReversible;
    if (value == "yes" || value == "true" || value == "1") return Traffic::kOneWay;
    if (value == "-1") {
        *reversed = true;
        return Traffic::kOneWay;
    }
    if (value == "no") return Traffic::kTwoWay;
    if (std::strcmp(highway, "motorway") == 0 || std::strcmp(highway, "motorway_link") == 0) return Traffic::kOneWay;
    return Traffic::kTwoWay;
}

// An unlinked scratch file for the node location index.
class ScratchFile {
   public:
    ScratchFile() {
        std::string name = host::TemporaryFolder() + "/camwarn-roads-XXXXXX";
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0)
            throw host::Error("cannot make a scratch file in " + host::TemporaryFolder() + ": " + std::strerror(errno));
        ::unlink(name.c_str());
    }
    ~ScratchFile() { ::close(fd_); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    int fd() const { return fd_; }

   private:
    int fd_ = -1;
};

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

// A location in our 1/100000 degree, as a double.
double Units(int32_t osmium_coordinate) { return osmium_coordinate / 100.0; }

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

    void Read(const std::string& opened, const std::string& path, const std::string& format) {
        const osmium::io::File file(opened, format);
        host::Progress progress("camwarn build: " + path, options_.progress);
        ScratchFile scratch;
        osmium::index::map::SparseFileArray<osmium::unsigned_object_id_type, osmium::Location> positive(
            scratch.fd());
        std::unordered_map<int64_t, osmium::Location> negative;  // ids below 0: files not yet uploaded
        bool sorted = false;
        std::vector<osmium::Location> points;
        try {
            osmium::io::Reader reader(file, osmium::osm_entity_bits::node | osmium::osm_entity_bits::way);
            while (osmium::memory::Buffer buffer = reader.read()) {
                progress.Show("roads", reader.offset(), reader.file_size());
                for (const osmium::OSMObject& object : buffer.select<osmium::OSMObject>()) {
                    if (object.type() == osmium::item_type::node) {
                        const auto& n = static_cast<const osmium::Node&>(object);
                        if (n.id() >= 0)
                            positive.set(static_cast<osmium::unsigned_object_id_type>(n.id()), n.location());
                        else
                            negative[n.id()] = n.location();
                        continue;
                    }
                    if (object.type() != osmium::item_type::way) continue;
                    const auto& w = static_cast<const osmium::Way&>(object);
                    const char* highway = w.tags()["highway"];
                    if (!highway || !DrivableHighway(highway)) continue;
                    if (!sorted) {
                        // Nodes come before ways in OpenStreetMap files.
                        positive.sort();
                        sorted = true;
                    }
                    points.clear();
                    for (const osmium::NodeRef& ref : w.nodes()) {
                        osmium::Location at;
                        if (ref.ref() >= 0) {
                            at = positive.get_noexcept(static_cast<osmium::unsigned_object_id_type>(ref.ref()));
                        } else if (const auto it = negative.find(ref.ref()); it != negative.end()) {
                            at = it->second;
                        }
                        points.push_back(at);
                    }
                    Way(w, highway, points);
                }
            }
            reader.close();
        } catch (const host::Error&) {
            throw;
        } catch (const std::exception& e) {
            throw host::Error(path + ": cannot read as OpenStreetMap: " + e.what());
        }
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
    void Way(const osmium::Way& w, const char* highway, const std::vector<osmium::Location>& points) {
        // Camera nodes on the way: direction=forward/backward.
        if (!camera_nodes_.empty()) {
            const osmium::WayNodeList& refs = w.nodes();
            for (std::size_t k = 0; k < refs.size(); ++k) {
                const auto it = camera_nodes_.find(refs[k].ref());
                if (it == camera_nodes_.end()) continue;
                NodeOnWay on{w.id(), k == 0 || k + 1 == refs.size(), 0};
                if (!on.at_end && points[k - 1].valid() && points[k + 1].valid()) {
                    const Plane plane(inputs_->cameras[it->second.front()].camera);
                    double x1, y1, x2, y2;
                    plane.Project(Units(points[k - 1].x()), Units(points[k - 1].y()), &x1, &y1);
                    plane.Project(Units(points[k + 1].x()), Units(points[k + 1].y()), &x2, &y2);
                    on.bearing = Bearing(x1, y1, x2, y2);
                } else {
                    on.at_end = true;
                }
                for (const std::size_t camera : it->second) nodes_on_ways_[camera].push_back(on);
            }
        }
        // A service road with service=* (a driveway, a parking aisle) is no
        // road a camera watches unless the camera is on it.
        if (std::strcmp(highway, "service") == 0 && w.tags()["service"]) return;
        bool reversed = false;
        const Traffic traffic = TrafficOf(w.tags(), highway, &reversed);
        for (std::size_t k = 0; k + 1 < points.size(); ++k) {
            const osmium::Location a = points[k], b = points[k + 1];
            if (!a.valid() || !b.valid()) continue;
            Segment(w.id(), traffic, reversed, Units(a.x()), Units(a.y()), Units(b.x()), Units(b.y()));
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

void CheckRoadsSupported() {}

std::vector<DirectionDecision> InferDirections(const RoadOptions& options, BuildInputs* inputs, Diagnostics* diag) {
    RoadReader reader(options, inputs);
    for (const std::string& path : options.files) reader.Read(path, path, "");
    return reader.Decide(diag);
}

}  // namespace camwarn::db
