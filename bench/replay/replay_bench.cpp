// Replay throughput, parsing included: the Paris drive repeated into one
// long track (about 97 000 fixes), read from memory and fed to the engine
// against the 20 Paris cameras, and against 10,000 cameras spread around
// the drive, where most fixes search and find nothing (the common case of
// a real drive, and the one the file layer's fixed cost weighs on).  The
// engine reads a sealed copy of the database, opened as every command opens
// one (engine_bench compares that with reading the file itself).  Reported
// as fixes per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "load/load.h"
#include "replay/replayer.h"
#include "test_db.h"

namespace {

constexpr int kRepeats = 50;
const std::string kDb = "replay_bench.db";
const std::string kSpreadDb = "replay_bench_spread.db";

// 10,000 cameras at fixed pseudo-random places in a box of 10 by 20 degrees
// centred on the drive (43.9..53.9 N, 7.5 W..12.5 E), about as dense as
// France's fixed cameras (one per 160 km2): most fixes search and find
// nothing.
std::vector<testdb::Camera> SpreadCameras() {
    std::vector<testdb::Camera> cams;
    uint64_t s = 0x2545F4914F6CDD1Dull;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    for (int i = 0; i < 10000; ++i) {
        testdb::Camera c{};
        c.lat = 4390000 + static_cast<int32_t>(next() % 1000000);
        c.lon = -750000 + static_cast<int32_t>(next() % 2000000);
        c.speedLimit = static_cast<uint8_t>(30 + 10 * (next() % 10));
        c.direction = static_cast<uint8_t>(next() % 2 ? 255 : next() % 180);
        c.kind = static_cast<uint8_t>(1 + next() % 9);
        cams.push_back(c);
    }
    return cams;
}

std::string LongTrack(const char* name, bool gpx) {
    std::ifstream in(std::string(CAMWARN_DATA_DIR) + "/tracks/" + name, std::ios::binary);
    std::string one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!gpx) {
        std::string out;
        for (int i = 0; i < kRepeats; ++i) out += one;
        return out;
    }
    // Repeat the segment inside one document.
    std::size_t a = one.find("<trkseg>"), b = one.rfind("</trkseg>");
    std::string seg = one.substr(a, b + 9 - a);
    std::string out = one.substr(0, a);
    for (int i = 0; i < kRepeats; ++i) out += seg;
    return out + one.substr(b + 9);
}

void Replay(benchmark::State& state, const char* name, bool gpx, bool spread = false) {
    const std::string& file = spread ? kSpreadDb : kDb;
    testdb::WriteFile(file, testdb::Build(spread ? SpreadCameras() : camwarn::test::ParisCameras()));
    const camwarn::load::PreparedDatabase database = camwarn::load::PrepareDatabase(file, {}, {"bench"});
    camwarn::load::Engine engine = camwarn::load::OpenEngine(database);
    const std::string content = LongTrack(name, gpx);
    uint64_t fixes = 0;
    for (auto _ : state) {
        // Streamed as replay streams a file: each fix goes to the engine as
        // the reader produces it.
        camwarn::replay::TrackReplayer replayer({}, nullptr);
        std::string error;
        replayer.Begin(&engine, name);
        auto sink = [&replayer](const camwarn::replay::TrackPoint& p) { replayer.Feed(p); };
        camwarn::replay::ReplayRun run;
        if (gpx) {
            camwarn::replay::ParseGpx(content, sink, &run.info, &error);
        } else {
            camwarn::replay::ParseNmea(content, sink, &run.info);
        }
        replayer.End(&run);
        benchmark::DoNotOptimize(run.summary.passed);
        fixes += run.summary.fixes;
    }
    state.counters["fixes/s"] = benchmark::Counter(static_cast<double>(fixes), benchmark::Counter::kIsRate);
    state.counters["fixes"] = static_cast<double>(fixes / state.iterations());
}

// The readers alone, with the fix conversion: what parsing costs per fix.
void Read(benchmark::State& state, const char* name, bool gpx) {
    const std::string content = LongTrack(name, gpx);
    uint64_t fixes = 0;
    for (auto _ : state) {
        camwarn::host::FixBuilder builder;
        int64_t sum = 0;
        auto sink = [&](const camwarn::replay::TrackPoint& p) { sum += builder.Build(p.obs).latitude; };
        camwarn::replay::TrackInfo info;
        std::string error;
        if (gpx) {
            camwarn::replay::ParseGpx(content, sink, &info, &error);
        } else {
            camwarn::replay::ParseNmea(content, sink, &info);
        }
        benchmark::DoNotOptimize(sum);
        fixes += info.fixes;
    }
    state.counters["fixes/s"] = benchmark::Counter(static_cast<double>(fixes), benchmark::Counter::kIsRate);
}
void BM_ReadNmea(benchmark::State& s) { Read(s, "fr-paris-2005-07-27-cetus.derived.nmea", false); }
void BM_ReadGpx(benchmark::State& s) { Read(s, "fr-paris-2005-07-27-cetus.gpx", true); }
BENCHMARK(BM_ReadNmea)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGpx)->Unit(benchmark::kMillisecond);

void BM_ReplayNmea(benchmark::State& s) { Replay(s, "fr-paris-2005-07-27-cetus.derived.nmea", false); }
void BM_ReplayGpx(benchmark::State& s) { Replay(s, "fr-paris-2005-07-27-cetus.gpx", true); }
void BM_ReplayNmeaSpread10k(benchmark::State& s) { Replay(s, "fr-paris-2005-07-27-cetus.derived.nmea", false, true); }
BENCHMARK(BM_ReplayNmea)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayNmeaSpread10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayGpx)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
