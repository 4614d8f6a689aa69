// Whole files for the commands: atomic writes that never leave a partial
// file, and databases refused when the engine could not use them.
#include "host/files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/database.h"
#include "host/error.h"

namespace camwarn::host {
namespace {

// The prefix keeps these files apart from other tests sharing the GoogleTest temporary folder.
std::string TempPath(const std::string& name) { return ::testing::TempDir() + "camwarn_files_" + name; }

// Writes plainly, not atomically, so a test can lay down any bytes, broken ones included.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(Files, FailedWriteLeavesTheOldFileAndNoTemporary) {
    const std::string dir = ::testing::TempDir() + "camwarn_db_atomic";
    ::mkdir(dir.c_str(), 0755);
    // The mkdir result is ignored so a folder left by an earlier run is reused.
    const std::string path = dir + "/cameras.db";
    WriteFileAtomically(path, {1, 2, 3});
    // Both a target in a folder that does not exist and a target that is itself a folder must
    // throw, and neither may touch the file written just before.
    EXPECT_THROW(WriteFileAtomically(dir + "/missing/cameras.db", {4}), Error);
    EXPECT_THROW(WriteFileAtomically(dir, {4}), Error);  // a folder is never replaced
    EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{1, 2, 3}));
    WriteFileAtomically(path, {5});
    EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{5}));
    // Lists the folder skipping only "." and "..", so a leftover temporary file would show up even
    // if its name starts with a dot.
    DIR* d = ::opendir(dir.c_str());
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
            names.push_back(e->d_name);
    }
    ::closedir(d);
    EXPECT_EQ(names, std::vector<std::string>{"cameras.db"});
    std::remove(path.c_str());
}

TEST(Files, ReadDatabaseRefusesWhatTheEngineCannotUse) {
    const std::string path = TempPath("refused.db");
    // Forty zero bytes are refused outright.
    WriteBytes(path, std::vector<uint8_t>(40, 0));
    EXPECT_THROW(ReadDatabase(path), Error);
    std::vector<uint8_t> b = codec::EncodeDatabase({{247448, 4888166, 70, 159, 1, 0}}, codec::WriteOptions{});
    // Cutting one byte off a database that encoded correctly must also be refused.
    b.resize(b.size() - 1);
    WriteBytes(path, b);
    EXPECT_THROW(ReadDatabase(path), Error);
    EXPECT_THROW(ReadDatabase(path + ".missing"), Error);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace camwarn::host
