/*
 * Writes camera databases to disk and reads them back. EncodeDatabase builds the bytes in one
 * buffer: it validates the options, sorts the cameras, draws the masks and then the per-record
 * mask indexes from a seeded SplitMix64, scrambles each record in place, and fills in the header
 * last with the checksum over both tables. WriteFileAtomically writes those bytes under a
 * temporary name next to the target and renames it into place. It shares g_temp_path and
 * g_temp_active with a signal handler that removes the temporary file if the process is
 * interrupted. ReadDatabase reads a regular file with ReadFileBytes, decodes it with
 * ParseDatabase, which never throws, and refuses files without the magic or with tables past the
 * end; ConformanceProblems lists each way the bytes depart from the layout.
 */
#include "codec/database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <tuple>

#include "camwarn/format.h"

namespace camwarn::tool {

namespace {

// Stores v least significant byte first.
void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Reads four bytes least significant first: 01 02 03 04 give 0x04030201.
uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// SplitMix64: tiny, fully defined, so a seed gives the same masks with
// every compiler and standard library (std::uniform_int_distribution does not).
struct SplitMix64 {
    // The whole generator state; every seed works, zero included, because Next adds a fixed step
    // before mixing.
    uint64_t state;
    // Each call advances state once, so a seed fixes the sequence of draws, and the output depends
    // on the number and order of calls.
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
};

// Writes one unscrambled 12-byte record at out; the mask index comes from the argument, not from
// c.
void EncodeRecord(const Camera& c, uint8_t mask_index, uint8_t* out) {
    out[CAMWARN_REC_MASK_INDEX] = mask_index;
    out[CAMWARN_REC_SPEED_LIMIT] = c.speedLimit;
    out[CAMWARN_REC_DIRECTION] = c.direction;
    out[CAMWARN_REC_KIND] = c.kind;
    PutLe32(out + CAMWARN_REC_LONGITUDE, static_cast<uint32_t>(c.longitude));
    PutLe32(out + CAMWARN_REC_LATITUDE, static_cast<uint32_t>(c.latitude));
}

// Expects a record that is already unscrambled; the int32_t casts recover negative coordinates
// from their stored bit patterns.
Camera DecodeRecord(const uint8_t* b) {
    Camera c;
    c.maskIndex = b[CAMWARN_REC_MASK_INDEX];
    c.speedLimit = b[CAMWARN_REC_SPEED_LIMIT];
    c.direction = b[CAMWARN_REC_DIRECTION];
    c.kind = b[CAMWARN_REC_KIND];
    c.longitude = static_cast<int32_t>(GetLe32(b + CAMWARN_REC_LONGITUDE));
    c.latitude = static_cast<int32_t>(GetLe32(b + CAMWARN_REC_LATITUDE));
    return c;
}

// The temporary file of a write in progress, for the signal handler.
char g_temp_path[4096];
// Set only while the temporary file exists. It is volatile sig_atomic_t so that the handler reads
// a whole value written outside it.
volatile sig_atomic_t g_temp_active = 0;

// Runs as a signal handler and calls only unlink, signal and raise. Resetting to the default
// action and raising again ends the process by the same signal, as if no handler had been
// installed.
extern "C" void RemoveTempAndDie(int sig) {
    if (g_temp_active) ::unlink(g_temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Reads errno at the moment of the call, so callers build the message before anything else can
// change errno.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

// Compares field by field, latitude first. Cameras equal in all five fields encode identically, so
// the order std::sort, which is not stable, gives them does not change the output.
bool CameraLess(const Camera& a, const Camera& b) {
    return std::tie(a.latitude, a.longitude, a.kind, a.direction, a.speedLimit) <
           std::tie(b.latitude, b.longitude, b.kind, b.direction, b.speedLimit);
}

std::vector<uint8_t> EncodeDatabase(std::vector<Camera> cameras, const WriteOptions& options) {
    // Checked before the count is narrowed to the single header byte, where 256 would become 0.
    if (options.maskCount > 255) throw std::invalid_argument("at most 255 masks");
    if (options.maskCount == 0 && !cameras.empty())
        throw std::invalid_argument("cameras need at least one mask to be scrambled with");
    // Twelve bytes per mask and per record, summed in 64 bits. With 16 masks, 32 + tables reaches
    // 2^31 at 178956952 cameras, so that many are refused.
    const uint64_t tables = 12ULL * (options.maskCount + cameras.size());
    if (CAMWARN_HEADER_SIZE + tables >= (1ULL << 31)) throw std::invalid_argument("too many cameras for one file");

    std::sort(cameras.begin(), cameras.end(), CameraLess);

    // Zero-filled, so the header area and byte 0 of each mask stay zero while the checksum is
    // taken.
    std::vector<uint8_t> out(CAMWARN_HEADER_SIZE + tables, 0);
    const uint32_t mask_offset = CAMWARN_HEADER_SIZE;
    // The record table starts right behind the masks, as ConformanceProblems requires.
    const uint32_t record_offset = mask_offset + 12U * options.maskCount;

    SplitMix64 rng{options.seed};
    // Masks go straight into the buffer: bytes 1..8 come from the low to high bytes of a, bytes
    // 9..11 from the low three bytes of b.
    for (unsigned m = 0; m < options.maskCount; ++m) {
        uint8_t* mask = out.data() + mask_offset + 12U * m;
        uint64_t a = rng.Next(), b = rng.Next();
        for (int j = 1; j <= 8; ++j) mask[j] = static_cast<uint8_t>(a >> (8 * (j - 1)));
        for (int j = 9; j <= 11; ++j) mask[j] = static_cast<uint8_t>(b >> (8 * (j - 9)));
    }
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // maskCount is not zero here, since cameras without masks were refused. These draws follow
        // all the mask draws, so they change with maskCount as well as with the seed.
        const auto m = static_cast<uint8_t>(rng.Next() % options.maskCount);
        uint8_t* rec = out.data() + record_offset + 12 * i;
        EncodeRecord(cameras[i], m, rec);
        const uint8_t* mask = out.data() + mask_offset + 12U * m;
        // Byte 0 keeps the plain mask index so that a reader knows which mask to apply.
        for (int j = 1; j <= 11; ++j) rec[j] ^= mask[j];
    }

    uint8_t x = 0;
    // XOR of every byte of both tables; table bytes 0x12 and 0x34 alone would give 0x26.
    for (std::size_t i = mask_offset; i < out.size(); ++i) x ^= out[i];

    // The header fields lie before mask_offset, so writing them after the checksum leaves it
    // unchanged.
    out[CAMWARN_HDR_CHECKSUM] = x;
    std::memcpy(out.data() + CAMWARN_HDR_MAGIC, CAMWARN_MAGIC, CAMWARN_MAGIC_SIZE);
    std::memcpy(out.data() + CAMWARN_HDR_STAMP, options.stamp.data(), 4);
    out[CAMWARN_HDR_MASK_COUNT] = static_cast<uint8_t>(options.maskCount);
    PutLe32(out.data() + CAMWARN_HDR_RECORD_COUNT, static_cast<uint32_t>(cameras.size()));
    PutLe32(out.data() + CAMWARN_HDR_MASK_TABLE_OFFSET, mask_offset);
    PutLe32(out.data() + CAMWARN_HDR_RECORD_TABLE_OFFSET, record_offset);
    return out;
}

// Replaces path with bytes so that it names either the old file or the whole new one. On failure
// it throws std::runtime_error after removing its temporary file and restoring the signal handlers
// it changed.
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::size_t slash = path.find_last_of('/');
    // dir keeps its trailing slash for prefixing the temporary name; the "." form appears only in
    // messages.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in a slash names no file, so nothing could be renamed onto it.
    if (base.empty()) throw std::runtime_error(path + ": not a file name");
    struct stat st;
    // A missing target is fine, but an existing directory or device is refused before anything is
    // created.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw std::runtime_error(path + ": exists and is not a regular file");

    // The temporary file sits in the target's directory, so the rename stays within one file
    // system; mkstemp replaces the six X characters.
    std::string temp = (slash == std::string::npos ? std::string() : dir) + "." + base + ".tmp-XXXXXX";
    // g_temp_path must hold the name plus its terminating NUL.
    if (temp.size() >= sizeof g_temp_path) throw std::runtime_error(path + ": path too long");

    // Value-initialized so that sa_flags is zero.
    struct sigaction on_signal {
    }, old_int{}, old_term{}, old_hup{};
    on_signal.sa_handler = RemoveTempAndDie;
    sigemptyset(&on_signal.sa_mask);
    // Copied in before any handler is installed, so the handler never reads a half-written path.
    std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
    // Signals the process ignores (a background job's SIGINT, nohup's
    // SIGHUP) stay ignored.
    auto catch_signal = [&](int sig, struct sigaction* old) {
        sigaction(sig, nullptr, old);
        if (old->sa_handler != SIG_IGN) sigaction(sig, &on_signal, nullptr);
    };
    // The old actions are kept so that restore can put them back on every exit path.
    catch_signal(SIGINT, &old_int);
    catch_signal(SIGTERM, &old_term);
    catch_signal(SIGHUP, &old_hup);
    auto restore = [&] {
        // The flag is cleared first, so a signal that arrives while the handlers are being put
        // back does not unlink a name already removed or renamed.
        g_temp_active = 0;
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGTERM, &old_term, nullptr);
        sigaction(SIGHUP, &old_hup, nullptr);
    };

