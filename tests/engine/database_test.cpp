// Opening, checking and reading the database file, across its three states
// (closed, open, rejected) and on damaged files.
#include "database/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "database/path.h"
#include "engine_fixture.h"

using namespace camwarn;
using testdb::Build;
using testdb::Camera;
using testdb::Open;
using testdb::TempFile;

namespace {

std::vector<uint8_t> Stamped(const char* stamp) {
    return Build({{100, 200, 3, 80, 10, 1}, {100, 100, 2, 50, 255, 2}}, testdb::DefaultMasks(), stamp);
}

std::array<uint8_t, 4> Stamp() {
    std::array<uint8_t, 4> s{};
    camwarn_stamp(s.data());
    return s;
}

std::array<uint8_t, 4> Bytes4(const char* s) { return {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), uint8_t(s[3])}; }

using DatabaseTest = EngineTest;

TEST_F(DatabaseTest, OpenAcceptsOnlyTheExactMagic) {
    TempFile good(Stamped("GOOD"));
    EXPECT_EQ(Open(good.path()), 1);
    EXPECT_EQ(camwarn_verify(), 1);
    EXPECT_EQ(Stamp(), Bytes4("GOOD"));
    camwarn_close();

    // Any byte of the magic changed, letter case included, is refused.
    for (int at = 0; at < CAMWARN_MAGIC_SIZE; ++at) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> bytes = Stamped("BAD!");
        bytes[CAMWARN_HDR_MAGIC + at] ^= 0x20;
        TempFile bad(bytes);
        EXPECT_EQ(Open(bad.path()), 0);
        EXPECT_EQ(Stamp(), Bytes4("BAD!"));  // the rejected header is still read
        camwarn_close();
    }
}

TEST_F(DatabaseTest, OpenStateMachine) {
    TempFile good(Stamped("ONE1"));
    TempFile other(Stamped("TWO2"));
    std::vector<uint8_t> notDb(40, 'x');
    TempFile bad(notDb);

    // open: a second open is refused and the first database stays usable
    ASSERT_EQ(Open(good.path()), 1);
    EXPECT_EQ(Open(other.path()), 0);
    EXPECT_EQ(Stamp(), Bytes4("ONE1"));
    EXPECT_EQ(camwarn_verify(), 1);
    camwarn_close();

    // rejected: refused until close, even for a good file
    EXPECT_EQ(Open(bad.path()), 0);
    EXPECT_EQ(Open(good.path()), 0);
    camwarn_close();
    EXPECT_EQ(Open(good.path()), 1);
    camwarn_close();

    // closed after a failed operating-system open: the next good open works
    EXPECT_EQ(Open("/nonexistent/camwarn.db"), 0);
    EXPECT_EQ(Stamp(), Bytes4("ONE1"));  // the last header read is still handed out
    EXPECT_EQ(Open(other.path()), 1);
    camwarn_close();
    EXPECT_EQ(Stamp(), Bytes4("TWO2"));  // close keeps the header copy
    camwarn_close();                     // close while closed: only a reset
    EXPECT_EQ(Stamp(), Bytes4("TWO2"));
}

TEST_F(DatabaseTest, OnlyRegularFilesOpen) {
    char dir[] = "/tmp/camwarn-dir-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Open(dir), 0);
    EXPECT_EQ(Open(fifo), 0);  // must not block waiting for a writer
    EXPECT_EQ(Open("/dev/null"), 0);
    TempFile good(Stamped("OKOK"));
    EXPECT_EQ(Open(good.path()), 1);  // none of them left anything open
    unlink(fifo.c_str());
    rmdir(dir);
}

