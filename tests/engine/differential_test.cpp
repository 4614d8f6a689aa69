// The engine against a plain model of the same rules that reads every
// record byte by byte from a copy of the file: long random drives over
// random databases, conforming and damaged, including files rewritten
// while open.  Reports and tracking state must agree on every fix.
#include <cstring>
#include <ostream>
#include <random>

#include "alert/alert.h"
#include "database/record.h"
#include "engine/tracked.h"
#include "engine_fixture.h"
#include "geo/trig.h"

using namespace camwarn;

namespace {

class Model {
   public:
    // The bytes as a single read at each position would see them now; the
    // searchable count is fixed at open, as in the engine.
    void Open(const std::vector<uint8_t>& bytes) {
        file = bytes;
        uint32_t rto = Le(28);
        int64_t whole = file.size() > rto ? (int64_t(file.size()) - rto) / 12 : 0;
        count = int32_t(std::min<int64_t>(Le(20), whole));
        trackDistance = tracking = announced = nearAnnounced = 0;
        awayCount = 0;
    }
    std::vector<uint8_t> file;
    int32_t count = 0;
    uint8_t tracking = 0, announced = 0, nearAnnounced = 0, minKind = 0, maxKind = 255;
    uint16_t trackDistance = 0;
    int32_t awayCount = 0;
    CameraRecord camera{};
    int32_t cameraIndex = 0;  // where in the record table the tracked camera was read

    AlertReport Update(const PositionFix& f) {
        AlertReport r{};
        if (f.valid != 1) return r;
        if (!tracking) {
            Search(f);
            return r;
        }
        uint8_t event = Track(f);
        r.tracking = tracking;
        r.speedLimit = tracking ? camera.speedLimit : 0;
        r.distance = trackDistance;
        r.event = event;
        return r;
    }

