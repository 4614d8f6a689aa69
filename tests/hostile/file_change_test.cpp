// The database file changing under an open engine: replaced by rename,
// deleted, truncated, grown and rewritten in place.  The engine must keep
// answering with well-formed reports; what it answers is the file it holds
// open, as that file now is.  Run under the sanitizers and valgrind, these
// also show that no change makes it read outside its buffers.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db_writer.h"

using testdb::Build;
using testdb::Camera;
using testdb::Open;
using testdb::TempFile;

namespace {

// Two places about 5 km apart; a database holds a camera at one of them.
constexpr int32_t kLon = 235000;
constexpr int32_t kLatA = 4885000;
constexpr int32_t kLatB = 4890000;

std::vector<uint8_t> CameraAt(int32_t lat, const char* stamp = "T001") {
    std::vector<Camera> cameras = {{kLon, lat, 3, 50, 255, 1}, {kLon + 3000, lat - 40000, 4, 90, 0, 2}};
    return Build(cameras, testdb::DefaultMasks(), stamp);
}

void ExpectWellFormed(const AlertReport& r) {
    EXPECT_EQ(r.event >> 8, 0);
    EXPECT_EQ(r.distance % 10, 0);
    if (r.tracking == 0) {
        EXPECT_EQ(r.speedLimit, 0);
        EXPECT_EQ(r.distance, 0);
    }
}

// Drives north past the place at lat, at 50 km/h, one fix per 20 m or so,
// and returns the events: a camera there gives 3 (its kind), 224, 225.
// between runs after each fix, for changes in the middle of a tracking.
std::vector<int> DrivePast(int32_t lat, const std::function<void(int)>& between = nullptr) {
    std::vector<int> events;
    int step = 0;
    for (int32_t y = lat - 450; y <= lat + 150; y += 18, ++step) {
        PositionFix f = testdb::Fix(kLon, y, 50, 0);
        AlertReport r = camwarn_update(&f);
        ExpectWellFormed(r);
        if (r.event != 0) events.push_back(r.event);
        if (between) between(step);
    }
    return events;
}

const std::vector<int> kPassed = {3, 224, 225};
const std::vector<int> kNothing = {};

// Descriptors of this process open on path, also once it is deleted.
int DescriptorsOn(const std::string& path) {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return 0;
    while (dirent* e = readdir(d)) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len <= 0) continue;
        target[len] = 0;
        if (std::strncmp(target, path.c_str(), path.size()) == 0) ++n;
    }
    closedir(d);
    return n;
}

void WriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes, off_t at = 0) {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

void ReplaceByRename(const std::string& path, const std::vector<uint8_t>& bytes) {
    TempFile next(bytes, "replacement");
    ASSERT_EQ(std::rename(next.path().c_str(), path.c_str()), 0);
}

class FileChangeTest : public ::testing::Test {
   protected:
    void SetUp() override {
        camwarn_close();
        camwarn_set_kinds(0, 255);
    }
    void TearDown() override {
        camwarn_close();
        EXPECT_EQ(DescriptorsOn(db.path()), 0) << "close left the database open";
    }
    TempFile db{CameraAt(kLatA)};
};

struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
    std::vector<int> eventsAtA;  // driving past the camera of the file opened
    int verify;
};

// Each change is made after a first drive has filled the engine's read
// caches, and between two searches.
TEST_F(FileChangeTest, ChangesBetweenSearches) {
    const std::vector<uint8_t> original = CameraAt(kLatA);
    const Case cases[] = {
        // The engine holds the file it opened; the path now names another.
        {"replaced by rename", [](const std::string& p) { ReplaceByRename(p, CameraAt(kLatB, "NEW1")); }, kPassed, 1},
        {"deleted", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }, kPassed, 1},
        // The tables lie past the end now: nothing is found, nothing is read
        // beyond the file.
        {"truncated to the header", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 32), 0); }, kNothing, 0},
        {"truncated to nothing", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); }, kNothing, 0},
        {"truncated inside the masks", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 40), 0); }, kNothing,
         0},
        {"grown",
         [&](const std::string& p) {
             int fd = open(p.c_str(), O_WRONLY | O_APPEND);
             std::vector<uint8_t> junk(5000, 0xA7);
             ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
             close(fd);
         },
         kPassed, 1},
        // Same length, the camera moved: the old place has none now, and the
        // new tables do not match the checksum of the header read at open.
        {"rewritten in place", [](const std::string& p) { WriteInPlace(p, CameraAt(kLatB)); }, kNothing, 0},
        // The header says many more records than the file holds; the engine
        // goes by the header it read at open.
        {"count raised in place",
         [](const std::string& p) {
             WriteInPlace(p, {0xFF, 0xFF, 0xFF, 0x7F}, CAMWARN_HDR_RECORD_COUNT);
         },
         kPassed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.Write(original);
        ASSERT_EQ(Open(db.path()), 1);
        ASSERT_EQ(DrivePast(kLatA), kPassed);
        c.change(db.path());
        EXPECT_EQ(DrivePast(kLatA), c.eventsAtA);
        EXPECT_EQ(camwarn_verify(), c.verify);
        DrivePast(kLatB);
        camwarn_close();
        EXPECT_EQ(DescriptorsOn(db.path()), 0);
    }
}

