// The engine's costs on generated databases of cameras spread like
// Europe's (latitudes 36..60 N, longitudes 10 W..30 E):
//   - a searching update read from the file, from a copy of the file sealed
//     against change (what the camwarn commands hand the engine), the same
//     search served from an in-memory copy of the file (the limit of this
//     design), and the naive alternative (the distance to every camera);
//   - a tracking update against one great-circle distance;
//   - open and verify;
//   - peak memory of a replayed drive, measured in a separate process.
// Ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "alert/alert.h"
#include "database/database.h"
#include "db_writer.h"
#include "engine/state.h"
#include "geo/geo.h"

using namespace camwarn;

namespace {

// Bounds in 1/100000 degree: 3600000 is 36 N, and -1000000 is 10 W.
constexpr int32_t kLatMin = 3600000, kLatMax = 6000000;
constexpr int32_t kLonMin = -1000000, kLonMax = 3000000;

// One generated database held four ways: as cameras, as encoded bytes, as a temporary file of
// those bytes, and as a sealed memory file of the same bytes.
struct Dataset {
    std::vector<testdb::Camera> cameras;
    std::vector<uint8_t> bytes;
    std::unique_ptr<testdb::TempFile> file;
    std::unique_ptr<testdb::MemoryFile> sealed;
};

// Builds each size once and keeps it. std::map keeps references valid when later sizes are
// inserted, so a returned reference stays usable. The seed depends on n, so each size gets its own
// reproducible cameras.
const Dataset& Data(int64_t n) {
    static std::map<int64_t, Dataset> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    Dataset& d = cache[n];
    std::mt19937 rng(20261212u + static_cast<uint32_t>(n));
    std::uniform_int_distribution<int32_t> lat(kLatMin, kLatMax), lon(kLonMin, kLonMax);
    std::uniform_int_distribution<int> dir(0, 255), limit(3, 13), kind(1, 9), mask(0, 15);
    for (int64_t i = 0; i < n; ++i) {
        d.cameras.push_back(
            {lon(rng), lat(rng), uint8_t(kind(rng)), uint8_t(limit(rng) * 10), uint8_t(dir(rng)), uint8_t(mask(rng))});
    }
    d.bytes = testdb::Build(d.cameras, testdb::DefaultMasks(16));
    d.file = std::make_unique<testdb::TempFile>(d.bytes, "bench.db");
    // Write, grow and shrink seals keep the memory file's contents fixed once it is created.
    d.sealed = std::make_unique<testdb::MemoryFile>(d.bytes, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK);
    return d;
}

// The fixes are independent of the database size, so every size is searched at the same positions.
// There are 4096 of them so that "i & 4095" can wrap through them.
std::vector<PositionFix> SearchFixes() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> lat(kLatMin, kLatMax), lon(kLonMin, kLonMax);
    std::uniform_int_distribution<int> heading(0, 359), speed(20, 130);
    std::vector<PositionFix> fixes;
    for (int i = 0; i < 4096; ++i)
        fixes.push_back(testdb::Fix(lon(rng), lat(rng), uint8_t(speed(rng)), uint16_t(heading(rng))));
    return fixes;
}

// The engine holds one database at a time, so the previous one is closed first. Aborting on
// failure keeps a broken setup from producing timings.
void OpenFile(int64_t n) {
    camwarn_close();
    if (testdb::Open(Data(n).file->path()) != 1) std::abort();
}

void OpenSealed(int64_t n) {
    camwarn_close();
    if (testdb::Open(Data(n).sealed->path()) != 1) std::abort();
}

// Skips the file layer and reads the bytes directly. The sine table is built here before the first
// search.
void OpenMemory(int64_t n) {
    camwarn_close();
    const Dataset& d = Data(n);
    if (DatabaseOpenMemory(d.bytes.data(), static_cast<int64_t>(d.bytes.size())) != 1) std::abort();
    BuildSineTable();
}