   private:
    uint32_t Le(size_t at) const {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | (at + i < file.size() ? file[at + i] : 0);
        return v;
    }
    bool Read12(int64_t pos, uint8_t* out) const {
        for (int j = 0; j < 12; ++j) out[j] = pos + j < int64_t(file.size()) ? file[pos + j] : 0;
        return pos + 12 <= int64_t(file.size());
    }
    bool Fetch(int32_t i, CameraRecord* rec) const {
        uint8_t b[12], m[12];
        bool ok = Read12(int64_t(Le(28)) + 12 * int64_t(i), b);
        ok = Read12(int64_t(Le(24)) + 12 * int64_t(b[0]), m) && ok;
        for (int j = 1; j < 12; ++j) b[j] ^= m[j];
        *rec = DecodeCameraRecord(b);
        return ok;
    }
    int32_t Find(int32_t t) const {
        if (count == 0) return -1;
        if (count == 1) return 0;
        int32_t lo = 0, hi = count - 1, mid = (lo + hi) / 2;
        while (mid != lo) {
            CameraRecord r;
            Fetch(mid, &r);
            if (r.latitude > t)
                hi = mid;
            else
                lo = mid;
            mid = (lo + hi) / 2;
        }
        return mid;
    }
    void Search(const PositionFix& f) {
        int32_t first = std::max(0, Find(f.latitude - 800) - 4);
        int32_t last = std::min(count - 1, Find(f.latitude + 800) + 4);
        for (int32_t i = first; i <= last; ++i) {
            CameraRecord c;
            if (!Fetch(i, &c)) continue;
            if (c.kind < minKind || c.kind > maxKind) continue;
            if (c.direction <= 180) {
                int a = std::abs(2 * c.direction - f.heading);
                if (a >= 25 && a <= 335) continue;
            }
            if (FlatDistance(f.longitude, f.latitude, c.longitude, c.latitude) > 2500) continue;
            int b = std::abs(f.heading - Bearing(f.longitude, f.latitude, c.longitude, c.latitude));
            if (b > 30 && b < 330) continue;
            int32_t d = GreatCircleDistance(f.longitude, f.latitude, c.longitude, c.latitude);
            if (d < 100 || d > AlertRadius(c, f)) continue;
            int32_t d10 = d / 10 * 10;
            if (!tracking || d10 < trackDistance) {
                tracking = 1;
                trackDistance = uint16_t(d10);
                camera = c;
                cameraIndex = i;
            }
        }
    }
    void Reset() {
        tracking = announced = nearAnnounced = 0;
        trackDistance = 0;
        awayCount = 0;
        camera = CameraRecord{};
        cameraIndex = 0;
    }
    uint8_t Track(const PositionFix& f) {
        int32_t d10 = GreatCircleDistance(f.longitude, f.latitude, camera.longitude, camera.latitude) / 10 * 10;
        if (d10 <= trackDistance) {
            uint8_t event = 0;
            trackDistance = uint16_t(d10);
            if (!announced) {
                event = camera.kind;
                announced = 1;
            } else if (d10 < 120 && !nearAnnounced) {
                event = 224;
                nearAnnounced = 1;
            }
            if (d10 < 15) {
                event = 225;
                Reset();
            }
            awayCount = 0;
            return event;
        }
        ++awayCount;
        bool passed = double(d10) < double(f.speed) * 0.278;
        if (!passed) {
            if (awayCount < 3) return 0;
            if (d10 >= 130) {
                Reset();
                return 0;
            }
        }
        uint8_t event = announced ? 225 : 0;
        Reset();
        return event;
    }
};

struct Scenario {
    const char* what;
    int cameras;
    int damage;  // 0 none, 1 truncated, 2 unsorted, 3 masks out of range, 4 rewritten while open,
                 // 5 none, read from a memory file sealed against change
    // Latitudes spread this far either side of the drive's centre.  The
    // large tables spread far, so that they exceed what the engine reads
    // whole and search windows stay a few hundred records.
    int32_t spread = 6000;
    // Cameras in pairs a few metres apart, every one of the same kind, limit
    // and direction: only the record index tells the two of a pair apart.
    bool lookalikes = false;
};

// GoogleTest would otherwise print the struct's bytes, padding included.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.what; }

class DifferentialTest : public EngineTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(DifferentialTest, AgreesWithTheModelOnEveryFix) {
    const Scenario sc = GetParam();
    std::mt19937 rng(1234 + sc.cameras + 77 * sc.damage);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int32_t lon0 = uni(-17000000, 17000000), lat0 = uni(-7000000, 7000000);

    std::vector<testdb::Camera> cams;
    for (int i = 0; i < sc.cameras && sc.lookalikes; i += 2) {
        const int32_t lon = lon0 + uni(-6000, 6000), lat = lat0 + uni(-sc.spread, sc.spread);
        // Kind 100 passes most of the kind filters the drive sets.
        cams.push_back({lon, lat, 100, 50, 255, uint8_t(uni(0, 15))});
        cams.push_back({lon + uni(-40, 40), lat + uni(-40, 40), 100, 50, 255, uint8_t(uni(0, 15))});
    }
    for (int i = 0; i < sc.cameras && !sc.lookalikes; ++i) {
        cams.push_back({lon0 + uni(-6000, 6000), lat0 + uni(-sc.spread, sc.spread), uint8_t(uni(0, 255)),
                        uint8_t(uni(0, 13) * 10), uint8_t(uni(0, 255) < 60 ? 255 : uni(0, 180)), uint8_t(uni(0, 15))});
    }
    std::vector<uint8_t> bytes = testdb::Build(cams, testdb::DefaultMasks(16), "DIFF", sc.damage != 2);
    if (sc.damage == 1) bytes.resize(bytes.size() - 12 * (sc.cameras / 3) - 5);
    if (sc.damage == 3) {
        for (size_t at = 32 + 16 * 12; at < bytes.size(); at += 12 * 7) bytes[at] = uint8_t(uni(16, 255));
    }
    testdb::TempFile f(bytes);
    const testdb::MemoryFile sealed(bytes, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK);
    ASSERT_EQ(testdb::Open(sc.damage == 5 ? sealed.path() : f.path()), 1);
    Model model;
    model.Open(bytes);

