// NMEA 0183 reading: which sentences become fixes, and how their fields
// become the engine's PositionFix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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
        {"$GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,*0E", SentenceStatus::kBadChecksum,
         "off by one"},
        {"$GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,*0f", SentenceStatus::kFix, "lower-case hex"},
        {"$GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,*0", SentenceStatus::kBadChecksum,
         "one digit"},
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

// Millionths, truncated toward zero: what the host rounds.
struct FieldCase {
    std::string body;  // without $ and checksum
    bool valid;
    int64_t lat, lon;  // millionths of a degree; kNone when no position
    int64_t kmh;       // millionths of a km/h
    int64_t course;    // millionths of a degree; kNone when none
    const char* why;
};
constexpr int64_t kNone = INT64_MIN;

TEST(NmeaSentence, Fields) {
    const int64_t none = kNone;
    const FieldCase cases[] = {
        // 50.41 / 60 = 0.840166..., 32.494 / 60 = 0.541566...; 7 kn = 12.964 km/h.
        {"GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,", true, 48840166, 2541566, 12964000, 184900000,
         "north east"},
        // Dunedin (gpsd u-blox ZED-F9P log): south and east, NMEA 4.1 fields.
        // 52.65403 / 60 = 0.8775671..., 30.00668 / 60 = 0.5001113...; 0.025 kn = 0.0463 km/h.
        {"GNRMC,003956.00,A,4552.65403,S,17030.00668,E,0.025,,120419,,,A,V", true, -45877567, 170500111, 46300, none,
         "south east, empty course"},
        // Novato (gpsd u-blox M9 log): north and west.
        {"GNRMC,223745.00,A,3806.62964,N,12237.61382,W,0.040,,110720,,,D,V", true, 38110494, -122626897, 74080, none,
         "north west"},
        {"GPRMC,120000,A,0030.000,S,00030.000,W,1.5,90.0,010100,,", true, -500000, -500000, 2778000, 90000000,
         "south west"},
        {"GPRMC,161005,A,4850.410,N,00232.494,E,7.00,184.90,270705,,,N", false, 48840166, 2541566, 12964000, 184900000,
         "mode N: not valid"},
        {"GPRMC,161005,V,4850.410,N,00232.494,E,,,270705,,", false, 48840166, 2541566, 0, none, "void with a position"},
        {"GPRMC,161005,V,,,,,,,270705,,", false, none, none, 0, none, "void, empty"},
        {"GPRMC,000416.984,V,36000.0000,N,72000.0000,E,0.000000,,260120,,", false, none, none, 0, none, "void garbage"},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.why);
        RmcFix fix;
        ASSERT_EQ(ParseSentence(Sum(c.body), &fix), SentenceStatus::kFix);
        EXPECT_EQ(fix.valid, c.valid);
        if (c.lat == kNone) {
            EXPECT_FALSE(fix.latitude_e6.has_value());
        } else {
            ASSERT_TRUE(fix.latitude_e6 && fix.longitude_e6);
            EXPECT_EQ(*fix.latitude_e6, c.lat);
            EXPECT_EQ(*fix.longitude_e6, c.lon);
        }
        EXPECT_EQ(fix.speed_kmh_e6, c.kmh);
        if (c.course == kNone) {
            EXPECT_FALSE(fix.course_deg_e6.has_value());
        } else {
            ASSERT_TRUE(fix.course_deg_e6.has_value());
            EXPECT_EQ(*fix.course_deg_e6, c.course);
        }
    }
}

