/*
 * Fills a Password from one of three sources chosen by password_file. "-" takes the first line of
 * standard input, any other non-empty value takes the first line of that file through
 * ReadSmallFile, and an empty value asks on /dev/tty with echo off, twice when confirm is set.
 * Each source clears out first and ignores what follows the first line end. Each throws SignError
 * when the password is too long or empty.
 */
#include "sign/password_input.h"

#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace camwarn::sign {

namespace {

// Reads one line from the terminal with echo off, restoring it afterwards.
void AskTerminal(int tty, const char* prompt, Password* out) {
    out->Clear();
    struct termios saved;
    const bool is_tty = ::tcgetattr(tty, &saved) == 0;
    if (is_tty) {
        struct termios quiet = saved;
        // With echo off but canonical mode on, line editing works and read returns only after
        // Enter; TCSAFLUSH also discards anything typed before the prompt.
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        quiet.c_lflag |= ICANON;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    (void)!::write(tty, prompt, std::strlen(prompt));
    bool too_long = false, ended = false;
    for (;;) {
        char c;
        // Reads one byte at a time, so nothing after the newline is consumed; c is zeroed after
        // use.
        const ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') {
            ended = true;
            break;
        }
        if (c != '\r' && !out->Append(c)) too_long = true;
        c = 0;
    }
    // The terminal is restored before the throws below. A newline is written because the user's
    // Enter was not echoed.
    if (is_tty) ::tcsetattr(tty, TCSAFLUSH, &saved);
    (void)!::write(tty, "\n", 1);
    if (too_long) throw SignError("the password is longer than " + std::to_string(Password::kMaxBytes) + " bytes");
    // End of input with nothing typed; an empty line ended by Enter returns, and the caller
    // refuses it.
    if (!ended && out->empty()) throw SignError("no password was typed");
}

}  // namespace

void ReadPassword(const std::string& password_file, const char* prompt, bool confirm, Password* out) {
    out->Clear();
    if (password_file == "-") {
        // The first line of standard input, for scripts that pipe it.
        bool too_long = false;
        for (;;) {
            char c;
            const ssize_t n = ::read(0, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            if (c != '\r' && !out->Append(c)) too_long = true;
        }
        if (too_long)
            throw SignError("standard input: the password is longer than " + std::to_string(Password::kMaxBytes) +
                            " bytes");
        if (out->empty()) throw SignError("standard input: the first line, the password, is empty");
        return;
    }
    if (!password_file.empty()) {
        // The whole file is read, then wiped once its first line has been copied.
        std::string text = ReadSmallFile(password_file);
        const std::size_t end = text.find_first_of("\r\n");
        bool too_long = false;
        for (std::size_t i = 0; i < (end == std::string::npos ? text.size() : end); ++i)
            if (!out->Append(text[i])) too_long = true;
        sodium_memzero(text.data(), text.size());
        if (too_long)
            throw SignError(password_file + ": the password is longer than " + std::to_string(Password::kMaxBytes) +
                            " bytes");
        if (out->empty()) throw SignError(password_file + ": the first line, the password, is empty");
        return;
    }
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) throw SignError("no terminal to ask for the password on: give it with --password-file");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{tty};
    AskTerminal(tty, prompt, out);
    if (out->empty()) throw SignError("the password is empty");
    if (confirm) {
        Password again;
        AskTerminal(tty, "Password (again): ", &again);
        // On a mismatch out is cleared, so no unconfirmed password is left in it.
        if (!(again == *out)) {
            out->Clear();
            throw SignError("the two passwords differ");
        }
    }
}

}  // namespace camwarn::sign
