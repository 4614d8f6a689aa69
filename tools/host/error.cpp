#include "host/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace camwarn::tool {

Error UsageError(const std::string& message) { return Error(message, kExitUsage); }

Error SystemError(const std::string& path, const std::string& what) {
    const char* reason = std::strerror(errno);
    return Error(path + (what.empty() ? "" : ": " + what) + ": " + reason);
}

int RunCommand(const char* name, CommandFunction run, int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Error& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "camwarn %s: %s\n", name, e.what());
        return e.exit_code();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "camwarn %s: out of memory\n", name);
        return kExitFailure;
    } catch (const std::exception& e) {
        // A library's own exception (a parser, the file system): still one line.
        std::fflush(stdout);
        std::fprintf(stderr, "camwarn %s: %s\n", name, e.what());
        return kExitFailure;
    }
}

}  // namespace camwarn::tool