// ParseSentence reads the usual shapes of a sentence on a quick path of its
// own and leaves the rest to the general reading: on sentences of every
// shape around the usual ones (fields shortened, lengthened, emptied, bytes
// replaced, dropped or added, checksums right, wrong, in lower case or
// missing), both must give the same status and the same fields.
TEST(NmeaSentence, QuickAndGeneralReadingsAgree) {
    const std::string bodies[] = {
        "GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,",
        "GPGGA,161005.580,4850.410,N,00232.494,E,1,04,2.5,100.500,M,0.0,M,,",
        "GNRMC,003956.00,A,4552.65403,S,17030.00668,E,0.025,,120419,,,A,V",
        "GNRMC,223745.00,A,3806.62964,N,12237.61382,W,0.040,,110720,,,D,V",
        "GPRMC,120000,A,0030.000,S,00030.000,W,1.5,90.0,010100,,,N",
        "GPRMC,235959.999999,V,8959.99999999,N,17959.99999999,W,999999.999999,359.999999,311299,,",
        "GPRMC,000416.984,V,36000.0000,N,72000.0000,E,0.000000,,260120,,",
        "GPRMC,161005,V,,,,,,,270705,,",
    };
    const char pool[] = "0123456789012345.,,ANSEWV*$+- x\r";
    std::mt19937 rng(27);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int fixes = 0;
    for (int round = 0; round < 40000; ++round) {
        std::string body = bodies[round % std::size(bodies)];
        for (int edits = round % 4; edits > 0; --edits) {
            const std::size_t at = std::size_t(uni(0, int(body.size())));
            const char c = pool[uni(0, int(sizeof pool) - 2)];
            switch (uni(0, 2)) {
                case 0:
                    if (at < body.size()) body[at] = c;
                    break;
                case 1:
                    if (at < body.size()) body.erase(at, 1);
                    break;
                default:
                    body.insert(at, 1, c);
            }
        }
        std::string line;
        switch (uni(0, 9)) {
            case 0:
                line = "$" + body;  // no checksum
                break;
            case 1:
                line = Sum(body);
                line.back() = line.back() == '0' ? '1' : '0';  // a wrong one
                break;
            case 2:
                line = Sum(body);  // its hex digits in lower case
                for (std::size_t k = line.size() - 2; k < line.size(); ++k)
                    if (line[k] >= 'A' && line[k] <= 'F') line[k] = char(line[k] - 'A' + 'a');
                break;
            default:
                line = Sum(body);
        }
        if (uni(0, 3) == 0) line += "\r\n";
        SCOPED_TRACE(line);
        RmcFix quick, general;
        const SentenceStatus a = ParseSentence(line, &quick), b = ParseSentenceGenerally(line, &general);
        ASSERT_EQ(a, b);
        if (a != SentenceStatus::kFix) continue;
        ++fixes;
        EXPECT_EQ(quick.valid, general.valid);
        EXPECT_EQ(quick.latitude_e6, general.latitude_e6);
        EXPECT_EQ(quick.longitude_e6, general.longitude_e6);
        EXPECT_EQ(quick.speed_kmh_e6, general.speed_kmh_e6);
        EXPECT_EQ(quick.course_deg_e6, general.course_deg_e6);
        EXPECT_EQ(quick.time_of_day, general.time_of_day);
        EXPECT_EQ(quick.date_epoch, general.date_epoch);
    }
    EXPECT_GT(fixes, 15000);
}

TEST(NmeaLog, CountsSkipsAndDates) {
    // A date-less first fix, comment and noise lines, a bad checksum, a
    // GGA, a valid fix with a date, then a void one.
    const std::string log = "# recorded 2005-07-27\n" + Sum("GPRMC,235959,A,4850.410,N,00232.494,E,10.0,90.0,,,") +
                            "\n" + "\x01\x02garbage\xff\n" +
                            "$GPRMC,161005.580,A,4850.410,N,00232.494,E,7.00,184.90,270705,,*00\n" +
                            Sum("GPGGA,161005.580,4850.410,N,00232.494,E,1,04,2.5,100.500,M,0.0,M,,") + "\r\n" +
                            Sum("GPRMC,000001,A,4850.410,N,00232.494,E,10.0,90.0,280705,,") + "\r\n" +
                            Sum("GPRMC,000002,V,,,,,,,280705,,") + "\n";
    Track t;
    ParseNmea(log, &t);
    ASSERT_EQ(t.points.size(), 3u);
    EXPECT_EQ(t.info.skipped, 1u);
    // 2005-07-28T00:00:01Z = 1122508801; the date-less fix a second before
    // midnight belongs to the 27th.
    EXPECT_TRUE(t.points[0].time.has_date);
    EXPECT_DOUBLE_EQ(t.points[0].time.seconds, 1122508799.0);
    EXPECT_DOUBLE_EQ(t.points[1].time.seconds, 1122508801.0);
    EXPECT_TRUE(t.points[0].obs.valid);
    EXPECT_FALSE(t.points[2].obs.valid);
    EXPECT_EQ(t.points[1].obs.speed_kmh_e6, 18520000);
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
    int64_t kmh;     // millionths
    int64_t course;  // millionths; kNone: no course
    uint8_t speed;
    uint16_t heading;  // after a previous fix that set heading 100
    const char* why;
};

