// The replay loop: a track's fixes through the engine, keeping counters and
// events, and for the report a bounded picture of the drive.
#include <cmath>

#include "replay/replay.h"

#include "host/error.h"

namespace camwarn::replay {

namespace {

// Fixes of context before a search and after a tracking, for the chart.
constexpr uint64_t kContext = 8;

// Metres between two fixes, flat (enough to thin a line).
double FlatMetres(const PositionFix& a, const PositionFix& b) {
    const double kMetresPerUnit = 1.1132;  // 1/100000 degree of latitude
    const double coslat = std::cos(a.latitude / 100000.0 * 3.14159265358979323846 / 180);
    const double dy = (static_cast<double>(b.latitude) - a.latitude) * kMetresPerUnit;
    const double dx = (static_cast<double>(b.longitude) - a.longitude) * kMetresPerUnit * coslat;
    return std::sqrt(dx * dx + dy * dy);
}

// Halves a long episode's fixes, keeping every event, the search and the
// ends of the tracking.
void Thin(Episode* e) {
    std::vector<KeptFix> kept;
    for (std::size_t i = 0; i < e->fixes.size(); ++i) {
        const KeptFix& k = e->fixes[i];
        if (i % 2 == 0 || k.result.event != host::EventType::kNone || k.index == e->search || k.index == e->first)
            kept.push_back(k);
    }
    e->fixes.swap(kept);
}

}  // namespace

TrackReplayer::TrackReplayer(const ReplayOptions& options, std::function<void(const host::FixResult&)> on_fix)
    : options_(options), on_fix_(std::move(on_fix)) {}

void TrackReplayer::Begin(const std::string& db, const std::string& source) {
    run_ = ReplayRun{};
    run_.source = source;
    builder_.Reset();
    index_ = 0;
    episode_state_ = kIdle;
    tracking_ = false;
    have_prev_valid_ = prev_valid_kept_ = false;
    recent_.clear();
    pinned_.clear();
    thin_m_ = 0;
    after_ = 0;
    session_.Open(db);
    session_.SetTolerance(options_.tolerance_kmh);
}

void TrackReplayer::Keep(const KeptFix& k, bool pinned) {
    if (!run_.line.empty() && run_.line.back().index == k.index) {
        if (pinned) pinned_.back() = true;
        return;
    }
    run_.line.push_back(k);
    pinned_.push_back(pinned);
    if (run_.line.size() <= kMaxLinePoints) return;
    // Too many points: keep them twice as far apart, never dropping the
    // pinned ones (state changes, events, the ends).
    while (run_.line.size() > kMaxLinePoints * 3 / 4) {
        thin_m_ = thin_m_ < 5 ? 5 : thin_m_ * 2;
        std::size_t out = 0;
        for (std::size_t i = 0; i < run_.line.size(); ++i) {
            const bool keep = pinned_[i] || out == 0 || i + 1 == run_.line.size() ||
                              FlatMetres(run_.line[out - 1].result.fix, run_.line[i].result.fix) >= thin_m_;
            if (!keep) continue;
            run_.line[out] = run_.line[i];
            pinned_[out] = pinned_[i];
            ++out;
        }
        const bool stuck = out == run_.line.size();
        run_.line.resize(out);
        pinned_.resize(out);
        if (stuck && thin_m_ > 4e7) break;  // only pinned points left
    }
}

void TrackReplayer::Feed(const TrackPoint& point) {
    const host::FixResult r = session_.Feed(builder_.Build(point.obs), point.time);
    const uint64_t index = index_++;
    if (on_fix_) on_fix_(r);
    if (r.event != host::EventType::kNone || r.speed_event != host::SpeedEvent::kNone) {
        run_.events.push_back(r);
        if (r.event == host::EventType::kAnnounce && r.kind >= 0) ++run_.announced_by_kind[static_cast<uint8_t>(r.kind)];
    }
    if (!options_.keep_report) return;

    KeptFix k;
    k.index = index;
    k.result = r;
    const bool valid = r.fix.valid == 1;
    Episode* open = !run_.episodes.empty() && run_.episodes.back().open ? &run_.episodes.back() : nullptr;
    if (valid) {
        // The state colours the line from this fix on.
        if (!tracking_ && r.report.tracking == 1) {
            Episode e;
            e.search = have_prev_valid_ ? prev_valid_.index : index;
            e.first = index;
            for (const KeptFix& c : recent_)
                if (c.index + kContext >= e.search) e.fixes.push_back(c);
            run_.episodes.push_back(std::move(e));
            open = &run_.episodes.back();
            episode_state_ = kTracking;
            after_ = 0;
        }
        if (open) {
            if (r.event == host::EventType::kAnnounce && episode_state_ < kAnnounced) episode_state_ = kAnnounced;
            if (r.event == host::EventType::kNear) episode_state_ = kNear;
            if (r.report.tracking == 1) open->speed_limit = r.report.speedLimit;
            if (r.event == host::EventType::kAnnounce) open->kind = r.kind;
        }
        const bool coloured = (r.report.tracking == 1 || r.event != host::EventType::kNone) && open;
        k.state = coloured ? episode_state_ : static_cast<uint8_t>(kIdle);
    }
    // Every fix near a tracked camera goes to its chart.
    if (open) {
        open->fixes.push_back(k);
        if (open->fixes.size() > kMaxEpisodeFixes) Thin(open);
    } else if (after_ > 0 && !run_.episodes.empty()) {
        run_.episodes.back().fixes.push_back(k);
        --after_;
    }
    if (valid) {
        if (open && r.report.tracking == 0) {
            open->last = index;
            open->open = false;
            open->dropped = r.dropped;
            after_ = kContext;
            episode_state_ = kIdle;
        } else if (open) {
            open->last = index;
        }
        tracking_ = r.report.tracking == 1;
        const bool change = !have_prev_valid_ || prev_valid_.state != k.state || r.event != host::EventType::kNone;
        if (change && have_prev_valid_ && !prev_valid_kept_) Keep(prev_valid_, true);
        const bool far = run_.line.empty() || thin_m_ == 0 ||
                         FlatMetres(run_.line.back().result.fix, r.fix) >= thin_m_;
        prev_valid_kept_ = change || far;
        if (prev_valid_kept_) Keep(k, change);
        prev_valid_ = k;
        have_prev_valid_ = true;
    }
    recent_.push_back(k);
    if (recent_.size() > 2 * kContext + 2) recent_.erase(recent_.begin());
}

void TrackReplayer::End(ReplayRun* run) {
    if (options_.keep_report && have_prev_valid_ && !prev_valid_kept_) Keep(prev_valid_, true);
    session_.Close();
    run_.summary = session_.summary();
    TrackInfo info = std::move(run->info);
    *run = std::move(run_);
    run->info = std::move(info);
    run->summary.skipped = run->info.skipped;
    run_ = ReplayRun{};
}

namespace {

ReplayStatus Replay(const std::string& db, const std::string& name, const ChunkReader* read,
                    const ReplayOptions& options, const std::function<void(const host::FixResult&)>& on_fix,
                    ReplayRun* run, std::string* error) {
    TrackReplayer replayer(options, on_fix);
    try {
        replayer.Begin(db, name);
    } catch (const tool::Error& e) {
        // A batch reports each track's outcome; the command decides.
        *error = e.what();
        return ReplayStatus::kDatabaseError;
    }
    *run = ReplayRun{};
    const FixSink sink = [&replayer](const TrackPoint& p) { replayer.Feed(p); };
    const bool ok = read ? ReadTrack(name, *read, sink, &run->info, error) : ReadTrack(name, sink, &run->info, error);
    replayer.End(run);
    return ok ? ReplayStatus::kOk : ReplayStatus::kTrackError;
}

}  // namespace

ReplayStatus ReplayFile(const std::string& db, const std::string& path, const ReplayOptions& options,
                        const std::function<void(const host::FixResult&)>& on_fix, ReplayRun* run,
                        std::string* error) {
    return Replay(db, path, nullptr, options, on_fix, run, error);
}

ReplayStatus ReplayFile(const std::string& db, const std::string& name, const ChunkReader& read,
                        const ReplayOptions& options, const std::function<void(const host::FixResult&)>& on_fix,
                        ReplayRun* run, std::string* error) {
    return Replay(db, name, &read, options, on_fix, run, error);
}

void ReplayTrack(const std::string& db, const Track& track, const std::string& source, host::EventWriter* writer,
                 ReplayRun* run, const ReplayOptions& options) {
    TrackReplayer replayer(options, [writer, &source](const host::FixResult& r) {
        if (writer) writer->Write(r, source);
    });
    replayer.Begin(db, source);
    for (const TrackPoint& p : track.points) replayer.Feed(p);
    run->info = track.info;
    replayer.End(run);
    if (writer) writer->WriteSummary(run->summary, source);
}

}  // namespace camwarn::replay
