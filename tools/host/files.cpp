#include "host/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>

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

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw SystemError(path);
    if (!S_ISREG(st.st_mode)) throw Error(path + ": not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SystemError(path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw SystemError(path);
    return bytes;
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
    const std::string target = WriteTarget(path);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Error(path + ": cannot write: exists and is not a regular file");
    const std::string dir = FolderOf(target);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) throw SystemError(path, "cannot write in " + dir);
}

void RefuseSameFile(const std::string& output, const std::string& input) {
    struct stat out, in;
    if (::stat(output.c_str(), &out) != 0 || ::stat(input.c_str(), &in) != 0) return;
    if (out.st_dev == in.st_dev && out.st_ino == in.st_ino)
        throw Error(output + ": is the input " + input + " itself; nothing written");
}

void WriteFileAtomically(const std::string& requested, const std::vector<uint8_t>& bytes, mode_t most) {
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
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(Errno(std::string(g_temp_path) + ": write"));
        }
        done += static_cast<std::size_t>(n);
    }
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
