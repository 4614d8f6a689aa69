// The writer produces what the engine reads: header layout, scrambling,
// order and checksum, checked against the engine's own entry points.
#include "codec/database_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "camwarn/camwarn.h"

namespace camwarn::tool {
namespace {

std::vector<Camera> SomeCameras() {
    // Deliberately out of latitude order, one southern and western.
    return {
        {247448, 4888166, 70, 159, 1},
        {-6163555, -2133211, 0, kEveryDirection, 2},
        {243921, 4888246, 90, 0, 4},
        {239371, 4892523, 90, 38, 1},
    };
}

uint32_t Le32(const std::vector<uint8_t>& b, std::size_t at) {
    // Reads four bytes, least significant first. The top byte is widened to uint32_t before the
    // 24-bit shift, so a value of 0x80 or more does not land in the sign bit of int. For example,
    // 20 00 00 00 gives 32.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// Every file this test makes sits in the gtest temporary folder under a camwarn_db_ prefix.
std::string TempPath(const std::string& name) { return ::testing::TempDir() + "camwarn_db_" + name; }

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The unnamed stream is destroyed, and so flushed and closed, at the end of the statement, so
    // the bytes are complete before the path is opened again.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The engine's verdict on a file: -1 refused at open, else verify's result.
int EngineVerify(const std::string& path) {
    // The engine takes a zero-terminated string of 16-bit units, and each char of the path is
    // widened to one unit.
    std::vector<uint16_t> wide(path.begin(), path.end());
    wide.push_back(0);
    const int opened = camwarn_open(wide.data());
    // Verify runs only after a successful open, which returns 1. Close is called in both cases.
    const int verified = opened == 1 ? camwarn_verify() : -1;
    camwarn_close();
    return verified;
}

TEST(DatabaseFile, HeaderFollowsTheWritingSteps) {
    WriteOptions options;
    options.stamp = {'C', 'W', '0', '1'};
    options.maskCount = 3;
    options.seed = 42;
    const std::vector<uint8_t> b = EncodeDatabase(SomeCameras(), options);
    // The size is the 32-byte header plus 12 bytes for each of the 3 masks and each of the 4
    // records: 116 bytes.
    ASSERT_EQ(b.size(), 32u + 12 * (3 + 4));
    EXPECT_EQ(std::string(b.begin() + 3, b.begin() + 13), "CAMERADATA");
    EXPECT_EQ(std::string(b.begin() + 13, b.begin() + 17), "CW01");
    EXPECT_EQ(b[19], 3);
    EXPECT_EQ(Le32(b, 20), 4u);
    // Offset 24 holds the start of the mask table, right after the header. Offset 28 holds the
    // start of the record table, after 3 masks of 12 bytes: 68.
    EXPECT_EQ(Le32(b, 24), 32u);
    EXPECT_EQ(Le32(b, 28), 32u + 36);
    uint8_t x = 0;
    // The checksum in byte 1 is the XOR of every byte after the header, masks and records alike.
    for (std::size_t i = 32; i < b.size(); ++i) x ^= b[i];
    EXPECT_EQ(b[1], x);
    // Together with the fields checked above, these four bytes account for all 32 header bytes.
    for (std::size_t at : {0, 2, 17, 18}) EXPECT_EQ(b[at], 0) << "unused header byte " << at;
}

TEST(DatabaseFile, RecordsComeBackSortedAndUnscrambled) {
    WriteOptions options;
    options.seed = 7;
    const std::vector<uint8_t> b = EncodeDatabase(SomeCameras(), options);
    const Database db = ParseDatabase(b);
    // A writer's output must give no problem at all, judged from both its raw bytes and its parse.
    EXPECT_TRUE(ConformanceProblems(b, db).empty());
    std::vector<Camera> expected = SomeCameras();
    // CameraLess gives the order the parsed cameras come back in, so expected[i] pairs with
    // db.cameras[i].
    std::sort(expected.begin(), expected.end(), CameraLess);
    ASSERT_EQ(db.cameras.size(), expected.size());
    bool scrambled = false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Camera& got = db.cameras[i];
        EXPECT_EQ(got.longitude, expected[i].longitude);
        EXPECT_EQ(got.latitude, expected[i].latitude);
        EXPECT_EQ(got.speedLimit, expected[i].speedLimit);
        EXPECT_EQ(got.direction, expected[i].direction);
        EXPECT_EQ(got.kind, expected[i].kind);
        EXPECT_LT(got.maskIndex, 16);
        // With default options the record table starts after the header and 16 masks of 12 bytes,
        // at 224. If byte 3 of any stored record differs from that camera's kind, the records are
        // not stored as plain values.
        scrambled |= b[32 + 16 * 12 + 12 * i + 3] != expected[i].kind;
    }
    EXPECT_TRUE(scrambled) << "records were stored in the clear";
}

TEST(DatabaseFile, SeedMakesOutputReproducible) {
    WriteOptions a, b;
    a.seed = b.seed = 12345;
    std::vector<Camera> reversed = SomeCameras();
    std::reverse(reversed.begin(), reversed.end());
    // The same seed with the input reversed gives identical bytes, so the output depends on the
    // seed and the set of cameras, not on their input order.
    EXPECT_EQ(EncodeDatabase(SomeCameras(), a), EncodeDatabase(reversed, b));
    b.seed = 12346;
    EXPECT_NE(EncodeDatabase(SomeCameras(), a), EncodeDatabase(SomeCameras(), b));
}

TEST(DatabaseFile, EmptyDatabaseHasZeroChecksum) {
    WriteOptions options;
    options.maskCount = 0;
    // Zero masks and no cameras leave just the header, and the XOR over no bytes is 0.
    const std::vector<uint8_t> b = EncodeDatabase({}, options);
    EXPECT_EQ(b.size(), 32u);
    EXPECT_EQ(b[1], 0);
    // Cameras with no mask available are refused.
    EXPECT_THROW(EncodeDatabase(SomeCameras(), options), std::invalid_argument);
    options.maskCount = 256;
    // The mask count is stored in the single byte 19, so 256 cannot be represented and is refused
    // even with no cameras.
    EXPECT_THROW(EncodeDatabase({}, options), std::invalid_argument);
}

TEST(DatabaseFile, EngineOpensAndVerifiesWhatWeWrite) {
    const std::string path = TempPath("verify.db");
    WriteOptions options;
    options.seed = 1;
    std::vector<uint8_t> b = EncodeDatabase(SomeCameras(), options);
    WriteFileAtomically(path, b);
    EXPECT_EQ(EngineVerify(path), 1);
    // The file still opens, but the XOR checksum no longer matches, so verify gives 0 rather than
    // the -1 of a refused open.
    b[b.size() - 1] ^= 0x10;  // one bit of the last record
    WriteBytes(path, b);
    EXPECT_EQ(EngineVerify(path), 0);
    std::remove(path.c_str());
}

// Each mutation breaks one rule of a conforming file; the report names it.
TEST(DatabaseFile, ConformanceNamesEachProblem) {
    WriteOptions options;
    options.maskCount = 2;
    options.seed = 3;
    const std::vector<uint8_t> good = EncodeDatabase(SomeCameras(), options);
    // Offsets assume 2 masks, so records start at 56. Adding 12 to byte 28 moves the record table
    // one slot past the masks. Setting 24 to 20 and 28 to 44 keeps the tables adjacent but starts
    // them inside the header. Setting 20 to 5 claims one record more than the four stored. 32 + 24
    // + 12 is the first byte of the second record, set to 2, equal to maskCount. The swap
    // exchanges records 0 and 3, which are 36 bytes apart.
    const struct {
        const char* name;
        void (*mutate)(std::vector<uint8_t>&);
        const char* expected;
    } cases[] = {
        {"magic", [](std::vector<uint8_t>& b) { b[3] = 'c'; }, "magic"},
        {"record table not behind masks", [](std::vector<uint8_t>& b) { b[28] += 12; }, "not right behind"},
        {"mask table in header", [](std::vector<uint8_t>& b) { b[24] = 20, b[28] = 44; }, "inside the header"},
        {"count past the end", [](std::vector<uint8_t>& b) { b[20] = 5; }, "run past the end"},
        {"mask index", [](std::vector<uint8_t>& b) { b[32 + 24 + 12] = 2; }, "not below maskCount"},
        {"latitude order",
         [](std::vector<uint8_t>& b) {
             // swap the stored records 0 and 3 (each carries its own mask index)
             for (int j = 0; j < 12; ++j) std::swap(b[32 + 24 + j], b[32 + 24 + 36 + j]);
         },
         "latitude order"},
        {"short file", [](std::vector<uint8_t>& b) { b.resize(20); }, "shorter than the 32-byte header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = good;
        c.mutate(b);
        const auto problems = ConformanceProblems(b, ParseDatabase(b));
        ASSERT_FALSE(problems.empty());
        bool found = false;
        // A case passes if any message holds its expected text; other problems caused by the same
        // mutation are allowed.
        for (const std::string& p : problems) found |= p.find(c.expected) != std::string::npos;
        EXPECT_TRUE(found) << problems.front();
    }
}

TEST(DatabaseFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
    // The test uses a folder of its own, so the listing below sees only what WriteFileAtomically
    // left there.
    const std::string dir = ::testing::TempDir() + "camwarn_db_atomic";
    ::mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/cameras.db";
    WriteFileAtomically(path, {1, 2, 3});
    // A missing parent folder makes the write fail with runtime_error.
    EXPECT_THROW(WriteFileAtomically(dir + "/missing/cameras.db", {4}), std::runtime_error);
    EXPECT_THROW(WriteFileAtomically(dir, {4}), std::runtime_error);  // a folder is never replaced
    // Neither failed write changed the existing file.
    EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{1, 2, 3}));
    WriteFileAtomically(path, {5});
    EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{5}));
    DIR* d = ::opendir(dir.c_str());
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        // Every name except . and .. is kept, so a leftover whose name starts with a dot would
        // still be counted.
        if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
            names.push_back(e->d_name);
    }
    ::closedir(d);
    // Only the target remains; no temporary file is left by either the failed or the successful
    // writes.
    EXPECT_EQ(names, std::vector<std::string>{"cameras.db"});
    std::remove(path.c_str());
}

TEST(DatabaseFile, ReadDatabaseRefusesWhatTheEngineCannotUse) {
    const std::string path = TempPath("refused.db");
    // Forty zero bytes lack the CAMERADATA magic.
    WriteBytes(path, std::vector<uint8_t>(40, 0));
    EXPECT_THROW(ReadDatabase(path), DatabaseError);
    WriteOptions options;
    std::vector<uint8_t> b = EncodeDatabase(SomeCameras(), options);
    // Dropping the last byte leaves the fourth record shorter than the header's count and offsets
    // require.
    b.resize(b.size() - 1);
    WriteBytes(path, b);
    EXPECT_THROW(ReadDatabase(path), DatabaseError);
    EXPECT_THROW(ReadDatabase(path + ".missing"), DatabaseError);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace camwarn::tool
