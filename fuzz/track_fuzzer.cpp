// The readers of camwarn replay on any bytes: every input goes through the
// NMEA reader, the GPX reader and the time parser.  They never fail on odd
// bytes, and what they keep must be something the engine can be handed:
// finite positions in range and a usable fix.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/fix.h"
#include "replay/track.h"
#include "scratch.h"

using namespace camwarn;

namespace {

#define CHECK(cond)                                                \
    do {                                                           \
        if (!(cond)) fuzz::Fail("track_fuzzer", "failed: " #cond); \
    } while (0)

void CheckTrack(const replay::Track& track) {
    host::FixBuilder builder;
    for (const replay::TrackPoint& p : track.points) {
        const host::Observation& o = p.obs;
        if (o.valid) {
            CHECK(o.latitude_e6 >= -90000000 && o.latitude_e6 <= 90000000);
            CHECK(o.longitude_e6 >= -180000000 && o.longitude_e6 <= 180000000);
        }
        CHECK(o.speed_kmh_e6 >= 0);
        PositionFix f = builder.Build(o);
        CHECK(f.heading < 360);
        CHECK(f.valid == (o.valid ? 1 : 0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    replay::Track nmea;
    replay::ParseNmea(text, &nmea);
    CheckTrack(nmea);

    replay::Track gpx;
    std::string error;
    if (replay::ParseGpx(text, &gpx, &error)) CheckTrack(gpx);

    replay::DetectFormat(text);
    if (auto t = replay::ParseIsoTime(text)) CHECK(std::isfinite(*t));
    return 0;
}
