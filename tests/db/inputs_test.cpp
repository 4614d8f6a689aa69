// The readers of camwarn build: what each input form yields, and what every
// rejected row says.
#include "db/inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/kinds.h"
#include "read_helpers.h"

namespace camwarn::db {
namespace {

using namespace test;

TEST(CsvInput, OwnFormRows) {
    // Coordinates are multiplied by 100000 and rounded (48.8824598 gives 4888246). Directions are
    // halved into 2-degree units and rounded (318.2 gives 159, 360 gives 180). An empty direction
    // means every direction and an empty speed means 0. Kinds match by name in any case, by number
    // (2 is red_light) or as kind-N. Blanks around fields and surrounding quotes are dropped.
    const struct {
        const char* row;
        Camera expected;
    } cases[] = {
        {"2.47448,48.88166,speed,70,318.2", {247448, 4888166, 70, 159, Kind("speed")}},
        {"2.4563919,48.8824598,section,90,", {245639, 4888246, 90, CAMWARN_DIRECTION_ANY, Kind("section")}},
        {"-61.63555,-21.33211,2,0,0", {-6163555, -2133211, 0, 0, Kind("red_light")}},
        {"1,2,kind-200,,360", {100000, 200000, 0, 180, 200}},
        {" 1.5 , 2.5 ,MOBILE, 30 , 90 ", {150000, 250000, 30, 45, Kind("mobile")}},
        {"\"3\",\"4\",\"other\",\"5\",\"\"", {300000, 400000, 5, CAMWARN_DIRECTION_ANY, Kind("other")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        Result r = ReadText("own.csv", std::string("lon,lat,kind,speed_limit,direction\n") + c.row + "\n");
        // The streamed message is evaluated only on failure, when Messages() is not empty.
        EXPECT_EQ(r.diag.Count(), 0u) << r.diag.Messages().front();
        ASSERT_EQ(r.inputs.cameras.size(), 1u);
        const Camera& got = r.inputs.cameras[0].camera;
        EXPECT_EQ(got.longitude, c.expected.longitude);
        EXPECT_EQ(got.latitude, c.expected.latitude);
        EXPECT_EQ(got.speed_limit, c.expected.speed_limit);
        EXPECT_EQ(got.direction, c.expected.direction);
        EXPECT_EQ(got.kind, c.expected.kind);
    }
}

// The progress indicator measures the file; it must not move the reader
// back onto the header.
TEST(CsvInput, ProgressLeavesTheReaderWhereItWas) {
    InputOptions options;
    options.progress = true;
    Result r = ReadText("progress.csv", "lon,lat,kind,speed_limit,direction\n1,2,speed,50,\n", options);
    // One camera and no diagnostic show that the header and the data row were each read exactly
    // once.
    EXPECT_EQ(r.inputs.cameras.size(), 1u);
    EXPECT_EQ(r.diag.Count(), 0u) << r.diag.Messages().front();
}

TEST(CsvInput, RejectedRowsSayFileLineAndWhy) {
    const struct {
        const char* row;
        const char* why;
    } cases[] = {
        {"2.5,48.8,speed,70", "1 field(s)"},  // the row below a header of five
        {"181,48.8,speed,70,", "longitude '181'"},
        {"2.5,91,speed,70,", "latitude '91'"},
        {"2,5,48.8,speed,70,", "kind '48.8'"},  // a decimal comma shifts the fields
        {"2.5,48.8,laser,70,", "kind 'laser'"},
        {"2.5,48.8,speed,256,", "speed_limit '256'"},
        {"2.5,48.8,speed,50 km/h,", "speed_limit '50 km/h'"},
        {"2.5,48.8,speed,70,NE", "direction 'NE'"},
        {"2.5,48.8,speed,70,400", "direction '400'"},
        {"2.5e0,48.8,speed,70,", "longitude '2.5e0'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        std::string row = c.row;
        // This case is labelled by its row text but reads the single field 2.5, which the
        // five-column header rejects as 1 field(s).
        if (row == "2.5,48.8,speed,70") row = "2.5";
        Result r = ReadText("bad.csv", "lon,lat,kind,speed_limit,direction\n1,1,speed,0,\n" + row + "\n");
        // The good row still yields its camera, so a rejected row does not stop the read.
        EXPECT_EQ(r.inputs.cameras.size(), 1u);
        ASSERT_EQ(r.diag.Count(), 1u);
        const std::string& m = r.diag.Messages()[0];
        EXPECT_EQ(m.rfind(r.path + ":3: row rejected: ", 0), 0u) << m;
        EXPECT_NE(m.find(c.why), std::string::npos) << m;
    }
}

TEST(CsvInput, ReservedKindsRefuseTheFile) {
    for (const char* kind : {"0", "224", "225", "kind-224"}) {
        SCOPED_TRACE(kind);
        const std::string text = std::string("lon,lat,kind,speed_limit,direction\n1,1,speed,0,\n1,2,") + kind + ",0,\n";
        // A reserved kind (0, 224 or 225, as a number or as kind-N) throws host::Error for the
        // whole file instead of adding a row diagnostic.
        try {
            ReadText("reserved.csv", text);
            ADD_FAILURE() << "accepted";
        } catch (const host::Error& e) {
            EXPECT_NE(std::string(e.what()).find("reserved.csv:3: kind"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("event codes"), std::string::npos) << e.what();
        }
    }
    std::map<std::string, uint8_t> map;
    // A kind map entry that maps onto 224 is refused the same way.
    EXPECT_THROW(AddKindMapping("Radar=224", &map), host::Error);
}

TEST(CsvInput, UnknownHeaderIsRefused) {
    // Without a column map, a header of unknown names is an error rather than a file of rejected
    // rows.
    EXPECT_THROW(ReadText("header.csv", "a,b,c\n1,2,3\n"), host::Error);
    InputOptions options;
    // lat names a column the header does not have.
    options.columns = ParseColumnMap("lon=x,lat=nope");
    EXPECT_THROW(ReadText("header.csv", "x,y\n1,2\n", options), host::Error);
}

TEST(CsvInput, CameraPoiForm) {
    // TYPE 2 is red light and speed; DIRTYPE 2 is both directions, which
    // takes two records; the header is optional.
    for (const char* header : {"X,Y,TYPE,SPEED,DIRTYPE,DIRECTION\n", ""}) {
        SCOPED_TRACE(header);
        Result r = ReadText("poi.csv", std::string(header) +
                                           "9.49356,45.56791,1,50,0,0\n"
                                           "9.5,45.6,2,70,1,90\n"
                                           "9.6,45.7,4,110,2,10\n"
                                           "9.7,45.8,7,30,1,359\n"
                                           "9.8,45.9,1,50,3,0\n");
        // Four accepted rows give five cameras: DIRTYPE 2 at 10 degrees becomes c[2] at 5 and c[3]
        // at 95, which are 10 and 190 halved. The DIRTYPE 3 row is rejected.
        ASSERT_EQ(r.inputs.cameras.size(), 5u);
        const auto& c = r.inputs.cameras;
        // DIRTYPE 0 ignores the DIRECTION column.
        EXPECT_EQ(c[0].camera.direction, CAMWARN_DIRECTION_ANY);
        EXPECT_EQ(c[1].camera.kind, Kind("red_light_speed"));
        EXPECT_EQ(c[1].camera.direction, 45);
        EXPECT_EQ(c[2].camera.kind, Kind("section"));
        EXPECT_EQ(c[2].camera.direction, 5);
        EXPECT_EQ(c[3].camera.direction, 95);  // the opposite of 10 degrees: 190
        EXPECT_EQ(c[4].camera.kind, Kind("route"));
        EXPECT_EQ(c[4].camera.direction, 0);  // 359 degrees rounds to north
        ASSERT_EQ(r.diag.Count(), 1u);
        EXPECT_NE(r.diag.Messages()[0].find("DIRTYPE '3'"), std::string::npos);
    }
}

TEST(CsvInput, ForeignListThroughColumnsAndKindMap) {
    InputOptions options;
    options.columns = ParseColumnMap("lon=longitude,lat=latitude,speed=vitesse,kind=type,direction=5");
    // Mapping keys match the category regardless of case, so "radar FEU rouge" catches "Radar feu
    // rouge".
    AddKindMapping("Radar fixe=speed", &options.kind_map);
    AddKindMapping("radar FEU rouge=red_light", &options.kind_map);
    // A UTF-8 byte-order mark and semicolon separators are both accepted.
    Result r = ReadText("gov.csv",
                        "\xEF\xBB\xBFlatitude;longitude;type;vitesse;cap;lieu\n"
                        "48.1;2.1;Radar fixe;130;;A1\n"
                        "48.2;2.2;Radar feu rouge;;;\"A86;\nsortie 5\"\n"  // a quoted line break does not hide a line
                        "48.3;2.3;Radar feu rouge;50 km/h;PARIS VERS LILLE;\n"
                        "48.4;2.4;Radar tourelle;80;;\n"
                        "48.5;2.5;Radar fixe;vite;90;\n",
                        options);
    // Five rows are read, and the Radar tourelle row is rejected for its unmapped category.
    ASSERT_EQ(r.inputs.cameras.size(), 4u);
    const auto& c = r.inputs.cameras;
    EXPECT_EQ(c[0].camera.speed_limit, 130);
    EXPECT_EQ(c[1].camera.kind, Kind("red_light"));
    EXPECT_EQ(c[1].camera.speed_limit, 0);
    EXPECT_EQ(c[1].camera.direction, CAMWARN_DIRECTION_ANY);
    EXPECT_EQ(c[2].origin.id, 5);
    EXPECT_EQ(c[2].camera.speed_limit, 50);
    EXPECT_EQ(c[2].camera.direction, CAMWARN_DIRECTION_ANY);
    EXPECT_EQ(c[3].camera.speed_limit, 0);  // kept, with a warning
    // The cap value 90 halves to 45.
    EXPECT_EQ(c[3].camera.direction, 45);
    const auto& m = r.diag.Messages();
    // The messages come in line order: 5, 6, 7.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_NE(m[0].find(":5: direction 'PARIS VERS LILLE' is not in degrees"), std::string::npos) << m[0];
    EXPECT_NE(m[1].find(":6: row rejected: category 'Radar tourelle'"), std::string::npos) << m[1];
    EXPECT_NE(m[1].find("--kind-map"), std::string::npos) << m[1];
    EXPECT_NE(m[2].find(":7: speed limit 'vite' not understood"), std::string::npos) << m[2];
}

TEST(CsvInput, DuplicatesMergeWithAWarningAndBoxFilters) {
    InputOptions options;
    // The box spans 1 to 3 degrees on both axes, in 100000ths.
    options.bbox = BoundingBox{100000, 100000, 300000, 300000};
    Result r = ReadText("dups.csv",
                        "lon,lat,kind,speed_limit,direction\n"
                        "2,2,speed,50,90\n"
                        "2,2,speed,70,90.9\n"    // same 2-degree unit: a duplicate
                        "2,2,red_light,50,90\n"  // another kind: kept
                        "2,2,speed,50,\n"        // another direction: kept
                        "4,4,speed,50,\n",       // outside the box
                        options);
    // The camera at 4,4 is counted here and is not among the cameras merged below.
    EXPECT_EQ(r.inputs.outside_box, 1u);
    // Directions 90 and 90.9 both halve to 45, so with the same place and kind, row 3 merges into
    // row 2. The four rows inside the box give three cameras.
    const std::vector<Camera> cameras = MergeDuplicates(&r.inputs, &r.diag);
    EXPECT_EQ(cameras.size(), 3u);
    ASSERT_EQ(r.diag.Count(), 1u);
    const std::string& m = r.diag.Messages()[0];
    // The later row is named as the duplicate of the earlier one, whose values are kept, so its 70
    // km/h is reported as dropped.
    EXPECT_EQ(m.rfind(r.path + ":3: duplicate of " + r.path + ":2", 0), 0u) << m;
    EXPECT_NE(m.find("speed limit 70 km/h is dropped"), std::string::npos) << m;
}

}  // namespace
}  // namespace camwarn::db