// A camera that is tracked is followed from memory: whatever becomes of
// the file in the middle of the approach, the approach ends as it would.
TEST_F(FileChangeTest, ChangesDuringATracking) {
    const std::vector<uint8_t> original = CameraAt(kLatA);
    const std::pair<const char*, std::function<void(const std::string&)>> changes[] = {
        {"truncated", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); }},
        {"deleted", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }},
        {"replaced by rename", [](const std::string& p) { ReplaceByRename(p, CameraAt(kLatB)); }},
        {"rewritten in place",
         [&](const std::string& p) { WriteInPlace(p, std::vector<uint8_t>(original.size(), 0x5A)); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        db.Write(original);
        ASSERT_EQ(Open(db.path()), 1);
        // About 300 m before the camera the tracking has begun.
        std::vector<int> events = DrivePast(kLatA, [&](int step) {
            if (step == 12) change(db.path());
        });
        EXPECT_EQ(events, kPassed);
        camwarn_close();
    }
}

// A memory file sealed against writing, growing and shrinking is checked
// once at open; one that lacks any of those seals can still change, and
// is checked before every search like any other file.
TEST_F(FileChangeTest, SealedFilesAndPartlySealedOnes) {
    const std::vector<uint8_t> original = CameraAt(kLatA);
    const std::vector<uint8_t> moved = CameraAt(kLatB);
    struct SealCase {
        const char* name;
        int seals;
        std::function<int(int fd)> change;  // 0 when the change was made
        std::vector<int> eventsAtA;
    };
    auto rewrite = [&](int fd) {
        return pwrite(fd, moved.data(), moved.size(), 0) == static_cast<ssize_t>(moved.size()) ? 0 : -1;
    };
    auto cut = [](int fd) { return ftruncate(fd, 32); };
    const SealCase cases[] = {
        {"unsealed, rewritten", 0, rewrite, kNothing},
        {"sealed against growing and shrinking, rewritten", F_SEAL_GROW | F_SEAL_SHRINK, rewrite, kNothing},
        {"sealed against writing and growing, truncated", F_SEAL_WRITE | F_SEAL_GROW, cut, kNothing},
        {"sealed against every change, left as it is", F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK,
         [](int) { return 0; }, kPassed},
    };
    for (const SealCase& c : cases) {
        SCOPED_TRACE(c.name);
        testdb::MemoryFile file(original, c.seals);
        ASSERT_EQ(Open(file.path()), 1);
        ASSERT_EQ(DrivePast(kLatA), kPassed);
        ASSERT_EQ(c.change(file.fd()), 0);
        EXPECT_EQ(DrivePast(kLatA), c.eventsAtA);
        EXPECT_EQ(camwarn_verify(), c.eventsAtA == kPassed ? 1 : 0);
        camwarn_close();
    }
}

// After a close the path is opened afresh: the new file's contents count.
TEST_F(FileChangeTest, ReopenSeesTheNewFile) {
    ASSERT_EQ(Open(db.path()), 1);
    ASSERT_EQ(DrivePast(kLatA), kPassed);
    ReplaceByRename(db.path(), CameraAt(kLatB, "NEW1"));
    camwarn_close();
    ASSERT_EQ(Open(db.path()), 1);
    uint8_t stamp[4];
    camwarn_stamp(stamp);
    EXPECT_EQ(std::memcmp(stamp, "NEW1", 4), 0);
    EXPECT_EQ(DrivePast(kLatA), kNothing);
    EXPECT_EQ(DrivePast(kLatB), kPassed);
    EXPECT_EQ(camwarn_verify(), 1);

    // Deleted while closed: open fails and changes nothing.
    camwarn_close();
    ASSERT_EQ(unlink(db.path().c_str()), 0);
    EXPECT_EQ(Open(db.path()), 0);
    EXPECT_EQ(DrivePast(kLatB), kNothing);
}

}  // namespace
