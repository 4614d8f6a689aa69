#include "host/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/error.h"

namespace camwarn::tool {

namespace {

// The temporary file of a write in progress, for the signal handler.
char g_temp_path[4096];
volatile sig_atomic_t g_temp_active = 0;

extern "C" void RemoveTempAndDie(int sig) {
    if (g_temp_active) ::unlink(g_temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool IsStandardStream(const std::string& path) { return path == "-"; }

std::string InputName(const std::string& path) { return IsStandardStream(path) ? "standard input" : path; }

std::string OutputName(const std::string& path) { return IsStandardStream(path) ? "standard output" : path; }

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool IsStandardInput(const struct stat& st) {
    struct stat in;
    return ::fstat(0, &in) == 0 && SameFile(in, st);
}

// The rule of ReadableInput, for a file not opened yet too.
bool Readable(const struct stat& st) {
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return true;
    return (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && IsStandardInput(st);
}

// Standard input for "-", else path opened for reading, refused unless
// Readable.  The caller closes what it gets, unless it is 0.
int OpenInput(const std::string& path) {
    if (IsStandardStream(path)) {
        struct stat st;
        if (::fstat(0, &st) != 0) throw SystemError(InputName(path));
        if (S_ISDIR(st.st_mode)) throw Error(InputName(path) + ": not a regular file");
        return 0;
    }
    // Checked before it is opened: opening a device can do things.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw SystemError(path);
    if (!Readable(st)) throw Error(path + ": not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw SystemError(path);
    if (!ReadableInput(fd)) {
        ::close(fd);
        throw Error(path + ": not a regular file");
    }
    return fd;
}

struct InputCloser {
    int fd;
    ~InputCloser() {
        if (fd != 0) ::close(fd);
    }
};

// Hands each piece read from fd to take, up to the end; false (errno set)
// on a read error.
template <typename Take>
bool ReadToEnd(int fd, Take take) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        take(buf, static_cast<std::size_t>(n));
    }
}

// False (errno set) unless every byte was written.
bool WriteAll(int fd, const char* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool ReadableInput(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && Readable(st);
}

bool ReadsStandardInput(const std::string& path) {
    if (IsStandardStream(path)) return true;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && IsStandardInput(st);
}

void RefuseStandardInputTwice(const std::vector<std::string>& inputs) {
    std::vector<std::string> names;
    for (const std::string& path : inputs)
        if (ReadsStandardInput(path)) names.push_back(path);
    if (names.size() < 2) return;
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    throw UsageError("standard input is given " + std::to_string(names.size()) + " times (" + list +
                     "); there is one, and it can be read only once");
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    const InputCloser in{OpenInput(path)};
    std::vector<uint8_t> bytes;
    struct stat st;
    if (::fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
    if (!ReadToEnd(in.fd, [&](const char* data, std::size_t n) { bytes.insert(bytes.end(), data, data + n); }))
        throw SystemError(InputName(path));
    return bytes;
}

std::string TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

ReopenableInput::ReopenableInput(const std::string& path) : path_(path) {
    struct stat st;
    if (!IsStandardStream(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return;
    const InputCloser in{OpenInput(path)};
    const std::string dir = TemporaryFolder();
    std::string temp = dir + "/camwarn-input.XXXXXX";
    fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd_ < 0) throw SystemError(dir, "cannot keep a copy of " + InputName(path));
    ::unlink(temp.c_str());  // gone with the descriptor, whatever ends the process
    int write_errno = 0;
    const bool read_ok = ReadToEnd(in.fd, [&](const char* data, std::size_t n) {
        if (!write_errno && !WriteAll(fd_, data, n)) write_errno = errno;
    });
    if (!read_ok || write_errno) {
        if (write_errno) errno = write_errno;
        const Error e = read_ok ? SystemError(dir, "cannot keep a copy of " + InputName(path))
                                : SystemError(InputName(path));
        ::close(fd_);
        throw e;
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

ReopenableInput::~ReopenableInput() {
    if (fd_ >= 0) ::close(fd_);
}

void WriteStandardOutput(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
        throw WriteError();
}

void WriteOutput(const std::string& path, std::string_view bytes) {
    if (IsStandardStream(path))
        WriteStandardOutput(bytes);
    else
        WriteFileAtomically(path, bytes);
}

std::string WriteTarget(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) throw SystemError(path, "symbolic link to a file that cannot be reached");
    std::string target(real);
    std::free(real);
    return target;
}

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void CheckWritable(const std::string& path) {
    if (IsStandardStream(path)) return;
    const std::string target = WriteTarget(path);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Error(path + ": cannot write: exists and is not a regular file");
    const std::string dir = FolderOf(target);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) throw SystemError(path, "cannot write in " + dir);
}

void RefuseSameFile(const std::string& output, const std::string& input) {
    if (IsStandardStream(output) || IsStandardStream(input)) return;
    struct stat out, in;
    if (::stat(output.c_str(), &out) != 0 || ::stat(input.c_str(), &in) != 0) return;
    if (SameFile(out, in))
        throw Error(output + ": is the input " + input + " itself; nothing written");
}

void WriteFileAtomically(const std::string& requested, std::string_view bytes, mode_t most) {
    const std::string path = WriteTarget(requested);
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) throw Error(path + ": not a file name");
    struct stat st;
    const bool replacing = ::stat(path.c_str(), &st) == 0;
    if (replacing && !S_ISREG(st.st_mode)) throw Error(path + ": exists and is not a regular file");

    std::string temp = (slash == std::string::npos ? std::string() : dir) + "." + base + ".tmp-XXXXXX";
    if (temp.size() >= sizeof g_temp_path) throw Error(path + ": path too long");

    struct sigaction on_signal {
    }, old_int{}, old_term{}, old_hup{};
    on_signal.sa_handler = RemoveTempAndDie;
    sigemptyset(&on_signal.sa_mask);
    std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
    // Signals the process ignores (a background job's SIGINT, nohup's
    // SIGHUP) stay ignored.
    auto catch_signal = [&](int sig, struct sigaction* old) {
        sigaction(sig, nullptr, old);
        if (old->sa_handler != SIG_IGN) sigaction(sig, &on_signal, nullptr);
    };
    catch_signal(SIGINT, &old_int);
    catch_signal(SIGTERM, &old_term);
    catch_signal(SIGHUP, &old_hup);
    auto restore = [&] {
        g_temp_active = 0;
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGTERM, &old_term, nullptr);
        sigaction(SIGHUP, &old_hup, nullptr);
    };

    // mkstemp creates the name; block the signals around it so the handler
    // knows of every temporary file that exists.
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, &old_mask);
    const int fd = ::mkstemp(g_temp_path);
    if (fd >= 0) g_temp_active = 1;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    if (fd < 0) {
        const std::string why = Errno(dir + ": cannot create a temporary file");
        restore();
        throw Error(why);
    }
    auto fail = [&](const std::string& why) {
        ::close(fd);
        ::unlink(g_temp_path);
        restore();
        throw Error(why);
    };

    // A new file gets the usual 0666 less the umask; a replaced one keeps
    // the bits its owner gave it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = (replacing ? (st.st_mode & 07777) : (0666 & ~mask)) & most;
    if (::fchmod(fd, mode) != 0) fail(Errno(g_temp_path));
    if (!WriteAll(fd, bytes.data(), bytes.size())) fail(Errno(std::string(g_temp_path) + ": write"));
    if (::fsync(fd) != 0) fail(Errno(std::string(g_temp_path) + ": fsync"));
    if (::close(fd) != 0) {
        const std::string why = Errno(std::string(g_temp_path) + ": close");
        ::unlink(g_temp_path);
        restore();
        throw Error(why);
    }
    if (::rename(g_temp_path, path.c_str()) != 0) {
        const std::string why = Errno(path + ": rename");
        ::unlink(g_temp_path);
        restore();
        throw Error(why);
    }
    restore();
}

}  // namespace camwarn::tool
