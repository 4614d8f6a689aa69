// camwarn live in a camwarn built with gpsd: the command is a program of its
// own, camwarn-live (live_main.cpp), so that libgps, libmicrohttpd with
// gnutls, and libsystemd are loaded by live alone and every other command
// starts without them.  live replaces this process with it (execv: the same
// PID, which the camwarn-live service's readiness and watchdog
// notifications need).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "host/command_line.h"
#include "host/error.h"

extern char** environ;

namespace camwarn::tool {

namespace {

// Where camwarn-live is: from this program's own folder, the path from the
// installed bindir to libexecdir/camwarn (CAMWARN_LIVE_HELPER_DIR, set by
// tools/CMakeLists.txt, which places the build tree's copy to match).  The
// one rule for installed and built programs alike; nothing from outside
// chooses what runs.
std::string HelperPath() {
    char* self = ::realpath("/proc/self/exe", nullptr);
    if (self == nullptr) throw host::SystemError("/proc/self/exe", "cannot find camwarn's own folder");
    const std::filesystem::path dir = std::filesystem::path(self).parent_path();
    std::free(self);
    // The folder has no links left (realpath), so its ".." may go in writing.
    return (dir / CAMWARN_LIVE_HELPER_DIR / "camwarn-live").lexically_normal().string();
}

// For the completion (camwarn _options): camwarn-live prints live's
// options after what this process has printed.
int ListHelperOptions(const std::string& path) {
    if (std::fflush(stdout) != 0) throw host::WriteError();
    std::string option_mode = "_options";
    char* args[] = {const_cast<char*>(path.c_str()), option_mode.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args, environ);
    if (spawned != 0) {
        errno = spawned;
        throw host::SystemError(path, "cannot run");
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw host::SystemError(path, "cannot wait for it");
    }
    if (!WIFEXITED(status)) throw host::Error(path + ": ended by signal " + std::to_string(WTERMSIG(status)));
    return WEXITSTATUS(status);
}

}  // namespace

int RunLive(int argc, char** argv) {
    const std::string path = HelperPath();
    if (host::OptionListing()) return ListHelperOptions(path);
    // camwarn-live takes camwarn's own command line from the command on
    // ("live" and its arguments), so that its _options mode never meets an
    // argument of live's.
    std::vector<char*> args{const_cast<char*>(path.c_str())};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    if (std::fflush(stdout) != 0) throw host::WriteError();
    ::execv(path.c_str(), args.data());
    throw host::SystemError(path, "cannot run");
}

}  // namespace camwarn::tool
