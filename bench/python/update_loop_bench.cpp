// The loop that camwarn.Engine.update_many runs, written directly in C++:
// the baseline of bench/python/update_many_bench.py.
//
//   update_loop_bench DB FIXES REPEATS
//
// FIXES holds PositionFix records as they lie in memory (12 bytes each, what
// numpy's FIX_DTYPE array holds).  Each repeat opens the database, feeds
// every fix in order and closes it again; prints the best repeat's CPU time
// per fix in nanoseconds and a digest of the reports, so that the Python
// side can show it fed the same fixes and got the same reports.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camwarn/camwarn.h"
#include "load/load.h"

namespace {

double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: update_loop_bench DB FIXES REPEATS\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<PositionFix> fixes(bytes.size() / sizeof(PositionFix));
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(fixes.size() * sizeof(PositionFix)),
              reinterpret_cast<char*>(fixes.data()));
    std::vector<AlertReport> reports(fixes.size());
    const int repeats = std::atoi(argv[3]);
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        // The database was built just now.
        const camwarn::load::PreparedDatabase db = camwarn::load::PrepareDatabase(argv[1], {}, {"bench"});
        const camwarn::load::Engine engine = camwarn::load::OpenEngine(db);
        const double start = CpuSeconds();
        for (std::size_t i = 0; i < fixes.size(); ++i) reports[i] = camwarn_update(&fixes[i]);
        const double seconds = CpuSeconds() - start;
        if (seconds < best) best = seconds;
    }
    unsigned long long digest = 0;
    for (const AlertReport& a : reports)
        digest = digest * 1000003u + (a.tracking + 2ull * a.speedLimit + 512ull * a.distance + 33554432ull * a.event);
    std::printf("%.2f %llu\n", best * 1e9 / static_cast<double>(fixes.size()), digest);
    return 0;
}
