// Speed cameras from OpenStreetMap: nodes tagged highway=speed_camera and
// the devices of type=enforcement relations.  Two passes over the file keep
// the memory to what the cameras need: the relations first (they come last
// in a file), then only the nodes they or the camera tags name.
#include <cmath>
#include <cstring>
#include <osmium/io/any_input.hpp>
#include <osmium/osm/node.hpp>
#include <osmium/osm/relation.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/inputs.h"
#include "host/decimal.h"
#include "host/kinds.h"
#include "host/progress.h"

namespace camwarn::db {

namespace {

// One type=enforcement relation as read in the first pass. Only the first 'from' and the first
// 'to' node member are recorded.
struct Enforcement {
    int64_t id;
    std::string enforcement;
    std::string maxspeed;
    std::vector<int64_t> devices;
    int64_t from = 0, to = 0;  // 0: none
};

// Data kept for each node that is a camera or that a relation names. Entries for named nodes exist
// before the node pass, so located stays false for a node the file does not contain or that has no
// valid location.
struct NodeInfo {
    int32_t lon = 0, lat = 0;
    bool located = false;
    bool camera = false;  // highway=speed_camera
    std::string maxspeed, direction, enforcement;
    int8_t along_way = 0;  // direction=forward (1) or backward (-1)
};

// direction=forward/backward on a node (or the camera:direction and
// traffic_signals:direction forms): 1, -1, or 0 for anything else.
int8_t AlongWay(const osmium::TagList& tags) {
    // The first of these keys whose trimmed, case-insensitive value is forward or backward
    // decides. Any other value moves on to the next key.
    for (const char* key : {"direction", "camera:direction", "traffic_signals:direction"}) {
        const char* value = tags[key];
        if (!value) continue;
        const std::string v = Lower(host::Trim(value));
        if (v == "forward") return 1;
        if (v == "backward") return -1;
    }
    return 0;
}

// Sixteen compass points in clockwise order, each 22.5 degrees from the previous. DirectionValue
// turns an index into index * 22500 millidegrees.
const char* const kCardinals[] = {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
                                  "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};

// One value of direction=*: degrees or a compass point, in millidegrees.
std::optional<int64_t> DirectionValue(std::string_view text) {
    text = host::Trim(text);
    // Compass points match case-insensitively. For example, "nw" matches index 14 and gives
    // 315000.
    for (int i = 0; i < 16; ++i) {
        if (text.size() == std::strlen(kCardinals[i])) {
            bool same = true;
            for (std::size_t k = 0; k < text.size(); ++k)
                same = same && std::toupper(static_cast<unsigned char>(text[k])) == kCardinals[i][k];
            if (same) return int64_t{i} * 22500;
        }
    }
    // Anything that is not a compass point goes to host::ParseScaledDecimal as degrees. An empty
    // result means the text is neither form.
    return host::ParseScaledDecimal(text, 3, 4);
}

// Travel direction from one position to another, in millidegrees.  Bearings
// here go through floating point; they are rounded to 2-degree units, so
// only a bearing within a rounding error of an odd degree could come out
// differently on another platform.
int64_t BearingMillidegrees(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2) {
    // Uses a flat approximation: the longitude difference is shrunk by the cosine of the mean
    // latitude, converted from 1/100000 degree to radians.
    const double mid = (static_cast<double>(lat1) + lat2) / 2 / 100000 * M_PI / 180;
    const double dx = (static_cast<double>(lon2) - lon1) * std::cos(mid);
    const double dy = static_cast<double>(lat2) - lat1;
    // atan2(dx, dy) measures clockwise from north. Due east gives 90, due south 180, and due west
    // -90, which becomes 270, so the result lies in [0, 360000].
    double deg = std::atan2(dx, dy) * 180 / M_PI;
    if (deg < 0) deg += 360;
    return std::llround(deg * 1000);
}

}  // namespace

void CheckOsmFormat(const std::string& format) {
    try {
        // osmium::io::File::check throws for a format it cannot read, and that exception becomes a
        // usage error that names the accepted formats.
        osmium::io::File("-", format).check();
    } catch (const std::exception&) {
        throw host::UsageError(
            "--input-format " + host::Quoted(format) +
            " is neither csv nor an OpenStreetMap format (osm, pbf, opl, o5m; osm.gz, osm.bz2, ...)");
    }
}

void ReadOsmInput(const std::string& opened, const InputOptions& options, BuildInputs* inputs, Diagnostics* diag,
                  const std::string& name, const std::string& format) {
    // Messages use the given name, such as standard input's name, while osmium opens the file at
    // opened.
    const std::string path = name.empty() ? opened : name;
    const osmium::io::File file(opened, format);
    // The file is registered before any reading, so every Origin made below refers to this index.
    const auto file_index = static_cast<uint32_t>(inputs->files.size());
    inputs->files.push_back(path);
    inputs->openstreetmap = true;
    host::Progress progress("camwarn build: " + path, options.progress);

    std::vector<Enforcement> relations;
    std::unordered_map<int64_t, NodeInfo> nodes;  // every node we need
    try {
        // The first pass reads only relations. The end of the file yields an empty buffer, which
        // ends the loop.
        osmium::io::Reader reader(file, osmium::osm_entity_bits::relation);
        while (osmium::memory::Buffer buffer = reader.read()) {
            progress.Show("relations", reader.offset(), reader.file_size());
            for (const osmium::Relation& r : buffer.select<osmium::Relation>()) {
                const char* type = r.tags()["type"];
                if (!type || std::strcmp(type, "enforcement") != 0) continue;
                Enforcement e;
                e.id = r.id();
                e.enforcement = r.tags().get_value_by_key("enforcement", "");
                e.maxspeed = r.tags().get_value_by_key("maxspeed", "");
                const std::string where = path + ": relation " + std::to_string(r.id());
                const Origin at{file_index, 'r', r.id()};
                for (const osmium::RelationMember& m : r.members()) {
                    const std::string role = m.role();
                    if (role != "device" && role != "from" && role != "to") continue;
                    // Non-node members with role device get a warning. Non-node from and to
                    // members are skipped without one.
                    if (m.type() != osmium::item_type::node) {
                        if (role == "device")
                            diag->Warn(at, where,
                                       "device member " + std::string(osmium::item_type_to_name(m.type())) + " " +
                                           std::to_string(m.ref()) + " is not a node; skipped");
                        continue;
                    }
                    if (role == "device")
                        e.devices.push_back(m.ref());
                    else if (role == "from" && e.from == 0)
                        e.from = m.ref();
                    else if (role == "to" && e.to == 0)
                        e.to = m.ref();
                    // Default-inserts the node so the second pass keeps its data. Nodes named by a
                    // relation that is later skipped also stay, but become cameras only if tagged
                    // as such.
                    nodes[m.ref()];
                }
                if (e.devices.empty()) {
                    diag->Warn(at, where, "enforcement relation without a device node; skipped");
                    continue;
                }
                relations.push_back(std::move(e));
            }
        }
        reader.close();

        // A second Reader goes over the same file for nodes only. This is why ReadInput makes
        // standard input reopenable.
        osmium::io::Reader node_reader(file, osmium::osm_entity_bits::node);
        while (osmium::memory::Buffer buffer = node_reader.read()) {
            progress.Show("nodes", node_reader.offset(), node_reader.file_size());
            for (const osmium::Node& n : buffer.select<osmium::Node>()) {
                const char* highway = n.tags()["highway"];
                const bool camera = highway && std::strcmp(highway, "speed_camera") == 0;
                auto it = nodes.find(n.id());
                // Nodes that are neither cameras nor named by a relation are dropped here, which
                // bounds the memory to what the cameras need.
                if (!camera && it == nodes.end()) continue;
                NodeInfo& info = it == nodes.end() ? nodes[n.id()] : it->second;
                info.camera = camera;
                info.maxspeed = n.tags().get_value_by_key("maxspeed", "");
                info.direction = n.tags().get_value_by_key("direction", "");
                info.enforcement = n.tags().get_value_by_key("enforcement", "");
                info.along_way = AlongWay(n.tags());
                if (n.location().valid()) {
                    // The location's fixed point is 1e-7 degree: round to ours
                    // in integers, halves away from zero.
                    auto round = [](int32_t v) {
                        // Converts osmium's 1e-7 degree to 1e-5 by dividing by 100, rounding
                        // halves away from zero. Worked: 123456750 gives 1234568, and -150 gives
                        // -2.
                        return static_cast<int32_t>(v >= 0 ? (int64_t{v} + 50) / 100 : -((-int64_t{v} + 50) / 100));
                    };
                    info.lon = round(n.location().x());
                    info.lat = round(n.location().y());
                    info.located = true;
                }
            }
        }
        node_reader.close();
    } catch (const std::exception& e) {
        // Any osmium exception in either pass becomes a host::Error that names the file.
        throw host::Error(path + ": cannot read as OpenStreetMap: " + e.what());
    }

    auto add = [&](Camera c, char element, int64_t id, int8_t along_way = 0) {
        // Cameras outside --bbox are only counted, not kept, and none of their directions are
        // added.
        if (options.bbox && !options.bbox->Contains(c)) {
            ++inputs->outside_box;
            return;
        }
        inputs->cameras.push_back({c, Origin{file_index, element, id}, along_way});
    };
    auto kind_of = [&](const std::string& enforcement) -> uint8_t {
        // Unknown enforcement values, and empty ones, fall back to the kind named "other".
        if (const auto k = host::KindForCategory("osm", enforcement)) return *k;
        return *host::KindByName("other");
    };
    // direction=* of a node: every value of an "a;b" list, as travel directions.
    auto node_directions = [&](const NodeInfo& n, int64_t id) {
        const std::string where = path + ": node " + std::to_string(id);
        std::vector<uint8_t> out;
        if (n.direction.empty()) return out;
        // With --roads, a forward/backward node whose direction tag is not a single degree or
        // compass value is left to the roads. The empty result then makes it an every-direction
        // camera that carries along_way.
        if (options.roads && n.along_way != 0 && DirectionValue(n.direction) == std::nullopt) return out;
        std::string_view rest = n.direction;
        while (true) {
            const std::size_t semi = rest.find(';');
            const std::string_view part = rest.substr(0, semi);
            if (const auto md = DirectionValue(part)) {
                const uint8_t d =
                    host::DirectionUnitsFromMillidegrees(*md + (options.osm_direction_is_travel ? 0 : 180000));
                if (std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
            } else {
                diag->Warn(Origin{file_index, 'n', id}, where,
                           "direction " + host::Quoted(part) +
                               " is neither degrees nor a compass point; camera kept for every direction");
                // One unreadable part discards the values already parsed, so the whole node falls
                // back to every direction.
                return std::vector<uint8_t>{};
            }
            if (semi == std::string_view::npos) break;
            rest.remove_prefix(semi + 1);
        }
        return out;
    };

    // Device nodes that go into relation cameras are recorded, so a device that is also tagged
    // highway=speed_camera is not added a second time by the node loop.
    std::unordered_set<int64_t> used;
    for (const Enforcement& e : relations) {
        const std::string where = path + ": relation " + std::to_string(e.id);
        const Origin at{file_index, 'r', e.id};
        for (const int64_t device : e.devices) {
            const NodeInfo& dn = nodes[device];
            if (!dn.located) {
                diag->Warn(at, where, "device node " + std::to_string(device) + " is not in the file; skipped");
                continue;
            }
            used.insert(device);
            Camera c;
            c.longitude = dn.lon;
            c.latitude = dn.lat;
            // The relation's enforcement and maxspeed tags take precedence; the device node's tags
            // are used only when the relation's are empty.
            c.kind = kind_of(!e.enforcement.empty() ? e.enforcement : dn.enforcement);
            const std::string& maxspeed = !e.maxspeed.empty() ? e.maxspeed : dn.maxspeed;
            c.speed_limit = host::ParseMaxspeed(maxspeed);
            // ParseMaxspeed gives 0 for a value it cannot convert. The warning leaves out an empty
            // value and a literal "0", which are already unknown.
            if (c.speed_limit == 0 && !maxspeed.empty() && maxspeed != "0")
                diag->Warn(at, where,
                           "maxspeed " + host::Quoted(maxspeed) + " cannot be resolved to km/h; set to 0 (unknown)");
            // Travel direction: vehicles go from the 'from' member past the device.
            const NodeInfo* from = e.from ? &nodes[e.from] : nullptr;
            const NodeInfo* to = e.to ? &nodes[e.to] : nullptr;
            std::vector<uint8_t> directions;
            // Direction comes from the first of these that works: the bearing from 'from' to the
            // device, the bearing from 'from' to 'to' when the device coincides with 'from', or
            // the device node's own direction tags.
            if (from && from->located && (from->lon != dn.lon || from->lat != dn.lat)) {
                directions.push_back(
                    host::DirectionUnitsFromMillidegrees(BearingMillidegrees(from->lon, from->lat, dn.lon, dn.lat)));
            } else if (from && from->located && to && to->located && (from->lon != to->lon || from->lat != to->lat)) {
                directions.push_back(
                    host::DirectionUnitsFromMillidegrees(BearingMillidegrees(from->lon, from->lat, to->lon, to->lat)));
            } else {
                directions = node_directions(dn, device);
            }
            if (directions.empty()) directions.push_back(CAMWARN_DIRECTION_ANY);
            // Each direction becomes its own camera with the relation as origin. These cameras
            // carry no along_way, so --roads never changes them.
            for (const uint8_t d : directions) {
                c.direction = d;
                add(c, 'r', e.id);
            }
        }
    }
    // The order of an unordered_map is unspecified. The Diagnostics sort puts the warnings back in
    // id order, and MergeDuplicates sorts the cameras.
    for (const auto& [id, n] : nodes) {
        if (!n.camera || used.count(id)) continue;
        const std::string where = path + ": node " + std::to_string(id);
        const Origin at{file_index, 'n', id};
        if (!n.located) {
            diag->Warn(at, where, "camera node without a location; skipped");
            continue;
        }
        Camera c;
        c.longitude = n.lon;
        c.latitude = n.lat;
        c.kind = kind_of(n.enforcement);
        c.speed_limit = host::ParseMaxspeed(n.maxspeed);
        if (c.speed_limit == 0 && !n.maxspeed.empty() && n.maxspeed != "0")
            diag->Warn(at, where,
                       "maxspeed " + host::Quoted(n.maxspeed) + " cannot be resolved to km/h; set to 0 (unknown)");
        std::vector<uint8_t> directions = node_directions(n, id);
        if (directions.empty()) directions.push_back(CAMWARN_DIRECTION_ANY);
        for (const uint8_t d : directions) {
            c.direction = d;
            // along_way is passed on only for an every-direction camera, the case that --roads can
            // still narrow down from the way the node lies on.
            add(c, 'n', id, c.direction == CAMWARN_DIRECTION_ANY ? n.along_way : 0);
        }
    }
}

}  // namespace camwarn::db
