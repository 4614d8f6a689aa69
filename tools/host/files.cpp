#include "host/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/error.h"

namespace camwarn::host {

namespace {

// The temporary files this process has made and not yet renamed or removed,
// in a form a signal handler may read: fixed slots, each a path and the
// process that made it (a forked worker inherits the list but must not
// remove its parent's files).  Changed only with the three signals blocked.
constexpr int kTempSlots = 16;
struct TempSlot {
    volatile sig_atomic_t used;
    pid_t owner;
    char path[4096];
};
TempSlot g_temp[kTempSlots];
int g_temp_count = 0;  // slots in use; the handlers are installed while it is above 0
struct sigaction g_old_int, g_old_term, g_old_hup;

extern "C" void RemoveTempFilesAndDie(int sig) {
    const pid_t self = ::getpid();
    for (TempSlot& s : g_temp)
        if (s.used && s.owner == self) ::unlink(s.path);
    // The signal's own ending: the default action, raised again once the
    // handler returns and the signal is unblocked.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Blocks SIGINT, SIGTERM and SIGHUP for its lifetime.
class SignalsBlocked {
   public:
    SignalsBlocked() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        sigaddset(&block, SIGHUP);
        sigprocmask(SIG_BLOCK, &block, &old_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

   private:
    sigset_t old_;
};

// With the signals blocked: takes a free slot for path (-1 when none is
// free), installing the handlers for the first one.  Signals the process
// ignores (a background job's SIGINT, nohup's SIGHUP) stay ignored.
int TakeTempSlot(const std::string& path) {
    if (path.size() >= sizeof g_temp[0].path) return -1;
    for (int i = 0; i < kTempSlots; ++i) {
        TempSlot& s = g_temp[i];
        if (s.used && s.owner == ::getpid()) continue;
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.owner = ::getpid();
        s.used = 1;
        if (g_temp_count++ == 0) {
            struct sigaction on_signal {};
            on_signal.sa_handler = RemoveTempFilesAndDie;
            sigemptyset(&on_signal.sa_mask);
            sigaddset(&on_signal.sa_mask, SIGINT);
            sigaddset(&on_signal.sa_mask, SIGTERM);
            sigaddset(&on_signal.sa_mask, SIGHUP);
            for (auto [sig, old] : {std::pair{SIGINT, &g_old_int}, {SIGTERM, &g_old_term}, {SIGHUP, &g_old_hup}}) {
                sigaction(sig, nullptr, old);
                if (old->sa_handler != SIG_IGN) sigaction(sig, &on_signal, nullptr);
            }
        }
        return i;
    }
    return -1;
}

// With the signals blocked: frees a slot, and restores the handlers the
// process had once no slot is in use.
void FreeTempSlot(int slot) {
    g_temp[slot].used = 0;
    if (--g_temp_count == 0) {
        sigaction(SIGINT, &g_old_int, nullptr);
        sigaction(SIGTERM, &g_old_term, nullptr);
        sigaction(SIGHUP, &g_old_hup, nullptr);
    }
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
        const Error e =
            read_ok ? SystemError(dir, "cannot keep a copy of " + InputName(path)) : SystemError(InputName(path));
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
    if (SameFile(out, in)) throw Error(output + ": is the input " + input + " itself; nothing written");
}

AtomicFile::AtomicFile(const std::string& requested, mode_t most) {
    path_ = WriteTarget(requested);
    const std::size_t slash = path_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (base.empty()) throw Error(path_ + ": not a file name");
    struct stat st;
    const bool replacing = ::stat(path_.c_str(), &st) == 0;
    if (replacing && !S_ISREG(st.st_mode)) throw Error(path_ + ": exists and is not a regular file");
    temp_ = (slash == std::string::npos ? std::string() : dir) + "." + base + ".tmp-XXXXXX";
    if (temp_.size() >= sizeof g_temp[0].path) throw Error(path_ + ": path too long");
    {
        // Made and listed with the signals held back, so that the handler
        // knows of every temporary file that exists.
        const SignalsBlocked blocked;
        fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            const int saved = errno;
            const Error e(Errno(dir + ": cannot create a temporary file"));
            errno = saved;  // for callers that name the file their own way
            throw e;
        }
        slot_ = TakeTempSlot(temp_);
        if (slot_ < 0) {
            ::close(fd_);
            ::unlink(temp_.c_str());
            fd_ = -1;
            throw Error(path_ + ": too many files being written at once");
        }
    }
    // A new file gets the usual 0666 less the umask; a replaced one keeps
    // the bits its owner gave it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = (replacing ? (st.st_mode & 07777) : (0666 & ~mask)) & most;
    if (::fchmod(fd_, mode) != 0) {
        const std::string why = Errno(temp_);
        Discard();
        throw Error(why);
    }
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
    if (slot_ < 0) return;
    const SignalsBlocked blocked;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Only the file this made: a name that now holds something else (a link
    // put in its place) is left for whoever put it there.
    ::unlink(temp_.c_str());
    FreeTempSlot(slot_);
    slot_ = -1;
}

void AtomicFile::Append(std::string_view bytes) {
    if (fd_ < 0) throw Error(path_ + ": written already");
    if (!WriteAll(fd_, bytes.data(), bytes.size())) {
        const std::string why = Errno(temp_ + ": write");
        Discard();
        throw Error(why);
    }
}

void AtomicFile::Commit() {
    if (fd_ < 0) throw Error(path_ + ": written already");
    auto fail = [this](const std::string& why) {
        Discard();
        throw Error(why);
    };
    if (::fsync(fd_) != 0) fail(Errno(temp_ + ": fsync"));
    // The name must still be the file written: rename moves whatever the
    // name holds, and a link planted there would become the output.
    struct stat mine, named;
    if (::fstat(fd_, &mine) != 0) fail(Errno(temp_));
    if (::lstat(temp_.c_str(), &named) != 0 || named.st_dev != mine.st_dev || named.st_ino != mine.st_ino) {
        // Leave the name alone (it is not ours) and forget it.
        const SignalsBlocked blocked;
        ::close(fd_);
        fd_ = -1;
        FreeTempSlot(slot_);
        slot_ = -1;
        throw Error(temp_ + ": the temporary file was replaced while it was written; " + path_ + " not written");
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(Errno(temp_ + ": close"));
    const SignalsBlocked blocked;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) fail(Errno(path_ + ": rename"));
    FreeTempSlot(slot_);
    slot_ = -1;
}

void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t most) {
    AtomicFile file(path, most);
    file.Append(bytes);
    file.Commit();
}

}  // namespace camwarn::host