TEST_F(DatabaseTest, ShortHeaderIsRefusedAfterAGoodDatabase) {
    TempFile good(Stamped("GOOD"));
    ASSERT_EQ(Open(good.path()), 1);
    camwarn_close();
    // An empty file would otherwise pass the magic test on the old header.
    TempFile empty(std::vector<uint8_t>{});
    EXPECT_EQ(Open(empty.path()), 0);
    EXPECT_EQ(Open(good.path()), 0);  // rejected: held open until close
    camwarn_close();
    // A 20-byte file replaces only the bytes it has.
    std::vector<uint8_t> head = Stamped("HEAD");
    head.resize(20);
    TempFile shortFile(head);
    EXPECT_EQ(Open(shortFile.path()), 0);
    EXPECT_EQ(Stamp(), Bytes4("HEAD"));
    EXPECT_EQ(DatabaseHeaderBytes()[CAMWARN_HDR_MASK_TABLE_OFFSET], 32);  // from the good file
}

TEST_F(DatabaseTest, VerifyChecksTheTables) {
    // Empty tables: 1 exactly when the checksum byte is 0.
    std::vector<uint8_t> empty = Build({}, {});
    TempFile e0(empty);
    ASSERT_EQ(Open(e0.path()), 1);
    EXPECT_EQ(camwarn_verify(), 1);
    camwarn_close();
    empty[CAMWARN_HDR_CHECKSUM] = 1;
    TempFile e1(empty);
    ASSERT_EQ(Open(e1.path()), 1);
    EXPECT_EQ(camwarn_verify(), 0);
    camwarn_close();

    // Any single bit of either table flipped fails a matching database.
    std::vector<uint8_t> bytes = Stamped("BITS");
    for (size_t at = CAMWARN_HEADER_SIZE; at < bytes.size(); at += 7) {
        for (int bit = 0; bit < 8; bit += 3) {
            std::vector<uint8_t> damaged = bytes;
            damaged[at] ^= static_cast<uint8_t>(1 << bit);
            TempFile f(damaged);
            ASSERT_EQ(Open(f.path()), 1);
            EXPECT_EQ(camwarn_verify(), 0) << at << ":" << bit;
            camwarn_close();
        }
    }
    // The header is not covered.
    bytes[0] ^= 0xFF;
    bytes[CAMWARN_HDR_STAMP] ^= 0xFF;
    TempFile f(bytes);
    ASSERT_EQ(Open(f.path()), 1);
    EXPECT_EQ(camwarn_verify(), 1);
}

TEST_F(DatabaseTest, VerifyFailsWhenTheTablesRunPastTheEnd) {
    std::vector<uint8_t> bytes = Build({{0, 0}, {0, 10}, {0, 20}}, testdb::DefaultMasks(1));
    // Drop the last record and its bytes: they XOR to something, and the
    // checksum could still match by chance; make it match on purpose.
    uint8_t x = 0;
    for (size_t i = bytes.size() - 12; i < bytes.size(); ++i) x ^= bytes[i];
    bytes.resize(bytes.size() - 12);
    bytes[CAMWARN_HDR_CHECKSUM] ^= x;
    TempFile f(bytes);
    ASSERT_EQ(Open(f.path()), 1);
    EXPECT_EQ(camwarn_verify(), 0);
}

TEST_F(DatabaseTest, VerifyWithoutAnAcceptedDatabase) {
    // After a close, or when rejected, only the header copy answers.
    TempFile good(Stamped("GOOD"));
    ASSERT_EQ(Open(good.path()), 1);
    camwarn_close();
    EXPECT_EQ(camwarn_verify(), 0);
    std::vector<uint8_t> empty = Build({}, {});
    empty[CAMWARN_HDR_MAGIC] = 'c';
    TempFile rejected(empty);
    ASSERT_EQ(Open(rejected.path()), 0);
    EXPECT_EQ(camwarn_verify(), 1);  // empty span, zero checksum
}