TEST(FixConversion, SpeedAndHeading) {
    const ConvCase cases[] = {
        {12964000, 184900000, 13, 185, "7 kn = 12.964 km/h"},
        {25928000, 207700000, 26, 208, "14 kn = 25.928 km/h"},
        {500000, 10000000, 1, 100, "slow: course is noise, heading kept; 0.5 rounds up"},
        {499999, 10000000, 0, 100, "just below a half"},
        {2999999, 10000000, 3, 100, "just below the standstill limit"},
        {3000000, 10000000, 3, 10, "at the limit the course counts"},
        {50000000, 359500000, 50, 0, "359.5 rounds to 360 = 0"},
        {50000000, 359499999, 50, 359, "359.499999 rounds down"},
        {50000000, 720200000, 50, 0, "modulo 360"},
        {50000000, -10000000, 50, 350, "negative course"},
        {50000000, -500000, 50, 359, "-0.5 rounds away from zero to -1 = 359"},
        {50000000, kNone, 50, 100, "no course: heading kept"},
        {254500000, 0, 255, 0, "254.5 rounds up"},
        {300000000, 0, 255, 0, "clamped"},
        {-5000000, 0, 0, 100, "negative speed is 0"},
    };
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.why);
        host::FixBuilder b;
        host::Observation first;
        first.valid = true;
        first.speed_kmh_e6 = 50000000;
        first.course_deg_e6 = 100000000;
        b.Build(first);
        host::Observation o;
        o.valid = true;
        o.speed_kmh_e6 = c.kmh;
        if (c.course != kNone) o.course_deg_e6 = c.course;
        PositionFix f = b.Build(o);
        EXPECT_EQ(f.speed, c.speed);
        EXPECT_EQ(f.heading, c.heading);
        EXPECT_EQ(f.valid, 1);
    }
}

TEST(FixConversion, Coordinates) {
    struct {
        int64_t e6;
        int32_t units;
    } cases[] = {
        {48840171, 4884017},
        {2541573, 254157},
        {-122627234, -12262723},
        {-45880815, -4588082},
        {5, 1},
        {-5, -1},
        {4, 0},
        {-4, 0},
        {180000000, 18000000},
        {INT64_C(1) << 62, INT32_MAX},
        {-(INT64_C(1) << 62), INT32_MIN},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.e6);
        EXPECT_EQ(host::CoordinateUnits(c.e6), c.units);
    }
}

// Binary numbers (gpsd's) are scaled by 10^6 in double precision and
// truncated toward zero.
TEST(FixConversion, MicroFromDouble) {
    EXPECT_EQ(host::MicroFromDouble(48.177165), 48177165);
    EXPECT_EQ(host::MicroFromDouble(-0.0000059), -5);
    EXPECT_EQ(host::MicroFromDouble(NAN), 0);
    EXPECT_EQ(host::MicroFromDouble(1e300), INT64_C(1) << 62);
    EXPECT_EQ(host::MicroFromDouble(-1e300), -(INT64_C(1) << 62));
}

