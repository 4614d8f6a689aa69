// The replay loop: a track's fixes through the engine, keeping counters and
// events; whatever else a caller keeps, it keeps from the per-fix callback.
#include "replay/replayer.h"

#include "host/error.h"
#include "replay/read_ahead.h"

namespace camwarn::replay {

// The callback is moved into the member, so a lambda that captures by value is owned by the
// replayer from here on.
TrackReplayer::TrackReplayer(const ReplayOptions& options, std::function<void(const host::FixResult&)> on_fix)
    : options_(options), on_fix_(std::move(on_fix)) {}

void TrackReplayer::Begin(load::Engine* engine, const std::string& source) {
    // A drive is started on the engine before any state is reset; when the engine will not open it
    // throws host::Error, which Replay reports as kDatabaseError.
    engine->BeginDrive();
    // Everything per track is cleared here, so one replayer can be reused for track after track.
    run_ = ReplayRun{};
    run_.source = source;
    builder_.Reset();
    backward_ = 0;
    session_.Begin();
    session_.SetTolerance(options_.tolerance_kmh);
}

void TrackReplayer::Feed(const TrackPoint& point) {
    // The builder turns the recorded observation into a fix, and the session returns that fix's
    // result at the recorded time.
    const host::FixResult r = session_.Feed(builder_.Build(point.obs), point.time);
    // The warning is added before the callback runs, so the clock check happens in the order of
    // the fixes.
    if (r.went_back_from.known()) TimeWentBack(point, r);
    if (on_fix_) on_fix_(r);
    // Only fixes with an event or an over-speed warning are stored, which is why memory grows with
    // the events and not with the track length.
    if (r.event != host::EventType::kNone || r.speed_event != host::SpeedEvent::kNone) {
        run_.events.push_back(r);
        // Only announcements with a known kind are counted; the cast to uint8_t always lands
        // inside the 256-entry array.
        if (r.event == host::EventType::kAnnounce && r.kind >= 0)
            ++run_.announced_by_kind[static_cast<uint8_t>(r.kind)];
    }
}

// A clock that goes back is said where it first does, and how often in all
// (at End).
void TrackReplayer::TimeWentBack(const TrackPoint& point, const host::FixResult& r) {
    // The post-increment means only the first backward step writes a line-numbered warning; later
    // ones only add to the count.
    if (backward_++ > 0) return;
    run_.info.warnings.push_back("line " + std::to_string(point.line) + ": time goes back, from " +
                                 host::FormatTime(r.went_back_from) + " to " + host::FormatTime(r.time) +
                                 "; the duration counts only the steps forward");
}

void TrackReplayer::End(ReplayRun* run) {
    run_.summary = session_.summary();
    // The total is added only when there was more than one backward step, because a single one is
    // already named by its line.
    if (backward_ > 1) run_.info.warnings.push_back("time goes back " + std::to_string(backward_) + " times in all");
    // The reader's info, then what the replay noticed.
    TrackInfo info = std::move(run->info);
    info.warnings.insert(info.warnings.end(), run_.info.warnings.begin(), run_.info.warnings.end());
    *run = std::move(run_);
    run->info = std::move(info);
    // The skipped count in the summary comes from the reader, not from the session.
    run->summary.skipped = run->info.skipped;
    run_ = ReplayRun{};
}

namespace {

ReplayStatus Replay(load::Engine* engine, const std::string& name, const ChunkReader* read,
                    const ReplayOptions& options, const std::function<void(const host::FixResult&)>& on_fix,
                    ReplayRun* run, std::string* error) {
    TrackReplayer replayer(options, on_fix);
    try {
        replayer.Begin(engine, name);
    } catch (const host::Error& e) {
        // A batch reports each track's outcome; the command decides.
        *error = e.what();
        return ReplayStatus::kDatabaseError;
    }
    *run = ReplayRun{};
    const FixSink sink = [&replayer](const TrackPoint& p) { replayer.Feed(p); };
    const bool ok =
        read ? ReadTrack(name, *read, sink, &run->info, error) : ReadTrackAhead(name, sink, &run->info, error);
    // End runs even when reading failed, so a partial track still yields its summary and events.
    replayer.End(run);
    return ok ? ReplayStatus::kOk : ReplayStatus::kTrackError;
}

}  // namespace

ReplayStatus ReplayFile(load::Engine* engine, const std::string& path, const ReplayOptions& options,
                        const std::function<void(const host::FixResult&)>& on_fix, ReplayRun* run, std::string* error) {
    // A null reader selects ReadTrackAhead, which reads the path itself.
    return Replay(engine, path, nullptr, options, on_fix, run, error);
}

ReplayStatus ReplayFile(load::Engine* engine, const std::string& name, const ChunkReader& read,
                        const ReplayOptions& options, const std::function<void(const host::FixResult&)>& on_fix,
                        ReplayRun* run, std::string* error) {
    return Replay(engine, name, &read, options, on_fix, run, error);
}

void ReplayTrack(load::Engine* engine, const Track& track, const std::string& source, host::EventWriter* writer,
                 ReplayRun* run, const ReplayOptions& options) {
    TrackReplayer replayer(options, [writer, &source](const host::FixResult& r) {
        if (writer) writer->Write(r, source);
    });
    replayer.Begin(engine, source);
    for (const TrackPoint& p : track.points) replayer.Feed(p);
    // The in-memory track's info is copied first, because End merges its warnings with the
    // replay's.
    run->info = track.info;
    replayer.End(run);
    // The summary line follows all of the event lines, because End has already filled
    // run->summary.
    if (writer) writer->WriteSummary(run->summary, source);
}

}  // namespace camwarn::replay
