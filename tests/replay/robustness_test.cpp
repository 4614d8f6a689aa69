// Any bytes in a track file give a result or an error, never a crash: the
// readers and the replay loop run over damaged copies of the bundled drives
// (bytes flipped, cut short) and over plain noise.  Meant to be run under
// the sanitizer build as well.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "replay/replayer.h"
#include "test_db.h"

namespace camwarn::replay {
namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fixed xorshift, so that every run damages the same bytes.
struct Rng {
    uint64_t s;
    uint64_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

void Exercise(const std::string& bytes, load::Engine* engine) {
    Track track;
    std::string error;
    switch (DetectFormat(bytes)) {
        case TrackFormat::kNmea:
            ParseNmea(bytes, &track);
            break;
        case TrackFormat::kGpx:
            ParseGpx(bytes, &track, &error);
            break;
        case TrackFormat::kUnknown:
            return;
    }
    ReplayRun run;
    ASSERT_NO_THROW(ReplayTrack(engine, track, "damaged", nullptr, &run));
    EXPECT_EQ(run.summary.fixes, track.points.size());
}

TEST(Robustness, DamagedAndNoise) {
    const std::string db = "robustness_test." + std::to_string(::getpid()) + ".db";
    test::WriteParisDatabase(db);
    const load::PreparedDatabase prepared = load::PrepareDatabase(db, {}, {"test"});
    load::Engine engine = load::OpenEngine(prepared);
    const std::string dir = std::string(CAMWARN_DATA_DIR) + "/tracks/";
    Rng rng{0x9E3779B97F4A7C15ull};
    for (const char* name : {"fr-paris-2005-07-27-cetus.gpx", "fr-paris-2005-07-27-cetus.derived.nmea"}) {
        const std::string original = Slurp(dir + name);
        ASSERT_FALSE(original.empty());
        // Keep the damage to the first 40 kB so that each round stays quick.
        const std::string head = original.substr(0, 40000);
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
            std::string damaged = head;
            const int flips = 1 + static_cast<int>(rng.Next() % 64);
            for (int i = 0; i < flips; ++i) damaged[rng.Next() % damaged.size()] = static_cast<char>(rng.Next() & 0xFF);
            damaged.resize(damaged.size() - rng.Next() % 2000);
            Exercise(damaged, &engine);
        }
    }
    for (int round = 0; round < 20; ++round) {
        std::string noise(1 + rng.Next() % 5000, '\0');
        for (char& c : noise) c = static_cast<char>(rng.Next() & 0xFF);
        // Half of them dressed as a log or a GPX file, so the readers get them.
        if (round % 2 == 0)
            noise = "$GPRMC," + noise;
        else
            noise = "<gpx>" + noise;
        Exercise(noise, &engine);
    }
    std::remove(db.c_str());
}

}  // namespace
}  // namespace camwarn::replay
