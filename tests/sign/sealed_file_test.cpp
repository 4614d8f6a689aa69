// A verified database reaches the engine as the sealed copy whose bytes
// were verified (load::SealedFile, then sign::CheckSignature on its bytes): changing the file on disk afterwards, in
// place or by rename, changes nothing the engine answers.  Each case also runs on the file itself, to show that the
// change would have reached the engine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "db_writer.h"
#include "load/load.h"
#include "sign/verified_file.h"

using namespace camwarn::sign;
using camwarn::load::SealedFile;
using testdb::Camera;
using testdb::TempFile;

namespace {

constexpr int32_t kLon = 235000;
constexpr int32_t kLatA = 4885000;
constexpr int32_t kLatB = 4890000;

std::vector<uint8_t> CameraAt(int32_t lat) {
    return testdb::Build({{kLon, lat, 3, 50, 255, 1}, {kLon + 3000, lat - 40000, 4, 90, 0, 2}}, testdb::DefaultMasks(),
                         "T001");
}

// North past the place at lat at 50 km/h: 3 (the camera's kind), 224, 225
// when a camera is there.
std::vector<int> DrivePast(int32_t lat) {
    std::vector<int> events;
    for (int32_t y = lat - 450; y <= lat + 150; y += 18) {
        PositionFix f = testdb::Fix(kLon, y, 50, 0);
        const AlertReport r = camwarn_update(&f);
        if (r.event != 0) events.push_back(r.event);
    }
    return events;
}

void WriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

void ReplaceByRename(const std::string& path, const std::vector<uint8_t>& bytes) {
    TempFile next(bytes, "replacement");
    ASSERT_EQ(std::rename(next.path().c_str(), path.c_str()), 0);
}

const std::vector<int> kPassed = {3, 224, 225};

class SealedFileTest : public ::testing::Test {
   protected:
    void SetUp() override {
        camwarn_close();
        camwarn_set_kinds(0, 255);
        SignFile(CameraAt(kLatA));
    }
    // The signature of bytes beside the file.
    void SignFile(const std::vector<uint8_t>& bytes) {
        const Digest d = HashBytes(bytes.data(), bytes.size());
        const std::string text = FormatSignature(SignDigest(key_, d, "test"));
        std::FILE* f = std::fopen(SignaturePath(db_.path()).c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    void TearDown() override {
        camwarn_close();
        std::remove(SignaturePath(db_.path()).c_str());
    }
    // The sealed bytes against the signature beside the file.
    SignatureStatus Check(const SealedFile& sealed) const {
        return CheckSignature(sealed.bytes(), SignaturePath(db_.path()), {key_.Public()}).status;
    }
    SecretKey key_ = SecretKey::Generate();
    TempFile db_{CameraAt(kLatA)};
};

}  // namespace

TEST_F(SealedFileTest, ChangesOnDiskNeverReachTheEngine) {
    const std::vector<uint8_t> other = CameraAt(kLatB);  // same length, camera moved
    struct Case {
        const char* what;
        bool during;  // between two drives of an open engine, else between verification and open
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"overwritten in place, same inode, during the replay", true,
         [&](const std::string& p) { WriteInPlace(p, other); }},
        {"overwritten in place after verification", false, [&](const std::string& p) { WriteInPlace(p, other); }},
        {"replaced by rename after verification", false, [&](const std::string& p) { ReplaceByRename(p, other); }},
    };
    for (const Case& c : cases) {
        for (bool sealed : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (sealed ? ", sealed copy" : ", the file itself"));
            db_.Write(CameraAt(kLatA));
            const SealedFile verified = SealedFile::Copy(db_.path());
            ASSERT_EQ(Check(verified), SignatureStatus::kValid);
            const std::string engine_path = sealed ? verified.path() : db_.path();
            if (!c.during) c.change(db_.path());
            ASSERT_EQ(testdb::Open(engine_path), 1);
            std::vector<int> first = DrivePast(kLatA);
            if (c.during) c.change(db_.path());
            std::vector<int> second = DrivePast(kLatA);
            if (sealed) {
                EXPECT_EQ(first, kPassed);
                EXPECT_EQ(second, kPassed);
                EXPECT_EQ(camwarn_verify(), 1);
            } else {
                EXPECT_NE(c.during ? second : first, kPassed) << "the change did not reach the engine";
            }
            camwarn_close();
        }
    }
}

// Sealed from a file, or from bytes already read (standard input): the same
// sealed copy, which the engine opens and verifies.
TEST_F(SealedFileTest, TheCopyIsSealed) {
    const SealedFile verified = SealedFile::Copy(db_.path());
    ASSERT_EQ(Check(verified), SignatureStatus::kValid);
    const SealedFile from_bytes = SealedFile::Seal(CameraAt(kLatA), "standard input");
    for (const SealedFile* sealed : {&verified, &from_bytes}) {
        SCOPED_TRACE(sealed == &from_bytes ? "from bytes" : "from the file");
        EXPECT_EQ(sealed->bytes(), CameraAt(kLatA));
        const int fd = ::open(sealed->path().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        const uint8_t zero = 0;
        EXPECT_EQ(::pwrite(fd, &zero, 1, 40), -1);
        EXPECT_EQ(::ftruncate(fd, 10), -1);
        EXPECT_EQ(::ftruncate(fd, 100000), -1);
        ::close(fd);
        ASSERT_EQ(testdb::Open(sealed->path()), 1);
        EXPECT_EQ(camwarn_verify(), 1);
        EXPECT_EQ(DrivePast(kLatA), kPassed);
        camwarn_close();
    }
}

TEST_F(SealedFileTest, AFileChangedBeforeLoadingIsRefused) {
    WriteInPlace(db_.path(), CameraAt(kLatB));
    try {
        camwarn::load::PrepareDatabase(db_.path(), {key_.Public()}, {"test"});
        FAIL() << "accepted";
    } catch (const camwarn::host::Error& e) {
        EXPECT_NE(std::string(e.what()).find("does not match the file"), std::string::npos) << e.what();
    }
}

// The database in use and a reload of its file (load::Database): a file that
// fails its checks leaves the engine on the copy in use; one that passes
// becomes the database in use, and the engine answers from it.
TEST_F(SealedFileTest, AReloadSwapsOnlyToACopyThatPasses) {
    camwarn::load::Database database(db_.path(), {key_.Public()}, {"test"});
    database.engine().BeginDrive();
    EXPECT_EQ(DrivePast(kLatA), kPassed);
    WriteInPlace(db_.path(), CameraAt(kLatB));  // not the bytes signed
    EXPECT_THROW(database.PrepareAgain(), camwarn::host::Error);
    database.engine().BeginDrive();
    EXPECT_EQ(DrivePast(kLatA), kPassed);
    SignFile(CameraAt(kLatB));
    database.Replace(database.PrepareAgain());
    EXPECT_EQ(database.prepared().bytes(), CameraAt(kLatB));
    EXPECT_EQ(camwarn_verify(), 1);
    EXPECT_EQ(DrivePast(kLatB), kPassed);
}
