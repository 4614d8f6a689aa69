// GPX reading: where speed and course come from, and what odd files give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "replay/track.h"

namespace camwarn::replay {
namespace {

// Wraps points in a GPX 1.0 document with a single track and segment, the version whose trkpt may
// carry speed and course elements directly.
std::string Gpx10(const std::string& points) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.0\" "
           "xmlns=\"http://www.topografix.com/GPX/1/0\"><trk><trkseg>" +
           points + "</trkseg></trk></gpx>";
}

TEST(Gpx, SpeedAndCourseOfGpx10) {
    // The first point of the Paris drive: speed in m/s, course in degrees.
    Track t;
    std::string error;
    ASSERT_TRUE(ParseGpx(Gpx10("<trkpt lat=\"48.840171700\" lon=\"2.541573300\"><ele>100.5</ele>"
                               "<time>2005-07-27T16:10:05.580Z</time><course>184.899994</course>"
                               "<speed>3.601111</speed><fix>3d</fix></trkpt>"),
                         &t, &error));
    ASSERT_EQ(t.points.size(), 1u);
    const TrackPoint& p = t.points[0];
    EXPECT_TRUE(p.obs.valid);
    // 48.8401717 degrees gives 48840171: the last seven tenths of a millionth are dropped, not
    // rounded up.
    EXPECT_EQ(p.obs.latitude_e6, 48840171);   // truncated millionths
    EXPECT_EQ(p.obs.speed_kmh_e6, 12963999);  // 3.601111 x 3.6 = 12.9639996
    EXPECT_EQ(*p.obs.course_deg_e6, 184899994);
    // The milliseconds of the time stamp survive as a fraction of a second.
    EXPECT_DOUBLE_EQ(p.time.seconds, 1122480605.58);
}

// A GPX 1.1 trkpt has no speed or course elements, so here they come from a track point extension
// in a namespace of their own. The units are the same as in 1.0: m/s and degrees.
TEST(Gpx, SpeedAndCourseFromExtensions) {
    const std::string doc =
        "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
        "xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\"><trk><trkseg>"
        "<trkpt lat=\"40.8\" lon=\"-88.7\"><time>2009-07-06T12:00:00Z</time><extensions>"
        "<gpxtpx:TrackPointExtension><gpxtpx:speed>28.5</gpxtpx:speed><gpxtpx:course>181.4</gpxtpx:course>"
        "</gpxtpx:TrackPointExtension></extensions></trkpt></trkseg></trk></gpx>";
    Track t;
    std::string error;
    ASSERT_TRUE(ParseGpx(doc, &t, &error));
    ASSERT_EQ(t.points.size(), 1u);
    EXPECT_EQ(t.points[0].obs.speed_kmh_e6, 102600000);  // 28.5 x 3.6
    EXPECT_EQ(*t.points[0].obs.course_deg_e6, 181400000);
    // West longitudes keep their sign: -88.7 becomes -88700000 millionths.
    EXPECT_EQ(t.points[0].obs.longitude_e6, -88700000);
}

TEST(Gpx, DerivedFromSuccessivePoints) {
    // 0.0009 degree of latitude northward in 10 s, then 0.0009 eastward at
    // the equator in 10 s: on the sphere of radius 6371008.8 m, 0.0009
    // degree is 15.7080 m, so 5.65 km/h; courses 0 and 90.
    Track t;
    std::string error;
    ASSERT_TRUE(ParseGpx(Gpx10("<trkpt lat=\"0\" lon=\"0\"><time>2010-04-25T10:00:00Z</time></trkpt>"
                               "<trkpt lat=\"0.0009\" lon=\"0\"><time>2010-04-25T10:00:10Z</time></trkpt>"
                               "<trkpt lat=\"0.0009\" lon=\"0.0009\"><time>2010-04-25T10:00:20Z</time></trkpt>"),
                         &t, &error));
    ASSERT_EQ(t.points.size(), 3u);
    // Arc length is radius times the angle in radians, divided by 10 s and times 3.6 for km/h:
    // about 15.708 m / 10 s = 1.5708 m/s, or 5.655 km/h.
    const double kmh = 6371008.8 * 0.0009 * 3.14159265358979323846 / 180 / 10 * 3.6;
    // The first point of a segment takes the step to the next one.
    EXPECT_NEAR(t.points[0].obs.speed_kmh_e6 / 1e6, kmh, 1e-5);
    EXPECT_NEAR(*t.points[0].obs.course_deg_e6 / 1e6, 0.0, 1e-5);
    EXPECT_NEAR(t.points[1].obs.speed_kmh_e6 / 1e6, kmh, 1e-5);
    EXPECT_NEAR(*t.points[1].obs.course_deg_e6 / 1e6, 0.0, 1e-5);
    EXPECT_NEAR(t.points[2].obs.speed_kmh_e6 / 1e6, kmh, 1e-5);
    // On the sphere at the equator, a degree of longitude is as long as a degree of latitude. So
    // the eastward step keeps the speed and only turns the course to 90.
    EXPECT_NEAR(*t.points[2].obs.course_deg_e6 / 1e6, 90.0, 1e-5);
}

// Latitude 91 and the missing latitude are the two skipped points. The point without time is kept
// as valid, and the one with fix none is kept but not valid.
TEST(Gpx, OddPoints) {
    Track t;
    std::string error;
    ASSERT_TRUE(ParseGpx(Gpx10("<trkpt lat=\"49.4\" lon=\"15.07\"></trkpt>"                   // no time
                               "<trkpt lat=\"91\" lon=\"15.07\"></trkpt>"                     // impossible
                               "<trkpt lon=\"15.07\"></trkpt>"                                // no latitude
                               "<trkpt lat=\"49.4\" lon=\"15.07\"><fix>none</fix></trkpt>"),  // no fix
                         &t, &error));
    ASSERT_EQ(t.points.size(), 2u);
    EXPECT_EQ(t.info.skipped, 2u);
    EXPECT_TRUE(t.points[0].obs.valid);
    // With no time, no speed can be derived, and none was given, so it stays 0.
    EXPECT_EQ(t.points[0].obs.speed_kmh_e6, 0);
    EXPECT_FALSE(t.points[0].time.known());
    EXPECT_FALSE(t.points[1].obs.valid);
    // Only the missing time gives a warning; the two skipped points add none.
    ASSERT_EQ(t.info.warnings.size(), 1u);
    EXPECT_NE(t.info.warnings[0].find("without time"), std::string::npos);
}

TEST(Gpx, BrokenXml) {
    Track t;
    std::string error;
    // Broken XML before any point makes ParseGpx fail, with an XML error in error. An empty input
    // fails as well.
    EXPECT_FALSE(ParseGpx("<gpx><trk><trkseg><trkpt lat=", &t, &error));
    EXPECT_NE(error.find("XML error"), std::string::npos);
    EXPECT_FALSE(ParseGpx("", &t, &error));
    // Cut off mid-write: the points before the cut are kept.
    Track cut;
    // A document cut inside a point still succeeds. The complete point before the cut is kept, and
    // the cut becomes one warning rather than an error.
    ASSERT_TRUE(
        ParseGpx("<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"2\"><time>2010-01-01T00:00:00Z</time></trkpt>"
                 "<trkpt lat=\"1.0",
                 &cut, &error));
    EXPECT_EQ(cut.points.size(), 1u);
    EXPECT_EQ(cut.info.warnings.size(), 1u);
}

// UTF-16 files with a byte-order mark (either byte order) read like UTF-8.
TEST(Gpx, Utf16WithByteOrderMark) {
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<gpx version=\"1.1\"><trk><trkseg>"
        "<trkpt lat=\"48.177165\" lon=\"-11.5\"><time>2020-01-01T12:00:00Z</time></trkpt>"
        "</trkseg></trk></gpx>";
    for (bool little : {true, false}) {
        SCOPED_TRACE(little);
        // Each ASCII byte becomes two bytes with a zero high byte: after the character in
        // little-endian order, before it in big-endian, behind the matching byte-order mark.
        std::string wide = little ? "\xFF\xFE" : "\xFE\xFF";
        for (char c : doc) {
            wide += little ? c : '\0';
            wide += little ? '\0' : c;
        }
        // Detection looks past the mark and the zero bytes.
        EXPECT_EQ(DetectFormat(wide), TrackFormat::kGpx);
        // Fed in odd pieces, so that characters are split between them.
        std::vector<TrackPoint> got;
        TrackInfo info;
        GpxReader reader([&got](const TrackPoint& p) { got.push_back(p); }, &info);
        std::string error;
        // Pieces are 7 bytes, an odd count, so every other boundary splits a two-byte character.
        // The last piece is flagged as the end once at + 7 reaches the size.
        for (std::size_t at = 0; at < wide.size(); at += 7)
            ASSERT_TRUE(reader.Feed(std::string_view(wide).substr(at, 7), at + 7 >= wide.size(), &error)) << error;
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].obs.latitude_e6, 48177165);
        EXPECT_EQ(got[0].obs.longitude_e6, -11500000);
    }
}

