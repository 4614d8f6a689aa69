// The OpenStreetMap reader of camwarn build (built with CAMWARN_WITH_OSM).
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <osmium/handler.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/visitor.hpp>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "db/inputs.h"
#include "host/kinds.h"
#include "read_helpers.h"

namespace camwarn::db {
namespace {

using namespace test;

// Positions of every camera the file holds, counted with libosmium alone:
// nodes tagged highway=speed_camera and device nodes of enforcement relations.
std::set<std::pair<int32_t, int32_t>> CountOsmCameras(const std::string& path) {
    // Collects the ids of node members with role device in relations tagged type=enforcement;
    // members of other types are skipped.
    struct Devices : osmium::handler::Handler {
        std::set<osmium::object_id_type> ids;
        void relation(const osmium::Relation& r) {
            if (!r.tags().has_tag("type", "enforcement")) return;
            for (const auto& m : r.members())
                if (m.type() == osmium::item_type::node && std::string(m.role()) == "device") ids.insert(m.ref());
        }
    } devices;
    // Relations are read in a pass of their own first, so the device set is complete before any
    // node is checked.
    osmium::io::Reader relations(path, osmium::osm_entity_bits::relation);
    osmium::apply(relations, devices);
    relations.close();
    struct Nodes : osmium::handler::Handler {
        const std::set<osmium::object_id_type>* devices;
        std::set<std::pair<int32_t, int32_t>> positions;
        void node(const osmium::Node& n) {
            // A node counts if it is tagged as a camera or named as a device. Coordinates are
            // rounded to 100000ths of a degree, the units the reader's cameras carry, and the set
            // keeps one entry per position.
            if (n.tags().has_tag("highway", "speed_camera") || devices->count(n.id()))
                positions.emplace(static_cast<int32_t>(std::lround(n.location().lon() * 1e5)),
                                  static_cast<int32_t>(std::lround(n.location().lat() * 1e5)));
        }
    } nodes;
    // This pointer must be set before the node pass, which dereferences it.
    nodes.devices = &devices.ids;
    osmium::io::Reader all(path, osmium::osm_entity_bits::node);
    osmium::apply(all, nodes);
    all.close();
    return nodes.positions;
}

TEST(OsmInput, BundledExtractYieldsTheCamerasItHolds) {
    const std::string path = std::string(CAMWARN_DATA_DIR) + "/osm/liechtenstein-2015-07-27.osm.pbf";
    const auto expected = CountOsmCameras(path);
    EXPECT_EQ(expected.size(), 9u);  // 7 speed_camera nodes and 2 traffic-signal devices
    BuildInputs inputs;
    Diagnostics diag;
    // The reader runs with default options, and its cameras are compared with the libosmium count
    // by position.
    ReadOsmInput(path, {}, &inputs, &diag);
    std::set<std::pair<int32_t, int32_t>> got;
    for (const FoundCamera& f : inputs.cameras) got.emplace(f.camera.longitude, f.camera.latitude);
    EXPECT_EQ(got, expected);
    // A set of positions would hide two cameras on one spot, so the count is checked as well.
    EXPECT_EQ(inputs.cameras.size(), 9u);
    ASSERT_EQ(diag.Count(), 1u);
    // The single diagnostic concerns a relation that has no device member.
    EXPECT_NE(diag.Messages()[0].find("relation 184372: enforcement relation without a device"), std::string::npos);
}

// Relation 10 makes node 2 a device, reached from node 1 due south of it. Node 3 faces east with
// 30 mph. Node 4 lists two directions and a maxspeed that cannot be resolved. Node 5 says forward.
// Relation 11 makes traffic-signal node 6 a device between node 8 to its west and node 7 to its
// east, and also names a way as a device.
const char* const kOsmFixture = R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="hand">
  <node id="1" lat="47.0" lon="9.0" version="1"/>
  <node id="2" lat="47.001" lon="9.0" version="1"><tag k="highway" v="speed_camera"/></node>
  <node id="3" lat="47.1" lon="9.1" version="1"><tag k="highway" v="speed_camera"/><tag k="direction" v="90"/><tag k="maxspeed" v="30 mph"/></node>
  <node id="4" lat="47.2" lon="9.2" version="1"><tag k="highway" v="speed_camera"/><tag k="direction" v="NE;SW"/><tag k="maxspeed" v="RU:urban"/></node>
  <node id="5" lat="47.3" lon="9.3" version="1"><tag k="highway" v="speed_camera"/><tag k="direction" v="forward"/><tag k="enforcement" v="average_speed"/></node>
  <node id="6" lat="47.4" lon="9.4" version="1"><tag k="highway" v="traffic_signals"/></node>
  <node id="7" lat="47.4" lon="9.401" version="1"/>
  <node id="8" lat="47.4" lon="9.399" version="1"/>
  <relation id="10" version="1">
    <member type="node" ref="1" role="from"/><member type="node" ref="2" role="device"/>
    <tag k="type" v="enforcement"/><tag k="enforcement" v="maxspeed"/><tag k="maxspeed" v="80"/>
  </relation>
  <relation id="11" version="1">
    <member type="node" ref="8" role="from"/><member type="node" ref="6" role="device"/><member type="node" ref="7" role="to"/>
    <member type="way" ref="99" role="device"/>
    <tag k="type" v="enforcement"/><tag k="enforcement" v="maxspeed;traffic_signals"/>
  </relation>
</osm>
)";

TEST(OsmInput, RelationsTagsAndDirections) {
    for (const bool travel : {false, true}) {
        SCOPED_TRACE(travel ? "direction=* is travel" : "direction=* is facing");
        InputOptions options;
        options.osm_direction_is_travel = travel;
        Result r = ReadText("fixture.osm", kOsmFixture, options);
        std::vector<FoundCamera> c = r.inputs.cameras;
        // Sorting by latitude, then direction, puts node 4's two cameras at 47.2 in a fixed order.
        std::sort(c.begin(), c.end(), [](const FoundCamera& a, const FoundCamera& b) {
            return std::tie(a.camera.latitude, a.camera.direction) < std::tie(b.camera.latitude, b.camera.direction);
        });
        // Nodes 2, 3, 5 and 6 give one camera each, and node 4 gives two.
        ASSERT_EQ(c.size(), 6u);
        // Node 2 through relation 10 only (not again as a bare camera node),
        // travelling north from 'from' to the device.
        EXPECT_EQ(c[0].origin.element, 'r');
        EXPECT_EQ(c[0].camera.kind, Kind("speed"));
        EXPECT_EQ(c[0].camera.speed_limit, 80);
        // The path from node 1 at 47.0 north to the device at 47.001 is 0 degrees.
        EXPECT_EQ(c[0].camera.direction, 0);
        // Node 3: looks east, so (by default) watches traffic heading west.
        EXPECT_EQ(c[1].camera.speed_limit, 48);
        // Facing 90 degrees means traffic heading 270, stored as 135. Read as travel, 90 gives 45.
        EXPECT_EQ(c[1].camera.direction, travel ? 45 : 135);
        // Node 4: a list gives one camera per direction; RU:urban is 0.
        EXPECT_EQ(c[2].camera.speed_limit, 0);
        // Halves round up: 45 gives 22.5, stored as 23, and 225 gives 112.5, stored as 113. Either
        // reading of the list yields the same pair.
        EXPECT_EQ(c[2].camera.direction, 23);   // 45 degrees: travel NE, or facing SW
        EXPECT_EQ(c[3].camera.direction, 113);  // 225 degrees
        // Node 5: 'forward' needs the way; kept for every direction.
        EXPECT_EQ(c[4].camera.kind, Kind("section"));
        EXPECT_EQ(c[4].camera.direction, CAMWARN_DIRECTION_ANY);
        // Node 6: the device sits where 'from' is not, travel west to east.
        EXPECT_EQ(c[5].camera.kind, Kind("red_light_speed"));
        // The enforcement value maxspeed;traffic_signals gives red_light_speed, and the way from
        // node 8 to node 6 runs east, 90 degrees halved.
        EXPECT_EQ(c[5].camera.direction, 45);
        const auto& m = r.diag.Messages();
        // Checks whether any diagnostic contains the text, whatever order the diagnostics came in.
        auto has = [&](const std::string& text) {
            return std::any_of(m.begin(), m.end(),
                               [&](const std::string& s) { return s.find(text) != std::string::npos; });
        };
        EXPECT_TRUE(has("relation 11: device member way 99 is not a node"));
        EXPECT_TRUE(has("node 4: maxspeed 'RU:urban' cannot be resolved"));
        EXPECT_TRUE(has("node 5: direction 'forward'"));
    }
}

// Compressed XML reads as the plain file does.
TEST(OsmInput, CompressedXml) {
    const std::string base = ::testing::TempDir() + "camwarn_in_fixture";
    // The fixture is written gzip-compressed, then bzip2-compressed, under the same base name.
    gzFile gz = gzopen((base + ".osm.gz").c_str(), "wb");
    gzputs(gz, kOsmFixture);
    gzclose(gz);
    BZFILE* bz = BZ2_bzopen((base + ".osm.bz2").c_str(), "wb");
    BZ2_bzwrite(bz, const_cast<char*>(kOsmFixture), static_cast<int>(std::strlen(kOsmFixture)));
    BZ2_bzclose(bz);
    // Reads a path with the generic reader and merges the results. Each camera becomes a tuple, so
    // two lists compare equal only when every value and the order match. Merge diagnostics are
    // discarded.
    auto cameras = [](const std::string& path) {
        BuildInputs inputs;
        Diagnostics diag;
        ReadInput(path, {}, &inputs, &diag);
        Diagnostics merge;
        std::vector<std::tuple<int32_t, int32_t, int, int, int>> out;
        for (const Camera& c : MergeDuplicates(&inputs, &merge))
            out.emplace_back(c.longitude, c.latitude, c.kind, c.direction, c.speed_limit);
        return out;
    };
    const auto plain = cameras(WriteTemp("fixture.osm", kOsmFixture));
    EXPECT_EQ(plain.size(), 6u);
    // Both compressed forms must give exactly the list the plain file gives.
    EXPECT_EQ(cameras(base + ".osm.gz"), plain);
    EXPECT_EQ(cameras(base + ".osm.bz2"), plain);
}

TEST(OsmInput, UnreadableFileIsRefused) {
    const std::string path = WriteTemp("broken.osm.pbf", "not a pbf at all");
    BuildInputs inputs;
    Diagnostics diag;
    // Bytes that are not PBF make the read throw rather than yield no cameras.
    EXPECT_THROW(ReadOsmInput(path, {}, &inputs, &diag), host::Error);
}

}  // namespace
}  // namespace camwarn::db