// Every fix searches: a camera found is dropped again at once.
void RunSearches(benchmark::State& state) {
    static const std::vector<PositionFix> fixes = SearchFixes();
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : state) {
        AlertReport r = camwarn_update(&fixes[i++ & 4095]);
        benchmark::DoNotOptimize(r);
        if (g_engine.trackState.tracking) {
            ++found;
            ResetTracking();
        }
    }
    // kAvgIterations divides by the iteration count. For example, 410 finds over 4096 fixes shows
    // about 0.1, the share of fixes that found a camera.
    state.counters["found"] = benchmark::Counter(double(found), benchmark::Counter::kAvgIterations);
    camwarn_close();
}

void BM_SearchFromFile(benchmark::State& state) {
    OpenFile(state.range(0));
    RunSearches(state);
}

void BM_SearchFromSealedFile(benchmark::State& state) {
    OpenSealed(state.range(0));
    RunSearches(state);
}

void BM_SearchFromMemory(benchmark::State& state) {
    OpenMemory(state.range(0));
    RunSearches(state);
}

// The baseline: a great-circle distance to every camera for each fix, keeping the smallest. Its
// cost grows linearly with n.
void BM_SearchNaive(benchmark::State& state) {
    const Dataset& d = Data(state.range(0));
    BuildSineTable();
    static const std::vector<PositionFix> fixes = SearchFixes();
    size_t i = 0;
    for (auto _ : state) {
        const PositionFix& f = fixes[i++ & 4095];
        int32_t best = INT32_MAX;
        for (const testdb::Camera& c : d.cameras) {
            int32_t dist = GreatCircleDistance(f.longitude, f.latitude, c.lon, c.lat);
            if (dist < best) best = dist;
        }
        benchmark::DoNotOptimize(best);
    }
}

// A fix 300 units (about 330 m) south of camera 0, heading north at 50.
void BM_TrackingUpdate(benchmark::State& state) {
    OpenFile(10000);
    const testdb::Camera& c = Data(10000).cameras[0];
    PositionFix fix = testdb::Fix(c.lon, c.lat - 300, 50, 0);
    for (auto _ : state) {
        // A far tracked camera: each fix measures and holds.
        g_engine.trackState.tracking = 1;
        g_engine.trackState.distance = 800;
        g_engine.announced = 1;
        g_engine.currentCamera = CameraRecord{0, 50, 0, 1, c.lon, c.lat};
        AlertReport r = camwarn_update(&fix);
        benchmark::DoNotOptimize(r);
    }
    camwarn_close();
}

// The single distance that the tracking update is compared with in main.
void BM_GreatCircleDistance(benchmark::State& state) {
    const testdb::Camera& c = Data(10000).cameras[0];
    int32_t lat = c.lat - 300;
    for (auto _ : state) {
        // Marking lat each pass stops the compiler from computing the constant distance once,
        // outside the loop.
        benchmark::DoNotOptimize(lat);
        benchmark::DoNotOptimize(GreatCircleDistance(c.lon, lat, c.lon, c.lat));
    }
}

// Calling Data first keeps dataset generation out of the first timed iteration.
void BM_Open(benchmark::State& state) {
    Data(state.range(0));
    for (auto _ : state) {
        OpenFile(state.range(0));
        camwarn_close();
    }
}

