// Event and summary lines: the keys and columns that scripts rely on.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/event_output.h"

namespace camwarn::host {
namespace {

// Runs one EventWriter over the given fixes and then the summary, all against the source name
// "drive.gpx", into a temporary file, and returns its lines without their newlines; a line longer
// than 4095 characters would come back split over several entries.
std::vector<std::string> Lines(Format format, bool all, const std::vector<FixResult>& fixes, const Summary& s) {
    std::FILE* f = std::tmpfile();
    EventWriter w(f, format, all);
    for (const FixResult& r : fixes) w.Write(r, "drive.gpx");
    w.WriteSummary(s, "drive.gpx");
    // Flushing before the rewind makes sure every buffered line is in the file before it is read
    // back.
    w.Flush();
    std::rewind(f);
    std::vector<std::string> out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        out.push_back(line);
    }
    std::fclose(f);
    return out;
}

// Three fixes at one position: a quiet fix with no event, an announce one second later, and a
// passing 19 seconds after that, so only two of them carry an event.
std::vector<FixResult> Sample() {
    FixResult quiet;
    quiet.time = {1122480605.58, true};
    quiet.fix = {1, 80, 318, 247697, 4887818};
    FixResult announce = quiet;
    // 1122480605.58 + 1 is the announce time that the JSON test expects as
    // 2005-07-27T16:10:06.580Z.
    announce.time.seconds += 1;
    announce.report = {1, 70, 420, 1};
    announce.event = EventType::kAnnounce;
    announce.kind = 1;
    announce.speed_limit = 70;
    announce.distance = 420;
    FixResult passed = announce;
    passed.time.seconds += 19;
    // The passing report is zeroed, so its kind and limit on the output lines come from the kind
    // and speed_limit fields copied from the announce, not from the report.
    passed.report = {0, 0, 0, 225};
    passed.event = EventType::kPassed;
    passed.distance = 30;
    return {quiet, announce, passed};
}

// Totals that match Sample; first and last are 20 s apart, which gives duration_s 20 and "20.000"
// in CSV.
Summary SampleSummary() {
    Summary s;
    s.fixes = 3;
    s.valid = 3;
    s.skipped = 1;
    s.announced = 1;
    s.passed = 1;
    s.first = {1122480605.58, true};
    s.last = {1122480625.58, true};
    s.forward_s = 20;
    return s;
}

TEST(EventOutput, JsonLines) {
    // Without every fix the quiet fix writes nothing: two event lines plus the summary make three.
    auto lines = Lines(Format::kJsonl, false, Sample(), SampleSummary());
    ASSERT_EQ(lines.size(), 3u);
    auto a = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(a["event"], "announce");
    EXPECT_EQ(a["kind"], "speed");
    EXPECT_EQ(a["kind_code"], 1);
    EXPECT_EQ(a["speed_limit"], 70);
    EXPECT_EQ(a["distance"], 420);
    EXPECT_EQ(a["time"], "2005-07-27T16:10:06.580Z");
    EXPECT_DOUBLE_EQ(a["latitude"].get<double>(), 48.87818);
    EXPECT_DOUBLE_EQ(a["longitude"].get<double>(), 2.47697);
    auto p = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(p["event"], "passed");
    EXPECT_EQ(p["kind"], "speed");  // the camera the passing is about
    EXPECT_EQ(p["speed_limit"], 70);
    EXPECT_EQ(p["tracking"], 0);
    auto s = nlohmann::json::parse(lines[2]);
    // A summary line nests its counts under "summary" and has no "event" key, which is how a
    // reader tells it from an event line.
    ASSERT_TRUE(s.contains("summary"));
    EXPECT_FALSE(s.contains("event"));
    EXPECT_EQ(s["summary"]["fixes"], 3);
    EXPECT_EQ(s["summary"]["skipped"], 1);
    EXPECT_EQ(s["summary"]["passed"], 1);
    EXPECT_DOUBLE_EQ(s["summary"]["duration_s"].get<double>(), 20.0);
}

TEST(EventOutput, JsonLinesAllFixes) {
    // With every fix the quiet fix gets a line too, with no event key and a null kind but its own
    // speed and heading.
    auto lines = Lines(Format::kJsonl, true, Sample(), SampleSummary());
    ASSERT_EQ(lines.size(), 4u);
    auto q = nlohmann::json::parse(lines[0]);
    EXPECT_FALSE(q.contains("event"));
    EXPECT_TRUE(q["kind"].is_null());
    EXPECT_EQ(q["speed"], 80);
    EXPECT_EQ(q["heading"], 318);
}

// The objects are written from the key lists that other hosts (the Python
// frames) take their columns from: the same keys in the same order, a value
// null only where its key says it may be.
TEST(EventOutput, JsonLinesFollowTheirKeyLists) {
    std::vector<std::string> names;
    for (const JsonKey& k : EventJsonKeys()) names.push_back(std::string(k.name));
    EXPECT_EQ(names,
              (std::vector<std::string>{"event", "time", "latitude", "longitude", "valid", "speed", "heading", "kind",
                                        "kind_code", "speed_limit", "distance", "tracking", "camera_index",
                                        "camera_lon", "camera_lat", "camera_direction", "source"}));
    // j.at throws if a listed key is missing; each value must be null only where the key is
    // nullable, a string for text or time, any number for float64 and an integer otherwise; the
    // object's own key order must then equal the list exactly, so an extra or reordered key fails.
    auto check = [](const nlohmann::ordered_json& j, const std::vector<JsonKey>& keys, bool without_event) {
        std::vector<std::string> want, got;
        for (const JsonKey& k : keys) {
            if (without_event && k.name == "event") continue;
            want.push_back(std::string(k.name));
            const nlohmann::ordered_json& v = j.at(std::string(k.name));
            if (v.is_null())
                EXPECT_TRUE(k.nullable) << k.name;
            else if (k.type == "text" || k.type == "time")
                EXPECT_TRUE(v.is_string()) << k.name;
            else if (k.type == "float64")
                EXPECT_TRUE(v.is_number()) << k.name;
            else
                EXPECT_TRUE(v.is_number_integer()) << k.name;
        }
        for (auto it = j.begin(); it != j.end(); ++it) got.push_back(it.key());
        EXPECT_EQ(got, want);
    };
    std::vector<FixResult> fixes = Sample();
    fixes[1].camera = {7, 247700, 4887900, 1, 70, 90};
    fixes[2].camera = {7, 247700, 4887900, 1, 70, 200};  // every direction
    // The quiet fix gets a default timestamp, so its time value is checked against the key's rules
    // in that state; it is also the fix with no event, hence the event key is skipped for index 0.
    fixes[0].time = Timestamp{};
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        SCOPED_TRACE(i);
        // One fix can give several objects, and each is checked against the same key list.
        for (const nlohmann::ordered_json& j : EventJsonObjects(fixes[i], "drive.gpx", true))
            check(j, EventJsonKeys(), i == 0);
    }
    check(SummaryJson(SampleSummary(), "drive.gpx"), SummaryJsonKeys(), false);
    check(SummaryJson(Summary{}, "drive.gpx"), SummaryJsonKeys(), false);  // no fix: no times, no duration
}

