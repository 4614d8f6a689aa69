/*
 * Finds programs on PATH and speaks each message through a child process whose standard streams
 * are /dev/null. A Speaker holds at most one child: Say reaps a finished one, ends a running one
 * with SIGTERM and waits for it, then spawns the next, so a newer message cuts the older short.
 */
#include "live/speech.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// environ is handed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace camwarn::live {

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return "";
    std::string all(path);
    std::size_t start = 0;
    // Using <= lets an empty last entry, as in "/usr/bin:", be tried; an empty entry stands for
    // the current folder.
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

Speaker::~Speaker() { Stop(); }

void Speaker::Stop() {
    if (child_ <= 0) return;
    kill(child_, SIGTERM);
    (void)waitpid(child_, nullptr, 0);
    child_ = -1;
}

void Speaker::Reap() {
    if (child_ > 0 && waitpid(child_, nullptr, WNOHANG) == child_) child_ = -1;
}

bool Speaker::Say(const std::string& text, std::string* error) {
    Reap();
    Stop();
    // The synthesizer's own chatter (missing sound card, ...) must not mix
    // with the warnings on our stdout and stderr.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string arg0 = program_;
    // "--" ends the program's options, so a message starting with '-' is spoken rather than read
    // as an option.
    std::string separator = "--";
    std::string message = text;
    // posix_spawn takes mutable char pointers, hence the local string copies.
    char* argv[] = {arg0.data(), separator.data(), message.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        *error = std::string("cannot run ") + program_ + ": " + std::strerror(rc);
        return false;
    }
    child_ = pid;
    return true;
}

}  // namespace camwarn::live
