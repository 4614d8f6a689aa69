// The engine under any database bytes and any order of calls.
//
// Input: two bytes of little-endian length L, then L bytes of database file,
// then a script of calls, one opcode byte each followed by its operands:
// open (of the database, a missing path, a folder, an empty file), verify,
// stamp, kind filter, update with raw fix bytes, a drive past a camera of
// the file, close, and changes to the file under the engine (truncate,
// grow, overwrite, replace by rename, delete), and open of any UTF-16 path.
//
// Besides surviving, the engine must keep what every report promises, and
// what open, verify and stamp promise: a small model of the database states
// and the header copy runs beside it.  A fuzz build also counts record
// fetches, and no update may take more than the latitude window plus two
// bisections over the records that the file really holds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "camwarn/camwarn.h"
#include "camwarn/format.h"
#include "database/database.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "engine_fuzzer: %s\n", what);
    std::abort();
}

#define CHECK(cond)                          \
    do {                                     \
        if (!(cond)) Fail("failed: " #cond); \
    } while (0)

struct Script {
    const uint8_t* p;
    size_t left;
    bool empty() const { return left == 0; }
    uint8_t U8() {
        if (left == 0) return 0;
        --left;
        return *p++;
    }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
    Bytes Take(size_t n) {
        n = std::min(n, left);
        Bytes b(p, p + n);
        p += n;
        left -= n;
        return b;
    }
};

uint32_t Le32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | (at + i < b.size() ? b[at + i] : 0);
    return v;
}

// Scratch files, made once per process.
struct Paths {
    std::string dir, db, replacement, missing, folder, empty;
    Paths() {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp ? tmp : "/tmp") + "/camwarn-fuzz-" + std::to_string(::getpid());
        ::mkdir(dir.c_str(), 0700);
        db = dir + "/db";
        replacement = dir + "/db.new";
        missing = dir + "/missing";
        folder = dir + "/folder";
        empty = dir + "/empty";
        ::mkdir(folder.c_str(), 0700);
        Write(empty, {});
    }
    ~Paths() {
        ::unlink(db.c_str());
        ::unlink(replacement.c_str());
        ::unlink(empty.c_str());
        ::rmdir(folder.c_str());
        ::rmdir(dir.c_str());
    }
    static void Write(const std::string& path, const Bytes& bytes) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) Fail("cannot write a scratch file");
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) Fail("cannot write a scratch file");
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }
};

Paths& ScratchPaths() {
    static Paths paths;
    return paths;
}

// Descriptors of this process open on a file in the scratch folder, also
// on one deleted since.
int DescriptorsInto(const std::string& dir) {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return 0;
    while (dirent* e = ::readdir(d)) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
        if (len <= 0) continue;
        target[len] = 0;
        if (std::strncmp(target, dir.c_str(), dir.size()) == 0) ++n;
    }
    ::closedir(d);
    return n;
}

int32_t OpenPath(const std::string& path) {
    std::u16string w(path.begin(), path.end());
    return camwarn_open(reinterpret_cast<const uint16_t*>(w.c_str()));
}

// What the engine should hold: the database state, the header copy, the
// bytes of the file it has open and of the file at the database path.
struct Model {
    enum State { kClosed, kOpen, kRejected } state = kClosed;
    Bytes header;                 // the header copy, 32 bytes
    std::optional<Bytes> atPath;  // the file at the database path; none once deleted
    Bytes held;                   // the file the engine holds open
    bool heldIsAtPath = false;    // the same file: a change through the path shows in both
    bool changedSinceOpen = false;
    int64_t searchable = 0;  // whole records behind the record table at open

    void ChangeAtPath(const Bytes& now) {
        atPath = now;
        if (heldIsAtPath) {
            held = now;
            changedSinceOpen = true;
        }
    }
    void Detach() {
        if (heldIsAtPath && state != kClosed) changedSinceOpen = true;
        heldIsAtPath = false;
    }
};