void BM_Verify(benchmark::State& state) {
    OpenFile(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(camwarn_verify());
    camwarn_close();
}

// Peak resident memory (VmHWM) of a separate process that replays a long
// drive (20000 fixes over 200 km) against the database.  A fresh process,
// since a forked one would count the benchmark's own memory.
void BM_ReplayPeakMemory(benchmark::State& state) {
    const std::string& path = Data(state.range(0)).file->path();
    double peak = 0;
    for (auto _ : state) {
        // Re-runs this same binary through /proc/<pid>/exe. main sends --replay-child to
        // ReplayChild. The path is single-quoted for the shell.
        std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --replay-child '" + path + "'";
        std::FILE* child = popen(cmd.c_str(), "r");
        long kib = -1;
        // Any of these fails the benchmark: popen fails, the output has no number, the child exits
        // non-zero, or the value is negative.
        if (child == nullptr || std::fscanf(child, "%ld", &kib) != 1 || pclose(child) != 0 || kib < 0) {
            state.SkipWithError("replay child failed");
            break;
        }
        peak = double(kib);
    }
    state.counters["peak_rss_kib"] = peak;
}

// Makes four legs of 5000 fixes. Each leg moves 10 units of latitude per fix, 50000 units in all.
// Longitude shifts 500 units and the heading flips between north and south at each new leg. The
// peak in KiB goes to standard output for the parent to read. The exit status is 0 only when that
// peak is positive.
int ReplayChild(const char* path) {
    if (testdb::Open(path) != 1) return 1;
    int events = 0;
    for (int i = 0; i < 20000; ++i) {
        int32_t lat = 4800000 + (i % 5000) * 10;
        int32_t lon = 200000 + (i / 5000) * 500;
        PositionFix fix = testdb::Fix(lon, lat, 90, (i / 5000) % 2 ? 180 : 0);
        events += camwarn_update(&fix).event != 0;
    }
    camwarn_close();
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (status && std::fgets(line, sizeof line, status)) {
        // VmHWM is the process's peak resident size, reported in kB.
        if (std::sscanf(line, "VmHWM: %ld", &kib) == 1) break;
    }
    if (status) std::fclose(status);
    std::printf("%ld\n", kib);
    return events >= 0 && kib > 0 ? 0 : 1;
}

BENCHMARK(BM_SearchFromFile)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchFromSealedFile)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchFromMemory)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchNaive)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackingUpdate)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_GreatCircleDistance)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Open)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Verify)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
// Each iteration starts a whole process, so a single iteration is enough.
BENCHMARK(BM_ReplayPeakMemory)->Arg(1000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so that ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
   public:
    // Prints the table as usual, then records each run by its full name (for example
    // "BM_SearchFromFile/10000"). A later run with the same name overwrites the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            times[r.benchmark_name()] = r.GetAdjustedCPUTime();
            auto rss = r.counters.find("peak_rss_kib");
            if (rss != r.counters.end()) peaks[r.benchmark_name()] = rss->second.value;
        }
    }
    std::map<std::string, double> times;
    std::map<std::string, double> peaks;
};

// Does nothing if either run is missing, for example when a filter skipped it. Otherwise it prints
// a over b: 12 µs over 3 µs shows "4.00x".
void PrintRatio(const RatioReporter& rep, const std::string& what, const std::string& a, const std::string& b) {
    auto x = rep.times.find(a), y = rep.times.find(b);
    if (x == rep.times.end() || y == rep.times.end()) return;
    std::printf("%-58s %8.2fx\n", what.c_str(), x->second / y->second);
}

}  // namespace

int main(int argc, char** argv) {
    // This is checked before Initialize so the child's arguments are never parsed as benchmark
    // flags.
    if (argc == 3 && std::string(argv[1]) == "--replay-child") return ReplayChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios of CPU time per iteration (same run; includes the kernel time of file reads)\n");
    for (const char* n : {"10000", "100000", "1000000"}) {
        std::string s = n;
        PrintRatio(reporter, "searching update, file / memory, " + s + " cameras", "BM_SearchFromFile/" + s,
                   "BM_SearchFromMemory/" + s);
        PrintRatio(reporter, "searching update, sealed file / memory, " + s + " cameras",
                   "BM_SearchFromSealedFile/" + s, "BM_SearchFromMemory/" + s);
        PrintRatio(reporter, "naive distance to every camera / file search, " + s + " cameras", "BM_SearchNaive/" + s,
                   "BM_SearchFromFile/" + s);
    }
    PrintRatio(reporter, "tracking update / one great-circle distance", "BM_TrackingUpdate", "BM_GreatCircleDistance");
    // Iterations(1) adds "/iterations:1" to the run names.
    auto p1 = reporter.peaks.find("BM_ReplayPeakMemory/1000/iterations:1");
    auto p2 = reporter.peaks.find("BM_ReplayPeakMemory/1000000/iterations:1");
    if (p1 != reporter.peaks.end() && p2 != reporter.peaks.end())
        std::printf("%-58s %8.0f KiB\n", "replay peak memory, 1,000,000 minus 1,000 cameras", p2->second - p1->second);
    benchmark::Shutdown();
    return 0;
}
