// camwarn info on any file, as text and as JSON: it reports (exit status 0
// or 1, never 2, which is for usage) and never crashes.  The database
// reader behind it and camwarn dump see the same bytes.
#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/codec.h"
#include "commands.h"
#include "host/error.h"
#include "scratch.h"

using namespace camwarn::tool;
using namespace camwarn::host;
using namespace camwarn::codec;

namespace {

const std::string& Path() {
    static fuzz::ScratchGuard guard(fuzz::ScratchFile("input.db"));
    return guard.path;
}

int Run(int (*command)(int, char**), std::initializer_list<const char*> args) {
    std::vector<std::string> owned(args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    return RunCommand(owned[0].c_str(), command, static_cast<int>(owned.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        // The reports themselves are of no interest here.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)quiet;
    fuzz::WriteFile(Path(), data, size);
    const std::string& path = Path();
    for (bool json : {false, true}) {
        int status = json ? Run(RunInfo, {"info", path.c_str(), "--json"}) : Run(RunInfo, {"info", path.c_str()});
        if (status != 0 && status != 1) fuzz::Fail("info_fuzzer", "camwarn info did not report");
    }
    int dump = Run(RunDump, {"dump", path.c_str()});
    if (dump != 0 && dump != 1) fuzz::Fail("info_fuzzer", "camwarn dump did not report");

    std::vector<uint8_t> bytes(data, data + size);
    Database db = ParseDatabase(bytes);
    ConformanceProblems(bytes, db);
    return 0;
}