// The reference bisection over the held file, as single 12-byte reads
// would see it: bytes past the end read as zero.
struct Reference {
    const Bytes& file;
    int64_t count;
    uint32_t Byte(int64_t at) const { return at >= 0 && at < static_cast<int64_t>(file.size()) ? file[at] : 0; }
    int32_t Latitude(int64_t i) const {
        int64_t rec = static_cast<int64_t>(Le32(file, CAMWARN_HDR_RECORD_TABLE_OFFSET)) + 12 * i;
        int64_t mask = static_cast<int64_t>(Le32(file, CAMWARN_HDR_MASK_TABLE_OFFSET)) + 12 * Byte(rec);
        uint32_t v = 0;
        for (int j = 11; j >= 8; --j) v = (v << 8) | ((Byte(rec + j) ^ Byte(mask + j)) & 0xFF);
        return static_cast<int32_t>(v);
    }
    int64_t Find(int64_t target) const {
        if (count == 0) return -1;
        if (count == 1) return 0;
        int64_t lo = 0, hi = count - 1, mid = (lo + hi) >> 1;
        while (mid != lo) {
            if (Latitude(mid) > target)
                hi = mid;
            else
                lo = mid;
            mid = (lo + hi) >> 1;
        }
        return mid;
    }
};

int64_t BisectionFetches(int64_t n) {
    int64_t fetches = 0;
    for (int64_t span = n - 1; span > 1; span = (span + 1) / 2) ++fetches;
    return fetches;
}

// The most fetches one update may take.
int64_t FetchBound(const Model& m, int32_t latitude) {
    if (m.state != Model::kOpen) return 0;
    int64_t n = m.searchable;
    int64_t window = n;
    if (!m.changedSinceOpen) {
        Reference ref{m.held, n};
        int64_t first = std::max<int64_t>(ref.Find(static_cast<int64_t>(latitude) - 800) - 4, 0);
        int64_t last = std::min<int64_t>(ref.Find(static_cast<int64_t>(latitude) + 800) + 4, n - 1);
        window = last >= first ? last - first + 1 : 0;
    }
    return window + 2 * BisectionFetches(n);
}

void CheckReport(const AlertReport& r, const PositionFix& fix) {
    CHECK((r.event & 0xFF00) == 0);
    CHECK(r.distance % 10 == 0);
    CHECK(r.tracking == 0 || r.tracking == 1);
    if (r.tracking == 0) CHECK(r.speedLimit == 0 && r.distance == 0);
    if (fix.valid != 1) CHECK(r.tracking == 0 && r.event == 0);
}

void Update(const Model& m, const PositionFix& fix) {
#ifdef CAMWARN_FUZZ_COUNTERS
    uint64_t before = camwarn::g_recordFetches;
#endif
    AlertReport r = camwarn_update(&fix);
    CheckReport(r, fix);
#ifdef CAMWARN_FUZZ_COUNTERS
    int64_t fetches = static_cast<int64_t>(camwarn::g_recordFetches - before);
    // A tracked camera is followed from memory.
    if (r.tracking == 1 || r.event != 0) CHECK(fetches == 0);
    if (fix.valid != 1) CHECK(fetches == 0);
    if (fetches > FetchBound(m, fix.latitude)) Fail("an update fetched more records than the window and bisections");
#else
    (void)m;
#endif
}

void Open(Model& m, const std::string& path, bool isDatabase) {
    int32_t got = OpenPath(path);
    if (m.state != Model::kClosed) {
        CHECK(got == 0);
        return;
    }
    if (!isDatabase || !m.atPath) {
        // The empty file opens and is refused for its short header.
        if (path == ScratchPaths().empty) {
            CHECK(got == 0);
            m.state = Model::kRejected;
            m.held.clear();
            m.heldIsAtPath = false;
            return;
        }
        CHECK(got == 0);
        return;
    }
    const Bytes& file = *m.atPath;
    for (size_t i = 0; i < CAMWARN_HEADER_SIZE && i < file.size(); ++i) m.header[i] = file[i];
    bool accept = file.size() >= CAMWARN_HEADER_SIZE &&
                  std::memcmp(file.data() + CAMWARN_HDR_MAGIC, CAMWARN_MAGIC, CAMWARN_MAGIC_SIZE) == 0;
    CHECK(got == (accept ? 1 : 0));
    m.state = accept ? Model::kOpen : Model::kRejected;
    m.held = file;
    m.heldIsAtPath = true;
    m.changedSinceOpen = false;
    uint32_t rto = Le32(file, CAMWARN_HDR_RECORD_TABLE_OFFSET);
    int64_t whole = file.size() > rto ? (static_cast<int64_t>(file.size()) - rto) / 12 : 0;
    m.searchable = std::min<int64_t>(std::min<int64_t>(Le32(file, CAMWARN_HDR_RECORD_COUNT), whole), INT32_MAX);
}