    int32_t lon = lon0 + uni(-3000, 3000), lat = lat0 + uni(-3000, 3000);
    int heading = uni(0, 359);
    int events = 0;
    for (int step = 0; step < 4000; ++step) {
        if (sc.damage == 4 && step % 500 == 250) {
            // Rewrite the file in place: other cameras, other length.
            for (size_t at = 32 + 16 * 12; at + 12 <= bytes.size(); at += 12)
                if (uni(0, 3) == 0) bytes[at + 4 + uni(0, 7)] ^= uint8_t(uni(1, 255));
            bytes.resize(size_t(std::max<int64_t>(32, int64_t(bytes.size()) + uni(-60, 60))), 0x5A);
            f.Write(bytes);
            model.file = bytes;
        }
        if (step % 700 == 0) {
            uint8_t lo = uint8_t(uni(0, 128)), hi = uint8_t(uni(100, 255));
            camwarn_set_kinds(lo, hi);
            model.minKind = lo;
            model.maxKind = hi;
        }
        heading = (heading + uni(-20, 20) + 360) % 360;
        double rad = heading * 3.14159265358979 / 180;
        int stepUnits = uni(0, 30);
        // The engine's own sine and cosine: the same drive on every target.
        // (glibc's on 32-bit PowerPC switches the rounding mode with an
        // instruction that qemu-ppc rejects.)
        lon += int32_t(stepUnits * camwarn::Sin(rad) * 1.5);
        lat += int32_t(stepUnits * camwarn::Cos(rad));
        if (std::abs(lon - lon0) > 7000 || std::abs(lat - lat0) > 7000) heading = (heading + 180) % 360;
        uint8_t valid = uni(0, 40) == 0 ? uint8_t(uni(0, 3)) : 1;
        PositionFix fix = testdb::Fix(lon, lat, uint8_t(uni(0, 140)), uint16_t(heading), valid);

        AlertReport got = camwarn_update(&fix);
        AlertReport want = model.Update(fix);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
            << "step " << step << ": event " << got.event << " vs " << want.event << ", distance " << got.distance
            << " vs " << want.distance;
        ASSERT_EQ(g_engine.trackState.tracking, model.tracking) << "step " << step;
        ASSERT_EQ(g_engine.trackState.distance, model.trackDistance) << "step " << step;
        ASSERT_EQ(g_engine.awayCount, model.awayCount) << "step " << step;
        // The host's view of the tracked record names the model's record.
        const TrackedCamera tracked = CurrentTrackedCamera();
        ASSERT_EQ(tracked.tracking, model.tracking) << "step " << step;
        ASSERT_EQ(tracked.index, model.cameraIndex) << "step " << step;
        ASSERT_EQ(std::memcmp(&tracked.record, &model.camera, sizeof tracked.record), 0) << "step " << step;
        events += got.event != 0;
    }
    if ((sc.damage == 0 || sc.damage == 5) && (sc.cameras >= 1000 || sc.lookalikes)) {
        EXPECT_GT(events, 10);  // the drives do meet cameras
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drives, DifferentialTest,
    ::testing::Values(Scenario{"sparse", 40, 0}, Scenario{"dense", 3000, 0}, Scenario{"one", 1, 0},
                      Scenario{"two", 2, 0}, Scenario{"truncated", 800, 1}, Scenario{"unsorted", 800, 2},
                      Scenario{"bad masks", 800, 3}, Scenario{"rewritten", 2500, 4}, Scenario{"sealed", 3000, 5},
                      Scenario{"look-alikes", 1200, 0, 4000, true}, Scenario{"large", 200000, 0, 600000},
                      Scenario{"large sealed", 200000, 5, 600000}, Scenario{"large rewritten", 200000, 4, 600000}),
    [](const auto& test) {  // not "info": the macro's own parameter
        std::string n = test.param.what;
        for (char& c : n)
            if (c == ' ' || c == '-') c = '_';
        return n;
    });

}  // namespace
