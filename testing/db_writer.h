// A small database writer for the tests, written from the file format's
// steps for a conforming file: masks behind the header, records sorted by
// latitude and scrambled, checksum over both tables.  Tests then damage the
// bytes on purpose where they need a hostile file.
#ifndef CAMWARN_TESTING_DB_WRITER_H
#define CAMWARN_TESTING_DB_WRITER_H

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camwarn/camwarn.h"
#include "camwarn/format.h"

namespace testdb {

struct Camera {
    int32_t lon;
    int32_t lat;
    uint8_t kind = 1;
    uint8_t speedLimit = 50;
    uint8_t direction = 255;  // 2-degree units; above 180 every direction
    uint8_t mask = 0;         // which mask scrambles it
};

using Mask = std::array<uint8_t, 12>;

inline void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Masks: mask 0 is all zero (records in the clear), the others are fixed
// arbitrary bytes.
inline std::vector<Mask> DefaultMasks(int count = 3) {
    std::vector<Mask> masks;
    for (int m = 0; m < count; ++m) {
        Mask k{};
        for (int j = 1; j < 12; ++j) k[j] = m == 0 ? 0 : static_cast<uint8_t>((m * 0x9D + j * 0x3B) ^ 0xA5);
        k[0] = static_cast<uint8_t>(0xEE);  // unused by readers
        masks.push_back(k);
    }
    return masks;
}

inline std::vector<uint8_t> Build(std::vector<Camera> cameras, const std::vector<Mask>& masks,
                                  const char stamp[4] = "T001", bool sorted = true) {
    if (sorted)
        std::stable_sort(cameras.begin(), cameras.end(),
                         [](const Camera& a, const Camera& b) { return a.lat < b.lat; });
    std::vector<uint8_t> b(CAMWARN_HEADER_SIZE + 12 * (masks.size() + cameras.size()), 0);
    std::copy(CAMWARN_MAGIC, CAMWARN_MAGIC + CAMWARN_MAGIC_SIZE, b.begin() + CAMWARN_HDR_MAGIC);
    std::copy(stamp, stamp + 4, b.begin() + CAMWARN_HDR_STAMP);
    b[CAMWARN_HDR_MASK_COUNT] = static_cast<uint8_t>(masks.size());
    PutLe32(b, CAMWARN_HDR_RECORD_COUNT, static_cast<uint32_t>(cameras.size()));
    uint32_t maskOffset = CAMWARN_HEADER_SIZE;
    uint32_t recordOffset = maskOffset + 12 * static_cast<uint32_t>(masks.size());
    PutLe32(b, CAMWARN_HDR_MASK_TABLE_OFFSET, maskOffset);
    PutLe32(b, CAMWARN_HDR_RECORD_TABLE_OFFSET, recordOffset);
    for (size_t m = 0; m < masks.size(); ++m)
        std::copy(masks[m].begin(), masks[m].end(), b.begin() + maskOffset + 12 * m);
    for (size_t i = 0; i < cameras.size(); ++i) {
        const Camera& c = cameras[i];
        size_t at = recordOffset + 12 * i;
        std::vector<uint8_t> r(12, 0);
        r[0] = c.mask;
        r[1] = c.speedLimit;
        r[2] = c.direction;
        r[3] = c.kind;
        PutLe32(r, 4, static_cast<uint32_t>(c.lon));
        PutLe32(r, 8, static_cast<uint32_t>(c.lat));
        const Mask& k = masks.at(c.mask);
        for (int j = 1; j < 12; ++j) r[j] ^= k[j];
        std::copy(r.begin(), r.end(), b.begin() + at);
    }
    uint8_t x = 0;
    for (size_t i = maskOffset; i < b.size(); ++i) x ^= b[i];
    b[CAMWARN_HDR_CHECKSUM] = x;
    return b;
}

inline std::vector<uint8_t> Build(const std::vector<Camera>& cameras) { return Build(cameras, DefaultMasks()); }

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A file in the test's temporary folder, removed when it goes out of scope.
class TempFile {
   public:
    explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& name = "db") {
        static int serial = 0;
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir ? dir : "/tmp") + "/camwarn-test-" + std::to_string(::getpid()) + "-" +
                std::to_string(serial++) + "-" + name;
        Write(bytes);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void Write(const std::vector<uint8_t>& bytes) const { WriteFile(path_, bytes); }
    const std::string& path() const { return path_; }
    std::u16string wide() const { return std::u16string(path_.begin(), path_.end()); }

   private:
    std::string path_;
};

inline int32_t Open(const std::string& path) {
    std::u16string w(path.begin(), path.end());
    return camwarn_open(reinterpret_cast<const uint16_t*>(w.c_str()));
}

inline PositionFix Fix(int32_t lon, int32_t lat, uint8_t speed = 50, uint16_t heading = 0, uint8_t valid = 1) {
    PositionFix f;
    f.valid = valid;
    f.speed = speed;
    f.heading = heading;
    f.longitude = lon;
    f.latitude = lat;
    return f;
}

// The bytes in a memory file (memfd) with the given seals added, named by
// a path the engine can open.  Seals F_SEAL_WRITE | F_SEAL_GROW |
// F_SEAL_SHRINK make it a file nobody can change.
class MemoryFile {
   public:
    MemoryFile(const std::vector<uint8_t>& bytes, int seals) {
        fd_ = ::memfd_create("camwarn-test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd_ < 0 || ::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            (seals != 0 && ::fcntl(fd_, F_ADD_SEALS, seals) != 0))
            std::abort();
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

   private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace testdb

#endif