// An open of any UTF-16 string as a path: unpaired surrogates, embedded
// non-ASCII, long names.  Opening is read-only and the engine reads no more
// than a header; it is closed again, since what it opened is unknown.
void OpenRawPath(Model& m, Script& s) {
    size_t n = s.U8();
    std::vector<uint16_t> path;
    for (size_t i = 0; i < n && !s.empty(); ++i) path.push_back(s.U16());
    path.push_back(0);
    int32_t got = camwarn_open(path.data());
    CHECK(got == 0 || got == 1);
    if (m.state != Model::kClosed) {
        CHECK(got == 0);
        return;
    }
    const uint8_t* h = camwarn::DatabaseHeaderBytes();
    m.header.assign(h, h + CAMWARN_HEADER_SIZE);
    camwarn_close();
    m.heldIsAtPath = false;
}

void Verify(const Model& m) {
    int32_t got = camwarn_verify();
    uint32_t n =
        (static_cast<uint32_t>(m.header[CAMWARN_HDR_MASK_COUNT]) + Le32(m.header, CAMWARN_HDR_RECORD_COUNT)) * 12u;
    uint8_t checksum = m.header[CAMWARN_HDR_CHECKSUM];
    int32_t want;
    if (n == 0) {
        want = checksum == 0;
    } else if (m.state != Model::kOpen) {
        want = 0;
    } else {
        uint64_t offset = Le32(m.header, CAMWARN_HDR_MASK_TABLE_OFFSET);
        if (offset + n > m.held.size()) {
            want = 0;
        } else {
            uint8_t x = 0;
            for (uint64_t i = offset; i < offset + n; ++i) x ^= m.held[i];
            want = x == checksum;
        }
    }
    CHECK(got == want);
}

void Stamp(const Model& m) {
    uint8_t buf[8];
    std::memset(buf, 0xA5, sizeof buf);
    camwarn_stamp(buf + 2);
    CHECK(std::memcmp(buf + 2, m.header.data() + CAMWARN_HDR_STAMP, 4) == 0);
    CHECK(buf[0] == 0xA5 && buf[1] == 0xA5 && buf[6] == 0xA5 && buf[7] == 0xA5);
}

// Drives past camera k of the held file: from an offset given by the
// script, in a straight line through the camera and beyond.
void Drive(Model& m, Script& s) {
    uint16_t k = s.U16();
    int8_t dx = static_cast<int8_t>(s.U8());
    int8_t dy = static_cast<int8_t>(s.U8());
    uint8_t speed = s.U8();
    uint8_t steps = static_cast<uint8_t>(s.U8() % 64 + 2);
    uint8_t flags = s.U8();
    uint16_t rawHeading = s.U16();
    int32_t lon = static_cast<int32_t>(s.U32()), lat = static_cast<int32_t>(s.U32());
    if (m.state == Model::kOpen && m.searchable > 0) {
        Reference ref{m.held, m.searchable};
        int64_t i = k % m.searchable;
        int64_t rec = static_cast<int64_t>(Le32(m.held, CAMWARN_HDR_RECORD_TABLE_OFFSET)) + 12 * i;
        int64_t mask = static_cast<int64_t>(Le32(m.held, CAMWARN_HDR_MASK_TABLE_OFFSET)) + 12 * ref.Byte(rec);
        uint32_t v = 0;
        for (int j = 7; j >= 4; --j) v = (v << 8) | ((ref.Byte(rec + j) ^ ref.Byte(mask + j)) & 0xFF);
        lon = static_cast<int32_t>(v);
        lat = ref.Latitude(i);
    }
    // dx, dy in units of 8 coordinate units (about 9 m of latitude).
    double x0 = lon + 8.0 * dx, y0 = lat + 8.0 * dy;
    double vx = -2.0 * 8.0 * dx / steps, vy = -2.0 * 8.0 * dy / steps;
    int heading = static_cast<int>(std::lround(std::atan2(vx, vy) * 57.29577951308232));
    heading = (heading % 360 + 360) % 360;
    for (int step = 0; step <= steps; ++step) {
        PositionFix f;
        f.valid = (flags & 1) && step % 7 == 3 ? 0 : 1;
        f.speed = speed;
        f.heading = (flags & 2) ? rawHeading : static_cast<uint16_t>(heading);
        f.longitude = static_cast<int32_t>(std::clamp(x0 + vx * step, -2147483648.0, 2147483647.0));
        f.latitude = static_cast<int32_t>(std::clamp(y0 + vy * step, -2147483648.0, 2147483647.0));
        Update(m, f);
    }
}

