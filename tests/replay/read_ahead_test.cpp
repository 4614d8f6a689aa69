// A long track read on a second thread: the same fixes, in the same order,
// with the same counts as reading it on one; a sink that throws stops it.
#include "replay/read_ahead.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db_writer.h"

namespace camwarn::replay {
namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The Paris drive several times over, past the read-ahead's threshold: it
// starts with fixes before the first date (held back until a date comes),
// and carries a bad checksum and a sentence cut short in each copy.
std::vector<uint8_t> LongLog() {
    const std::string drive = ReadText(CAMWARN_DATA_DIR "/tracks/fr-paris-2005-07-27-cetus.derived.nmea");
    std::string log =  // sentences may come without a checksum
        "$GPRMC,160959.000,A,4850.410,N,00232.494,E,0.00,0.00,,,\n"
        "$GPRMC,161000.000,A,4850.410,N,00232.494,E,0.00,0.00,,,\n";
    while (log.size() < kReadAheadMinBytes + 100000) {
        log += drive;
        log += "$GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,*00\n";
        log += "$GPRMC,161005.580,A,4850.4\n";
    }
    return std::vector<uint8_t>(log.begin(), log.end());
}

// The Paris drive as GPX, its track segment three times over.
std::vector<uint8_t> LongGpx() {
    const std::string gpx = ReadText(CAMWARN_DATA_DIR "/tracks/fr-paris-2005-07-27-cetus.gpx");
    const std::size_t from = gpx.find("<trkseg>"), to = gpx.find("</trkseg>") + 9;
    std::string out = gpx.substr(0, from);
    for (int k = 0; k < 3; ++k) out += gpx.substr(from, to - from);
    out += gpx.substr(to);
    return std::vector<uint8_t>(out.begin(), out.end());
}

bool Same(const TrackPoint& a, const TrackPoint& b) {
    return a.line == b.line && a.obs.valid == b.obs.valid && a.obs.latitude_e6 == b.obs.latitude_e6 &&
           a.obs.longitude_e6 == b.obs.longitude_e6 && a.obs.speed_kmh_e6 == b.obs.speed_kmh_e6 &&
           a.obs.course_deg_e6 == b.obs.course_deg_e6 && a.time.has_date == b.time.has_date &&
           (a.time.seconds == b.time.seconds || (!a.time.known() && !b.time.known()));
}

TEST(ReadAhead, GivesWhatReadingOnOneThreadGives) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool skips;  // has sentences the reader skips
    };
    const Case cases[] = {{"long.nmea", LongLog(), true}, {"long.gpx", LongGpx(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.bytes.size(), kReadAheadMinBytes);
        const testdb::TempFile file(c.bytes, c.name);
        std::vector<TrackPoint> one, two;
        TrackInfo info_one, info_two;
        std::string error_one, error_two;
        ASSERT_TRUE(ReadTrack(
            file.path(), [&one](const TrackPoint& p) { one.push_back(p); }, &info_one, &error_one));
        ASSERT_TRUE(ReadTrackAhead(
            file.path(), [&two](const TrackPoint& p) { two.push_back(p); }, &info_two, &error_two));
        ASSERT_GT(one.size(), 5000u);
        ASSERT_EQ(one.size(), two.size());
        for (std::size_t i = 0; i < one.size(); ++i) ASSERT_TRUE(Same(one[i], two[i])) << "fix " << i;
        EXPECT_TRUE(one.front().time.has_date);  // held fixes took the first date
        EXPECT_EQ(info_one.fixes, info_two.fixes);
        EXPECT_EQ(info_one.valid, info_two.valid);
        EXPECT_EQ(info_one.skipped > 0, c.skips);
        EXPECT_EQ(info_one.skipped, info_two.skipped);
        EXPECT_EQ(info_one.warnings, info_two.warnings);
    }

    // A file that is not there: the same one-line error.
    TrackInfo info;
    std::string error;
    EXPECT_FALSE(ReadTrackAhead(
        "/nonexistent/long.nmea", [](const TrackPoint&) {}, &info, &error));
    EXPECT_EQ(error, "/nonexistent/long.nmea: cannot read track: No such file or directory");
}

TEST(ReadAhead, ASinkThatThrowsStopsTheReading) {
    const testdb::TempFile file(LongLog(), "long.nmea");
    TrackInfo info;
    std::string error;
    int seen = 0;
    EXPECT_THROW(ReadTrackAhead(
                     file.path(),
                     [&seen](const TrackPoint&) {
                         if (++seen == 3000) throw std::runtime_error("stop");
                     },
                     &info, &error),
                 std::runtime_error);
    EXPECT_EQ(seen, 3000);
    // The reader is gone: the next reading starts afresh.
    seen = 0;
    EXPECT_TRUE(ReadTrackAhead(
        file.path(), [&seen](const TrackPoint&) { ++seen; }, &info, &error));
    EXPECT_EQ(static_cast<uint64_t>(seen), info.fixes);
}

}  // namespace
}  // namespace camwarn::replay
