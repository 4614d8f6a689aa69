#include "database/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace camwarn {

namespace {

// The one database file: closed at load; destroying it at unload closes a
// file still open.
struct FileState {
    int fd;                 // the descriptor; -1 when not open on a file
    int64_t position;       // where the next read starts
    const uint8_t* memory;  // set by FileOpenMemory: reads come from here
    int64_t memorySize;
    bool sealed;    // the file is sealed against every change
    void* mapping;  // a sealed file mapped read-only, or nullptr
    int64_t mappingSize;

    ~FileState() { FileClose(); }
};

FileState g_file = {
    -1,       // fd: closed
    0,        // position
    nullptr,  // memory: none
    0,        // memorySize
    false,    // sealed
    nullptr,  // mapping: none
    0,        // mappingSize
};

// Seals are checked once, at open: they can be added later but never
// removed, so a file sealed at open stays as it is.
bool SealedAgainstChange(int fd) {
#ifdef F_GET_SEALS
    const int all = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;
    int seals = ::fcntl(fd, F_GET_SEALS);
    return seals >= 0 && (seals & all) == all;
#else
    (void)fd;
    return false;
#endif
}

}  // namespace

bool FileOpen(const char* path) {
    if (FileIsOpen()) return false;
    // O_NONBLOCK so that opening a FIFO cannot hang before the type check.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    g_file.fd = fd;
    g_file.position = 0;
    g_file.sealed = SealedAgainstChange(fd);
    // A file sealed against shrinking keeps every mapped page backed, so
    // reading the mapping cannot fault (no SIGBUS).  Where the mapping
    // fails (no address space for it), reads go through pread as for any
    // file.
    if (g_file.sealed && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= SIZE_MAX) {
        void* m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) {
            g_file.mapping = m;
            g_file.mappingSize = static_cast<int64_t>(st.st_size);
        }
    }
    return true;
}

bool FileIsOpen() { return g_file.fd >= 0 || g_file.memory != nullptr; }

int64_t FileSize() {
    if (g_file.memory != nullptr) return g_file.memorySize;
    struct stat st;
    if (g_file.fd < 0 || ::fstat(g_file.fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool FileCurrentIdentity(FileIdentity* identity) {
    if (g_file.memory != nullptr) {
        *identity = FileIdentity{0, 0, g_file.memorySize, 0, 0};
        return true;
    }
    struct stat st;
    if (g_file.fd < 0 || ::fstat(g_file.fd, &st) != 0) return false;
    identity->device = static_cast<uint64_t>(st.st_dev);
    identity->inode = static_cast<uint64_t>(st.st_ino);
    identity->size = static_cast<int64_t>(st.st_size);
    identity->modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    identity->changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

bool FileContentsFixed() { return g_file.memory != nullptr || (g_file.fd >= 0 && g_file.sealed); }

const uint8_t* FileFixedBytes(int64_t* size) {
    if (g_file.memory != nullptr) {
        *size = g_file.memorySize;
        return g_file.memory;
    }
    *size = g_file.mapping != nullptr ? g_file.mappingSize : 0;
    return static_cast<const uint8_t*>(g_file.mapping);
}

bool FileSeek(int32_t position) {
    if (!FileIsOpen() || position < 0) return false;
    g_file.position = position;
    return true;
}

int32_t FileRead(uint8_t* buffer, int32_t n) {
    if (!FileIsOpen() || n <= 0) return 0;
    if (g_file.memory != nullptr) {
        int64_t left = g_file.memorySize - g_file.position;
        int32_t got = left <= 0 ? 0 : (left < n ? static_cast<int32_t>(left) : n);
        if (got > 0) std::memcpy(buffer, g_file.memory + g_file.position, static_cast<size_t>(got));
        g_file.position += got;
        return got;
    }
    int32_t done = 0;
    while (done < n) {
        ssize_t got =
            ::pread(g_file.fd, buffer + done, static_cast<size_t>(n - done), static_cast<off_t>(g_file.position));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<int32_t>(got);
        g_file.position += got;
    }
    return done;
}

bool FileOpenMemory(const uint8_t* data, int64_t size) {
    if (FileIsOpen() || data == nullptr) return false;
    g_file.memory = data;
    g_file.memorySize = size;
    g_file.position = 0;
    return true;
}

void FileClose() {
    if (g_file.mapping != nullptr) ::munmap(g_file.mapping, static_cast<size_t>(g_file.mappingSize));
    g_file.mapping = nullptr;
    g_file.mappingSize = 0;
    if (g_file.fd >= 0) ::close(g_file.fd);
    g_file.fd = -1;
    g_file.position = 0;
    g_file.memory = nullptr;
    g_file.memorySize = 0;
    g_file.sealed = false;
}

}  // namespace camwarn