TEST_F(DatabaseTest, ReadCameraRecordUnscrambles) {
    std::vector<Camera> cams = {
        {-1234567, -7654321, 9, 130, 180, 0},  // zero mask: stored in the clear
        {1800000, 100, 224, 0, 255, 1},
        {-18000000, 9000000, 225, 255, 0, 2},
    };
    std::vector<uint8_t> bytes = Build(cams);
    TempFile f(bytes);
    ASSERT_EQ(Open(f.path()), 1);
    // sorted by latitude: cams[0], cams[1], cams[2]
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        CameraRecord r;
        ASSERT_TRUE(ReadCameraRecord(i, &r));
        EXPECT_EQ(r.maskIndex, cams[i].mask);  // byte 0 as stored
        EXPECT_EQ(r.speedLimit, cams[i].speedLimit);
        EXPECT_EQ(r.direction, cams[i].direction);
        EXPECT_EQ(r.kind, cams[i].kind);
        EXPECT_EQ(r.longitude, cams[i].lon);
        EXPECT_EQ(r.latitude, cams[i].lat);
    }
    // The zero mask leaves the stored bytes as they are.
    const uint8_t* stored = bytes.data() + CAMWARN_HEADER_SIZE + 12 * 3;
    EXPECT_EQ(stored[1], 130);
    EXPECT_EQ(stored[3], 9);
}

TEST_F(DatabaseTest, FindLatitudeIndex) {
    struct Case {
        std::vector<int32_t> lats;
        int32_t target;
        int32_t expected;
    } cases[] = {
        {{}, 0, -1},
        {{100}, 5, 0},
        {{100, 200}, 1000, 0},
        {{100, 200, 300, 400, 500}, 50, 0},
        {{100, 200, 300, 400, 500}, 100, 0},
        {{100, 200, 300, 400, 500}, 150, 0},
        {{100, 200, 300, 400, 500}, 300, 2},
        {{100, 200, 300, 400, 500}, 350, 2},
        {{100, 200, 300, 400, 500}, 450, 3},
        {{100, 200, 300, 400, 500}, 500, 3},
        {{100, 200, 300, 400, 500}, 1000, 3},
        {{100, 200, 200, 200, 500}, 200, 3},  // the last of equal latitudes
        {{-500, -400, -300}, -350, 1},
        {{-500, -400, -300, -200}, -300, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lats.size() << " records, target " << c.target);
        std::vector<Camera> cams;
        for (size_t i = 0; i < c.lats.size(); ++i) cams.push_back({1, c.lats[i], 1, 50, 255, uint8_t(i % 3)});
        TempFile f(Build(cams));
        ASSERT_EQ(Open(f.path()), 1);
        EXPECT_EQ(FindLatitudeIndex(c.target), c.expected);
        camwarn_close();
    }
}

// Targets as a drive asks for them (pairs 1,600 apart, moving a little at a
// time, across the whole table and back) over a table in no order: every
// answer is that of the bisection itself, whether or not an earlier one is
// reused.
TEST_F(DatabaseTest, RepeatedBisectionsOfAnUnsortedTable) {
    std::mt19937 rng(27);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Camera> cams;
    std::vector<int32_t> lats;
    for (int i = 0; i < 300; ++i) {
        lats.push_back(uni(-1000, 1000));  // close together: targets often meet one exactly
        cams.push_back({1, lats.back(), 1, 50, 255, uint8_t(i % 3)});
    }
    TempFile f(Build(cams, testdb::DefaultMasks(), "T001", false));
    ASSERT_EQ(Open(f.path()), 1);
    auto bisect = [&](int32_t t) {
        int32_t lo = 0, hi = int32_t(lats.size()) - 1, mid = (lo + hi) >> 1;
        while (mid != lo) {
            (lats[mid] > t ? hi : lo) = mid;
            mid = (lo + hi) >> 1;
        }
        return mid;
    };
    int32_t at = -2000;
    for (int step = 0; step < 6000; ++step) {
        at += step < 3000 ? uni(0, 3) : uni(-3, 0);
        for (int32_t t : {at - 800, at + 800}) {
            SCOPED_TRACE(::testing::Message() << "step " << step << ", target " << t);
            ASSERT_EQ(FindLatitudeIndex(t), bisect(t));
        }
    }
}

TEST_F(DatabaseTest, RecordsPastTheEndOfTheFileAreNotSearched) {
    // A header that claims far more records than the file holds.
    std::vector<uint8_t> bytes = Build({{0, 0}, {0, 10}, {0, 20}});
    testdb::PutLe32(bytes, CAMWARN_HDR_RECORD_COUNT, 2000000000u);
    bytes.push_back(0xAB);  // a partial record does not count
    TempFile f(bytes);
    ASSERT_EQ(Open(f.path()), 1);
    EXPECT_EQ(SearchableRecordCount(), 3);
    EXPECT_EQ(FindLatitudeIndex(15), 1);
    EXPECT_EQ(camwarn_verify(), 0);  // the checksum span runs past the end
}

