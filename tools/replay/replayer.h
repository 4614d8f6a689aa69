// Replaying recorded tracks through the engine, as a stream: what is kept
// grows with the events, not with the fixes.
//
//   const load::PreparedDatabase db = load::PrepareDatabase("cameras.db", {}, {"replay"});
//   load::Engine engine = load::OpenEngine(db);
//   host::Session::SetKinds(lo, hi);            // optional, before the first track
//   ReplayRun run;
//   std::string error;
//   ReplayStatus s = ReplayFile(&engine, "drive.nmea", {}, [](const host::FixResult& r) {
//       if (r.event != host::EventType::kNone) { ... }
//   }, &run, &error);
//
// The callback sees every fix's result in order (the event lines and the
// HTML report's recorder, replay/report_recorder.h, are fed from it); run
// holds the track's summary, its events and what its reader noticed, with
// a warning naming the line where the clock first goes back (the session
// finds it: host::FixResult::went_back_from).  The
// engine is one per process, so one replay at a time; a batch of tracks,
// in this process or in worker processes, is replay/batch.h.
#ifndef CAMWARN_TOOLS_REPLAY_REPLAYER_H
#define CAMWARN_TOOLS_REPLAY_REPLAYER_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/event_output.h"
#include "host/session.h"
#include "load/load.h"
#include "replay/track.h"

namespace camwarn::replay {

struct ReplayOptions {
    unsigned tolerance_kmh = host::kDefaultToleranceKmh;  // over-speed warnings (host/overspeed.h)
};

struct ReplayRun {
    std::string source;
    TrackInfo info;
    host::Summary summary;
    std::array<uint64_t, 256> announced_by_kind{};
    std::vector<host::FixResult> events;  // fixes with an event or an over-speed warning, in order
};

// Feeds fixes to an open engine session, one track at a time.
class TrackReplayer {
   public:
    TrackReplayer(const ReplayOptions& options, std::function<void(const host::FixResult&)> on_fix);
    // Starts a drive on the engine (load::Engine::BeginDrive); throws Error
    // when it will not open.
    void Begin(load::Engine* engine, const std::string& source);
    void Feed(const TrackPoint& point);
    // Fills run (its info is the caller's).
    void End(ReplayRun* run);

   private:
    void TimeWentBack(const TrackPoint& point, const host::FixResult& r);
    ReplayOptions options_;
    std::function<void(const host::FixResult&)> on_fix_;
    host::Session session_;
    host::FixBuilder builder_;
    uint64_t backward_ = 0;  // fixes whose time went back
    ReplayRun run_;
};

enum class ReplayStatus {
    kOk,
    kTrackError,     // the track could not be read (the rest of a batch goes on)
    kDatabaseError,  // the engine would not open again
};

// Replays the track file at path ("-" standard input) on the engine; *error
// names the file and the reason when not kOk.
ReplayStatus ReplayFile(load::Engine* engine, const std::string& path, const ReplayOptions& options,
                        const std::function<void(const host::FixResult&)>& on_fix, ReplayRun* run, std::string* error);

// The same for a track whose bytes come from read, named name.
ReplayStatus ReplayFile(load::Engine* engine, const std::string& name, const ChunkReader& read,
                        const ReplayOptions& options, const std::function<void(const host::FixResult&)>& on_fix,
                        ReplayRun* run, std::string* error);

// The same for a track read into memory; writes event lines to writer
// when not null.  Throws Error when the engine will not open again.
void ReplayTrack(load::Engine* engine, const Track& track, const std::string& source, host::EventWriter* writer,
                 ReplayRun* run, const ReplayOptions& options = {});

}  // namespace camwarn::replay

#endif