void ChangeFile(Model& m, Script& s, uint8_t how) {
    Paths& p = ScratchPaths();
    Bytes now = m.atPath ? *m.atPath : Bytes();
    switch (how % 6) {
        case 0: {  // truncate in place
            if (!m.atPath) return;
            size_t size = s.U16() % (now.size() + 1);
            if (::truncate(p.db.c_str(), static_cast<off_t>(size)) != 0) Fail("truncate");
            now.resize(size);
            m.ChangeAtPath(now);
            break;
        }
        case 1: {  // grow in place
            if (!m.atPath) return;
            Bytes more = s.Take(s.U8());
            int fd = ::open(p.db.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0 || ::write(fd, more.data(), more.size()) != static_cast<ssize_t>(more.size())) Fail("append");
            ::close(fd);
            now.insert(now.end(), more.begin(), more.end());
            m.ChangeAtPath(now);
            break;
        }
        case 2: {  // overwrite bytes in place
            if (!m.atPath || now.empty()) return;
            size_t at = s.U16() % now.size();
            Bytes bytes = s.Take(std::min<size_t>(s.U8() % 16 + 1, now.size() - at));
            int fd = ::open(p.db.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 ||
                ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size()))
                Fail("pwrite");
            ::close(fd);
            std::copy(bytes.begin(), bytes.end(), now.begin() + static_cast<std::ptrdiff_t>(at));
            m.ChangeAtPath(now);
            break;
        }
        case 3: {  // replaced by rename: a copy with its tail cut or extended
            Bytes next = now;
            next.resize(s.U16() % (now.size() + 64));
            Paths::Write(p.replacement, next);
            if (::rename(p.replacement.c_str(), p.db.c_str()) != 0) Fail("rename");
            m.Detach();
            m.atPath = next;
            break;
        }
        case 4:  // deleted while open
            if (!m.atPath) return;
            ::unlink(p.db.c_str());
            m.Detach();
            m.atPath.reset();
            break;
        case 5: {  // a new file where the database was
            Bytes next = s.Take(s.U16() % 512);
            if (m.atPath) ::unlink(p.db.c_str());
            m.Detach();
            Paths::Write(p.db, next);
            m.atPath = next;
            break;
        }
    }
}

int RunOne(const uint8_t* data, size_t size) {
    Paths& p = ScratchPaths();
    Script s{data, size};
    Bytes database = s.Take(s.U16());

    camwarn_close();
    camwarn_set_kinds(0, 255);
    Model m;
    const uint8_t* h = camwarn::DatabaseHeaderBytes();
    m.header.assign(h, h + CAMWARN_HEADER_SIZE);
    ::unlink(p.db.c_str());
    Paths::Write(p.db, database);
    m.atPath = database;

    for (int calls = 0; !s.empty() && calls < 256; ++calls) {
        uint8_t op = s.U8();
        switch (op % 12) {
            case 0:
                Open(m, p.db, true);
                break;
            case 1: {
                static const std::string* others[] = {&p.missing, &p.folder, &p.empty};
                Open(m, *others[s.U8() % 3], false);
                break;
            }
            case 2:
                Verify(m);
                break;
            case 3:
                Stamp(m);
                break;
            case 4:
                camwarn_set_kinds(s.U8(), s.U8());
                break;
            case 5: {
                Bytes raw = s.Take(12);
                raw.resize(12, 0);
                PositionFix f;
                std::memcpy(&f, raw.data(), sizeof f);
                Update(m, f);
                break;
            }
            case 6:
                Drive(m, s);
                break;
            case 7:
                camwarn_close();
                m.state = Model::kClosed;
                m.heldIsAtPath = false;
                break;
            case 8:
                CheckReport(camwarn_update(nullptr), PositionFix{0, 0, 0, 0, 0});
                break;
            case 11:
                OpenRawPath(m, s);
                break;
            default:
                ChangeFile(m, s, s.U8());
                break;
        }
    }

    camwarn_close();
    // Close leaves no descriptor behind it, whatever became of the file.
    CHECK(DescriptorsInto(p.dir + "/") == 0);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return RunOne(data, size); }
