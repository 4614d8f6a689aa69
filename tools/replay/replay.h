// Replaying recorded tracks through the engine, as a stream: what is kept
// grows with the events, not with the fixes.
//
//   host::Session::SetKinds(lo, hi);            // optional, before the first track
//   ReplayRun run;
//   std::string error;
//   ReplayStatus s = ReplayFile("cameras.db", "drive.nmea", {}, [](const host::FixResult& r) {
//       if (r.event != host::EventType::kNone) { ... }
//   }, &run, &error);
//
// The callback sees every fix's result in order; run holds the track's
// summary, its events and what its reader noticed.  The engine is one per
// process, so one replay at a time; --jobs runs tracks in worker processes.
#ifndef CAMWARN_TOOLS_REPLAY_REPLAY_H
#define CAMWARN_TOOLS_REPLAY_REPLAY_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/event_output.h"
#include "host/session.h"
#include "replay/track.h"

namespace camwarn::replay {

// Tracking states, for the report's line colour.
enum TrackState : uint8_t { kIdle = 0, kTracking = 1, kAnnounced = 2, kNear = 3 };

// A fix kept for the report, with its place in the track.
struct KeptFix {
    uint64_t index = 0;  // of the fix in the track, from 0
    host::FixResult result;
    uint8_t state = kIdle;
};

// One tracked camera: from the search that found it to its end, with a
// little context either side (for the distance chart).
struct Episode {
    uint64_t search = 0, first = 0, last = 0;  // fix indexes
    bool open = true;                          // still tracked at the end of the track
    bool dropped = false;
    int kind = -1;
    uint8_t speed_limit = 0;
    std::vector<KeptFix> fixes;  // valid or not, in order; thinned beyond kMaxEpisodeFixes
};

// At most this many points of a track's line are kept for the report (plus
// the fixes where the tracking state changes, which are never dropped), and
// this many fixes per tracked camera.
constexpr std::size_t kMaxLinePoints = 4000;
constexpr std::size_t kMaxEpisodeFixes = 4096;

struct ReplayOptions {
    bool keep_report = false;  // keep the line and the episodes for --html
    unsigned tolerance_kmh = host::kDefaultToleranceKmh;  // over-speed warnings (host/overspeed.h)
};

struct ReplayRun {
    std::string source;
    TrackInfo info;
    host::Summary summary;
    std::array<uint64_t, 256> announced_by_kind{};
    std::vector<host::FixResult> events;  // fixes with an event or an over-speed warning, in order
    // With keep_report: the valid fixes simplified by distance, and the
    // tracked cameras.
    std::vector<KeptFix> line;
    std::vector<Episode> episodes;
};

// Feeds fixes to an open engine session, one track at a time.
class TrackReplayer {
public:
    TrackReplayer(const ReplayOptions& options, std::function<void(const host::FixResult&)> on_fix);
    // Opens the database; throws Error when it will not open.
    void Begin(const std::string& db, const std::string& source);
    void Feed(const TrackPoint& point);
    // Closes the database and fills run (its info is the caller's).
    void End(ReplayRun* run);

private:
    void Keep(const KeptFix& k, bool pinned);
    ReplayOptions options_;
    std::function<void(const host::FixResult&)> on_fix_;
    host::Session session_;
    host::FixBuilder builder_;
    ReplayRun run_;
    uint64_t index_ = 0;
    // Report state.
    uint8_t episode_state_ = kIdle;
    bool tracking_ = false;
    bool have_prev_valid_ = false;
    KeptFix prev_valid_;
    bool prev_valid_kept_ = false;
    std::vector<KeptFix> recent_;  // the last few fixes, for an episode's context
    std::vector<bool> pinned_;     // parallel to run_.line
    double thin_m_ = 0;            // the line keeps fixes this far apart
    std::size_t after_ = 0;        // context fixes still due to the last closed episode
};

enum class ReplayStatus {
    kOk,
    kTrackError,     // the track could not be read (the rest of a batch goes on)
    kDatabaseError,  // the database would not open
};

// Replays the track file at path ("-" standard input) against db; *error
// names the file and the reason when not kOk.
ReplayStatus ReplayFile(const std::string& db, const std::string& path, const ReplayOptions& options,
                        const std::function<void(const host::FixResult&)>& on_fix, ReplayRun* run,
                        std::string* error);

// The same for a track whose bytes come from read, named name.
ReplayStatus ReplayFile(const std::string& db, const std::string& name, const ChunkReader& read,
                        const ReplayOptions& options, const std::function<void(const host::FixResult&)>& on_fix,
                        ReplayRun* run, std::string* error);

// The same for a track read into memory; writes event lines to writer
// when not null.  Throws Error when the database will not open.
void ReplayTrack(const std::string& db, const Track& track, const std::string& source, host::EventWriter* writer,
                 ReplayRun* run, const ReplayOptions& options = {});

}  // namespace camwarn::replay

#endif