TEST(EventOutput, CsvColumnsAreStable) {
    auto lines = Lines(Format::kCsv, false, Sample(), SampleSummary());
    // Header, two event rows and the summary row: every row has all 29 columns, and the columns of
    // the other record type are left empty.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "record,source,time,latitude,longitude,valid,speed,heading,event,kind,kind_code,speed_limit,distance,"
              "tracking,camera_index,camera_lon,camera_lat,camera_direction,fixes,valid_fixes,skipped,announced,near,"
              "passed,dropped,duration_s,tracks,failed,"
              "announced_by_kind");
    EXPECT_EQ(lines[1],
              "event,drive.gpx,2005-07-27T16:10:06.580Z,48.87818,2.47697,1,80,318,announce,speed,1,70,420,1,"
              ",,,,,,,,,,,,,,");
    // The per-track summary leaves time through camera_direction empty, and tracks, failed and
    // announced_by_kind as well.
    EXPECT_EQ(lines[3], "summary,drive.gpx,,,,,,,,,,,,,,,,,3,3,1,1,0,1,0,20.000,,,");
}

// The last summary of a batch, across its tracks, in every format.
TEST(EventOutput, BatchSummary) {
    BatchSummary b;
    std::array<uint64_t, 256> kinds{};
    kinds[1] = 1;
    // Add is given the same array twice without a reset, so kind 1 counts 1+1 = 2 and kind 2
    // counts 0+2 = 2, while fixes and duration add up to 3+3 = 6 and 20+20 = 40.
    b.Add(SampleSummary(), kinds);
    kinds[2] = 2;
    b.Add(SampleSummary(), kinds);
    // tracks and failed are set by hand; the expected 3 and 1 come from here, not from Add.
    b.tracks = 3;
    b.failed = 1;
    auto line = [&b](Format f) {
        std::FILE* out = std::tmpfile();
        EventWriter w(out, f, false);
        w.WriteBatchSummary(b);
        w.Flush();
        std::rewind(out);
        std::vector<std::string> lines;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, out)) lines.emplace_back(buf);
        std::fclose(out);
        // Only the last line is kept, with its newline, which is why the expectations below end in
        // "\n" and why the CSV header is not compared.
        return lines.back();
    };
    auto j = nlohmann::json::parse(line(Format::kJsonl))["summary"];
    // A batch spans several tracks, so its source is null.
    EXPECT_TRUE(j["source"].is_null());
    EXPECT_EQ(j["tracks"], 3);
    EXPECT_EQ(j["failed"], 1);
    EXPECT_EQ(j["fixes"], 6);
    EXPECT_EQ(j["announced"], 2);
    EXPECT_EQ(j["announced_by_kind"]["speed"], 2);
    EXPECT_EQ(j["announced_by_kind"]["red_light"], 2);
    EXPECT_DOUBLE_EQ(j["duration_s"].get<double>(), 40.0);
    // announced_by_kind is written as name:count pairs joined by ';', kind 1 as speed and kind 2
    // as red_light.
    EXPECT_EQ(line(Format::kCsv), "summary,,,,,,,,,,,,,,,,,,6,6,2,2,0,2,0,40.000,3,1,speed:2;red_light:2\n");
    EXPECT_EQ(line(Format::kText),
              "summary of 3 tracks: 6 fixes read, 6 valid, 2 skipped; cameras announced 2 (speed 2, red_light 2), "
              "near 0, passed 2, dropped without an event 0; 1 failed; duration 0:00:40\n");
}

