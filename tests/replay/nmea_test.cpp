// NMEA 0183 reading: which sentences become fixes, and how their fields
// become the engine's PositionFix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "host/fix.h"
#include "replay/track.h"

namespace camwarn::replay {
namespace {

// "$" + body + "*" + the right checksum.
std::string Sum(const std::string& body) {
    unsigned x = 0;
    for (char c : body) x ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", x);
    return "$" + body + tail;
}

struct StatusCase {
    std::string line;
    SentenceStatus status;
    const char* why;
};

TEST(NmeaSentence, Status) {
    const StatusCase cases[] = {
        // A real sentence of the Paris log, checksum as recorded.
        {"$GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,*0F", SentenceStatus::kFix, "real"},
        {"$GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,*0E", SentenceStatus::kBadChecksum, "off by one"},
        {"$GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,*0f", SentenceStatus::kFix, "lower-case hex"},
        {"$GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,*0", SentenceStatus::kBadChecksum, "one digit"},
        {"$GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,*ZZ", SentenceStatus::kBadChecksum, "not hex"},
        {"$GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,", SentenceStatus::kFix, "no checksum"},
        {"$GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,*0F\r\n", SentenceStatus::kFix, "CR LF"},
        {Sum("GNRMC,161005,A,4850.410,N,00232.494,E,7.00,184.90,270705,,,A"), SentenceStatus::kFix, "GN talker, mode"},
        {Sum("GLRMC,161005,A,4850.410,N,00232.494,E,7.00,184.90,270705,,"), SentenceStatus::kFix, "GL talker"},
        {Sum("GARMC,161005,A,4850.410,N,00232.494,E,7.00,184.90,270705,,"), SentenceStatus::kFix, "GA talker"},
        {Sum("BDRMC,161005,A,4850.410,N,00232.494,E,7.00,184.90,270705,,"), SentenceStatus::kFix, "BD talker"},
        {Sum("GPGGA,161005.580,4850.410,N,00232.494,E,1,04,2.5,100.500,M,0.0,M,,"), SentenceStatus::kIgnored, "GGA"},
        {Sum("GPVTG,184.90,T,,M,7.00,N,12.96,K"), SentenceStatus::kIgnored, "VTG"},
        {Sum("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"), SentenceStatus::kIgnored, "GSA"},
        {Sum("PGRME,15.0,M,45.0,M,25.0,M"), SentenceStatus::kIgnored, "proprietary"},
        {Sum("GPRMC,161005,A,4850.410,N,00232.494,E"), SentenceStatus::kMalformed, "too few fields"},
        {Sum("GPRMC,161005,X,4850.410,N,00232.494,E,7.00,184.90,270705,,"), SentenceStatus::kMalformed, "status X"},
        {Sum("GPRMC,161005,A,4860.410,N,00232.494,E,7.00,184.90,270705,,"), SentenceStatus::kMalformed, "60 minutes"},
        {Sum("GPRMC,161005,A,9100.000,N,00232.494,E,7.00,184.90,270705,,"), SentenceStatus::kMalformed, "lat 91"},
        {Sum("GPRMC,161005,A,4850.410,Q,00232.494,E,7.00,184.90,270705,,"), SentenceStatus::kMalformed, "hemisphere Q"},
        {Sum("GPRMC,161005,A,4850.410,N,00232.494,N,7.00,184.90,270705,,"), SentenceStatus::kMalformed, "lon N"},
        {Sum("GPRMC,161005,A,-4850.41,N,00232.494,E,7.00,184.90,270705,,"), SentenceStatus::kMalformed, "minus"},
        {Sum("GPRMC,161005,A,4850.410,N,00232.494,E,fast,184.90,270705,,"), SentenceStatus::kMalformed, "speed text"},
        {Sum("GPRMC,256005,A,4850.410,N,00232.494,E,7.00,184.90,270705,,"), SentenceStatus::kMalformed, "hour 25"},
        {Sum("GPRMC,161005,A,4850.410,N,00232.494,E,7.00,184.90,321305,,"), SentenceStatus::kMalformed, "month 13"},
        // gpsd's SiRF-II log without a fix: void, with impossible coordinates.
        {"$GPRMC,000416.984,V,36000.0000,N,72000.0000,E,0.000000,,260120,,*3B", SentenceStatus::kFix, "void garbage"},
        {"GPRMC,161005,A", SentenceStatus::kMalformed, "no dollar"},
        {"$", SentenceStatus::kMalformed, "dollar only"},
        {std::string("$GP\0RMC,1", 10), SentenceStatus::kMalformed, "NUL byte"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.why);
        RmcFix fix;
        EXPECT_EQ(ParseSentence(c.line, &fix), c.status);
    }
}

struct FieldCase {
    std::string body;  // without $ and checksum
    bool valid;
    double lat, lon;  // degrees; NaN when no position
    double knots;
    double course;    // NaN when none
    const char* why;
};

TEST(NmeaSentence, Fields) {
    const double none = NAN;
    const FieldCase cases[] = {
        {"GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,", true, 48 + 50.41 / 60, 2 + 32.494 / 60,
         7.0, 184.9, "north east"},
        // Dunedin (gpsd u-blox ZED-F9P log): south and east, NMEA 4.1 fields.
        {"GNRMC,003956.00,A,4552.65403,S,17030.00668,E,0.025,,120419,,,A,V", true, -(45 + 52.65403 / 60),
         170 + 30.00668 / 60, 0.025, none, "south east, empty course"},
        // Novato (gpsd u-blox M9 log): north and west.
        {"GNRMC,223745.00,A,3806.62964,N,12237.61382,W,0.040,,110720,,,D,V", true, 38 + 6.62964 / 60,
         -(122 + 37.61382 / 60), 0.040, none, "north west"},
        {"GPRMC,120000,A,0030.000,S,00030.000,W,1.5,90.0,010100,,", true, -0.5, -0.5, 1.5, 90.0, "south west"},
        {"GPRMC,161005,A,4850.410,N,00232.494,E,7.00,184.90,270705,,,N", false, 48 + 50.41 / 60, 2 + 32.494 / 60, 7.0,
         184.9, "mode N: not valid"},
        {"GPRMC,161005,V,4850.410,N,00232.494,E,,,270705,,", false, 48 + 50.41 / 60, 2 + 32.494 / 60, 0, none,
         "void with a position"},
        {"GPRMC,161005,V,,,,,,,270705,,", false, none, none, 0, none, "void, empty"},
        {"GPRMC,000416.984,V,36000.0000,N,72000.0000,E,0.000000,,260120,,", false, none, none, 0, none, "void garbage"},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.why);
        RmcFix fix;
        ASSERT_EQ(ParseSentence(Sum(c.body), &fix), SentenceStatus::kFix);
        EXPECT_EQ(fix.valid, c.valid);
        if (std::isnan(c.lat)) {
            EXPECT_FALSE(fix.latitude.has_value());
        } else {
            ASSERT_TRUE(fix.latitude && fix.longitude);
            EXPECT_NEAR(*fix.latitude, c.lat, 1e-12);
            EXPECT_NEAR(*fix.longitude, c.lon, 1e-12);
        }
        EXPECT_DOUBLE_EQ(fix.speed_knots, c.knots);
        if (std::isnan(c.course)) {
            EXPECT_FALSE(fix.course_deg.has_value());
        } else {
            ASSERT_TRUE(fix.course_deg.has_value());
            EXPECT_DOUBLE_EQ(*fix.course_deg, c.course);
        }
    }
}

TEST(NmeaLog, CountsSkipsAndDates) {
    // A date-less first fix, comment and noise lines, a bad checksum, a
    // GGA, a valid fix with a date, then a void one.
    const std::string log = "# recorded 2005-07-27\n" +
                            Sum("GPRMC,235959,A,4850.410,N,00232.494,E,10.0,90.0,,,") + "\n" +
                            "\x01\x02garbage\xff\n" +
                            "$GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,*00\n" +
                            Sum("GPGGA,161005.580,4850.410,N,00232.494,E,1,04,2.5,100.500,M,0.0,M,,") + "\r\n" +
                            Sum("GPRMC,000001,A,4850.410,N,00232.494,E,10.0,90.0,280705,,") + "\r\n" +
                            Sum("GPRMC,000002,V,,,,,,,280705,,") + "\n";
    Track t;
    ParseNmea(log, &t);
    ASSERT_EQ(t.points.size(), 3u);
    EXPECT_EQ(t.skipped, 1u);
    // 2005-07-28T00:00:01Z = 1122508801; the date-less fix a second before
    // midnight belongs to the 27th.
    EXPECT_TRUE(t.points[0].time.has_date);
    EXPECT_DOUBLE_EQ(t.points[0].time.seconds, 1122508799.0);
    EXPECT_DOUBLE_EQ(t.points[1].time.seconds, 1122508801.0);
    EXPECT_TRUE(t.points[0].obs.valid);
    EXPECT_FALSE(t.points[2].obs.valid);
    EXPECT_DOUBLE_EQ(t.points[1].obs.speed_kmh, 18.52);
}

TEST(NmeaLog, DetectsFormat) {
    EXPECT_EQ(DetectFormat("#comment\n$GPRMC,1\n"), TrackFormat::kNmea);
    EXPECT_EQ(DetectFormat("\xEF\xBB\xBF<?xml version='1.0'?>\n<gpx version='1.1'>"), TrackFormat::kGpx);
    EXPECT_EQ(DetectFormat("<html></html>"), TrackFormat::kUnknown);
    EXPECT_EQ(DetectFormat(""), TrackFormat::kUnknown);
    EXPECT_EQ(DetectFormat(std::string(100, '\0')), TrackFormat::kUnknown);
}

// Observation -> PositionFix: speed, heading and coordinate conversions.
struct ConvCase {
    double kmh;
    double course;  // NaN: no course
    uint8_t speed;
    uint16_t heading;  // after a previous fix that set heading 100
    const char* why;
};

TEST(FixConversion, SpeedAndHeading) {
    const ConvCase cases[] = {
        {7.0 * 1.852, 184.9, 13, 185, "7 kn = 12.964 km/h"},
        {14.0 * 1.852, 207.7, 26, 208, "14 kn = 25.928 km/h"},
        {0.5, 10.0, 1, 100, "slow: course is noise, heading kept"},
        {2.99, 10.0, 3, 100, "just below the standstill limit"},
        {3.0, 10.0, 3, 10, "at the limit the course counts"},
        {50, 359.5, 50, 0, "359.5 rounds to 360 = 0"},
        {50, 359.4, 50, 359, "359.4 rounds down"},
        {50, 720.2, 50, 0, "modulo 360"},
        {50, -10.0, 50, 350, "negative course"},
        {50, NAN, 50, 100, "no course: heading kept"},
        {254.5, 0.0, 255, 0, "254.5 rounds up"},
        {300, 0.0, 255, 0, "clamped"},
        {-5, 0.0, 0, 100, "negative speed is 0"},
        {NAN, 0.0, 0, 100, "NaN speed is 0"},
    };
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.why);
        host::FixBuilder b;
        host::Observation first;
        first.valid = true;
        first.speed_kmh = 50;
        first.course_deg = 100.0;
        b.Build(first);
        host::Observation o;
        o.valid = true;
        o.speed_kmh = c.kmh;
        if (!std::isnan(c.course)) o.course_deg = c.course;
        PositionFix f = b.Build(o);
        EXPECT_EQ(f.speed, c.speed);
        EXPECT_EQ(f.heading, c.heading);
        EXPECT_EQ(f.valid, 1);
    }
}

TEST(FixConversion, Coordinates) {
    struct {
        double deg;
        int32_t units;
    } cases[] = {
        {48.8401717, 4884017}, {2.541573300, 254157}, {-122.627234, -12262723}, {-45.880815, -4588082},
        {0.000005, 1},         {-0.000005, -1},        {180.0, 18000000},        {NAN, 0},
        {1e300, INT32_MAX},    {-1e300, INT32_MIN},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.deg);
        EXPECT_EQ(host::CoordinateUnits(c.deg), c.units);
    }
}

}  // namespace
}  // namespace camwarn::replay
