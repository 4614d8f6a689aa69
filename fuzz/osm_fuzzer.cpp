// The OpenStreetMap reader of camwarn build on any bytes, as XML, PBF or
// OPL by the file's name (the first byte chooses).  A file refused as a
// whole is an Error; what is accepted must build and read back.
#define CAMWARN_OSM_FUZZER
#include "csv_fuzzer.cpp"

namespace {

const char* const kNames[] = {"input.osm", "input.osm.pbf", "input.osm.opl", "input.osm.gz", "input.osm.bz2"};

const std::string& PathFor(int which) {
    static fuzz::ScratchGuard guards[] = {
        fuzz::ScratchGuard(fuzz::ScratchFile(kNames[0])), fuzz::ScratchGuard(fuzz::ScratchFile(kNames[1])),
        fuzz::ScratchGuard(fuzz::ScratchFile(kNames[2])), fuzz::ScratchGuard(fuzz::ScratchFile(kNames[3])),
        fuzz::ScratchGuard(fuzz::ScratchFile(kNames[4]))};
    return guards[which].path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t choice = data[0];
    const std::string& path = PathFor(choice % 5);
    fuzz::WriteFile(path, data + 1, size - 1);
    InputOptions options;
    options.osm_direction_is_travel = (choice & 8) != 0;
    BuildInputs inputs;
    Diagnostics diag;
    try {
        ReadOsmInput(path, options, &inputs, &diag);
    } catch (const Error&) {
        return 0;
    }
    CheckBuildsAndReadsBack(&inputs, &diag, "osm_fuzzer");
    return 0;
}
