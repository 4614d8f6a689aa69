// Event and summary lines, the same for every host (replay, live).
//
// text  (people): one line per event
//   TIME  LAT,LON  SPEED km/h HEADINGdeg  EVENT KIND  limit N km/h  closest D m  camera I
// ("limit unknown" for a camera without a limit; I the camera's position in
// the database's table)
// then one summary line per source.  A fix with an engine event and an
// over-speed warning gives two lines, the engine's first.
//
// csv   (machines): one header line, then one row per record.  Columns:
//   record     "event", "fix" (with --all, fixes without an event) or "summary"
//   source     the track file or receiver the row comes from
//   time       ISO 8601 UTC (or HH:MM:SS.sss when the date is unknown), empty if unknown
//   latitude, longitude   degrees, 5 decimals, from the fix sent to the engine
//   valid, speed, heading the fix's valid byte, km/h, degrees
//   event      "announce", "near", "passed", "overspeed", "overspeed_end" or empty
//   kind       kind name of the camera (empty when the engine never announced it)
//   kind_code  kind number (empty when unknown)
//   speed_limit, distance, tracking   km/h, closest distance in metres, 0/1
//   camera_index, camera_lon, camera_lat, camera_direction   the record the
//              engine tracked: its position in the database's table (dump's
//              index), degrees as dump prints them, its travel direction in
//              degrees (empty for every direction); all empty without a camera
//   fixes, valid_fixes, skipped, announced, near, passed, dropped, duration_s
//              (duration_s counts the forward steps of time between valid
//              fixes; empty, null in jsonl, "no fix" in text, without any)
//              summary counters (summary rows only)
//   tracks, failed, announced_by_kind   the final summary row of a batch
//              only (its source is empty): tracks replayed, tracks that
//              could not be read, announcements per kind ("speed:3;red_light:1")
//
// jsonl (machines): one JSON object per line, written from the key lists
// in event_output.cpp (EventJsonKeys, SummaryJsonKeys).  Event lines carry "event"
// ("announce", "near", "passed", "overspeed", "overspeed_end") with "kind", "kind_code", "speed_limit",
// "distance", "time", "latitude", "longitude", "speed", "heading",
// "tracking", "camera_index", "camera_lon", "camera_lat", "camera_direction"
// (null without a camera; the direction null for every direction) and "source"; with --all, fixes without an event have
// the same keys but no "event".  The summary is one line {"summary": {"source": ..., "fixes": N, "valid": N, "skipped":
// N, "announced": N, "near": N, "passed": N, "dropped": N, "duration_s": S, "first_time": T, "last_time": T}}.  A batch
// ends with one more summary line, across all tracks: {"summary": {"source": null, "tracks": N, "failed": N, "fixes":
// N, "valid": N, "skipped": N, "announced": N, "announced_by_kind": {KIND: N}, "near": N, "passed": N, "dropped": N,
// "duration_s": S}}; text output ends with a line "summary of N tracks: ...".
#ifndef CAMWARN_TOOLS_HOST_EVENT_OUTPUT_H
#define CAMWARN_TOOLS_HOST_EVENT_OUTPUT_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host/session.h"

namespace camwarn::host {

enum class Format { kText, kCsv, kJsonl };

// "text", "csv", "jsonl"; false for anything else.
bool ParseFormat(std::string_view name, Format* format);

// One CSV field: as it is, or in double quotes (quotes doubled) when it
// holds a comma, a quote or a line end.
std::string CsvField(std::string_view s);

// "2005-07-27T16:10:05.580Z", "16:10:05.580" without a date, "" unknown.
std::string FormatTime(const Timestamp& t);

// The JSON Lines objects of one fix, exactly as --format jsonl prints them:
// its engine event, then its over-speed warning; a fix with neither gives
// one plain object when all_fixes.  Also handed to other hosts (the Python
// module) as they are.
std::vector<nlohmann::ordered_json> EventJsonObjects(const FixResult& r, std::string_view source, bool all_fixes);
// The same as lines of text, without newlines.
std::vector<std::string> EventJsonLines(const FixResult& r, std::string_view source, bool all_fixes);
// A summary's inner object (the line wraps it as {"summary": ...}).
nlohmann::ordered_json SummaryJson(const Summary& s, std::string_view source);

// A key of the JSON Lines objects and what its values are, for hosts that
// lay them out as columns (the Python package's frames take theirs from
// here).  type: "text", "time" (text as FormatTime writes it), "float64",
// or an integer type ("uint8", "uint16", "uint64", "int16", "int32");
// nullable: null where the value is unknown.
struct JsonKey {
    std::string_view name;
    std::string_view type;
    bool nullable;
};
// The keys of the event objects, in their order: the list the objects are
// written from (a plain fix's object leaves out its null "event").
const std::vector<JsonKey>& EventJsonKeys();
// The keys of a track's summary object (SummaryJson), in their order.
const std::vector<JsonKey>& SummaryJsonKeys();

// Counters across the tracks of a batch.
struct BatchSummary {
    uint64_t tracks = 0;  // tracks given, read or not
    uint64_t failed = 0;  // tracks that could not be read
    Summary total;        // counters added up (times unused)
    double duration_s = 0;
    bool has_duration = false;  // some track had one
    std::array<uint64_t, 256> announced_by_kind{};
    void Add(const Summary& s, const std::array<uint64_t, 256>& kinds);
};
nlohmann::ordered_json BatchSummaryJson(const BatchSummary& b);

// Which database produced an output, for its first line.
struct DatabaseFacts {
    std::string path;
    std::array<uint8_t, 4> stamp{};
    uint32_t cameras = 0;
    uint8_t kinds_lowest = 0, kinds_highest = 255;  // the kind filter
    std::string attribution;  // what its sources ask to be shown (host/attribution.h); empty: none recorded
};

class EventWriter {
   public:
    EventWriter(std::FILE* out, Format format, bool all_fixes);

    // Writes the line(s) for one fix: its event, or with all_fixes every fix.
    void Write(const FixResult& r, std::string_view source);
    void WriteSummary(const Summary& s, std::string_view source);
    void WriteBatchSummary(const BatchSummary& b);
    // Writes what comes before the first record now: the database's line
    // (text: "database PATH: ...", jsonl: {"database": {...}}; csv stays
    // one table) when database is given, and the CSV header.
    void Begin(const DatabaseFacts* database = nullptr);
    // Another writer of the same stream wrote it.
    void SkipHeader() { header_done_ = true; }
    void Flush() { std::fflush(out_); }

   private:
    std::FILE* out_;
    Format format_;
    bool all_;
    bool header_done_ = false;
};

}  // namespace camwarn::host

#endif
