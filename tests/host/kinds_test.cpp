// The one --kinds parser of every command, and the one table of source
// categories behind every input of build and its --help.
#include "host/kinds.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host/error.h"

namespace camwarn::host {
namespace {

// Bounds are numbers from 0 to 255 or kind names in any letter case; a single value means a range
// of one, and names translate to numbers first, so "speed-section" is 1 to 4 and "section-speed"
// is reversed and refused.
TEST(KindRange, ParsesNumbersAndNames) {
    struct Case {
        const char* text;
        int low, high;  // -1: a usage error
    } cases[] = {
        {"1-9", 1, 9},
        {"7", 7, 7},
        {"0-255", 0, 255},
        {"speed-section", 1, 4},
        {"RED_LIGHT-red_light", 2, 2},
        {"9-1", -1, -1},
        {"5-1", -1, -1},
        {"section-speed", -1, -1},
        {"1-256", -1, -1},
        {"3-300", -1, -1},
        {"-3", -1, -1},
        {"1-", -1, -1},
        {"radar-9", -1, -1},
        {"", -1, -1},
        {"1-2-3", -1, -1},
        {"0007", -1, -1},
        {" 1", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A refused row must throw Error carrying the usage exit code and a message naming
        // --kinds; returning normally is itself a failure.
        if (c.low < 0) {
            try {
                ParseKindRange(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const Error& e) {
                EXPECT_EQ(e.exit_code(), kExitUsage);
                EXPECT_NE(std::string(e.what()).find("--kinds"), std::string::npos) << e.what();
            }
            continue;
        }
        const KindRange r = ParseKindRange(c.text);
        EXPECT_EQ(r.lowest, c.low);
        EXPECT_EQ(r.highest, c.high);
    }
}

// Each source has its own table: the POI numbers are not kinds as they stand (2 becomes 3, 3
// becomes 2, 0 becomes 9), OpenStreetMap values ignore case and take traffic_signals over maxspeed
// in either order, and an unknown source maps nothing.
TEST(KindForCategory, MapsEachSourcesCategories) {
    struct Case {
        const char* source;
        const char* category;
        int kind;  // -1: not in the table (the readers take "other")
    } cases[] = {
        {"poi", "1", 1},
        {"poi", "2", 3},
        {"poi", "3", 2},
        {"poi", "7", 8},
        {"poi", "0", 9},
        {"poi", "8", -1},
        {"poi", "", -1},
        {"osm", "maxspeed", 1},
        {"osm", "MaxSpeed", 1},
        {"osm", "traffic_signals;maxspeed", 3},
        {"osm", "maxspeed;traffic_signals", 3},
        {"osm", "", 1},  // a bare highway=speed_camera
        {"osm", "toll", -1},
        {"osm", "1", -1},
        {"csv", "maxspeed", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.category);
        const auto k = KindForCategory(c.source, c.category);
        // An empty optional is compared as -1 so both outcomes fit one column.
        EXPECT_EQ(k ? int(*k) : -1, c.kind);
    }
}

// The help text must name both tables' entries, keep every line to 80 characters, run to at least
// four lines and end with a newline.
TEST(KindForCategory, HelpTextShowsTheTable) {
    const std::string text = CategoryTableText();
    for (const char* part : {"Camera POI TYPE: 1 speed, 2 red_light_speed, 3 red_light,", "7 route, 0 other;",
                             "any other TYPE: other.", "OpenStreetMap enforcement=*: maxspeed speed,",
                             "average_speed section,", "no tag: speed;", "any other value: other."})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_GE(count, 4);
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace camwarn::host
