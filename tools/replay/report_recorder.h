// What the HTML report keeps of a replay, fed fix by fix through the same
// per-fix callback as the event lines, and bounded by what the report shows:
// a line of the drive of at most kMaxLinePoints points (thinned on a grid
// that coarsens as needed, a stretch of road driven again drawn once), the
// events, and one entry per camera pass, of which only the first
// kCurvesPerCamera passes of each camera keep their fixes (for the close-up
// and the distance chart).
//
//   ReportRecorder recorder;
//   ReplayFile(db, path, options, [&](const host::FixResult& r) { writer.Write(r, path); recorder.Record(r); }, ...);
//   RecordedTrack track = recorder.Finish();
#ifndef CAMWARN_TOOLS_REPLAY_REPORT_RECORDER_H
#define CAMWARN_TOOLS_REPLAY_REPORT_RECORDER_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/session.h"

namespace camwarn::replay {

// Tracking states, for the line's colour.
enum TrackState : uint8_t { kIdle = 0, kTracking = 1, kAnnounced = 2, kNear = 3 };

// A fix kept for the report, with its place in the track.
struct KeptFix {
    uint64_t index = 0;  // of the fix in the track, from 0
    host::FixResult result;
    uint8_t state = kIdle;
    bool starts = false;  // on the line: begins a new piece (the stretch before it is drawn elsewhere)
};

// The database record the engine tracked, as the report names a camera.
struct PassCamera {
    int32_t index = -1;  // in the database's camera table; -1 unknown
    int32_t longitude = 0, latitude = 0;
    uint8_t kind = 0, speed_limit = 0, direction = 0;
    bool known() const { return index >= 0; }
};
// The record a fix's result names (unknown when it names none).
PassCamera CameraOf(const host::FixResult& r);

// One pass of a camera: from the search that found it to the end of its
// tracking.
struct Pass {
    uint64_t search = 0, first = 0, last = 0;  // fix indexes
    bool open = true;                          // still tracked at the end of the track
    bool dropped = false;                      // ended without an event
    bool near = false, passed = false;
    int kind = -1;  // as announced; -1 never announced
    uint8_t speed_limit = 0;
    uint16_t closest = 0;        // the smallest distance reported, metres
    PassCamera camera;           // the record the engine tracked
    host::Timestamp time;        // of the first tracked fix
    bool curve = false;          // one of its camera's first kCurvesPerCamera passes: its fixes are kept
    std::vector<KeptFix> fixes;  // with curve: valid or not, with context either side
};

constexpr std::size_t kMaxLinePoints = 4000;
constexpr std::size_t kCurvesPerCamera = 5;
constexpr std::size_t kMaxPassFixes = 4096;  // a pass longer than this keeps every other fix, and so on

struct RecordedTrack {
    std::vector<KeptFix> line;  // valid fixes, in order, thinned
    bool has_valid = false;
    KeptFix first_valid, last_valid;      // the ends of the drive
    std::vector<host::FixResult> events;  // fixes with an event or an over-speed warning
    std::vector<Pass> passes;             // in order
};

class ReportRecorder {
   public:
    // Every fix of a track, in order.
    void Record(const host::FixResult& r);
    // The track recorded so far; the recorder starts afresh.
    RecordedTrack Finish();

   private:
    void Keep(const KeptFix& k, bool pinned);
    void Coarsen();
    RecordedTrack t_;
    uint64_t index_ = 0;
    uint8_t state_ = kIdle;
    bool tracking_ = false;
    bool have_prev_valid_ = false;
    KeptFix prev_valid_;
    std::vector<KeptFix> recent_;                      // the last few fixes, for a pass's context
    std::size_t after_ = 0;                            // context fixes still due to the last pass
    std::unordered_map<int32_t, std::size_t> curves_;  // passes with fixes kept, by camera
    // The line's grid: cells of cell_m metres (0: every fix kept); a step
    // from one cell to another in a state is drawn once.
    double cell_m_ = 0, coslat_ = 1;
    bool broken_ = false;  // the line broke at a step drawn before: the next new step starts a piece
    bool have_seen_ = false;
    KeptFix last_seen_;  // the last valid fix given to Keep
    struct Step {
        int32_t ax, ay, bx, by;
        uint8_t state;
        bool operator==(const Step& o) const {
            return ax == o.ax && ay == o.ay && bx == o.bx && by == o.by && state == o.state;
        }
    };
    struct StepHash {
        std::size_t operator()(const Step& s) const;
    };
    std::unordered_set<Step, StepHash> steps_;
    bool Cell(const KeptFix& k, int32_t* x, int32_t* y) const;
};

}  // namespace camwarn::replay

#endif
