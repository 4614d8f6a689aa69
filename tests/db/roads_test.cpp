// camwarn build --roads: directions from OpenStreetMap roads, on a small
// map written here (built with CAMWARN_WITH_OSM).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "db/database_tools.h"
#include "db/road_directions.h"
#include "host/session.h"
#include "load/load.h"
#include "read_helpers.h"

namespace camwarn::db {
namespace {

// Around 9.5 E, 47.1 N, where 0.00001 degree is 0.76 m east and 1.11 m
// north.  Cameras are nodes 101.. (and 31..33 on a street).
//  - a dual carriageway along 47.10000 (way 2, eastbound) and 47.10020
//    (way 1, westbound): camera 101 4.4 m south of way 2 (26.7 m from
//    way 1), 102 4.4 m north of way 1, 103 in the median (11.1 m from
//    each), 104 with its own direction=0 (faces north: travel south);
//  - a two-way street (way 3) with camera nodes tagged direction=forward
//    (31), backward (32), and forward at the street's end (33);
//  - a roundabout (way 4) with camera 105 4.4 m outside it;
//  - two one-way roads crossing (ways 5 north, 6 east) with camera 106
//    5.3 m from one and 6.7 m from the other;
//  - camera 107 far from any road.
const char kMap[] =
    "n1 v1 x9.50000 y47.10020\n"
    "n2 v1 x9.56000 y47.10020\n"
    "n3 v1 x9.50000 y47.10000\n"
    "n4 v1 x9.56000 y47.10000\n"
    "n30 v1 x9.60000 y47.10000\n"
    "n31 v1 x9.60100 y47.10000 Thighway=speed_camera,direction=forward,maxspeed=30\n"
    "n32 v1 x9.60150 y47.10000 Thighway=speed_camera,direction=backward,maxspeed=30\n"
    "n33 v1 x9.60200 y47.10000 Thighway=speed_camera,direction=forward,maxspeed=30\n"
    "n40 v1 x9.62000 y47.10000\n"
    "n41 v1 x9.62040 y47.10000\n"
    "n42 v1 x9.62040 y47.10030\n"
    "n43 v1 x9.62000 y47.10030\n"
    "n50 v1 x9.64000 y47.09900\n"
    "n51 v1 x9.64000 y47.10000\n"
    "n52 v1 x9.64000 y47.10100\n"
    "n53 v1 x9.63900 y47.10000\n"
    "n54 v1 x9.64100 y47.10000\n"
    "n101 v1 x9.51000 y47.09996 Thighway=speed_camera,maxspeed=90\n"
    "n102 v1 x9.51000 y47.10024 Thighway=speed_camera,maxspeed=90\n"
    "n103 v1 x9.55000 y47.10010 Thighway=speed_camera,maxspeed=90\n"
    "n104 v1 x9.53000 y47.09996 Thighway=speed_camera,maxspeed=90,direction=0\n"
    "n105 v1 x9.62020 y47.09996 Thighway=speed_camera,maxspeed=50\n"
    "n106 v1 x9.64007 y47.10006 Thighway=speed_camera,maxspeed=50\n"
    "n107 v1 x9.70000 y47.20000 Thighway=speed_camera,maxspeed=50\n"
    "w1 v1 Thighway=trunk,oneway=yes Nn2,n1\n"
    "w2 v1 Thighway=trunk,oneway=yes Nn3,n4\n"
    "w3 v1 Thighway=residential Nn30,n31,n32,n33\n"
    "w4 v1 Thighway=primary,junction=roundabout Nn40,n41,n42,n43,n40\n"
    "w5 v1 Thighway=primary,oneway=yes Nn50,n51,n52\n"
    "w6 v1 Thighway=primary,oneway=yes Nn53,n51,n54\n";

struct Built {
    std::string database, report;
    BuildResult result;
    std::map<std::string, std::vector<std::string>> rows;  // "node N" -> the report's columns after source
};

Built BuildWithRoads(const std::string& name) {
    Built b;
    const std::string map = test::WriteTemp(name + ".osm.opl", kMap);
    b.database = ::testing::TempDir() + "camwarn_roads_" + name + "." + std::to_string(::getpid()) + ".db";
    b.report = b.database + ".csv";
    BuildSettings settings;
    settings.inputs = {map};
    settings.roads = {map};
    settings.output = b.database;
    settings.report_directions = b.report;
    settings.seed = 1;
    b.result = BuildDatabase(settings);
    std::ifstream in(b.report);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "source,longitude,latitude,decision,direction,way,distance_m");
    while (std::getline(in, line)) {
        std::vector<std::string> columns;
        std::stringstream s(line);
        for (std::string c; std::getline(s, c, ',');) columns.push_back(c);
        if (line.back() == ',') columns.push_back("");
        const std::string source = columns.at(0);
        b.rows[source.substr(source.rfind(": ") + 2)] = {columns.begin() + 3, columns.end()};
    }
    return b;
}

TEST(Roads, EachCameraGetsTheDirectionOfItsRoadOrIsLeftOpen) {
    const Built b = BuildWithRoads("cases");
    struct Case {
        const char* node;
        const char* decision;
        const char* direction;  // degrees, empty: every direction
        const char* way;
    };
    const Case cases[] = {
        {"node 31", "forward/backward", "90", "3"},  // the street's node order
        {"node 32", "forward/backward", "270", "3"},
        {"node 33", "ambiguous", "", "3"},    // at the street's end
        {"node 101", "one-way", "90", "2"},   // beside the eastbound carriageway
        {"node 102", "one-way", "270", "1"},  // beside the westbound one
        {"node 103", "ambiguous", "", "1"},   // in the median
        {"node 104", "given", "180", ""},     // its own direction, kept
        {"node 105", "two-way", "", "4"},     // a roundabout
        {"node 106", "ambiguous", "", "5"},   // a junction of one-way roads
        {"node 107", "no-road", "", ""},
    };
    EXPECT_EQ(b.rows.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        ASSERT_EQ(b.rows.count(c.node), 1u);
        const std::vector<std::string>& row = b.rows.at(c.node);
        ASSERT_EQ(row.size(), 4u);
        EXPECT_EQ(row[0], c.decision);
        EXPECT_EQ(row[1], c.direction);
        EXPECT_EQ(row[2], c.way);
    }
    EXPECT_EQ(b.rows.at("node 101")[3], "4.4");
    EXPECT_EQ(b.result.directions,
              "directions: 1 given, 2 from one-way roads, 2 from forward/backward, 1 left open on two-way roads, "
              "3 ambiguous, 1 with no road within 25 m");
    ASSERT_EQ(b.result.warnings.size(), 1u);
    EXPECT_NE(b.result.warnings[0].find("node 33: direction=forward on an end of way 3"), std::string::npos)
        << b.result.warnings[0];
}

// A drive along each carriageway of the dual carriageway warns for the
// camera beside it, not for the one beside the other carriageway.
TEST(Roads, ADriveAlongOneCarriagewayWarnsOnlyForItsCamera) {
    const Built b = BuildWithRoads("drive");
    struct Drive {
        int32_t from_lon, to_lon, lat;
        uint16_t heading;
        int32_t camera_lat;  // of the one camera that must be announced
    };
    for (const Drive& d : {Drive{950000, 952000, 4710000, 90, 4709996}, Drive{952000, 950000, 4710020, 270, 4710024}}) {
        SCOPED_TRACE(d.heading);
        const load::PreparedDatabase prepared = load::PrepareDatabase(b.database, {}, {"test"});
        const load::Engine engine = load::OpenEngine(prepared);
        host::Session session;
        session.Begin();
        std::vector<std::pair<int32_t, int32_t>> announced;
        const int32_t step = d.to_lon > d.from_lon ? 15 : -15;  // 11 m a second: 41 km/h
        int second = 0;
        for (int32_t lon = d.from_lon; step > 0 ? lon <= d.to_lon : lon >= d.to_lon; lon += step) {
            const PositionFix fix{1, 41, d.heading, lon, d.lat};
            const host::FixResult r = session.Feed(fix, host::Timestamp{double(++second), false});
            if (r.event == host::EventType::kAnnounce) announced.emplace_back(r.camera.longitude, r.camera.latitude);
        }
        const std::vector<std::pair<int32_t, int32_t>> expected = {{951000, d.camera_lat}};
        EXPECT_EQ(announced, expected);
    }
}

// Without --roads nothing changes: forward/backward is no direction, and
// the warning says so as it always did.
TEST(Roads, WithoutRoadsTheDirectionsAreTheInputsOwn) {
    const test::Result r = test::ReadText("noroads.osm.opl", kMap);
    for (const FoundCamera& f : r.inputs.cameras) {
        if (f.origin.id != 104) {
            EXPECT_GT(f.camera.direction, 180) << f.origin.id;
        }
    }
    EXPECT_EQ(r.diag.Count(), 3u);  // direction=forward/backward on nodes 31, 32 and 33
}

}  // namespace
}  // namespace camwarn::db
