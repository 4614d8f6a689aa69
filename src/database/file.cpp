#include "database/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace camwarn {

namespace {

int g_fd = -1;
int64_t g_position = 0;

// Set by FileOpenMemory: reads come from here, g_fd holds a placeholder.
const uint8_t* g_memory = nullptr;
int64_t g_memorySize = 0;
constexpr int kMemoryFd = 1 << 30;

// Closes a file still open when the module is unloaded.
struct FileGuard {
    ~FileGuard() { FileClose(); }
} g_fileGuard;

}  // namespace

bool FileOpen(const char* path) {
    if (g_fd >= 0) return false;
    // O_NONBLOCK so that opening a FIFO cannot hang before the type check.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    g_fd = fd;
    g_position = 0;
    return true;
}

bool FileIsOpen() { return g_fd >= 0; }

int64_t FileSize() {
    if (g_fd < 0) return -1;
    if (g_memory != nullptr) return g_memorySize;
    struct stat st;
    if (::fstat(g_fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool FileCurrentIdentity(FileIdentity* identity) {
    if (g_fd < 0) return false;
    if (g_memory != nullptr) {
        *identity = FileIdentity{0, 0, g_memorySize, 0, 0};
        return true;
    }
    struct stat st;
    if (::fstat(g_fd, &st) != 0) return false;
    identity->device = static_cast<uint64_t>(st.st_dev);
    identity->inode = static_cast<uint64_t>(st.st_ino);
    identity->size = static_cast<int64_t>(st.st_size);
    identity->modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    identity->changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

bool FileSeek(int32_t position) {
    if (g_fd < 0 || position < 0) return false;
    g_position = position;
    return true;
}

int32_t FileRead(uint8_t* buffer, int32_t n) {
    if (g_fd < 0 || n <= 0) return 0;
    if (g_memory != nullptr) {
        int64_t left = g_memorySize - g_position;
        int32_t got = left <= 0 ? 0 : (left < n ? static_cast<int32_t>(left) : n);
        if (got > 0) std::memcpy(buffer, g_memory + g_position, static_cast<size_t>(got));
        g_position += got;
        return got;
    }
    int32_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(g_fd, buffer + done, static_cast<size_t>(n - done),
                              static_cast<off_t>(g_position));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<int32_t>(got);
        g_position += got;
    }
    return done;
}

bool FileOpenMemory(const uint8_t* data, int64_t size) {
    if (g_fd >= 0) return false;
    g_memory = data;
    g_memorySize = size;
    g_fd = kMemoryFd;
    g_position = 0;
    return true;
}

void FileClose() {
    if (g_fd < 0) return;
    if (g_memory != nullptr) {
        g_memory = nullptr;
        g_memorySize = 0;
    } else {
        ::close(g_fd);
    }
    g_fd = -1;
    g_position = 0;
}

}  // namespace camwarn
