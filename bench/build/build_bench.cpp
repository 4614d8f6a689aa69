// Building a database of one million cameras: parsing camwarn CSV, merging
// duplicates, sorting, scrambling and the checksum (the disk write is left out).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "db/inputs.h"
#include "host/decimal.h"

namespace {

using namespace camwarn::db;
using namespace camwarn::host;
using namespace camwarn::codec;

// Rows in the generated CSV. BM_BuildFromCsv counts items with this constant because it takes no
// argument.
constexpr std::size_t kCameras = 1000000;

std::vector<Camera> MakeCameras(std::size_t n) {
    std::vector<Camera> out(n);
    uint64_t s = 0x1234567;
    auto next = [&s] {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return s;
    };
    for (Camera& c : out) {
        c.longitude = static_cast<int32_t>(next() % 4000000) - 1000000;  // -10 .. 30 degrees
        c.latitude = static_cast<int32_t>(next() % 2500000) + 3600000;   // 36 .. 61 degrees
        c.speed_limit = static_cast<uint8_t>(30 + 10 * (next() % 11));
        // Only the non-"any" branch makes a second draw, so the number of draws per camera varies.
        // Changing this changes every camera that follows.
        c.direction = next() % 4 == 0 ? CAMWARN_DIRECTION_ANY : static_cast<uint8_t>(next() % 180);
        c.kind = static_cast<uint8_t>(1 + next() % 9);
    }
    return out;
}

// The static initializer writes the file once per process, on the first call, and every later call
// reuses the path.
const std::string& CsvFile() {
    static const std::string path = [] {
        const std::string p = "/tmp/camwarn_bench_1m.csv";
        std::FILE* f = std::fopen(p.c_str(), "w");
        std::fputs("lon,lat,kind,speed_limit,direction\n", f);
        for (const Camera& c : MakeCameras(kCameras)) {
            // A direction above 180 is written as an empty field. Any other is doubled, so a
            // stored 45 appears as 90 in the CSV.
            const std::string dir = c.direction > 180 ? "" : std::to_string(2 * c.direction);
            std::fprintf(f, "%s,%s,%u,%u,%s\n", FormatCoordinate(c.longitude).c_str(),
                         FormatCoordinate(c.latitude).c_str(), c.kind, c.speed_limit, dir.c_str());
        }
        std::fclose(f);
        return p;
    }();
    return path;
}

// Times only the encoding of cameras already in memory. range(0) is the camera count.
void BM_EncodeDatabase(benchmark::State& state) {
    const std::vector<Camera> cameras = MakeCameras(static_cast<std::size_t>(state.range(0)));
    WriteOptions options;
    // A fixed seed makes every iteration scramble the same way.
    options.seed = 1;
    for (auto _ : state) benchmark::DoNotOptimize(EncodeDatabase(cameras, options));
    // Items are cameras, so the report shows cameras per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeDatabase)->Arg(kCameras)->Unit(benchmark::kMillisecond);

// Times CSV parsing, merging and encoding together. The CSV is written before the loop, so writing
// it is not timed.
void BM_BuildFromCsv(benchmark::State& state) {
    const std::string& path = CsvFile();
    WriteOptions options;
    options.seed = 1;
    for (auto _ : state) {
        // Inputs and diagnostics are fresh each iteration, so nothing from earlier passes piles up
        // in them.
        BuildInputs inputs;
        Diagnostics diag;
        ReadCsvInput(path, {}, &inputs, &diag);
        benchmark::DoNotOptimize(EncodeDatabase(MergeDuplicates(&inputs, &diag), options));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCameras));
}
BENCHMARK(BM_BuildFromCsv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