    // mkstemp creates the name; block the signals around it so the handler
    // knows of every temporary file that exists.
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    // Blocked from before mkstemp until g_temp_active is set, so a signal cannot land after the
    // file exists but before the handler knows of it.
    sigprocmask(SIG_BLOCK, &block, &old_mask);
    const int fd = ::mkstemp(g_temp_path);
    if (fd >= 0) g_temp_active = 1;
    // Restoring the old mask delivers any signal that arrived meanwhile, now that the handler will
    // remove the file.
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    if (fd < 0) {
        // The message is built before restore, whose sigaction calls could change errno.
        const std::string why = Errno(dir + ": cannot create a temporary file");
        restore();
        throw std::runtime_error(why);
    }
    // Closes and removes the temporary file, restores the handlers and throws; callers pass a
    // message built while errno still held the failure.
    auto fail = [&](const std::string& why) {
        ::close(fd);
        ::unlink(g_temp_path);
        restore();
        throw std::runtime_error(why);
    };

    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkstemp creates the file for its owner only; this gives it the mode a plainly created file
    // would get, for example 0644 under umask 022.
    if (::fchmod(fd, 0666 & ~mask) != 0) fail(Errno(g_temp_path));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may write only part of the buffer, so the loop continues from done, and a call
        // interrupted by a signal is retried.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(Errno(std::string(g_temp_path) + ": write"));
        }
        done += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the rename makes it visible under path.
    if (::fsync(fd) != 0) fail(Errno(std::string(g_temp_path) + ": fsync"));
    // fail is not used here because it would call close on fd a second time.
    if (::close(fd) != 0) {
        const std::string why = Errno(std::string(g_temp_path) + ": close");
        ::unlink(g_temp_path);
        restore();
        throw std::runtime_error(why);
    }
    // rename replaces an existing target in one step; if it fails, the target is left as it was
    // and the temporary file is removed.
    if (::rename(g_temp_path, path.c_str()) != 0) {
        const std::string why = Errno(path + ": rename");
        ::unlink(g_temp_path);
        restore();
        throw std::runtime_error(why);
    }
    // On success the temporary name no longer exists; only the old signal handlers need to come
    // back.
    restore();
}

