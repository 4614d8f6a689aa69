// What replay keeps of a long track: bounded, whatever the length, and never
// missing a fix where the tracking state changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "load/load.h"
#include "replay/replayer.h"
#include "replay/report_recorder.h"
#include "test_db.h"

namespace camwarn::replay {
namespace {

// Eastward along 48 N at 72 km/h, one fix a second, past a camera every
// 50 km (every 2,500 fixes), watching eastbound traffic.
TrackPoint Fix(int i) {
    TrackPoint p;
    p.obs.valid = true;
    p.obs.latitude_e6 = 48000000;
    p.obs.longitude_e6 = 11000000 + static_cast<int64_t>(i) * 269;  // about 20 m
    p.obs.speed_kmh_e6 = 72000000;
    p.obs.course_deg_e6 = 90000000;
    p.time.seconds = 1718409600.0 + i;
    p.time.has_date = true;
    return p;
}

TEST(StreamedReplay, TheReportKeepsABoundedLineAndEveryStateChange) {
    const std::string db = "stream_test." + std::to_string(::getpid()) + ".db";
    std::vector<testdb::Camera> cams;
    for (int k = 1; k <= 8; ++k) cams.push_back({1100000 + 67250 * k, 4800000, 1, 70, 45});
    testdb::WriteFile(db, testdb::Build(cams));

    ReportRecorder recorder;
    const load::PreparedDatabase prepared = load::PrepareDatabase(db, {}, {"test"});
    load::Engine engine = load::OpenEngine(prepared);
    TrackReplayer replayer({}, [&recorder](const host::FixResult& r) { recorder.Record(r); });
    replayer.Begin(&engine, "long");
    constexpr int kFixes = 24000;
    for (int i = 0; i < kFixes; ++i) replayer.Feed(Fix(i));
    ReplayRun run;
    replayer.End(&run);
    const RecordedTrack rec = recorder.Finish();
    std::remove(db.c_str());

    EXPECT_EQ(run.summary.fixes, static_cast<uint64_t>(kFixes));
    EXPECT_EQ(run.summary.passed, 8u);
    EXPECT_EQ(run.events.size(), 24u);  // announce, near, passed for each camera
    EXPECT_EQ(rec.events.size(), 24u);
    EXPECT_LE(rec.line.size(), kMaxLinePoints + 1);
    EXPECT_GT(rec.line.size(), 100u);
    // The ends of the drive are on the line, in order.
    EXPECT_EQ(rec.line.front().index, 0u);
    EXPECT_EQ(rec.line.back().index, static_cast<uint64_t>(kFixes - 1));
    for (std::size_t i = 1; i < rec.line.size(); ++i) EXPECT_LT(rec.line[i - 1].index, rec.line[i].index);
    // Every event fix is on the line, and so the colour changes there.
    for (const host::FixResult& e : run.events) {
        bool found = false;
        for (const KeptFix& k : rec.line) found = found || host::FormatTime(k.result.time) == host::FormatTime(e.time);
        EXPECT_TRUE(found) << host::FormatTime(e.time);
    }
    int changes = 0;
    for (std::size_t i = 1; i < rec.line.size(); ++i) changes += rec.line[i].state != rec.line[i - 1].state;
    EXPECT_GE(changes, 8 * 2);
    // One pass per camera, each with its fixes from the search to the
    // passing and a little context, and nothing else.
    ASSERT_EQ(rec.passes.size(), 8u);
    for (const Pass& e : rec.passes) {
        EXPECT_TRUE(e.curve);
        EXPECT_TRUE(e.passed);
        EXPECT_FALSE(e.open);
        EXPECT_EQ(e.kind, 1);
        EXPECT_EQ(e.speed_limit, 70);
        ASSERT_FALSE(e.fixes.empty());
        EXPECT_LE(e.fixes.front().index + 8, e.search);
        EXPECT_GE(e.fixes.back().index, e.last + 8);
        EXPECT_LT(e.fixes.size(), 100u);
    }
}

// The same stretch driven 40 times: the line draws it once, and only the
// first few passes of each camera keep their fixes.
TEST(StreamedReplay, TheReportOfARepeatedDriveIsBoundedByWhatItShows) {
    const std::string db = "stream_repeat_test." + std::to_string(::getpid()) + ".db";
    std::vector<testdb::Camera> cams;
    for (int k = 1; k <= 2; ++k) cams.push_back({1100000 + 67250 * k, 4800000, 1, 70, 45});
    testdb::WriteFile(db, testdb::Build(cams));
    ReportRecorder recorder;
    const load::PreparedDatabase prepared = load::PrepareDatabase(db, {}, {"test"});
    load::Engine engine = load::OpenEngine(prepared);
    TrackReplayer replayer({}, [&recorder](const host::FixResult& r) { recorder.Record(r); });
    replayer.Begin(&engine, "laps");
    constexpr int kLap = 5200, kLaps = 40;
    for (int lap = 0; lap < kLaps; ++lap)
        for (int i = 0; i < kLap; ++i) {
            TrackPoint p = Fix(i);
            p.time.seconds += lap * kLap;
            replayer.Feed(p);
        }
    ReplayRun run;
    replayer.End(&run);
    const RecordedTrack rec = recorder.Finish();
    std::remove(db.c_str());

    EXPECT_EQ(run.summary.passed, 2u * kLaps);
    ASSERT_EQ(rec.passes.size(), 2u * kLaps);
    EXPECT_LE(rec.line.size(), kMaxLinePoints + 1);
    std::size_t starts = 0;
    for (const KeptFix& k : rec.line) starts += k.starts;
    EXPECT_LT(starts, 50u);  // the laps drawn over the first, not 300 separate lines
    std::map<int32_t, std::size_t> curves;
    std::size_t kept = 0;
    for (const Pass& p : rec.passes) {
        EXPECT_TRUE(p.passed);
        curves[p.camera.index] += p.curve;
        if (!p.curve) {
            EXPECT_TRUE(p.fixes.empty());
        }
        kept += p.fixes.size();
    }
    for (const auto& [index, n] : curves) EXPECT_LE(n, kCurvesPerCamera) << index;
    EXPECT_LT(kept, 2 * kCurvesPerCamera * 200);
}

}  // namespace
}  // namespace camwarn::replay
