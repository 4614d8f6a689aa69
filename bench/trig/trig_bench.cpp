// The engine's correctly rounded sin, cos, acos and atan2 next to the C
// library's, on the arguments the engine passes: radians of valid
// coordinates, small latitude differences, acos arguments of nearby points,
// and coordinate differences for bearings; acos also over all of [-1, 1],
// which the engine reaches only for points far apart.  Compare the pairs
// (BM_Sin/camwarn vs BM_Sin/libm, ...).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "geo/geo.h"
#include "geo/trig.h"

namespace {

constexpr int kCount = 4096;

struct Arguments {
    std::vector<double> coordinate;  // sin and cos of a latitude or longitude
    std::vector<double> difference;  // cos of a latitude difference
    std::vector<double> acosArg;     // acos in the great-circle distance
    std::vector<double> acosWide;    // acos anywhere in [-1, 1]: distant points
    std::vector<double> y, x;        // atan2 in the bearing
};

const Arguments& Args() {
    static const Arguments args = [] {
        Arguments a;
        uint64_t s = 42;
        auto next = [&s] {
            s = s * 6364136223846793005u + 1442695040888963407u;
            return static_cast<uint32_t>(s >> 32);
        };
        for (int i = 0; i < kCount; ++i) {
            int32_t lat1 = static_cast<int32_t>(next() % 18000001u) - 9000000;
            int32_t lon1 = static_cast<int32_t>(next() % 36000001u) - 18000000;
            int32_t lat2 = lat1 + static_cast<int32_t>(next() % 4001u) - 2000;
            int32_t lon2 = lon1 + static_cast<int32_t>(next() % 4001u) - 2000;
            double phi1 = lat1 * camwarn::RADIANS_PER_UNIT, phi2 = lat2 * camwarn::RADIANS_PER_UNIT;
            double dLon = (lon1 - lon2) * camwarn::RADIANS_PER_UNIT;
            a.coordinate.push_back((i & 1) ? phi1 : lon1 * camwarn::RADIANS_PER_UNIT);
            a.difference.push_back(std::fabs(phi1 - phi2));
            double s1 = std::sin(phi1) * std::sin(phi2);
            double c = (std::cos(std::fabs(phi1 - phi2)) - s1) * std::cos(std::fabs(dLon)) + s1;
            a.acosArg.push_back(c > 1.0 ? 1.0 : c);
            a.acosWide.push_back(next() * 0x1p-31 - 1.0);
            a.y.push_back(lat2 - lat1);
            a.x.push_back(lon2 - lon1);
        }
        return a;
    }();
    return args;
}

template <double (*F)(double)>
void Unary(benchmark::State& state, const std::vector<double>& v) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(F(v[i]));
        i = (i + 1) & (kCount - 1);
    }
}

template <double (*F)(double, double)>
void Binary(benchmark::State& state) {
    const Arguments& a = Args();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(F(a.y[i], a.x[i]));
        i = (i + 1) & (kCount - 1);
    }
}

double LibmSin(double x) { return std::sin(x); }
double LibmCos(double x) { return std::cos(x); }
double LibmAcos(double x) { return std::acos(x); }
double LibmAtan2(double y, double x) { return std::atan2(y, x); }

void BM_Sin_camwarn(benchmark::State& s) { Unary<camwarn::Sin>(s, Args().coordinate); }
void BM_Sin_libm(benchmark::State& s) { Unary<LibmSin>(s, Args().coordinate); }
void BM_Cos_camwarn(benchmark::State& s) { Unary<camwarn::Cos>(s, Args().coordinate); }
void BM_Cos_libm(benchmark::State& s) { Unary<LibmCos>(s, Args().coordinate); }
void BM_CosDifference_camwarn(benchmark::State& s) { Unary<camwarn::Cos>(s, Args().difference); }
void BM_CosDifference_libm(benchmark::State& s) { Unary<LibmCos>(s, Args().difference); }
void BM_Acos_camwarn(benchmark::State& s) { Unary<camwarn::Acos>(s, Args().acosArg); }
void BM_Acos_libm(benchmark::State& s) { Unary<LibmAcos>(s, Args().acosArg); }
void BM_AcosWide_camwarn(benchmark::State& s) { Unary<camwarn::Acos>(s, Args().acosWide); }
void BM_AcosWide_libm(benchmark::State& s) { Unary<LibmAcos>(s, Args().acosWide); }
void BM_Atan2_camwarn(benchmark::State& s) { Binary<camwarn::Atan2>(s); }
void BM_Atan2_libm(benchmark::State& s) { Binary<LibmAtan2>(s); }

BENCHMARK(BM_Sin_camwarn);
BENCHMARK(BM_Sin_libm);
BENCHMARK(BM_Cos_camwarn);
BENCHMARK(BM_Cos_libm);
BENCHMARK(BM_CosDifference_camwarn);
BENCHMARK(BM_CosDifference_libm);
BENCHMARK(BM_Acos_camwarn);
BENCHMARK(BM_Acos_libm);
BENCHMARK(BM_AcosWide_camwarn);
BENCHMARK(BM_AcosWide_libm);
BENCHMARK(BM_Atan2_camwarn);
BENCHMARK(BM_Atan2_libm);

}  // namespace

BENCHMARK_MAIN();
