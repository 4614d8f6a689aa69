/*
 * Generates deterministic golden scenarios for the camwarn engine. Each scenario seeds its own
 * Rng, builds camera databases and fix streams with integer-only geometry, and drives the engine
 * through a Session. Session wraps every engine call, appends a text line for it and folds its
 * result bytes into a 64-bit FNV-1a hash; Text then yields a header with the update count and the
 * hash, followed by the lines. RunScenario resets the engine before and after each run. Every
 * value comes from the seeded Rng in a fixed order of draws, so changing the number or order of
 * draws changes every later fix and the golden output.
 */
#include "golden.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "camwarn/format.h"
#include "db_writer.h"

namespace golden {

// Advances the state by a fixed step and scrambles the result with xor-shifts and multiplies. The
// stream depends only on the seed, which is what makes the golden files repeatable.
uint64_t Rng::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// ---------------------------------------------------------------------------
// Database files

// The tests' one database writer lays the file out; the scenarios choose
// its masks, the mask of each record and the noise in the unused bytes.
std::vector<uint8_t> BuildDatabase(std::vector<Camera> cameras, const DatabaseOptions& options, Rng& rng) {
    // Stable, so cameras with equal latitudes keep their given order, and the same input always
    // gives the same file.
    std::stable_sort(cameras.begin(), cameras.end(),
                     [](const Camera& a, const Camera& b) { return a.latitude < b.latitude; });
    // The fields the engine ignores get noise, so that nothing depends on them.
    uint8_t noise[4];
    // The draws come in a fixed order: noise, then masks, then one mask index per camera. Every
    // later fix in the scenario depends on how many draws this takes.
    for (uint8_t& n : noise) n = static_cast<uint8_t>(rng.Below(256));
    std::vector<testdb::Mask> masks(options.maskCount);
    for (testdb::Mask& m : masks) {
        for (uint8_t& byte : m) byte = static_cast<uint8_t>(rng.Below(256));
    }
    std::vector<testdb::Camera> records;
    for (const Camera& c : cameras) {
        // Each record refers to one of the masks by an index below maskCount.
        const auto mask = static_cast<uint8_t>(rng.Below(options.maskCount));
        records.push_back({c.longitude, c.latitude, c.kind, c.speedLimit, c.direction, mask});
    }
    char stamp[4];
    // Little-endian: a stamp of 0x01020304 gives the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) stamp[i] = static_cast<char>(options.stamp >> (8 * i));
    std::vector<uint8_t> file = testdb::Build(records, masks, stamp);

    int k = 0;
    // Written after Build, so the noise lands in the finished file at offsets 0, 2, 17 and 18.
    for (int i : {0, 2, 17, 18}) file[i] = noise[k++];
    // Flipping bits of the stored checksum after Build leaves it different from the one Build
    // computed.
    if (options.wrongChecksum) file[CAMWARN_HDR_CHECKSUM] ^= 0x5A;
    // Cuts whole records from the end. The count is capped at the number of cameras, so at most
    // that many records' worth of bytes are removed.
    file.resize(file.size() - CAMWARN_RECORD_SIZE * std::min<size_t>(options.missingRecords, cameras.size()));
    return file;
}

// ---------------------------------------------------------------------------
// Recording the calls

namespace {

// Lowercase hex of n bytes, two digits each, high nibble first: 0xA5 gives "a5".
std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// UTF-8 (as the work folder and file names are given) to NUL-terminated
// UTF-16, as the host hands paths to the engine.
std::vector<uint16_t> Utf16(const std::string& s) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < s.size();) {
        uint8_t b = static_cast<uint8_t>(s[i]);
        uint32_t c;
        // The lead byte sets the sequence length: below 0x80 one byte, below 0xE0 two, below 0xF0
        // three, otherwise four. Its payload bits start c.
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // Each continuation byte adds six bits, and a sequence cut short by the end of the string
        // stops early. For "€" (E2 82 AC), c goes 0x2, then 0x82, then 0x20AC.
        for (int k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        i += len;
        // Code points past 0xFFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(c));
        }
    }
    out.push_back(0);
    return out;
}

}  // namespace

Session::Session(std::string workDir, std::string name) : workDir_(std::move(workDir)), name_(std::move(name)) {}

// Folds every result byte into hash_ by xor and then multiply, the FNV-1a step the header names.
// An empty line adds no text, but its bytes still count in the hash.
void Session::Record(const std::string& line, const uint8_t* result, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        hash_ ^= result[i];
        hash_ *= 1099511628211ull;
    }
    if (!line.empty()) {
        lines_ += line;
        lines_ += '\n';
    }
}