// Decodes whatever the bytes hold without throwing. Missing header bytes read as zero, masks stop
// at the first one that crosses the end, and records are decoded only when the whole record table
// fits.
Database ParseDatabase(const std::vector<uint8_t>& bytes) {
    Database db;
    db.fileSize = bytes.size();
    uint8_t h[CAMWARN_HEADER_SIZE] = {};
    // The guard keeps memcpy away from the data() of an empty vector, which may be null.
    if (!bytes.empty()) std::memcpy(h, bytes.data(), std::min<std::size_t>(bytes.size(), CAMWARN_HEADER_SIZE));
    DatabaseHeader& hd = db.header;
    // Only a file holding a whole header can pass, even when the part of the magic it does hold
    // matches.
    hd.magicOk = bytes.size() >= CAMWARN_HEADER_SIZE &&
                 std::memcmp(h + CAMWARN_HDR_MAGIC, CAMWARN_MAGIC, CAMWARN_MAGIC_SIZE) == 0;
    hd.checksum = h[CAMWARN_HDR_CHECKSUM];
    std::memcpy(hd.stamp.data(), h + CAMWARN_HDR_STAMP, 4);
    hd.maskCount = h[CAMWARN_HDR_MASK_COUNT];
    hd.recordCount = GetLe32(h + CAMWARN_HDR_RECORD_COUNT);
    hd.maskTableOffset = GetLe32(h + CAMWARN_HDR_MASK_TABLE_OFFSET);
    hd.recordTableOffset = GetLe32(h + CAMWARN_HDR_RECORD_TABLE_OFFSET);

    const uint64_t size = bytes.size();
    for (unsigned m = 0; m < hd.maskCount; ++m) {
        // 64-bit arithmetic, so offsets near 2^32 cannot wrap back inside the file.
        const uint64_t at = uint64_t{hd.maskTableOffset} + 12ULL * m;
        if (at + 12 > size) break;
        std::array<uint8_t, 12> mask;
        std::memcpy(mask.data(), bytes.data() + at, 12);
        db.masks.push_back(mask);
    }
    const uint64_t mask_end = uint64_t{hd.maskTableOffset} + 12ULL * hd.maskCount;
    const uint64_t record_end = uint64_t{hd.recordTableOffset} + 12ULL * hd.recordCount;
    db.tablesInFile = mask_end <= size && record_end <= size;
    if (record_end <= size) {
        db.cameras.reserve(hd.recordCount);
        for (uint64_t i = 0; i < hd.recordCount; ++i) {
            uint8_t rec[12];
            std::memcpy(rec, bytes.data() + hd.recordTableOffset + 12 * i, 12);
            // A record naming a mask that was not read keeps bytes 1..11 as stored, and its
            // maskIndex still shows the bad value.
            if (rec[0] < db.masks.size()) {
                for (int j = 1; j <= 11; ++j) rec[j] ^= db.masks[rec[0]][j];
            }
            db.cameras.push_back(DecodeRecord(rec));
        }
    }
    // The checksum span as the engine reads it: from the mask table on.
    const uint64_t span = 12ULL * (uint64_t{hd.maskCount} + hd.recordCount);
    // Counts from maskTableOffset over the length of both tables, whatever recordTableOffset says;
    // tableXor keeps its initial value when that span leaves the file.
    if (uint64_t{hd.maskTableOffset} + span <= size) {
        uint8_t x = 0;
        for (uint64_t i = 0; i < span; ++i) x ^= bytes[hd.maskTableOffset + i];
        db.tableXor = x;
    }
    return db;
}

