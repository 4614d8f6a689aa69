// The tools' one error convention.  Code inside a command throws Error with
// the message for the user and the exit code; RunCommand catches it once,
// prints "camwarn <command>: <message>" on stderr and returns the code.
// Warnings are not errors: they are printed where they arise and the work
// goes on.
#ifndef CAMWARN_TOOLS_HOST_ERROR_H
#define CAMWARN_TOOLS_HOST_ERROR_H

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace camwarn::host {

// Exit codes of every command.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,  // bad input, a failed read or write, a refused database
    kExitUsage = 2,    // bad options
};

class Error : public std::runtime_error {
   public:
    explicit Error(const std::string& message, int exit_code = kExitFailure)
        : std::runtime_error(message), exit_code_(exit_code) {}
    int exit_code() const { return exit_code_; }

   private:
    int exit_code_;
};

// An error in the options: exit 2.  Like every error, one line.
Error UsageError(const std::string& message);

// "<path>: <what>: <strerror(errno)>" (no ": <what>" when what is empty).
Error SystemError(const std::string& path, const std::string& what = "");

// "write error: <strerror(errno)>": output that never reached its file (a
// full disk, a closed pipe).
Error WriteError();

// A field of the input as a message quotes it: in single quotes, cut to
// kQuotedMax characters with "…", control characters and bytes that are not
// UTF-8 escaped (\0, \x1b, \xe9), so that no input reaches the terminal
// as anything but text.  Every message that quotes input uses it.
constexpr std::size_t kQuotedMax = 60;
std::string Quoted(std::string_view field);

// A subcommand: takes the arguments after "camwarn" (argv[0] is the command
// name), returns its exit code or throws Error.
using CommandFunction = int (*)(int argc, char** argv);

// Runs a command and turns whatever it throws into a message on stderr and
// an exit code.  The only place errors are caught.
int RunCommand(const char* name, CommandFunction run, int argc, char** argv);

}  // namespace camwarn::host

#endif
