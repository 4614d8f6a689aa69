// Recorded tracks: NMEA 0183 logs and GPX files, read as a stream of fixes
// with their times.  The readers hold a fixed-size input buffer and only the
// few fixes they cannot hand on yet (NMEA fixes before the first date, a GPX
// segment's first point until the next one), so memory does not grow with
// the track.  They never fail on odd bytes: what they cannot use they skip
// and count.
//
// Positions, speeds and courses are converted from their decimal text
// exactly (host::ParseDecimalTimes), in millionths truncated toward zero;
// the host rules (host/fix.h) round them, halves away from zero.
//
// Reading a track:
//
//   TrackInfo info;
//   std::string error;
//   bool ok = ReadTrack("drive.nmea", [&](const TrackPoint& p) { ... }, &info, &error);
//
// The sink sees every fix in order.  ok is false (with a one-line *error
// naming the file) only when the file cannot be read or is neither an NMEA
// log nor a GPX file; a track without any valid fix reads fine (info.valid
// is 0, and info.warnings says so).  A fix whose time lies before the one
// before is handed on as it is: the replay says so (replay/replayer.h).
#ifndef CAMWARN_TOOLS_REPLAY_TRACK_H
#define CAMWARN_TOOLS_REPLAY_TRACK_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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
    uint64_t line = 0;  // the line of the file it was read from (1 first), 0 unknown
};

enum class TrackFormat { kUnknown, kNmea, kGpx };

// What a reader learnt about the track besides its fixes.
struct TrackInfo {
    uint64_t fixes = 0;                 // handed to the sink
    uint64_t valid = 0;                 // of which valid
    uint64_t skipped = 0;               // sentences or points rejected
    std::vector<std::string> warnings;  // for the user, one line each
};

using FixSink = std::function<void(const TrackPoint&)>;

// Where a track's bytes come from when they are not a file the reader opens
// itself (a Python file object, a remote object): fills buf with up to size
// bytes and returns how many, 0 at the end, -1 on a failure (errno set).
using ChunkReader = std::function<long(char* buf, std::size_t size)>;

// Streams the track at path ("-" is standard input) to sink.  See above.
bool ReadTrack(const std::string& path, const FixSink& sink, TrackInfo* info, std::string* error);

// The same for bytes from read; messages name the track as name.
bool ReadTrack(const std::string& name, const ChunkReader& read, const FixSink& sink, TrackInfo* info,
               std::string* error);

// Opens the track at path for reading ("-" is standard input, 0, which the
// caller does not close): -1 with a one-line *error naming it when it
// cannot be opened or is not a file or stream to read (a folder, a device
// that never ends).
int OpenTrack(const std::string& path, std::string* error);

// Reads from fd until the buffer is full or the input ends (pipes deliver
// less): the bytes read, -1 on a failure (errno set).
long ReadFull(int fd, char* buf, std::size_t size);

// Guesses the format from the first bytes (an XML prolog or <gpx> root, in
// UTF-8 or in UTF-16 with a byte-order mark, for GPX; a line starting with
// '$' for NMEA).
TrackFormat DetectFormat(std::string_view head);

// --- NMEA 0183 ---

enum class SentenceStatus {
    kFix,          // an RMC sentence: *fix is set
    kIgnored,      // well-formed, but not RMC (GGA, VTG, GSA, proprietary, ...)
    kBadChecksum,  // a checksum that does not match
    kMalformed,    // an RMC that cannot be read, or not a sentence at all
};

struct RmcFix {
    bool valid = false;                  // status A and mode not N
    std::optional<int64_t> latitude_e6;  // degrees, absent when empty or impossible
    std::optional<int64_t> longitude_e6;
    int64_t speed_kmh_e6 = 0;  // 0 when empty
    std::optional<int64_t> course_deg_e6;
    std::optional<double> time_of_day;  // seconds since midnight UTC
    std::optional<double> date_epoch;   // seconds of 00:00 UTC of the date
};

// Reads one sentence (with or without CR/LF) starting at its '$'.  Any
// talker is accepted.
SentenceStatus ParseSentence(std::string_view line, RmcFix* fix);

// The same without the quick reading of the usual shapes that ParseSentence
// tries first: for tests that hold the two to the same answers.
SentenceStatus ParseSentenceGenerally(std::string_view line, RmcFix* fix);

// An NMEA log fed in pieces of any size.  Each line is read from its last
// '$' (receivers such as ST's Teseo write "$$GNRMC,..."; gpsd restarts there
// too); lines without one (binary noise) and lines starting with '#'
// (comments, as in gpsd's test logs) are ignored; RMC sentences with a bad checksum or unreadable fields are counted in
// skipped.  Fixes before the first date are held back and take the date of
// the next dated fix (a time of day after the next fix's belongs to the day
// before); later date-less fixes take the date of the fix before them (a
// time of day before its time belongs to the next day).
class NmeaReader {
   public:
    explicit NmeaReader(FixSink sink, TrackInfo* info);
    void Feed(std::string_view bytes);
    void Finish();

   private:
    void Line(std::string_view line);
    void Emit(TrackPoint& p);  // dates p and hands it on
    uint64_t line_ = 0;        // lines begun so far
    FixSink sink_;
    TrackInfo* info_;
    std::string partial_;  // an unfinished line, at most kMaxLine bytes
    bool overlong_ = false;
    std::deque<TrackPoint> held_;      // fixes before the first date
    std::optional<double> day_, tod_;  // of the last dated fix
};

// Reads a whole log held in memory.
void ParseNmea(std::string_view content, const FixSink& sink, TrackInfo* info);

// --- GPX 1.0 / 1.1 ---

// Parses "YYYY-MM-DDTHH:MM:SS[.fff][Z|+hh:mm|-hh:mm]" to seconds since the
// epoch (UTC).
std::optional<double> ParseIsoTime(std::string_view text);

// Great-circle distance (m, spherical, mean radius) and initial bearing
// (degrees 0..360) between two points in degrees.
double HaversineMetres(double lat1, double lon1, double lat2, double lon2);
double InitialBearing(double lat1, double lon1, double lat2, double lon2);

// A GPX file fed in pieces through expat's streaming parser (UTF-8, or
// UTF-16 with a byte-order mark).  Every trkpt with lat and lon becomes a
// fix.  Speed and course come from the point's own <speed> (m/s) and
// <course> (degrees) or from extension elements of those names; otherwise
// they are derived from the neighbouring point of the same segment.
class GpxReader {
   public:
    GpxReader(FixSink sink, TrackInfo* info);
    ~GpxReader();
    GpxReader(const GpxReader&) = delete;
    GpxReader& operator=(const GpxReader&) = delete;
    // False with *error when the XML cannot be read before any point; an
    // error after some points keeps them, with a warning, and ends reading.
    bool Feed(std::string_view bytes, bool last, std::string* error);
    struct State;

   private:
    std::unique_ptr<State> state_;
};

// Reads a whole GPX document held in memory.
bool ParseGpx(std::string_view content, const FixSink& sink, TrackInfo* info, std::string* error);

// --- Whole tracks in memory (tests, small tools) ---

struct Track {
    TrackInfo info;
    std::vector<TrackPoint> points;
};
void ParseNmea(std::string_view content, Track* track);
bool ParseGpx(std::string_view content, Track* track, std::string* error);
bool ReadTrack(const std::string& path, Track* track, std::string* error);

}  // namespace camwarn::replay

#endif