// 18:10:05+02:00 and 11:10:05-0500 both name 16:10:05 UTC, so the offset is taken off the local
// time. Surrounding whitespace is allowed; a bare date, month 13 or an unknown zone letter is
// rejected.
TEST(IsoTime, Table) {
    struct {
        const char* text;
        double seconds;  // NaN: rejected
    } cases[] = {
        {"2005-07-27T16:10:05.580Z", 1122480605.58},
        {"2005-07-27T16:10:05Z", 1122480605},
        {"2005-07-27T18:10:05+02:00", 1122480605},
        {"2005-07-27T11:10:05-0500", 1122480605},
        {"2005-07-27T16:10:05", 1122480605},  // no zone: taken as UTC
        {"1970-01-01T00:00:00Z", 0},
        {"2000-02-29T00:00:00Z", 951782400},
        {" 2005-07-27T16:10:05Z\n", 1122480605},
        {"2005-13-27T16:10:05Z", NAN},
        {"2005-07-27T16:10:05Q", NAN},
        {"2005-07-27", NAN},
        {"", NAN},
    };
    // Each text is parsed alone. A NaN in the table means no value may come back; otherwise the
    // result must lie within a microsecond of the expected seconds.
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = ParseIsoTime(c.text);
        if (std::isnan(c.seconds)) {
            EXPECT_FALSE(v.has_value());
        } else {
            ASSERT_TRUE(v.has_value());
            EXPECT_NEAR(*v, c.seconds, 1e-6);
        }
    }
}

}  // namespace
}  // namespace camwarn::replay
