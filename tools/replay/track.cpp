/*
 * Reads recorded tracks, from a path or a caller's chunk reader, into a sink of fixes. The first
 * buffer (up to 64 KiB) is given to DetectFormat, which spots GPX by its root element, in UTF-8 or
 * in UTF-16 with a byte-order mark, and NMEA by a line holding a "$" sentence address. That same
 * buffer then becomes the first piece fed to NmeaReader or GpxReader, and each later fill reuses
 * it. OpenTrack and ReadFull supply a path's bytes, and the Track overload keeps every fix in
 * memory. Every error message starts with the path.
 */
#include "replay/track.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/files.h"

namespace camwarn::replay {

namespace {

// The one input buffer of a reader; the first piece is also what the
// format is guessed from.
constexpr std::size_t kBufferSize = 64 * 1024;

// The ASCII characters of UTF-16 text (a byte-order mark first), enough to
// find the GPX root element.
std::string Utf16Ascii(std::string_view head) {
    // The byte-order mark sets the byte order: FF FE means little-endian, so the first byte of
    // each pair is the low one; the loop starts at 2 to skip the mark.
    const bool little = head[0] == '\xFF';
    std::string out;
    for (std::size_t i = 2; i + 1 < head.size(); i += 2) {
        const char lo = little ? head[i] : head[i + 1], hi = little ? head[i + 1] : head[i];
        // Any character outside ASCII becomes '?', so element names stay searchable; an odd
        // trailing byte is dropped.
        out += hi == 0 ? lo : '?';
    }
    return out;
}

}  // namespace

TrackFormat DetectFormat(std::string_view content) {
    // Only the first 4096 bytes are searched for the XML root.
    std::string_view head = content.substr(0, 4096);
    std::string wide;
    if (head.size() >= 2 && (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF")) {
        wide = Utf16Ascii(head);
        // head now views wide, which lives until the function returns.
        head = wide;
    }
    if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
    std::size_t i = 0;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
    // After leading blanks, '<' means XML, and only XML naming a gpx element is accepted; ":gpx"
    // catches a prefixed root such as "<t:gpx".
    if (i < head.size() && head[i] == '<') {
        if (head.find("<gpx") != std::string_view::npos || head.find(":gpx") != std::string_view::npos)
            return TrackFormat::kGpx;
        return TrackFormat::kUnknown;
    }
    // UTF-16 text that is not XML is never taken for an NMEA log.
    if (!wide.empty()) return TrackFormat::kUnknown;
    // A log: some line has a sentence ('#' comments and binary noise may
    // come first, and a line may start with stray bytes before its '$').
    std::size_t pos = 0;
    // The sentence search covers the whole first buffer, not just the 4096 bytes above.
    std::string_view body = content.substr(0, kBufferSize);
    while (pos < body.size()) {
        std::size_t nl = body.find('\n', pos);
        std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // The last '$' is used, so "$$GNRMC,..." is read from its second '$'.
        const std::size_t dollar = line.rfind('$');
        if (dollar != std::string_view::npos && line.size() - dollar >= 6) {
            // "$" and a five-character address followed by a comma.
            std::string_view s = line.substr(dollar + 1);
            // For "$GPRMC,...", s is "GPRMC,...": s[5] is ',' and the five characters before it
            // are capitals or digits; a lowercase address fails this test.
            bool addr = s.size() >= 6 && s[5] == ',';
            for (std::size_t k = 0; addr && k < 5; ++k)
                addr = (s[k] >= 'A' && s[k] <= 'Z') || (s[k] >= '0' && s[k] <= '9');
            // A line that starts with '$' and has at least six bytes counts even without an
            // address of that shape.
            if (addr || (line[0] == '$' && line.size() >= 6)) return TrackFormat::kNmea;
        }
        // A last line without a newline is still tested before the loop stops.
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return TrackFormat::kUnknown;
}

long ReadFull(int fd, char* buf, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            return -1;
        }
        // A short count is returned only at the end of input.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

int OpenTrack(const std::string& path, std::string* error) {
    // "-" maps to descriptor 0, which no path here ever closes.
    const int fd = path == "-" ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot read track: " + std::strerror(errno);
        return -1;
    }
    // A device such as /dev/zero never ends; a pipe is a recording someone
    // chose to stream.
    if (!host::ReadableInput(fd)) {
        if (fd != 0) ::close(fd);
        *error = path + ": cannot read track: not a regular file";
        return -1;
    }
    return fd;
}

bool ReadTrack(const std::string& path, const FixSink& sink, TrackInfo* info, std::string* error) {
    *info = TrackInfo{};
    const int fd = OpenTrack(path, error);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() {
            // Closes on every return path, except standard input.
            if (fd != 0) ::close(fd);
        }
    } closer{fd};
    return ReadTrack(
        path, [fd](char* buf, std::size_t size) { return ReadFull(fd, buf, size); }, sink, info, error);
}

bool ReadTrack(const std::string& path, const ChunkReader& read, const FixSink& sink, TrackInfo* info,
               std::string* error) {
    *info = TrackInfo{};
    std::unique_ptr<char[]> buf(new char[kBufferSize]);
    // Reads until the buffer is full or the input ends (pipes and remote
    // objects deliver less).
    auto fill = [&read, &buf]() -> long {
        std::size_t got = 0;
        while (got < kBufferSize) {
            const long n = read(buf.get() + got, kBufferSize - got);
            if (n < 0) return -1;
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return static_cast<long>(got);
    };
    // The first fill is both the format sample and the first piece of data.
    long n = fill();
    auto read_error = [&] {
        *error = path + ": cannot read track: " + std::strerror(errno);
        return false;
    };
    if (n < 0) return read_error();
    const TrackFormat format = DetectFormat(std::string_view(buf.get(), static_cast<std::size_t>(n)));
    if (format == TrackFormat::kUnknown) {
        *error = path + ": not an NMEA 0183 log or GPX track";
        return false;
    }
    if (format == TrackFormat::kNmea) {
        NmeaReader reader(sink, info);
        while (n > 0) {
            reader.Feed(std::string_view(buf.get(), static_cast<std::size_t>(n)));
            n = fill();
        }
        if (n < 0) return read_error();
        // Finish hands on the fixes still held back (those before any date).
        reader.Finish();
    } else {
        GpxReader reader(sink, info);
        std::string why;
        // A file whose length is an exact multiple of 64 KiB ends with an empty fill, which is
        // then fed with last set.
        bool last = static_cast<std::size_t>(n) < kBufferSize;
        for (;;) {
            if (!reader.Feed(std::string_view(buf.get(), static_cast<std::size_t>(n)), last, &why)) {
                *error = path + ": not a readable GPX file: " + why;
                return false;
            }
            if (last) break;
            n = fill();
            if (n < 0) return read_error();
            last = static_cast<std::size_t>(n) < kBufferSize;
        }
    }
    // A track with no valid fix still returns true; only a warning records it.
    if (info->valid == 0)
        info->warnings.push_back("no valid fix (" + std::to_string(info->fixes) + " fixes, none valid, " +
                                 std::to_string(info->skipped) + " skipped)");
    return true;
}

bool ReadTrack(const std::string& path, Track* track, std::string* error) {
    *track = Track{};
    // Each fix reaching the sink is appended to track->points, in order.
    return ReadTrack(
        path, [track](const TrackPoint& p) { track->points.push_back(p); }, &track->info, error);
}

}  // namespace camwarn::replay
