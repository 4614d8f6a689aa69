#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "replay/track.h"

namespace camwarn::replay {

TrackFormat DetectFormat(std::string_view content) {
    std::string_view head = content.substr(0, 4096);
    if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
    std::size_t i = 0;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
    if (i < head.size() && head[i] == '<') {
        if (head.find("<gpx") != std::string_view::npos || head.find(":gpx") != std::string_view::npos)
            return TrackFormat::kGpx;
        return TrackFormat::kUnknown;
    }
    // A log: some line begins with a sentence ('#' comments and binary noise
    // may come first).
    std::size_t pos = 0;
    std::string_view body = content.substr(0, 1 << 16);
    while (pos < body.size()) {
        std::size_t nl = body.find('\n', pos);
        std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (line.size() >= 6 && line[0] == '$') return TrackFormat::kNmea;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return TrackFormat::kUnknown;
}

bool ReadTrack(const std::string& path, Track* track, std::string* error) {
    *track = Track{};
    // A device such as /dev/zero never ends and would be read into memory
    // until it ran out; a pipe is a recording someone chose to stream.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        *error = path + ": cannot read track: not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot read track: " + std::strerror(errno);
        return false;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) {
        *error = path + ": cannot read track";
        return false;
    }
    const std::string content = buf.str();
    switch (DetectFormat(content)) {
        case TrackFormat::kNmea:
            ParseNmea(content, track);
            break;
        case TrackFormat::kGpx: {
            std::string why;
            if (!ParseGpx(content, track, &why)) {
                *error = path + ": not a readable GPX file: " + why;
                return false;
            }
            break;
        }
        case TrackFormat::kUnknown:
            *error = path + ": not an NMEA 0183 log or GPX track";
            return false;
    }
    bool any_valid = false;
    for (const TrackPoint& p : track->points) any_valid = any_valid || p.obs.valid;
    if (!any_valid) {
        *error = path + ": no usable fix (" + std::to_string(track->points.size()) + " fixes, none valid, " +
                 std::to_string(track->skipped) + " skipped)";
        return false;
    }
    return true;
}

}  // namespace camwarn::replay