// One line per failed check, in a fixed order. A file shorter than the header gives only that one
// line, since its other fields are zero-fill.
std::vector<std::string> ConformanceProblems(const std::vector<uint8_t>& bytes, const Database& db) {
    std::vector<std::string> problems;
    const DatabaseHeader& h = db.header;
    const uint64_t size = bytes.size();
    if (size < CAMWARN_HEADER_SIZE) {
        problems.push_back("file is " + std::to_string(size) + " bytes, shorter than the 32-byte header");
        return problems;
    }
    if (!h.magicOk) problems.push_back("bytes 3..12 are not the magic \"CAMERADATA\"");
    if (size >= (1ULL << 31)) problems.push_back("file is 2^31 bytes or larger");
    if (h.maskTableOffset < CAMWARN_HEADER_SIZE)
        problems.push_back("mask table offset " + std::to_string(h.maskTableOffset) + " lies inside the header");
    const uint64_t behind_masks = uint64_t{h.maskTableOffset} + 12ULL * h.maskCount;
    // Exact equality is required: a mask table at offset 32 with 16 masks needs the record table
    // at 32 + 12 * 16 = 224.
    if (h.recordTableOffset != behind_masks)
        problems.push_back("record table offset " + std::to_string(h.recordTableOffset) +
                           " is not right behind the mask table (" + std::to_string(behind_masks) + ")");
    // An empty database may have no masks, but records need one to have been scrambled with.
    if (h.recordCount > 0 && h.maskCount == 0) problems.push_back("records but no mask");
    const uint64_t mask_end = behind_masks;
    const uint64_t record_end = uint64_t{h.recordTableOffset} + 12ULL * h.recordCount;
    if (mask_end > size)
        problems.push_back(std::to_string(h.maskCount) + " masks at offset " + std::to_string(h.maskTableOffset) +
                           " run past the end of the " + std::to_string(size) + "-byte file");
    if (record_end > size)
        problems.push_back(std::to_string(h.recordCount) + " records at offset " + std::to_string(h.recordTableOffset) +
                           " run past the end of the " + std::to_string(size) + "-byte file");
    // cameras is empty when the record table runs past the end, so this count then stays 0;
    // bad_mask++ == 0 holds only for the first bad record.
    std::size_t bad_mask = 0, first_bad_mask = 0;
    for (std::size_t i = 0; i < db.cameras.size(); ++i) {
        if (db.cameras[i].maskIndex >= h.maskCount) {
            if (bad_mask++ == 0) first_bad_mask = i;
        }
    }
    if (bad_mask > 0)
        problems.push_back(std::to_string(bad_mask) + " record(s) name a mask not below maskCount " +
                           std::to_string(h.maskCount) + " (first: record " + std::to_string(first_bad_mask) + ")");
    std::size_t unsorted = 0, first_unsorted = 0;
    for (std::size_t i = 1; i < db.cameras.size(); ++i) {
        // Counts each drop in latitude between neighbours; equal latitudes pass. For latitudes 5,
        // 3, 4, 2 this gives two steps, the first at record 1.
        if (db.cameras[i].latitude < db.cameras[i - 1].latitude) {
            if (unsorted++ == 0) first_unsorted = i;
        }
    }
    if (unsorted > 0)
        problems.push_back("records not in ascending latitude order: " + std::to_string(unsorted) +
                           " step(s) down, first at record " + std::to_string(first_unsorted));
    return problems;
}

// Reads a whole file, refusing directories and other special files through the stat check with a
// message of their own.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error(Errno(path));
    if (!S_ISREG(st.st_mode)) throw std::runtime_error(path + ": not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(Errno(path));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only badbit is treated as a read error here.
    if (in.bad()) throw std::runtime_error(Errno(path));
    return bytes;
}

// Opens a database for use. Read errors become DatabaseError, and files without the magic or with
// tables past the end are refused; other conformance problems and the checksum are not looked at
// here.
Database ReadDatabase(const std::string& path) {
    std::vector<uint8_t> bytes;
    try {
        bytes = ReadFileBytes(path);
    } catch (const std::runtime_error& e) {
        // Only errors from reading are converted; the refusals below throw DatabaseError directly.
        throw DatabaseError(e.what());
    }
    Database db = ParseDatabase(bytes);
    if (!db.header.magicOk) throw DatabaseError(path + ": not a camera database (no CAMERADATA magic)");
    if (!db.tablesInFile) throw DatabaseError(path + ": tables run past the end of the file");
    return db;
}

}  // namespace camwarn::tool
