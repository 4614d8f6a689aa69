// The codec writes what the engine reads and reads what the tests' own
// writer wrote: header layout, scrambling, order and checksum, checked
// against the engine's entry points and its record reader.
#include "codec/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "camwarn/camwarn.h"
#include "database/database.h"
#include "db_writer.h"

namespace camwarn::codec {
namespace {

// Four cameras whose latitudes are out of order, one with negative longitude and latitude; later
// tests feed them to the encoder and expect them back sorted.
std::vector<Camera> SomeCameras() {
    // Deliberately out of latitude order, one southern and western.
    return {
        {247448, 4888166, 70, 159, 1},
        {-6163555, -2133211, 0, CAMWARN_DIRECTION_ANY, 2},
        {243921, 4888246, 90, 0, 4},
        {239371, 4892523, 90, 38, 1},
    };
}

uint32_t Le32(const std::vector<uint8_t>& b, std::size_t at) {
    // Only the top byte is widened to uint32_t: a byte of 0x80 or more shifted left by 24 would
    // overflow int, while the shifts by 8 and 16 always fit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// Every file these tests write lives under the gtest temporary folder with a common prefix.
std::string TempPath(const std::string& name) { return ::testing::TempDir() + "camwarn_db_" + name; }

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the engine opens it; each call truncates and rewrites the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The engine's verdict on a file: -1 refused at open, else verify's result.
int EngineVerify(const std::string& path) {
    // Each char becomes one 16-bit unit, and the terminating zero is added because camwarn_open
    // receives only a pointer.
    std::vector<uint16_t> wide(path.begin(), path.end());
    wide.push_back(0);
    const int opened = camwarn_open(wide.data());
    // Verify runs only when open returned 1; any other open result is reported as -1, so 0 means
    // opened but failed verification.
    const int verified = opened == 1 ? camwarn_verify() : -1;
    // Close runs even after a failed open.
    camwarn_close();
    return verified;
}

TEST(Codec, HeaderFollowsTheWritingSteps) {
    WriteOptions options;
    options.stamp = {'C', 'W', '0', '1'};
    options.mask_count = 3;
    options.seed = 42;
    const std::vector<uint8_t> b = EncodeDatabase(SomeCameras(), options);
    // Header 32 bytes plus 12 per mask and per record: 32 + 12 * (3 + 4) = 116.
    ASSERT_EQ(b.size(), 32u + 12 * (3 + 4));
    EXPECT_EQ(std::string(b.begin() + 3, b.begin() + 13), "CAMERADATA");
    EXPECT_EQ(std::string(b.begin() + 13, b.begin() + 17), "CW01");
    EXPECT_EQ(b[19], 3);
    EXPECT_EQ(Le32(b, 20), 4u);
    EXPECT_EQ(Le32(b, 24), 32u);
    // The record table starts right after the three 12-byte masks: 32 + 36 = 68.
    EXPECT_EQ(Le32(b, 28), 32u + 36);
    uint8_t x = 0;
    // The checksum in byte 1 is the XOR of every byte from the mask table to the end of the file.
    for (std::size_t i = 32; i < b.size(); ++i) x ^= b[i];
    EXPECT_EQ(b[1], x);
    for (std::size_t at : {0, 2, 17, 18}) EXPECT_EQ(b[at], 0) << "unused header byte " << at;
}

TEST(Codec, RecordsComeBackSortedAndUnscrambled) {
    WriteOptions options;
    options.seed = 7;
    const std::vector<uint8_t> b = EncodeDatabase(SomeCameras(), options);
    const Database db = ParseDatabase(b);
    EXPECT_TRUE(ConformanceProblems(b, db).empty());
    std::vector<Camera> expected = SomeCameras();
    std::sort(expected.begin(), expected.end(), CameraLess);
    ASSERT_EQ(db.cameras.size(), expected.size());
    bool scrambled = false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Camera& got = db.cameras[i];
        EXPECT_EQ(got.longitude, expected[i].longitude);
        EXPECT_EQ(got.latitude, expected[i].latitude);
        EXPECT_EQ(got.speed_limit, expected[i].speed_limit);
        EXPECT_EQ(got.direction, expected[i].direction);
        EXPECT_EQ(got.kind, expected[i].kind);
        EXPECT_LT(got.mask_index, 16);
        // With mask_count left at its default, the offset assumes 16 masks, matching the bound on
        // mask_index above; byte 3 of a record holds the kind, so one stored kind differing from
        // the plain kind shows scrambling happened.
        scrambled |= b[32 + 16 * 12 + 12 * i + 3] != expected[i].kind;
    }
    EXPECT_TRUE(scrambled) << "records were stored in the clear";
}

TEST(Codec, SeedMakesOutputReproducible) {
    WriteOptions a, b;
    a.seed = b.seed = 12345;
    std::vector<Camera> reversed = SomeCameras();
    std::reverse(reversed.begin(), reversed.end());
    // Reversed input gives identical bytes, so the output depends on the seed and the sorted
    // cameras, not on input order.
    EXPECT_EQ(EncodeDatabase(SomeCameras(), a), EncodeDatabase(reversed, b));
    b.seed = 12346;
    EXPECT_NE(EncodeDatabase(SomeCameras(), a), EncodeDatabase(SomeCameras(), b));
}

TEST(Codec, EmptyDatabaseHasZeroChecksum) {
    WriteOptions options;
    options.mask_count = 0;
    // Zero masks and zero records leave just the header; an XOR over no bytes is 0.
    const std::vector<uint8_t> b = EncodeDatabase({}, options);
    EXPECT_EQ(b.size(), 32u);
    EXPECT_EQ(b[1], 0);
    // Records cannot be written without a mask to pick, and 256 masks do not fit the one-byte
    // count at offset 19.
    EXPECT_THROW(EncodeDatabase(SomeCameras(), options), std::invalid_argument);
    options.mask_count = 256;
    EXPECT_THROW(EncodeDatabase({}, options), std::invalid_argument);
}

TEST(Codec, EngineOpensAndVerifiesWhatWeWrite) {
    const std::string path = TempPath("verify.db");
    WriteOptions options;
    options.seed = 1;
    std::vector<uint8_t> b = EncodeDatabase(SomeCameras(), options);
    WriteBytes(path, b);
    EXPECT_EQ(EngineVerify(path), 1);
    // Open still succeeds, but the stored checksum no longer matches, so verify returns 0 rather
    // than -1.
    b[b.size() - 1] ^= 0x10;  // one bit of the last record
    WriteBytes(path, b);
    EXPECT_EQ(EngineVerify(path), 0);
    std::remove(path.c_str());
}

// Each mutation breaks one rule of a conforming file; the report names it.
TEST(Codec, ConformanceNamesEachProblem) {
    // Two masks put the record table at 32 + 24 = 56, the base of the offsets in the cases below.
    WriteOptions options;
    options.mask_count = 2;
    options.seed = 3;
    const std::vector<uint8_t> good = EncodeDatabase(SomeCameras(), options);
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
    // The checksum is never recomputed after a mutation, so several problems may appear; the loop
    // only needs one of them to contain the expected phrase.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = good;
        c.mutate(b);
        const auto problems = ConformanceProblems(b, ParseDatabase(b));
        ASSERT_FALSE(problems.empty());
        bool found = false;
        for (const std::string& p : problems) found |= p.find(c.expected) != std::string::npos;
        EXPECT_TRUE(found) << problems.front();
    }
}

// The engine's own record reader sees, record by record, what the codec
// decodes from the same file, for every mask count the header allows.
TEST(Codec, EngineReadsEveryRecordAsTheCodecDecodesIt) {
    std::vector<Camera> cameras = SomeCameras();
    // Forty more cameras spread across the whole longitude and latitude range; speed i * 7 wraps
    // modulo 256 (i = 37 gives 259, stored as 3), and directions step down from the two limits.
    for (int i = 0; i < 40; ++i)
        cameras.push_back({-18000000 + 900001 * i, -8999999 + 449999 * i, static_cast<uint8_t>(i * 7),
                           static_cast<uint8_t>(i % 2 ? CAMWARN_DIRECTION_MAX - i : CAMWARN_DIRECTION_ANY - i),
                           static_cast<uint8_t>(1 + i % 9), 0});
    const std::string path = TempPath("engine.db");
    // 255 is the largest count the one-byte header field holds.
    for (unsigned masks : {1u, 2u, 16u, 255u}) {
        SCOPED_TRACE(masks);
        WriteOptions options;
        options.mask_count = masks;
        options.seed = masks;
        // The stamp carries the mask count and a 0xFF byte, so each pass is told apart from the
        // previous file.
        options.stamp = {'S', 'T', static_cast<uint8_t>(masks), 0xFF};
        const std::vector<uint8_t> bytes = EncodeDatabase(cameras, options);
        WriteBytes(path, bytes);
        const Database db = ParseDatabase(bytes);
        ASSERT_EQ(db.cameras.size(), cameras.size());

        ASSERT_EQ(testdb::Open(path), 1);
        EXPECT_EQ(camwarn_verify(), 1);
        uint8_t stamp[4];
        camwarn_stamp(stamp);
        EXPECT_TRUE(std::equal(stamp, stamp + 4, options.stamp.begin()));
        ASSERT_EQ(SearchableRecordCount(), static_cast<int32_t>(cameras.size()));
        // The same index i is used on both sides, so the engine must store records in the codec's
        // sorted order.
        for (std::size_t i = 0; i < db.cameras.size(); ++i) {
            CameraRecord r{};
            ASSERT_TRUE(ReadCameraRecord(static_cast<int32_t>(i), &r));
            const Camera& c = db.cameras[i];
            EXPECT_EQ(r.maskIndex, c.mask_index) << i;
            EXPECT_EQ(r.speedLimit, c.speed_limit) << i;
            EXPECT_EQ(r.direction, c.direction) << i;
            EXPECT_EQ(r.kind, c.kind) << i;
            EXPECT_EQ(r.longitude, c.longitude) << i;
            EXPECT_EQ(r.latitude, c.latitude) << i;
        }
        camwarn_close();
    }
    std::remove(path.c_str());
}

// A file from the tests' independent writer decodes to its cameras.
TEST(Codec, DecodesTheTestWritersFile) {
    // testdb::Camera order is lon, lat, kind, speedLimit, direction, mask; the first keeps mask 0
    // and the others use masks 1 and 2 of the three default masks.
    const std::vector<testdb::Camera> written = {
        {1300000, 5200000, 7, 90, 12}, {-1300000, -5200000, 2, 0, CAMWARN_DIRECTION_ANY, 1}, {5, 5, 9, 255, 181, 2}};
    const std::vector<uint8_t> bytes = testdb::Build(written);
    const Database db = ParseDatabase(bytes);
    EXPECT_TRUE(ConformanceProblems(bytes, db).empty());
    // The XOR over the mask and record tables equals the header checksum the test writer stored.
    EXPECT_EQ(db.table_xor, db.header.checksum);
    ASSERT_EQ(db.cameras.size(), 3u);
    // The writer sorts by latitude.
    const testdb::Camera* expected[] = {&written[1], &written[2], &written[0]};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(db.cameras[i].longitude, expected[i]->lon);
        EXPECT_EQ(db.cameras[i].latitude, expected[i]->lat);
        EXPECT_EQ(db.cameras[i].kind, expected[i]->kind);
        EXPECT_EQ(db.cameras[i].speed_limit, expected[i]->speedLimit);
        EXPECT_EQ(db.cameras[i].direction, expected[i]->direction);
        EXPECT_EQ(db.cameras[i].mask_index, expected[i]->mask);
    }
}

TEST(Codec, LittleEndianAccessors) {
    const struct {
        uint8_t bytes[4];
        uint32_t value;
    } cases[] = {
        {{0, 0, 0, 0}, 0},
        {{1, 0, 0, 0}, 1},
        {{0, 0, 0, 0x80}, 0x80000000u},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu},
        {{0x78, 0x56, 0x34, 0x12}, 0x12345678u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetLe32(c.bytes), c.value);
        uint8_t out[4];
        PutLe32(out, c.value);
        EXPECT_TRUE(std::equal(out, out + 4, c.bytes));
    }
    // Bytes 00 00 00 80 read as 0x80000000, which is INT32_MIN when taken as signed.
    EXPECT_EQ(static_cast<int32_t>(GetLe32(cases[2].bytes)), INT32_MIN);
}

}  // namespace
}  // namespace camwarn::codec
