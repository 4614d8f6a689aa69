/*
 * Reads, checks, writes and joins the attribution lines kept in a file beside a database.
 * ReadAttribution accepts that file only as a whole: a regular file of at most 64 KiB whose
 * non-empty lines each pass AttributionProblem. Any failure yields no lines and, when asked, a
 * reason in *problem. WriteAttribution stores the lines one per line, or removes the file when
 * there are none. AttributionLine and ReadAttributionLine flatten the lines into one for output or
 * a trusted comment.
 */
#include "host/attribution.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/error.h"
#include "host/files.h"
#include "host/text.h"

namespace camwarn::host {

const char kOpenStreetMapAttribution[] = "\xC2\xA9 OpenStreetMap contributors, ODbL 1.0";

namespace {

// A record is a few lines; anything larger is not one.
constexpr off_t kMostBytes = 64 * 1024;
constexpr std::size_t kMostLineBytes = 1000;

}  // namespace

std::string AttributionPath(const std::string& db_path) { return db_path + ".attribution"; }

// Checks run in this order, so the first failing one names the reason; the 1000 limit counts
// bytes, not characters.
std::string AttributionProblem(const std::string& text) {
    if (text.empty()) return "is empty";
    if (text.size() > kMostLineBytes) return "is longer than " + std::to_string(kMostLineBytes) + " bytes";
    if (FindInvalidUtf8(text) != std::string::npos) return "is not UTF-8";
    // Bytes from 0x80 up pass this test as parts of UTF-8 sequences; carriage return is below
    // 0x20, so a file with "\r\n" line ends is refused.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return "holds a control character (one line of text)";
    return "";
}

std::vector<std::string> ReadAttribution(const std::string& db_path, std::string* problem) {
    if (problem) problem->clear();
    if (IsStandardStream(db_path)) return {};
    const std::string path = AttributionPath(db_path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A missing file is the ordinary no-attribution case and sets no problem; any other stat
        // failure is reported.
        if (errno != ENOENT && problem) *problem = path + ": " + std::strerror(errno);
        return {};
    }
    auto refuse = [&](const std::string& why) {
        if (problem) *problem = path + ": " + why;
        return std::vector<std::string>{};
    };
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    // The size is checked before reading, so an oversized file is never loaded.
    if (st.st_size > kMostBytes) return refuse("larger than 64 KiB");
    std::vector<uint8_t> bytes;
    try {
        bytes = ReadFileBytes(path);
    } catch (const Error& e) {
        return refuse(e.what());
    }
    std::vector<std::string> lines;
    std::string text(bytes.begin(), bytes.end());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Blank lines are skipped, and the number in a refusal counts only the lines kept before
        // it.
        if (line.empty()) continue;
        const std::string why = AttributionProblem(line);
        // One bad line discards the whole record, including lines already accepted.
        if (!why.empty()) return refuse("line " + std::to_string(lines.size() + 1) + " " + why);
        lines.push_back(line);
    }
    return lines;
}

void WriteAttribution(const std::string& db_path, const std::vector<std::string>& lines) {
    const std::string path = AttributionPath(db_path);
    if (lines.empty()) {
        // Removing a record that is already absent is not an error.
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) throw SystemError(path, "cannot remove");
        return;
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    WriteFileAtomically(path, text);
}

std::string AttributionLine(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) joined += (joined.empty() ? "" : "; ") + line;
    return joined;
}

// Any problem is dropped here, so an unreadable or refused record reads as no attribution and the
// signature's comment then carries none.
std::string ReadAttributionLine(const std::string& db_path) { return AttributionLine(ReadAttribution(db_path)); }

}  // namespace camwarn::host