TEST(EventOutput, TextNamesTheEvent) {
    auto lines = Lines(Format::kText, false, Sample(), SampleSummary());
    ASSERT_EQ(lines.size(), 3u);
    // The event name is padded to 14 characters ("announce" plus 6 spaces) so the kind starts in
    // the same column on every line.
    EXPECT_NE(lines[0].find("announce      speed"), std::string::npos);
    EXPECT_NE(lines[0].find("limit  70 km/h"), std::string::npos);
    EXPECT_NE(lines[1].find("passed"), std::string::npos);
    EXPECT_NE(lines[2].find("3 fixes read"), std::string::npos);
}

// The limit column keeps its width; a camera without a limit is not "0 km/h",
// and the machine formats keep the 0.
TEST(EventOutput, TextLimitColumn) {
    // The limit is right-aligned in three characters; 0 prints "unknown" padded to the same ten
    // characters as " 70 km/h  ", so "closest" stays in place.
    const struct {
        unsigned limit;
        const char* column;
    } cases[] = {{70, "limit  70 km/h  closest 420 m"},
                 {5, "limit   5 km/h  closest 420 m"},
                 {255, "limit 255 km/h  closest 420 m"},
                 {0, "limit unknown   closest 420 m"}};
    for (const auto& c : cases) {
        std::vector<FixResult> fixes = Sample();
        // The fix's limit and its report's limit are both set to the case value so the two agree.
        fixes[1].speed_limit = c.limit;
        fixes[1].report.speedLimit = static_cast<uint8_t>(c.limit);
        for (bool all : {false, true}) {
            auto text = Lines(Format::kText, all, fixes, SampleSummary());
            const std::string& line = text[all ? 1 : 0];
            EXPECT_EQ(line.substr(line.size() - std::string(c.column).size()), c.column) << line;
        }
        auto json = nlohmann::json::parse(Lines(Format::kJsonl, false, fixes, SampleSummary())[0]);
        // JSON keeps a limit of 0 as the number 0 rather than "unknown".
        EXPECT_EQ(json["speed_limit"], c.limit);
    }
    // With every fix, a tracked fix without an event has the same column.
    std::vector<FixResult> fixes = Sample();
    // The event-less first fix gets a report with limit 0 and distance 500, which with every fix
    // prints as a tracking line in the same limit and closest layout.
    fixes[0].report = {1, 0, 500, 0};
    auto text = Lines(Format::kText, true, fixes, SampleSummary());
    EXPECT_NE(text[0].find("  tracking limit unknown   closest 500 m"), std::string::npos) << text[0];
}