TEST_F(DatabaseTest, ShortReadsFailTheFetchAndReadAsZero) {
    // A mask index beyond the mask table that points past the end of the
    // file: the fetch fails, the mask bytes count as zero.
    std::vector<uint8_t> bytes = Build({{7, 8, 1, 50, 255, 0}}, testdb::DefaultMasks(1));
    bytes[CAMWARN_HEADER_SIZE + 12] = 200;  // maskIndex 200, not below maskCount 1
    TempFile f(bytes);
    ASSERT_EQ(Open(f.path()), 1);
    CameraRecord r;
    EXPECT_FALSE(ReadCameraRecord(0, &r));
    EXPECT_EQ(r.maskIndex, 200);
    EXPECT_EQ(r.longitude, 7);
    EXPECT_EQ(r.latitude, 8);
    // An index past the file: nothing read, all zero.
    EXPECT_FALSE(ReadCameraRecord(5, &r));
    EXPECT_EQ(r.latitude, 0);
}

TEST(PathTest, Utf16ToUtf8) {
    char out[16];
    const uint16_t ascii[] = {'/', 't', 'm', 'p', 0};
    ASSERT_TRUE(Utf16PathToUtf8(ascii, out, sizeof out));
    EXPECT_STREQ(out, "/tmp");
    const uint16_t mixed[] = {'/', 0xE9, 0x20AC, 0xD83D, 0xDE97, 0};  // é € and a car (surrogate pair)
    ASSERT_TRUE(Utf16PathToUtf8(mixed, out, sizeof out));
    EXPECT_STREQ(out, "/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x97");

    const uint16_t loneHigh[] = {'a', 0xD83D, 'b', 0};
    const uint16_t loneLow[] = {'a', 0xDE97, 0};
    const uint16_t highAtEnd[] = {'a', 0xD83D, 0};
    const uint16_t empty[] = {0};
    EXPECT_FALSE(Utf16PathToUtf8(nullptr, out, sizeof out));
    EXPECT_FALSE(Utf16PathToUtf8(loneHigh, out, sizeof out));
    EXPECT_FALSE(Utf16PathToUtf8(loneLow, out, sizeof out));
    EXPECT_FALSE(Utf16PathToUtf8(highAtEnd, out, sizeof out));
    EXPECT_FALSE(Utf16PathToUtf8(empty, out, sizeof out));
    // 15 bytes fit with the NUL, 16 do not
    std::vector<uint16_t> longPath(15, 'x');
    longPath.push_back(0);
    EXPECT_TRUE(Utf16PathToUtf8(longPath.data(), out, sizeof out));
    longPath.insert(longPath.begin(), 'x');
    EXPECT_FALSE(Utf16PathToUtf8(longPath.data(), out, sizeof out));
}

TEST_F(DatabaseTest, OpenOfANonAsciiPath) {
    std::vector<uint8_t> bytes = Stamped("UTF8");
    TempFile f(bytes, "caf\xC3\xA9-\xF0\x9F\x9A\x97.db");
    std::u16string wide = u"";
    // Build the UTF-16 form of the path by hand.
    std::string p = f.path();
    std::string prefix = p.substr(0, p.size() - std::strlen("caf\xC3\xA9-\xF0\x9F\x9A\x97.db"));
    wide.assign(prefix.begin(), prefix.end());
    wide += u"caf\u00E9-\U0001F697.db";
    EXPECT_EQ(camwarn_open(reinterpret_cast<const uint16_t*>(wide.c_str())), 1);
    camwarn_close();
    EXPECT_EQ(camwarn_open(nullptr), 0);
    std::u16string bad = wide;
    bad[1] = 0xDC00;
    EXPECT_EQ(camwarn_open(reinterpret_cast<const uint16_t*>(bad.c_str())), 0);
}

}  // namespace