void Session::WriteFile(const std::string& file, const std::vector<uint8_t>& bytes) {
    // Truncates any file of that name left from an earlier step, so each write starts from
    // nothing.
    std::ofstream out(workDir_ + "/" + file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Session::Open(const std::string& file) {
    std::vector<uint16_t> path = Utf16(workDir_ + "/" + file);
    // The result is narrowed to one byte, and that byte is both printed and hashed.
    uint8_t r = static_cast<uint8_t>(camwarn_open(path.data()));
    Record("open " + file + " " + std::to_string(r), &r, 1);
}

void Session::OpenNull() {
    uint8_t r = static_cast<uint8_t>(camwarn_open(nullptr));
    Record("open NULL " + std::to_string(r), &r, 1);
}

void Session::Verify() {
    uint8_t r = static_cast<uint8_t>(camwarn_verify());
    Record("verify " + std::to_string(r), &r, 1);
}

void Session::Stamp() {
    // Filled with 0xEE so that a write past the four stamp bytes shows up in buf[4]. The hash
    // covers five bytes, the sentinel included.
    uint8_t buf[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    camwarn_stamp(buf);
    // The bytes past the four must be left alone.
    Record("stamp " + Hex(buf, 4) + (buf[4] == 0xEE ? "" : " overrun"), buf, 5);
}

void Session::Kinds(uint8_t lowest, uint8_t highest) {
    camwarn_set_kinds(lowest, highest);
    Record("kinds " + std::to_string(lowest) + " " + std::to_string(highest), nullptr, 0);
}

void Session::Report(const PositionFix* fix, const AlertReport& boundary) {
    uint8_t b[sizeof boundary];
    // The boundary bytes are copied before conversion, so the hash sees them exactly as they
    // crossed, while the text shows the converted report.
    std::memcpy(b, &boundary, sizeof boundary);
    AlertReport r = camwarn_report_from_boundary(boundary);
    std::string line;
    bool zero = r.tracking == 0 && r.speedLimit == 0 && r.distance == 0 && r.event == 0;
    // All-zero reports are listed only in trace mode, but updates_ counts them all, so each listed
    // number stays the update's position in the scenario.
    if (!zero || trace) {
        line = std::to_string(updates_) + ": " + std::to_string(r.tracking) + " " + std::to_string(r.speedLimit) + " " +
               std::to_string(r.distance) + " " + std::to_string(r.event);
        if (trace) {
            line += fix == nullptr ? "  <- NULL"
                                   : "  <- " + std::to_string(fix->valid) + " " + std::to_string(fix->speed) + " " +
                                         std::to_string(fix->heading) + " " + std::to_string(fix->longitude) + " " +
                                         std::to_string(fix->latitude);
        }
    }
    Record(line, b, sizeof b);
    ++updates_;
}

// Fixes go in and reports come back in the boundary layout, through the raw
// entry point: the hash covers the report bytes as they cross the boundary,
// which are the same on every host.
void Session::Update(const PositionFix& fix) {
    PositionFix boundary = camwarn_fix_to_boundary(&fix);
    Report(&fix, f92b8c682e187(&boundary));
}

// A null update still goes through Report, so it counts as an update and its report bytes enter
// the hash.
void Session::UpdateNull() { Report(nullptr, f92b8c682e187(nullptr)); }

void Session::Close() {
    camwarn_close();
    Record("close", nullptr, 0);
}

std::string Session::Text() const {
    char head[160];
    // %016llx pads the hash to sixteen hex digits. A name too long for the 160-byte head is cut
    // short by snprintf.
    std::snprintf(head, sizeof head, "scenario %s updates=%llu fnv1a64=%016llx\n", name_.c_str(),
                  static_cast<unsigned long long>(updates_), static_cast<unsigned long long>(hash_));
    return head + lines_ + "end\n";
}

// ---------------------------------------------------------------------------
// Geometry in integers: positions move in millimetres, with a table of
// sines in 1/16384, so the streams do not depend on any math library.

namespace {

// The index is the whole degree from 0 to 90; Sin16 folds every other angle onto it.
const int32_t kSin16[91] = {0,     286,   572,   857,   1143,  1428,  1713,  1997,  2280,  2563,  2845,  3126,  3406,
                            3686,  3964,  4240,  4516,  4790,  5063,  5334,  5604,  5872,  6138,  6402,  6664,  6924,
                            7182,  7438,  7692,  7943,  8192,  8438,  8682,  8923,  9162,  9397,  9630,  9860,  10087,
                            10311, 10531, 10749, 10963, 11174, 11381, 11585, 11786, 11982, 12176, 12365, 12551, 12733,
                            12911, 13085, 13255, 13421, 13583, 13741, 13894, 14044, 14189, 14330, 14466, 14598, 14726,
                            14849, 14968, 15082, 15191, 15296, 15396, 15491, 15582, 15668, 15749, 15826, 15897, 15964,
                            16026, 16083, 16135, 16182, 16225, 16262, 16294, 16322, 16344, 16362, 16374, 16382, 16384};

// Also maps negative and large angles into 0..359: -30 gives 330, and 725 gives 5.
int32_t Norm360(int32_t deg) { return ((deg % 360) + 360) % 360; }

int32_t Sin16(int32_t deg) {
    deg = Norm360(deg);
    // Folds by quadrant: 150 uses entry 30, 200 gives minus entry 20, and 300 gives minus entry
    // 60.
    if (deg <= 90) return kSin16[deg];
    if (deg <= 180) return kSin16[180 - deg];
    if (deg <= 270) return -kSin16[deg - 180];
    return -kSin16[360 - deg];
}

// cos(x) = sin(x + 90), so Cos16(60) is Sin16(150), entry 30, which is 8192.
int32_t Cos16(int32_t deg) { return Sin16(deg + 90); }

struct Point {
    int32_t lon;
    int32_t lat;
};

constexpr int32_t kMaxLat = 9000000;
constexpr int32_t kLonRange = 36000000;

// One coordinate unit of latitude is 1111.95 mm on the engine's sphere.
Point Move(Point p, int64_t eastMm, int64_t northMm) {
    // Latitude moves first and is clamped to ±90 degrees; 111195 mm north is 100 units.
    int64_t lat = p.lat + northMm * 100 / 111195;
    lat = std::max<int64_t>(-kMaxLat, std::min<int64_t>(kMaxLat, lat));
    // The whole degrees of the new latitude pick the cosine. The floor of 64 keeps the divisor
    // above zero at the poles, where Cos16 reaches 0.
    int64_t cosLat = std::max<int32_t>(Cos16(static_cast<int32_t>(lat / 100000)), 64);
    // East distance spans more units as latitude grows: at 60 degrees, where the cosine is 8192,
    // 111195 mm east is 200 units.
    int64_t lon = p.lon + eastMm * 100 * 16384 / (111195 * cosLat);
    // Across the antimeridian the longitude wraps to the other sign.
    if (lon >= kLonRange / 2) lon -= kLonRange;
    if (lon < -kLonRange / 2) lon += kLonRange;
    return {static_cast<int32_t>(lon), static_cast<int32_t>(lat)};
}

Point Along(Point p, int32_t headingDeg, int64_t mm) {
    // Headings run clockwise from north: 0 moves north and 90 moves east.
    return Move(p, mm * Sin16(headingDeg) / 16384, mm * Cos16(headingDeg) / 16384);
}

// A point up to the given distances east and north of a centre.  Draws
// east first: every draw is a statement of its own, since the order in which
// a call's arguments are evaluated differs between compilers and targets.
Point Scatter(Rng& rng, Point centre, int32_t eastM, int32_t northM, int64_t mmPerStep = 1000) {
    int64_t east = rng.Range(-eastM, eastM) * mmPerStep;
    int64_t north = rng.Range(-northM, northM) * mmPerStep;
    return Move(centre, east, north);
}

PositionFix Fix(Point p, int32_t speed, int32_t heading) {
    PositionFix f;
    f.valid = 1;
    // Speed is clamped to a byte and the heading brought into 0..359 before narrowing, so 270
    // reports 255 and a heading of -5 reports 355.
    f.speed = static_cast<uint8_t>(std::max(0, std::min(255, speed)));
    f.heading = static_cast<uint16_t>(Norm360(heading));
    f.longitude = p.lon;
    f.latitude = p.lat;
    return f;
}

// Fixes the engine must ignore, with every other field filled in.
void MaybeOdd(Session& s, Rng& rng, const PositionFix& like, uint32_t percent) {
    // percent is the chance that an ignored fix is sent before the real one; of those, one in ten
    // is a null pointer.
    if (!rng.Chance(percent)) return;
    if (rng.Chance(10)) {
        s.UpdateNull();
        return;
    }
    PositionFix f = like;
    static const uint8_t odd[] = {0, 2, 3, 0x81, 0xFF};
    // valid takes only values other than 1. Half the time the latitude also moves by a random
    // amount, so the ignored fix differs in position as well.
    f.valid = odd[rng.Below(sizeof odd)];
    if (rng.Chance(50)) f.latitude += rng.Range(-20000, 20000);
    s.Update(f);
}

// ---------------------------------------------------------------------------
// Camera databases

struct Road {
    Point start;
    int32_t heading;
    int32_t lengthM;
};

Point OnRoad(const Road& r, int64_t metres, int64_t lateralMm) {
    // Goes metres along the road, then lateralMm across it to the right of the heading.
    return Along(Along(r.start, r.heading, metres * 1000), r.heading + 90, lateralMm);
}

const std::vector<uint8_t> kLimits = {0, 30, 40, 50, 50, 50, 60, 70, 80, 80, 90, 100, 100, 110, 120, 130, 255};
const std::vector<uint8_t> kKinds = {1, 1, 1, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20, 100, 200, 223, 226, 255};

uint8_t RoadDirection(Rng& rng, int32_t heading) {
    uint32_t r = rng.Below(100);
    // Directions are in units of two degrees. 45 of 100 draws face along the road (heading 78
    // gives 39), 20 face against it, 25 fall in 181..255, and the last 10 give 0 or 180 or
    // anything in 0..180.
    if (r < 45) return static_cast<uint8_t>(Norm360(heading) / 2);
    if (r < 65) return static_cast<uint8_t>(Norm360(heading + 180) / 2);
    if (r < 90) return static_cast<uint8_t>(rng.Range(181, 255));
    if (r < 95) return rng.Chance(50) ? 0 : 180;
    return static_cast<uint8_t>(rng.Range(0, 180));
}

Camera MakeCamera(Rng& rng, Point p, uint8_t direction) {
    // Limit and kind come from the tables above, whose repeated entries are drawn more often.
    uint8_t limit = rng.Pick(kLimits);
    uint8_t kind = rng.Pick(kKinds);
    return {limit, direction, kind, p.lon, p.lat};
}

struct City {
    std::vector<Road> roads;
    std::vector<Camera> cameras;
};

// Straight roads through a region, cameras along them and a few scattered.
City MakeCity(Rng& rng, Point centre, int32_t radiusM, int roads, int perRoad, int scattered) {
    City city;
    for (int i = 0; i < roads; ++i) {
        Road r;
        // About three roads in ten run along a compass axis; the rest take any whole-degree
        // heading.
        r.heading = rng.Chance(30) ? 90 * rng.Range(0, 3) : rng.Range(0, 359);
        r.lengthM = 2 * radiusM;
        // The midpoint lands within the radius on a 0.5 m grid, and the start is set one radius
        // back along the heading, so the road is centred on the midpoint.
        Point mid = Scatter(rng, centre, radiusM, radiusM, 500);
        r.start = Along(mid, r.heading + 180, radiusM * 1000LL);
        city.roads.push_back(r);
        for (int k = 0; k < perRoad; ++k) {
            int32_t at = rng.Range(0, r.lengthM);
            // Cameras sit at a random point of the road and up to 15 m to either side of it.
            Point p = OnRoad(r, at, rng.Range(-15000, 15000));
            uint8_t direction = RoadDirection(rng, r.heading);
            city.cameras.push_back(MakeCamera(rng, p, direction));
        }
    }
    for (int k = 0; k < scattered; ++k) {
        Point p = Scatter(rng, centre, radiusM, radiusM);
        // Scattered cameras take any direction byte from 0 to 255.
        uint8_t direction = static_cast<uint8_t>(rng.Below(256));
        city.cameras.push_back(MakeCamera(rng, p, direction));
    }
    return city;
}

// ---------------------------------------------------------------------------
// Fix streams

const std::vector<int32_t> kSpeeds = {0,  5,  20, 30,  39,  40,  45,  49,  50,  60, 70,
                                      71, 80, 90, 100, 101, 120, 130, 160, 200, 255};

// One drive along a road at about one speed, a fix a second, with GPS noise,
// heading jitter and the odd ignored fix.
void DriveRoad(Session& s, Rng& rng, const Road& road, int maxFixes, uint32_t oddPercent) {
    bool forward = rng.Chance(50);
    int32_t heading = forward ? road.heading : road.heading + 180;
    int32_t speed = rng.Pick(kSpeeds);
    // The lane offset takes the sign of the direction of travel, so each way keeps to its own side
    // of the centre line, up to 8 m out.
    int64_t lane = (forward ? 1 : -1) * rng.Range(0, 8000);
    int64_t at = rng.Range(0, road.lengthM) * 1000LL;
    int32_t jitter = rng.Range(0, 6);
    int32_t noise = rng.Range(0, 4);
    int n = rng.Range(maxFixes / 4, maxFixes);
    for (int t = 0; t < n; ++t) {
        // About one fix in twenty changes the speed by up to 15 km/h, kept within a byte.
        if (rng.Chance(5)) speed = std::max(0, std::min(255, speed + rng.Range(-15, 15)));
        // At 90 km/h this adds 25000 mm per fix.
        at += (forward ? 1 : -1) * static_cast<int64_t>(speed) * 1000000 / 3600;  // mm in one second
        // The drive stops early once it leaves either end of the road.
        if (at < 0 || at > road.lengthM * 1000LL) break;
        Point p = Along(Along(road.start, road.heading, at), road.heading + 90, lane);
        p.lon += rng.Range(-noise, noise);
        p.lat += rng.Range(-noise, noise);
        // The reported speed and heading get their own noise on top of the true motion; Fix clamps
        // the speed.
        int32_t v = speed + rng.Range(-2, 2);
        PositionFix f = Fix(p, v, heading + rng.Range(-jitter, jitter));
        // Any ignored fix goes before the real one, so the stream checks that tracking carries on
        // as if it had not come.
        MaybeOdd(s, rng, f, oddPercent);
        s.Update(f);
    }
}

// Distances around every threshold of search and tracking, in metres.
const std::vector<int32_t> kProbeMetres = {0,   5,   9,   10,  14,  15,  16,  19,  20,  25,  41,   42,   56,  70,
                                           71,  99,  100, 101, 109, 110, 119, 120, 121, 129, 130,  131,  139, 140,
                                           249, 250, 251, 299, 300, 301, 399, 400, 401, 449, 450,  451,  499, 500,
                                           501, 699, 700, 701, 799, 800, 801, 949, 950, 951, 1500, 2600, 2800};
const std::vector<int32_t> kHeadingOffsets = {0,   0,  0,   1,  -1,  24, -24, 25, -25, 26,
                                              -26, 29, -29, 30, -30, 31, -31, 90, 180};

// A few fixes at threshold distances from one camera, from random sides,
// with headings at the edges of the direction and bearing windows.
void ProbeCamera(Session& s, Rng& rng, const Camera& c, int fixes) {
    Point cam{c.longitude, c.latitude};
    // Seven times in ten, a camera with a direction in range is approached along that direction;
    // otherwise the base heading is random.
    int32_t base = c.direction <= CAMWARN_DIRECTION_MAX && rng.Chance(70) ? 2 * c.direction : rng.Range(0, 359);
    // side is the bearing from the camera to the vehicle, opposite the base heading and moved by
    // one of the window-edge offsets, so the vehicle usually drives towards the camera.
    int32_t side = base + 180 + rng.Pick(kHeadingOffsets);  // from the camera towards the vehicle
    for (int k = 0; k < fixes; ++k) {
        int32_t metres = rng.Pick(kProbeMetres);
        int32_t from = side + rng.Range(-2, 2);
        // Each fix sits at a probe distance, blurred by up to 0.7 m, on roughly that bearing, with
        // a fresh speed.
        Point p = Along(cam, from, metres * 1000LL + rng.Range(-700, 700));
        int32_t heading = rng.Chance(80) ? base + rng.Pick(kHeadingOffsets) : rng.Range(0, 359);
        PositionFix f = Fix(p, rng.Pick(kSpeeds), heading);
        MaybeOdd(s, rng, f, 3);
        s.Update(f);
    }
}

// A straight pass by one camera at a given miss distance.
void PassCamera(Session& s, Rng& rng, const Camera& c, int32_t heading, int32_t speed, int32_t missM) {
    Point cam{c.longitude, c.latitude};
    // The closest point of the pass lies missM to the right of the camera, and the fixes run along
    // the heading through it.
    Point closest = Along(cam, heading + 90, missM * 1000LL);
    // One fix per second: step is the mm covered in a second, at least 1 so that the loop ends at
    // speed 0.
    int64_t step = std::max<int64_t>(1, speed * 1000000LL / 3600);
    int64_t span = 1200 * 1000LL;
    // Runs from 1200 m before the closest point to 600 m past it: at 90 km/h, steps of 25000 mm
    // give 73 fixes.
    for (int64_t at = -span; at <= span / 2; at += step) {
        PositionFix f = Fix(Along(closest, heading, at), speed, heading + rng.Range(-3, 3));
        s.Update(f);
        // Standing still, the pass ends after 42 fixes 1 mm apart instead of 1.8 million.
        if (speed == 0 && at > -span + 40 * step) break;
    }
}

void OpenFresh(Session& s, const std::string& file) {
    // Every fresh open is followed by verify and stamp, so their results are recorded too.
    s.Open(file);
    s.Verify();
    s.Stamp();
}

void RunCity(Session& s, uint64_t seed, Point centre, int32_t radiusM, int roads, int perRoad, int scattered,
             uint8_t masks, int drives, int maxFixes, int probes) {
    Rng rng(seed);
    City city = MakeCity(rng, centre, radiusM, roads, perRoad, scattered);
    DatabaseOptions o;
    o.maskCount = masks;
    // The stamp is drawn before BuildDatabase, so the seed alone fixes every byte of the file.
    o.stamp = static_cast<uint32_t>(rng.Next());
    s.WriteFile("city.cdb", BuildDatabase(city.cameras, o, rng));
    OpenFresh(s, "city.cdb");
    for (int d = 0; d < drives; ++d) DriveRoad(s, rng, rng.Pick(city.roads), maxFixes, 2);
    for (int p = 0; p < probes; ++p) {
        const Camera& c = rng.Pick(city.cameras);
        ProbeCamera(s, rng, c, rng.Range(4, 24));
    }
    s.Close();
}

// ---------------------------------------------------------------------------
// The scenarios

void Empty(Session& s) {
    Rng rng(1);
    DatabaseOptions o;
    o.maskCount = 0;
    o.stamp = 0x01020304;
    // With no cameras, no mask index is drawn. The two files differ in mask count, stamp and
    // noise.
    s.WriteFile("empty.cdb", BuildDatabase({}, o, rng));
    o.maskCount = 3;
    o.stamp = 0xFFFFFFFF;
    s.WriteFile("masks-only.cdb", BuildDatabase({}, o, rng));
    Road road{{1340000, 5250000}, 45, 3000};
    for (const char* file : {"empty.cdb", "masks-only.cdb"}) {
        OpenFresh(s, file);
        for (int d = 0; d < 6; ++d) DriveRoad(s, rng, road, 60, 5);
        s.Close();
    }
}

void Single(Session& s) {
    Rng rng(2);
    const uint8_t directions[] = {255, 0, 45, 90, 135, 180, 181, 17};
    const uint8_t limits[] = {0, 30, 40, 50, 60, 70, 80, 100, 130, 255};
    const Point places[] = {{1340000, 5250000}, {-5840000, -3460000}, {0, 0}, {-12000, 8999000}};
    int n = 0;
    for (uint8_t direction : directions) {
        for (const Point& at : places) {
            // Each file holds one camera. Its limit cycles through the ten limits and its kind
            // through 1..12 as n counts the files.
            Camera c{limits[n % 10], direction, static_cast<uint8_t>(1 + n % 12), at.lon, at.lat};
            DatabaseOptions o;
            o.maskCount = static_cast<uint8_t>(1 + rng.Below(255));
            o.stamp = static_cast<uint32_t>(n);
            std::string file = "single-" + std::to_string(n++) + ".cdb";
            s.WriteFile(file, BuildDatabase({c}, o, rng));
            OpenFresh(s, file);
            // A direction in range gives the heading the camera faces, twice the byte; otherwise
            // the heading is random.
            int32_t towards = direction <= CAMWARN_DIRECTION_MAX ? 2 * direction : rng.Range(0, 359);
            for (int32_t speed : {0, 30, 50, 90, 130, 255}) {
                // Turns of 0, 20, 26 and 180 degrees drive with the camera's heading, slightly off
                // it, further off it, and against it.
                for (int32_t turn : {0, 20, 26, 180}) {
                    PassCamera(s, rng, c, towards + turn, speed, rng.Pick(std::vector<int32_t>{0, 3, 12, 40, 95, 130}));
                }
            }
            ProbeCamera(s, rng, c, 60);
            s.Close();
        }
    }
}

void Lifecycle(Session& s) {
    Rng rng(3);
    City city = MakeCity(rng, {1140000, 4810000}, 3000, 6, 12, 10);
    DatabaseOptions o;
    o.stamp = 0xA1B2C3D4;
    s.WriteFile("good.cdb", BuildDatabase(city.cameras, o, rng));
    std::vector<uint8_t> bad = BuildDatabase(city.cameras, o, rng);
    // The same cameras as good.cdb with the magic byte changed; short.cdb is the first 20 bytes of
    // that file.
    bad[CAMWARN_HDR_MAGIC] = 'c';
    s.WriteFile("bad-magic.cdb", bad);
    s.WriteFile("short.cdb", std::vector<uint8_t>(bad.begin(), bad.begin() + 20));
    o.wrongChecksum = true;
    o.stamp = 0x00000001;
    s.WriteFile("wrong-checksum.cdb", BuildDatabase(city.cameras, o, rng));
    o.wrongChecksum = false;
    o.missingRecords = 40;
    o.stamp = 0x00000002;
    s.WriteFile("truncated.cdb", BuildDatabase(city.cameras, o, rng));
    o.missingRecords = 0;
    o.stamp = 0x00C3BC00;
    // The name holds ü and € in UTF-8, which Utf16 turns into one UTF-16 unit each.
    s.WriteFile("kamera-\xC3\xBC\xE2\x82\xAC.cdb", BuildDatabase(city.cameras, o, rng));

    auto drive = [&] {
        for (int d = 0; d < 5; ++d) DriveRoad(s, rng, rng.Pick(city.roads), 150, 2);
    };
    // The failing opens come first: a file that does not exist, a null path and a folder.
    s.Open("missing.cdb");
    s.OpenNull();
    s.Open(".");  // a folder
    s.Open("bad-magic.cdb");
    s.Stamp();
    s.Open("good.cdb");
    s.Close();
    s.Open("short.cdb");
    s.Close();
    s.Open("good.cdb");
    s.Verify();
    s.Stamp();
    drive();
    s.Open("wrong-checksum.cdb");  // while open: refused, tracking goes on
    s.Stamp();
    drive();
    // The second Close comes with nothing open, and so does the Stamp after it.
    s.Close();
    s.Close();
    s.Stamp();
    for (const char* file : {"wrong-checksum.cdb", "truncated.cdb", "kamera-\xC3\xBC\xE2\x82\xAC.cdb"}) {
        OpenFresh(s, file);
        drive();
        s.Close();
    }
}

// The arguments follow RunCity's order: seed, centre, radius in metres, roads, cameras per road,
// scattered cameras, masks, drives, fixes per drive and probes.
void CityNorthEast(Session& s) { RunCity(s, 10, {1340000, 5250000}, 9000, 16, 14, 60, 120, 70, 300, 250); }
void CitySouthWest(Session& s) { RunCity(s, 11, {-5840000, -3460000}, 9000, 16, 14, 60, 200, 70, 300, 250); }
void EquatorMeridian(Session& s) { RunCity(s, 12, {0, 0}, 5000, 12, 10, 40, 255, 50, 300, 150); }
void HighLatitude(Session& s) {
    RunCity(s, 13, {1895000, 6965000}, 6000, 10, 10, 30, 7, 40, 300, 100);
    // At 89 degrees Cos16 is 286, so an east move here spans many longitude units.
    RunCity(s, 14, {1000000, 8950000}, 3000, 6, 12, 20, 1, 15, 200, 50);
}
// Centred 0.01 degrees west of 180, so roads up to 10 km long cross it and Move wraps their
// longitudes.
void Antimeridian(Session& s) { RunCity(s, 15, {17999000, -1780000}, 5000, 10, 10, 30, 33, 40, 300, 100); }

void Highway(Session& s) {
    Rng rng(16);
    Road road{{1150000, 4815000}, 78, 120000};
    std::vector<Camera> cameras;
    // Cameras every 300 to 4000 m from 500 m on, each up to 12 m off the centre line.
    for (int32_t m = 500; m < road.lengthM; m += rng.Range(300, 4000)) {
        Point p = OnRoad(road, m, rng.Range(-12000, 12000));
        uint8_t direction = RoadDirection(rng, road.heading);
        Camera c = MakeCamera(rng, p, direction);
        c.speedLimit = rng.Pick(std::vector<uint8_t>{80, 100, 100, 120, 130, 0});
        cameras.push_back(c);
    }
    DatabaseOptions o;
    o.maskCount = 64;
    o.stamp = 0x20260101;
    s.WriteFile("highway.cdb", BuildDatabase(cameras, o, rng));
    OpenFresh(s, "highway.cdb");
    for (int d = 0; d < 24; ++d) DriveRoad(s, rng, road, 1500, 1);
    s.Close();
}

void KindFilter(Session& s) {
    Rng rng(17);
    City city = MakeCity(rng, {260000, 5120000}, 5000, 12, 12, 40);
    DatabaseOptions o;
    o.maskCount = 40;
    s.WriteFile("kinds.cdb", BuildDatabase(city.cameras, o, rng));
    OpenFresh(s, "kinds.cdb");
    for (int d = 0; d < 160; ++d) {
        // lo and hi are drawn on every pass, even when unused, so the number of draws per pass
        // does not depend on r. Values of r from 5 to 7 keep the current bounds.
        uint32_t r = rng.Below(8);
        uint8_t lo = static_cast<uint8_t>(rng.Below(256)), hi = static_cast<uint8_t>(rng.Below(256));
        if (r == 0)
            s.Kinds(0, 255);
        else if (r == 1)
            s.Kinds(lo, lo);  // one kind
        else if (r == 2)
            s.Kinds(std::max(lo, hi), std::min(lo, hi));  // empty range
        else if (r == 3)
            s.Kinds(1, 12);
        else if (r == 4)
            s.Kinds(std::min(lo, hi), std::max(lo, hi));
        if (rng.Chance(50)) {
            DriveRoad(s, rng, rng.Pick(city.roads), 300, 2);
        } else {
            ProbeCamera(s, rng, rng.Pick(city.cameras), 16);
        }
    }
    s.Kinds(0, 255);
    s.Close();
}

void Thresholds(Session& s) {
    Rng rng(18);
    std::vector<Camera> cameras;
    Point centre{1000000, 4500000};
    for (int i = 0; i < 300; ++i) {
        Point p = Scatter(rng, centre, 40000, 40000);
        // Four cameras in ten get direction 255; the rest get a direction in 0..180.
        uint8_t direction = rng.Chance(40) ? 255 : static_cast<uint8_t>(rng.Range(0, 180));
        cameras.push_back(MakeCamera(rng, p, direction));
    }
    DatabaseOptions o;
    o.maskCount = 9;
    s.WriteFile("thresholds.cdb", BuildDatabase(cameras, o, rng));
    OpenFresh(s, "thresholds.cdb");
    for (int p = 0; p < 2500; ++p) {
        const Camera& c = rng.Pick(cameras);
        ProbeCamera(s, rng, c, rng.Range(3, 16));
    }
    s.Close();
}

// Clusters of cameras on equal latitudes and equal positions: the bisection
// meets runs of equal keys and the search meets equal distances.
void Ties(Session& s) {
    Rng rng(19);
    std::vector<Camera> cameras;
    Point centre{-4380000, 4050000};
    for (int i = 0; i < 160; ++i) {
        int64_t east = rng.Range(-1500, 1500) * 1000LL;
        // North offsets are whole multiples of 100 m, so many cameras share a latitude.
        Point p = Move(centre, east, rng.Range(-3, 3) * 100000LL);
        // Three times in ten, the camera reuses the previous one's exact position.
        if (rng.Chance(30) && !cameras.empty()) p = {cameras.back().longitude, cameras.back().latitude};
        uint8_t direction = rng.Chance(50) ? 255 : static_cast<uint8_t>(rng.Range(0, 180));
        cameras.push_back(MakeCamera(rng, p, direction));
    }
    DatabaseOptions o;
    o.maskCount = 255;
    s.WriteFile("ties.cdb", BuildDatabase(cameras, o, rng));
    OpenFresh(s, "ties.cdb");
    // Two 4 km roads through the centre, one running east and one north, each starting 2 km before
    // it.
    Road east{Move(centre, -2000000, 0), 90, 4000};
    Road north{Move(centre, 0, -2000000), 0, 4000};
    for (int d = 0; d < 80; ++d) DriveRoad(s, rng, rng.Chance(50) ? east : north, 200, 2);
    for (int p = 0; p < 300; ++p) ProbeCamera(s, rng, rng.Pick(cameras), 8);
    s.Close();
}

// Stopped cars, jumps, and a stream full of fixes the engine must ignore.
void Rough(Session& s) {
    Rng rng(20);
    City city = MakeCity(rng, {-7400000, 4070000}, 4000, 10, 12, 30);
    DatabaseOptions o;
    o.maskCount = 2;
    s.WriteFile("rough.cdb", BuildDatabase(city.cameras, o, rng));
    OpenFresh(s, "rough.cdb");
    for (int d = 0; d < 60; ++d) {
        DriveRoad(s, rng, rng.Pick(city.roads), 200, 30);
        const Camera& c = rng.Pick(city.cameras);
        int32_t heading = rng.Range(0, 359);
        // About three passes in ten are at speed 0, which PassCamera cuts short.
        int32_t speed = rng.Chance(30) ? 0 : rng.Pick(kSpeeds);
        PassCamera(s, rng, c, heading, speed, rng.Range(0, 150));
        // A jump across the city in the middle of a tracking.
        Point far = Scatter(rng, {c.longitude, c.latitude}, 8000, 8000);
        int32_t speedThere = rng.Pick(kSpeeds);
        s.Update(Fix(far, speedThere, rng.Range(0, 359)));
    }
    s.Close();
}

}  // namespace

const std::vector<Scenario>& Scenarios() {
    // Built once on the first call. Each entry gives the name used in the output, a description
    // and the function that runs the scenario.
    static const std::vector<Scenario> all = {
        {"empty", "databases without cameras, with and without masks", Empty},
        {"single", "one-camera databases: directions, limits, places, passes at many speeds", Single},
        {"lifecycle", "missing, rejected, short, damaged and truncated files; calls out of order", Lifecycle},
        {"city-north-east", "a dense city at 52N 13E", CityNorthEast},
        {"city-south-west", "a dense city at 35S 58W", CitySouthWest},
        {"equator-meridian", "roads across the equator and the prime meridian", EquatorMeridian},
        {"high-latitude", "cities at 70N and near the pole", HighLatitude},
        {"antimeridian", "roads across 180 degrees longitude at 18S", Antimeridian},
        {"highway", "a long road at high speeds", Highway},
        {"kind-filter", "kind bounds changed between and during drives", KindFilter},
        {"thresholds", "fixes at the edges of every distance and angle window", Thresholds},
        {"ties", "cameras on equal latitudes and at equal positions", Ties},
        {"rough", "ignored fixes, stops and jumps", Rough},
    };
    return all;
}

std::string RunScenario(const Scenario& scenario, const std::string& workDir, bool trace) {
    // Closing and resetting the kind bounds before and after the run keeps each scenario's output
    // independent of whatever ran before or after it.
    camwarn_close();
    camwarn_set_kinds(0, 255);
    Session s(workDir, scenario.name);
    s.trace = trace;
    scenario.run(s);
    camwarn_close();
    camwarn_set_kinds(0, 255);
    return s.Text();
}

// These # lines come before the scenarios' text. The report line format they describe is the one
// Report writes.
std::string GoldenHeader() {
    return "# camwarn golden reports: every call of every scenario in tests/golden/golden.cpp\n"
           "# and its result.  Updates are numbered from 0 within a scenario and listed\n"
           "# only when their report is not all zeros: \"N: tracking speedLimit distance event\".\n"
           "# Written by camwarn_golden; see tests/golden/README.md before changing it.\n";
}

}  // namespace golden
