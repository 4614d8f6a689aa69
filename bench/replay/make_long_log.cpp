// Writes a long NMEA 0183 log, or the database it is replayed against, for
// the replay memory benchmark (the logs are far too big to keep).
//
//   replay_make_long_log --db FILE   five fixed speed cameras along the first leg
//   replay_make_long_log FIXES       the log on standard output
//
// The drive: 1,000 fixes eastward along 48 N from 11 E at 72 km/h past the
// five cameras, then circles of 20 km radius, 50 km further north, where
// there is no camera, for the rest of the fixes: the events stay the same
// whatever the length, so what replay keeps should too.  One RMC sentence
// a second, dated, starting 2024-06-15T00:00:00Z.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db_writer.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMetresPerDegree = 111320.0;
constexpr double kSpeed = 20.0;  // m/s
constexpr int kLeg = 1000;

// Degrees -> "ddmm.mmmm" (width 2 or 3 for the degrees), rounded in
// 1/10000 minute so that 60.0000 never appears.
std::string Angle(double degrees, int width) {
    const long long units = std::llround(std::fabs(degrees) * 600000.0);  // 1/10000 minute
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld%02lld.%04lld", width, units / 600000, units / 10000 % 60, units % 10000);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--db") {
        std::vector<testdb::Camera> cams;
        for (int k = 0; k < 5; ++k) {
            // 2, 5, 8, 11 and 14 km along the leg, watching eastbound traffic.
            const double lon = 11.0 + (2000.0 + 3000.0 * k) / (kMetresPerDegree * std::cos(48.0 * kPi / 180));
            cams.push_back({static_cast<int32_t>(std::lround(lon * 100000)), 4800000, 1, 70, 45});
        }
        testdb::WriteFile(argv[2], testdb::Build(cams));
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: replay_make_long_log FIXES | --db FILE\n");
        return 2;
    }
    const long long fixes = std::atoll(argv[1]);
    const double coslat0 = std::cos(48.0 * kPi / 180);
    const double centre_lat = 48.0 + 50000.0 / kMetresPerDegree, centre_lon = 11.3;
    const double radius = 20000.0;
    const long long day0 = 19889;  // 2024-06-15, days since 1970-01-01
    char body[160], line[192];
    for (long long i = 0; i < fixes; ++i) {
        double lat, lon, course;
        if (i < kLeg) {
            lat = 48.0;
            lon = 11.0 + kSpeed * static_cast<double>(i) / (kMetresPerDegree * coslat0);
            course = 90.0;
        } else {
            const double a = kSpeed * static_cast<double>(i - kLeg) / radius;  // anticlockwise from east
            lat = centre_lat + radius * std::sin(a) / kMetresPerDegree;
            lon = centre_lon + radius * std::cos(a) / (kMetresPerDegree * std::cos(lat * kPi / 180));
            course = 360.0 - std::fmod(a * 180 / kPi, 360.0);
        }
        const long long t = i, day = day0 + t / 86400, sec = t % 86400;
        // Civil date of day (days since 1970-01-01).
        long long z = day + 719468, era = z / 146097, doe = z - era * 146097;
        long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365,
                  doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        long long mp = (5 * doy + 2) / 153, d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
        long long y = yoe + era * 400 + (m <= 2);
        std::snprintf(body, sizeof body, "GPRMC,%02lld%02lld%02lld.00,A,%s,N,%s,E,%.2f,%.1f,%02lld%02lld%02lld,,,A",
                      sec / 3600, sec / 60 % 60, sec % 60, Angle(lat, 2).c_str(), Angle(lon, 3).c_str(),
                      kSpeed * 3600 / 1852, course >= 359.95 ? 0.0 : course, d, m, y % 100);
        unsigned x = 0;
        for (const char* c = body; *c; ++c) x ^= static_cast<unsigned char>(*c);
        const int n = std::snprintf(line, sizeof line, "$%s*%02X\r\n", body, x);
        if (std::fwrite(line, 1, static_cast<std::size_t>(n), stdout) != static_cast<std::size_t>(n)) return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
