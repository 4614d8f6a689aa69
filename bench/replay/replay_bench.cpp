// Replay throughput, parsing included: the Paris drive repeated into one
// long track (about 97 000 fixes), read from memory and fed to the engine
// against the 20 Paris cameras.  Reported as fixes per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "replay/replay.h"
#include "test_db.h"

namespace {

constexpr int kRepeats = 50;
const std::string kDb = "replay_bench.db";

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

void Replay(benchmark::State& state, const char* name, bool gpx) {
    camwarn::test::WriteFile(kDb, camwarn::test::DatabaseBytes(camwarn::test::ParisCameras()));
    const std::string content = LongTrack(name, gpx);
    uint64_t fixes = 0;
    for (auto _ : state) {
        camwarn::replay::Track track;
        std::string error;
        if (gpx) {
            camwarn::replay::ParseGpx(content, &track, &error);
        } else {
            camwarn::replay::ParseNmea(content, &track);
        }
        camwarn::replay::ReplayRun run;
        if (!camwarn::replay::ReplayTrack(kDb, track, name, nullptr, &run, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(run.summary.passed);
        fixes += run.summary.fixes;
    }
    state.counters["fixes/s"] = benchmark::Counter(static_cast<double>(fixes), benchmark::Counter::kIsRate);
    state.counters["fixes"] = static_cast<double>(fixes / state.iterations());
}

void BM_ReplayNmea(benchmark::State& s) { Replay(s, "fr-paris-2005-07-27-cetus.derived.nmea", false); }
void BM_ReplayGpx(benchmark::State& s) { Replay(s, "fr-paris-2005-07-27-cetus.gpx", true); }
BENCHMARK(BM_ReplayNmea)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayGpx)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
