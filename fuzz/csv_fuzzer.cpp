// The CSV reader of camwarn build on any bytes, with or without a column
// map and a kind map.  A file refused as a whole is an Error; whatever
// is accepted must survive the rest of the build: the cameras are merged,
// written as a database, and read back unchanged.
#include <cstdint>
#include <string>

#include "codec/codec.h"
#include "db/inputs.h"
#include "scratch.h"

using namespace camwarn::db;
using namespace camwarn::host;
using namespace camwarn::codec;

namespace {

#define CHECK(cond)                                              \
    do {                                                         \
        if (!(cond)) fuzz::Fail("csv_fuzzer", "failed: " #cond); \
    } while (0)

const std::string& Path() {
    static fuzz::ScratchGuard guard(fuzz::ScratchFile("input.csv"));
    return guard.path;
}

}  // namespace

// Shared with osm_fuzzer.cpp: the build's steps after reading.
void CheckBuildsAndReadsBack(BuildInputs* inputs, Diagnostics* diag, const char* target) {
    std::vector<Camera> cameras = MergeDuplicates(inputs, diag);
    for (const Camera& c : cameras) DescribeCamera(c);
    if (cameras.empty()) return;
    WriteOptions options;
    std::vector<uint8_t> bytes = EncodeDatabase(cameras, options);
    Database db = ParseDatabase(bytes);
    if (!db.header.magic_ok || !db.tables_in_file || db.cameras.size() != cameras.size() ||
        !ConformanceProblems(bytes, db).empty() || db.table_xor != db.header.checksum)
        fuzz::Fail(target, "a database written from the input does not read back as conforming");
    for (size_t i = 0; i < cameras.size(); ++i) {
        const Camera& a = cameras[i];
        const Camera& b = db.cameras[i];
        if (a.longitude != b.longitude || a.latitude != b.latitude || a.kind != b.kind ||
            a.speed_limit != b.speed_limit || a.direction != b.direction)
            fuzz::Fail(target, "a camera does not read back as written");
    }
}

#ifndef CAMWARN_OSM_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the options, the rest is the file.
    uint8_t choice = data[0];
    fuzz::WriteFile(Path(), data + 1, size - 1);
    InputOptions options;
    if (choice & 1) options.columns = ColumnMap{"2", "1", "speed", "kind", "5"};
    if (choice & 2) options.columns = ColumnMap{"longitude", "latitude", "", "type", ""};
    if (choice & 4) {
        options.kind_map["radar fixe"] = 1;
        options.kind_map["feu rouge"] = 2;
    }
    options.default_kind = static_cast<uint8_t>(choice >> 3);
    // Latin-1 takes every byte, so the rows behind a byte that is not UTF-8
    // are parsed too.
    if (choice & 64) options.encoding = Encoding::kLatin1;
    BuildInputs inputs;
    Diagnostics diag;
    try {
        ReadCsvInput(Path(), options, &inputs, &diag);
    } catch (const Error&) {
        return 0;
    }
    CHECK(inputs.files.size() == 1);
    CheckBuildsAndReadsBack(&inputs, &diag, "csv_fuzzer");
    return 0;
}
#endif