// Positions exactly halfway between two 1/100000-degree units, in both
// formats and all four hemispheres: halves go away from zero, as the text
// says, where binary floating point would fall either way.
TEST(FixConversion, TiesFromDecimalText) {
    struct Case {
        const char* nmea_lat;  // "ddmm.mmmm,H"
        const char* nmea_lon;  // "dddmm.mmmm,H"
        const char* gpx_lat;   // the same place in decimal degrees
        const char* gpx_lon;
        int32_t lat, lon;  // units
        const char* why;
    } cases[] = {
        // 10.6299 / 60 = 0.177165 exactly: 4817716.5 units.
        {"4810.6299,N", "01130.0003,E", "48.177165", "11.500005", 4817717, 1150001, "north east"},
        {"4810.6299,S", "01130.0003,W", "-48.177165", "-11.500005", -4817717, -1150001, "south west"},
        {"4810.6299,N", "01130.0003,W", "48.177165", "-11.500005", 4817717, -1150001, "north west"},
        {"4810.6299,S", "01130.0003,E", "-48.177165", "11.500005", -4817717, 1150001, "south east"},
        // 0.0003 / 60 = 0.000005: half a unit at the equator and meridian.
        {"0000.0003,N", "00000.0003,E", "0.000005", "0.000005", 1, 1, "half a unit north east"},
        {"0000.0003,S", "00000.0003,W", "-0.000005", "-0.000005", -1, -1, "half a unit south west"},
        // Just below a half stays below.
        {"4810.62989,N", "01130.00029,E", "48.1771649", "11.5000049", 4817716, 1150000, "below the half"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string lat(c.nmea_lat), lon(c.nmea_lon);
        Track nmea;
        ParseNmea(Sum("GPRMC,120000,A," + lat + "," + lon + ",10.0,90.0,010120,,") + "\n", &nmea);
        ASSERT_EQ(nmea.points.size(), 1u);
        Track gpx;
        std::string error;
        ASSERT_TRUE(ParseGpx(std::string("<gpx><trk><trkseg><trkpt lat=\"") + c.gpx_lat + "\" lon=\"" + c.gpx_lon +
                                 "\"><time>2020-01-01T12:00:00Z</time></trkpt></trkseg></trk></gpx>",
                             &gpx, &error))
            << error;
        ASSERT_EQ(gpx.points.size(), 1u);
        for (const Track* t : {&nmea, &gpx}) {
            host::FixBuilder b;
            const PositionFix f = b.Build(t->points[0].obs);
            EXPECT_EQ(f.latitude, c.lat);
            EXPECT_EQ(f.longitude, c.lon);
        }
    }
}

// Speeds and courses from their text: knots x 1.852 and m/s x 3.6 exactly,
// halves away from zero.
TEST(FixConversion, SpeedAndCourseTiesFromDecimalText) {
    struct Case {
        bool gpx;  // m/s in GPX, else knots in NMEA
        const char* speed;
        const char* course;
        uint8_t kmh;
        uint16_t heading;
        const char* why;
    } cases[] = {
        {false, "125", "89.5", 232, 90, "125 kn = 231.5 km/h; course 89.5"},
        {false, "6.75", "359.5", 13, 0, "12.501 km/h; 359.5 rounds to 360 = 0"},
        {false, "0.26997840172786177105", "10", 0, 10, "0.4999999999999999999 km/h"},
        {false, "0.26997840172786177106", "10", 1, 10, "0.5000000000000000000 km/h and a little"},
        {true, "1.25", "270.5", 5, 271, "1.25 m/s = 4.5 km/h"},
        {true, "6.25", "0.4999999", 23, 0, "22.5 km/h"},
        {true, "1.2499999", "-0.5", 4, 359, "below 4.5 km/h; -0.5 rounds to -1 = 359"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Track t;
        std::string error;
        if (c.gpx) {
            ASSERT_TRUE(ParseGpx(std::string("<gpx><trk><trkseg><trkpt lat=\"48\" lon=\"11\"><time>2020-01-01T12:00:00Z"
                                             "</time><speed>") +
                                     c.speed + "</speed><course>" + c.course + "</course></trkpt></trkseg></trk></gpx>",
                                 &t, &error));
        } else {
            ParseNmea(
                Sum(std::string("GPRMC,120000,A,4810.000,N,01130.000,E,") + c.speed + "," + c.course + ",010120,,") +
                    "\n",
                &t);
        }
        ASSERT_EQ(t.points.size(), 1u);
        // Heading from a fix fast enough to trust its course.
        host::Observation o = t.points[0].obs;
        EXPECT_EQ(host::FixBuilder().Build(o).speed, c.kmh);
        o.speed_kmh_e6 = 50000000;
        EXPECT_EQ(host::FixBuilder().Build(o).heading, c.heading);
    }
}

// Receivers that double the '$' (ST Teseo: "$$GNRMC,...") are read from
// the last '$' of the line, as gpsd does.
TEST(NmeaLog, ResynchronisesAtTheLastDollar) {
    const std::string rmc = Sum("GNRMC,120000,A,4810.000,N,01130.000,E,10.0,90.0,010120,,,A");
    Track t;
    ParseNmea("$" + rmc + "\r\n" + "\x01\x02$$" + rmc + "\r\n" + "$GPGGA,garbage" + rmc + "\n", &t);
    EXPECT_EQ(t.points.size(), 3u);
    EXPECT_EQ(t.info.skipped, 0u);
    EXPECT_EQ(DetectFormat("$" + rmc + "\n"), TrackFormat::kNmea);
}

// The reader is fed in pieces of any size and gives the same fixes.
TEST(NmeaLog, PiecesOfAnySize) {
    std::string log;
    for (int i = 0; i < 50; ++i) {
        char body[96];
        std::snprintf(body, sizeof body, "GPRMC,1200%02d,A,4810.%03d,N,01130.000,E,10.0,90.0,%s,,", i, i * 7,
                      i < 5 ? "" : "010120");
        log += Sum(body) + (i % 2 ? "\r\n" : "\n");
    }
    Track whole;
    ParseNmea(log, &whole);
    ASSERT_EQ(whole.points.size(), 50u);
    for (std::size_t piece : {1u, 7u, 64u}) {
        SCOPED_TRACE(piece);
        std::vector<TrackPoint> got;
        TrackInfo info;
        NmeaReader reader([&got](const TrackPoint& p) { got.push_back(p); }, &info);
        for (std::size_t at = 0; at < log.size(); at += piece) reader.Feed(std::string_view(log).substr(at, piece));
        reader.Finish();
        ASSERT_EQ(got.size(), whole.points.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].obs.latitude_e6, whole.points[i].obs.latitude_e6);
            EXPECT_EQ(got[i].time.seconds, whole.points[i].time.seconds);
        }
    }
    // The first five, before the date, took it: 2020-01-01T12:00:00Z.
    EXPECT_TRUE(whole.points[0].time.has_date);
    EXPECT_DOUBLE_EQ(whole.points[0].time.seconds, 1577880000.0);
}

// After the first date, a date-less fix takes the date of the fix before
// it, and the next day once its time of day goes back past midnight.
TEST(NmeaLog, DatelessFixesAfterTheFirstDate) {
    Track t;
    ParseNmea(Sum("GPRMC,235958,A,4810.000,N,01130.000,E,10.0,90.0,311219,,") + "\n" +
                  Sum("GPRMC,235959,A,4810.000,N,01130.000,E,10.0,90.0,,,") + "\n" +
                  Sum("GPRMC,000000,A,4810.000,N,01130.000,E,10.0,90.0,,,") + "\n",
              &t);
    ASSERT_EQ(t.points.size(), 3u);
    EXPECT_DOUBLE_EQ(t.points[1].time.seconds, 1577836799.0);  // 2019-12-31T23:59:59Z
    EXPECT_DOUBLE_EQ(t.points[2].time.seconds, 1577836800.0);  // 2020-01-01T00:00:00Z
}

}  // namespace
}  // namespace camwarn::replay