// A fix with an engine event and an over-speed warning gives two lines, the
// engine's first; the warning names the camera it is about, also on the
// fix where the camera is passed (whose report carries zeros).
TEST(EventOutput, OverspeedLinesInEveryFormat) {
    std::vector<FixResult> fixes = Sample();
    fixes[1].speed_event = SpeedEvent::kOverspeed;
    fixes[2].speed_event = SpeedEvent::kOverspeedEnd;
    auto json = Lines(Format::kJsonl, false, fixes, SampleSummary());
    // Each event fix now gives its engine line and then its speed line: four event lines plus the
    // summary.
    ASSERT_EQ(json.size(), 5u);
    std::vector<std::string> events;
    // Stopping at i + 1 leaves out the final summary line, which has no "event" key.
    for (std::size_t i = 0; i + 1 < json.size(); ++i) events.push_back(nlohmann::json::parse(json[i])["event"]);
    EXPECT_EQ(events, (std::vector<std::string>{"announce", "overspeed", "passed", "overspeed_end"}));
    auto over = nlohmann::json::parse(json[1]);
    EXPECT_EQ(over["kind"], "speed");
    EXPECT_EQ(over["speed_limit"], 70);
    EXPECT_EQ(over["speed"], 80);
    // On the passing fix the overspeed end still names the 70 limit, taken from the fix's fields,
    // and its tracking is 0.
    auto end = nlohmann::json::parse(json[3]);
    EXPECT_EQ(end["speed_limit"], 70);
    EXPECT_EQ(end["tracking"], 0);
    // The library's lines are the writer's, with or without every fix.
    EXPECT_EQ(EventJsonLines(fixes[1], "drive.gpx", false), (std::vector<std::string>{json[0], json[1]}));
    EXPECT_EQ(EventJsonLines(fixes[0], "drive.gpx", false).size(), 0u);
    EXPECT_EQ(EventJsonLines(fixes[0], "drive.gpx", true).size(), 1u);

    auto csv = Lines(Format::kCsv, false, fixes, SampleSummary());
    ASSERT_EQ(csv.size(), 6u);
    // The overspeed row repeats the announce row's columns with only the event name changed.
    EXPECT_EQ(csv[2],
              "event,drive.gpx,2005-07-27T16:10:06.580Z,48.87818,2.47697,1,80,318,overspeed,speed,1,70,420,1,"
              ",,,,,,,,,,,,,,");
    EXPECT_EQ(csv[4].substr(0, 6), "event,");
    // The passing fix's row carries distance 30 and tracking 0.
    EXPECT_NE(csv[4].find(",overspeed_end,speed,1,70,30,0,"), std::string::npos);

    auto text = Lines(Format::kText, false, fixes, SampleSummary());
    ASSERT_EQ(text.size(), 5u);
    EXPECT_NE(text[1].find("overspeed     speed"), std::string::npos);
    EXPECT_NE(text[1].find("limit  70 km/h"), std::string::npos);
    EXPECT_NE(text[3].find("overspeed_end speed"), std::string::npos);
}

// Whole seconds print without a fraction; 59.9996 rounds to milliseconds and carries into the next
// minute; without the flag only the time of day is printed, 3723.5 s giving 01:02:03.500; a
// default timestamp and 1e300 both print as empty.
TEST(EventOutput, Times) {
    EXPECT_EQ(FormatTime({0, true}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(FormatTime({59.9996, true}), "1970-01-01T00:01:00Z");
    EXPECT_EQ(FormatTime({3723.5, false}), "01:02:03.500");
    EXPECT_EQ(FormatTime({}), "");
    EXPECT_EQ(FormatTime({1e300, true}), "");
}

}  // namespace
}  // namespace camwarn::host
