#include "replay/report_recorder.h"

#include <algorithm>
#include <cmath>

namespace camwarn::replay {

namespace {

// Fixes of context before a search and after a tracking, for the chart.
constexpr uint64_t kContext = 8;
constexpr double kMetresPerUnit = 1.1132;  // 1/100000 degree of latitude

// Halves a long pass's fixes, keeping every event, the search and the
// start of the tracking.
void Thin(Pass* p) {
    std::vector<KeptFix> kept;
    for (std::size_t i = 0; i < p->fixes.size(); ++i) {
        const KeptFix& k = p->fixes[i];
        if (i % 2 == 0 || k.result.event != host::EventType::kNone || k.index == p->search || k.index == p->first)
            kept.push_back(k);
    }
    p->fixes.swap(kept);
}

bool Marked(const KeptFix& k) {
    return k.result.event != host::EventType::kNone || k.result.speed_event != host::SpeedEvent::kNone;
}

}  // namespace

PassCamera CameraOf(const host::FixResult& r) {
    const host::TrackedRecord& c = r.camera;
    if (!c.known()) return {};
    return {c.index, c.longitude, c.latitude, c.kind, c.speed_limit, c.direction};
}

std::size_t ReportRecorder::StepHash::operator()(const Step& s) const {
    uint64_t h = 1469598103934665603ull;
    for (const uint64_t v : {uint64_t(uint32_t(s.ax)), uint64_t(uint32_t(s.ay)), uint64_t(uint32_t(s.bx)),
                             uint64_t(uint32_t(s.by)), uint64_t(s.state)})
        h = (h ^ v) * 1099511628211ull;
    return static_cast<std::size_t>(h);
}

bool ReportRecorder::Cell(const KeptFix& k, int32_t* x, int32_t* y) const {
    const double fx = std::floor(k.result.fix.longitude * kMetresPerUnit * coslat_ / cell_m_);
    const double fy = std::floor(k.result.fix.latitude * kMetresPerUnit / cell_m_);
    *x = static_cast<int32_t>(std::clamp(fx, -2e9, 2e9));
    *y = static_cast<int32_t>(std::clamp(fy, -2e9, 2e9));
    return true;
}

// Adds a valid fix to the line (every valid fix comes here, in order).
// Without a grid every fix is kept.  On a grid, a step from one cell to
// another (or a change of state) is drawn once: a fix whose step was drawn
// before is left out and the line breaks there, starting again from the fix
// before the first new step; a fix in the cell of the one before is left
// out unless pinned (an event, a change of state).
void ReportRecorder::Keep(const KeptFix& k, bool pinned) {
    std::vector<KeptFix>& line = t_.line;
    const bool seen = have_seen_;
    const KeptFix prev = last_seen_;
    last_seen_ = k;
    have_seen_ = true;
    if (cell_m_ == 0 || !seen) {
        line.push_back(k);
        line.back().starts = false;
        if (line.size() > kMaxLinePoints) Coarsen();
        return;
    }
    int32_t cx, cy, px, py;
    Cell(k, &cx, &cy);
    Cell(prev, &px, &py);
    if (cx == px && cy == py && k.state == prev.state) {
        if (pinned && !broken_) {
            line.push_back(k);
            line.back().starts = false;
        }
        return;
    }
    if (!steps_.insert(Step{px, py, cx, cy, k.state}).second) {
        broken_ = true;
        return;
    }
    if (broken_) {
        line.push_back(prev);
        line.back().starts = true;
        broken_ = false;
    }
    line.push_back(k);
    line.back().starts = false;
    if (line.size() > kMaxLinePoints) Coarsen();
}

// Twice as coarse a grid (5 m the first time), the line drawn again on it,
// until it fits three quarters of its bound.  Cells nest, so the kept fixes
// step from cell to cell as the whole drive did.
void ReportRecorder::Coarsen() {
    while (t_.line.size() > kMaxLinePoints * 3 / 4 && cell_m_ < 2e7) {
        cell_m_ = cell_m_ == 0 ? 5 : cell_m_ * 2;
        std::vector<KeptFix> old;
        old.swap(t_.line);
        steps_.clear();
        broken_ = false;
        have_seen_ = false;
        for (std::size_t i = 0; i < old.size(); ++i) {
            if (old[i].starts) {
                // The piece before ended elsewhere: start again from here.
                last_seen_ = old[i];
                have_seen_ = true;
                broken_ = true;
                continue;
            }
            Keep(old[i], i == 0 || old[i].state != old[i - 1].state || Marked(old[i]));
        }
    }
}

void ReportRecorder::Record(const host::FixResult& r) {
    KeptFix k;
    k.index = index_++;
    k.result = r;
    const bool valid = r.fix.valid == 1;
    if (r.event != host::EventType::kNone || r.speed_event != host::SpeedEvent::kNone) t_.events.push_back(r);
    Pass* open = !t_.passes.empty() && t_.passes.back().open ? &t_.passes.back() : nullptr;
    if (valid) {
        if (!tracking_ && r.report.tracking == 1) {
            Pass p;
            p.search = have_prev_valid_ ? prev_valid_.index : k.index;
            p.first = k.index;
            p.camera = CameraOf(r);
            p.time = r.time;
            std::size_t& curves = curves_[p.camera.index];
            if (curves < kCurvesPerCamera) {
                ++curves;
                p.curve = true;
                for (const KeptFix& c : recent_)
                    if (c.index + kContext >= p.search) p.fixes.push_back(c);
            }
            t_.passes.push_back(std::move(p));
            open = &t_.passes.back();
            state_ = kTracking;
            after_ = 0;
        }
        if (open) {
            if (r.event == host::EventType::kAnnounce && state_ < kAnnounced) state_ = kAnnounced;
            if (r.event == host::EventType::kNear) {
                state_ = kNear;
                open->near = true;
            }
            if (r.event == host::EventType::kPassed) open->passed = true;
            if (r.report.tracking == 1) {
                open->speed_limit = r.report.speedLimit;
                if (open->closest == 0 || (r.report.distance != 0 && r.report.distance < open->closest))
                    open->closest = r.report.distance;
            }
            if (r.event == host::EventType::kAnnounce) open->kind = r.kind;
        }
        const bool coloured = (r.report.tracking == 1 || r.event != host::EventType::kNone) && open;
        k.state = coloured ? state_ : static_cast<uint8_t>(kIdle);
    }
    // The fixes of a pass whose curve is drawn, with context either side.
    if (open && open->curve) {
        open->fixes.push_back(k);
        if (open->fixes.size() > kMaxPassFixes) Thin(open);
    } else if (!open && after_ > 0 && !t_.passes.empty()) {
        t_.passes.back().fixes.push_back(k);
        --after_;
    }
    if (valid) {
        if (open && r.report.tracking == 0) {
            open->last = k.index;
            open->open = false;
            open->dropped = r.dropped;
            after_ = open->curve ? kContext : 0;
            state_ = kIdle;
        } else if (open) {
            open->last = k.index;
        }
        tracking_ = r.report.tracking == 1;
        Keep(k, !have_prev_valid_ || prev_valid_.state != k.state || Marked(k));
        if (!t_.has_valid) t_.first_valid = k;
        t_.last_valid = k;
        t_.has_valid = true;
        prev_valid_ = k;
        have_prev_valid_ = true;
    }
    recent_.push_back(k);
    if (recent_.size() > 2 * kContext + 2) recent_.erase(recent_.begin());
}

RecordedTrack ReportRecorder::Finish() {
    // The drive's last fix ends the line.
    if (have_seen_ && !broken_ && (t_.line.empty() || t_.line.back().index != last_seen_.index)) {
        t_.line.push_back(last_seen_);
        t_.line.back().starts = false;
    }
    RecordedTrack out = std::move(t_);
    *this = ReportRecorder();
    return out;
}

}  // namespace camwarn::replay
