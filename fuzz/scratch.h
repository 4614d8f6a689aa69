// Shared by the fuzz targets: a scratch folder per process for inputs that
// the code under test reads from a path, and a check that aborts, so that
// libFuzzer records the input.
#ifndef CAMWARN_FUZZ_SCRATCH_H
#define CAMWARN_FUZZ_SCRATCH_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

[[noreturn]] inline void Fail(const char* target, const char* what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

// $TMPDIR/camwarn-fuzz-<pid>-<name>: written afresh for every input.
inline std::string ScratchFile(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/camwarn-fuzz-" + std::to_string(::getpid()) + "-" + name;
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Fail("scratch", "cannot write a scratch file");
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) Fail("scratch", "cannot write a scratch file");
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

// Removes the file when the process ends.
struct ScratchGuard {
    std::string path;
    explicit ScratchGuard(std::string p) : path(std::move(p)) {}
    ~ScratchGuard() { ::unlink(path.c_str()); }
};

}  // namespace fuzz

#endif
