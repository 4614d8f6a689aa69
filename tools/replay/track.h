// Recorded tracks: NMEA 0183 logs and GPX files, read into observations with
// their times.  Readers never fail on odd bytes: what they cannot use they
// skip and count.
#ifndef CAMWARN_TOOLS_REPLAY_TRACK_H
#define CAMWARN_TOOLS_REPLAY_TRACK_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/fix.h"
#include "host/session.h"

namespace camwarn::replay {

struct TrackPoint {
    host::Observation obs;
    host::Timestamp time;
};

enum class TrackFormat { kUnknown, kNmea, kGpx };

struct Track {
    TrackFormat format = TrackFormat::kUnknown;
    std::vector<TrackPoint> points;
    uint64_t skipped = 0;               // sentences or points rejected
    std::vector<std::string> warnings;  // for the user, one line each
};

// Guesses the format from the first bytes (an XML prolog or <gpx> root
// for GPX, a line starting with '$' for NMEA).
TrackFormat DetectFormat(std::string_view content);

// --- NMEA 0183 ---

enum class SentenceStatus {
    kFix,          // an RMC sentence: *fix is set
    kIgnored,      // well-formed, but not RMC (GGA, VTG, GSA, proprietary, ...)
    kBadChecksum,  // a checksum that does not match
    kMalformed,    // an RMC that cannot be read, or not a sentence at all
};

struct RmcFix {
    bool valid = false;               // status A and mode not N
    std::optional<double> latitude;   // degrees, absent when empty or impossible
    std::optional<double> longitude;
    double speed_knots = 0;           // 0 when empty
    std::optional<double> course_deg;
    std::optional<double> time_of_day;  // seconds since midnight UTC
    std::optional<double> date_epoch;   // seconds of 00:00 UTC of the date
};

// Reads one sentence (with or without CR/LF).  Any talker is accepted.
SentenceStatus ParseSentence(std::string_view line, RmcFix* fix);

// Reads a whole log.  Lines that are not sentences (comments, binary noise)
// are ignored; RMC sentences with a bad checksum or unreadable fields are
// counted in skipped.  Fixes before the first date take the date of the next
// dated fix.
void ParseNmea(std::string_view content, Track* track);

// --- GPX 1.0 / 1.1 ---

// Parses "YYYY-MM-DDTHH:MM:SS[.fff][Z|+hh:mm|-hh:mm]" to seconds since the
// epoch (UTC).
std::optional<double> ParseIsoTime(std::string_view text);

// Great-circle distance (m, spherical, mean radius) and initial bearing
// (degrees 0..360) between two points in degrees.
double HaversineMetres(double lat1, double lon1, double lat2, double lon2);
double InitialBearing(double lat1, double lon1, double lat2, double lon2);

// Reads the trkpt elements.  Speed and course come from the point's own
// <speed> (m/s) and <course> (degrees) or from extension elements of those
// names; otherwise they are derived from the neighbouring point of the same
// segment.  Returns false with *error when the XML cannot be read at all.
bool ParseGpx(std::string_view content, Track* track, std::string* error);

// Reads a file of either format.  False with a one-line *error when the
// file cannot be read, has an unknown format or holds no valid fix.
bool ReadTrack(const std::string& path, Track* track, std::string* error);

}  // namespace camwarn::replay

#endif
