/*
 * Turns errno, input text and thrown exceptions into the one-line messages and exit codes of a
 * command. SystemError and WriteError read errno when they are called, so they belong right after
 * the failing call, before another library call can overwrite it. RunCommand is the single place
 * that catches what any of them carry, prints it and returns its code.
 */
#include "host/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace camwarn::host {

Error UsageError(const std::string& message) { return Error(message, kExitUsage); }

Error SystemError(const std::string& path, const std::string& what) {
    const char* reason = std::strerror(errno);
    return Error(path + (what.empty() ? "" : ": " + what) + ": " + reason);
}

// When errno is zero there is no system reason to give, so the message names standard output
// instead.
Error WriteError() { return Error(std::string("write error: ") + (errno ? std::strerror(errno) : "standard output")); }

std::string Quoted(std::string_view field) {
    std::string out = "'";
    // i walks the bytes; shown counts the characters written out, copied or escaped, so the
    // kQuotedMax cut is in characters, not bytes.
    std::size_t i = 0, shown = 0;
    auto escape = [&out](unsigned char c) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += c == 0 ? "\\0" : hex;
    };
    while (i < field.size() && shown < kQuotedMax) {
        const auto c = static_cast<unsigned char>(field[i]);
        // The sequence length comes from the lead byte. 0xC0, 0xC1, bytes from 0xF5 up and stray
        // continuation bytes 0x80..0xBF get 0, so each of them is escaped on its own.
        std::size_t len = c < 0x80                 ? 1
                          : c >= 0xC2 && c <= 0xDF ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
        // "é" as C3 A9 has length 2 and a continuation byte after the lead, so it is copied. A
        // lone E9 claims 3 bytes but has no continuation bytes after it, so only E9 is escaped, as
        // \xe9, and the scan goes on at the next byte.
        bool whole = len > 0 && i + len <= field.size();
        for (std::size_t k = 1; whole && k < len; ++k)
            whole = (static_cast<unsigned char>(field[i + k]) & 0xC0) == 0x80;
        // C0 and C1 controls and DEL steer terminals; stray bytes are not text.
        const bool control =
            c < 0x20 || c == 0x7F || (c == 0xC2 && whole && static_cast<unsigned char>(field[i + 1]) < 0xA0);
        if (!whole || control) {
            // A whole C1 control, C2 80..C2 9F, is escaped byte by byte as "\xc2\x85" and still
            // counts as one shown character.
            for (std::size_t k = 0; k < (whole ? len : 1); ++k) escape(static_cast<unsigned char>(field[i + k]));
            i += whole ? len : 1;
        } else {
            out.append(field.substr(i, len));
            i += len;
        }
        ++shown;
    }
    // Reached only when the kQuotedMax limit stopped the loop with bytes still left.
    if (i < field.size()) out += "\xE2\x80\xA6";  // …
    return out + "'";
}

int RunCommand(const char* name, CommandFunction run, int argc, char** argv) {
    try {
        const int code = run(argc, argv);
        // Output that never reached its file is no success: a full disk,
        // a closed pipe.  A write that failed earlier left its errno.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw WriteError();
        return code;
    } catch (const Error& e) {
        // Flushing stdout before writing to stderr keeps the output already produced ahead of the
        // error line when both reach the same terminal or file.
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

}  // namespace camwarn::host
