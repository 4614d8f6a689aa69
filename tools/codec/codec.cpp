/*
 * Converts between cameras and the bytes of a camwarn database, and judges whether given bytes
 * conform. EncodeDatabase checks its inputs with EncodeProblem, sorts the cameras with CameraLess
 * and draws every mask from a SplitMix64 seeded from the options. It then encodes, scrambles and
 * appends each record, and XORs both tables into the header checksum. ParseDatabase reads the
 * header with DecodeHeader, then as much of each table as lies inside the file, unscrambling only
 * the records whose mask it could read. CheckDatabase runs ParseDatabase, then ConformanceProblems
 * over the table of checks, and adds a checksum line of its own.
 */
#include "codec/codec.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tuple>

namespace camwarn::codec {

namespace {

constexpr uint64_t kMaxFileSize = 1ULL << 31;  // offsets are read as signed 32-bit by hosts

// SplitMix64: tiny, fully defined, so a seed gives the same masks with
// every compiler and standard library (std::uniform_int_distribution does not).
struct SplitMix64 {
    // The whole generator state. Next adds a fixed step before mixing, so every seed works, zero
    // included.
    uint64_t state;
    // Each call advances state once and returns a mixed copy of it. A seed therefore fixes the
    // whole sequence of draws, and callers depend on how many calls they make and in what order.
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
};

std::string Num(uint64_t n) { return std::to_string(n); }

// The conformance checks, in the order a reader meets the problems.  Each
// returns one line, or "" when the file passes it.
struct Check {
    const char* name;
    // A plain function pointer, so the captureless lambdas in kChecks convert to it and the table
    // can be a constant array; the arguments are the file size and the parsed database.
    std::string (*problem)(uint64_t size, const Database& db);
};

// ConformanceProblems runs these in array order and reports each non-empty line in that order, so
// reordering entries reorders the output.
const Check kChecks[] = {
    {"magic",
     [](uint64_t, const Database& db) -> std::string {
         return db.header.magic_ok ? "" : "bytes 3..12 are not the magic \"" CAMWARN_MAGIC "\"";
     }},
    {"file size",
     [](uint64_t size, const Database&) -> std::string {
         // A size of exactly 2^31 is refused as well, which keeps every byte offset at or below
         // 2^31 - 1.
         return size < kMaxFileSize ? "" : "file is 2^31 bytes or larger";
     }},
    {"mask table offset",
     [](uint64_t, const Database& db) -> std::string {
         // Any offset at or past the end of the header passes; a gap between the header and the
         // mask table is not reported here.
         if (db.header.mask_table_offset >= CAMWARN_HEADER_SIZE) return "";
         return "mask table offset " + Num(db.header.mask_table_offset) + " lies inside the header";
     }},
    {"record table offset",
     [](uint64_t, const Database& db) -> std::string {
         const Header& h = db.header;
         // Exact equality is required. For example, a mask table at offset 32 holding 16 masks of
         // 12 bytes needs the record table at 32 + 12 * 16 = 224.
         if (h.record_table_offset == h.MaskTableEnd()) return "";
         return "record table offset " + Num(h.record_table_offset) + " is not right behind the mask table (" +
                Num(h.MaskTableEnd()) + ")";
     }},
    {"masks for records",
     [](uint64_t, const Database& db) -> std::string {
         // An empty database may have no masks, but records need one to have been scrambled with.
         return db.header.record_count > 0 && db.header.mask_count == 0 ? "records but no mask" : "";
     }},
    {"mask table in file",
     [](uint64_t size, const Database& db) -> std::string {
         const Header& h = db.header;
         // MaskTableEnd is computed in 64 bits, so a large offset plus a large count cannot wrap
         // around to a value below the file size.
         if (h.MaskTableEnd() <= size) return "";
         return Num(h.mask_count) + " masks at offset " + Num(h.mask_table_offset) + " run past the end of the " +
                Num(size) + "-byte file";
     }},
    {"record table in file",
     [](uint64_t size, const Database& db) -> std::string {
         const Header& h = db.header;
         if (h.RecordTableEnd() <= size) return "";
         return Num(h.record_count) + " records at offset " + Num(h.record_table_offset) + " run past the end of the " +
                Num(size) + "-byte file";
     }},
    {"mask indexes",
     [](uint64_t, const Database& db) -> std::string {
         std::size_t bad = 0, first = 0;
         // cameras is empty when the record table runs past the end of the file, so this check
         // then finds nothing.
         for (std::size_t i = 0; i < db.cameras.size(); ++i) {
             // bad++ == 0 holds only for the first bad record, so first keeps that record's index
             // while bad counts them all.
             if (db.cameras[i].mask_index >= db.header.mask_count && bad++ == 0) first = i;
         }
         if (bad == 0) return "";
         return Num(bad) + " record(s) name a mask not below maskCount " + Num(db.header.mask_count) +
                " (first: record " + Num(first) + ")";
     }},
    {"latitude order",
     [](uint64_t, const Database& db) -> std::string {
         std::size_t steps = 0, first = 0;
         for (std::size_t i = 1; i < db.cameras.size(); ++i) {
             // Counts each place where latitude drops from one record to the next; equal latitudes
             // pass. For latitudes 5, 3, 4, 2 this finds two steps, the first at record 1.
             if (db.cameras[i].latitude < db.cameras[i - 1].latitude && steps++ == 0) first = i;
         }
         if (steps == 0) return "";
         return "records not in ascending latitude order: " + Num(steps) + " step(s) down, first at record " +
                Num(first);
     }},
};

}  // namespace

// Assembles four bytes, least significant first: bytes 01 02 03 04 give 0x04030201.
uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The inverse of GetLe32: stores v least significant byte first.
void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// std::tie compares field by field, latitude first. Cameras equal in all five fields encode to the
// same bytes, so it does not matter which of them std::sort, which is not stable, puts first.
bool CameraLess(const Camera& a, const Camera& b) {
    return std::tie(a.latitude, a.longitude, a.kind, a.direction, a.speed_limit) <
           std::tie(b.latitude, b.longitude, b.kind, b.direction, b.speed_limit);
}

// mask_index comes from the argument, not from c, and the record is returned unscrambled.
Record EncodeRecord(const Camera& c, uint8_t mask_index) {
    Record r{};
    r[CAMWARN_REC_MASK_INDEX] = mask_index;
    r[CAMWARN_REC_SPEED_LIMIT] = c.speed_limit;
    r[CAMWARN_REC_DIRECTION] = c.direction;
    r[CAMWARN_REC_KIND] = c.kind;
    // Coordinates are stored as two's-complement bit patterns; the cast to uint32_t keeps the bits
    // of negative values.
    PutLe32(r.data() + CAMWARN_REC_LONGITUDE, static_cast<uint32_t>(c.longitude));
    PutLe32(r.data() + CAMWARN_REC_LATITUDE, static_cast<uint32_t>(c.latitude));
    return r;
}

// Expects a record that is already unscrambled; the int32_t casts turn the stored bit patterns
// back into negative coordinates.
Camera DecodeRecord(const Record& r) {
    Camera c;
    c.mask_index = r[CAMWARN_REC_MASK_INDEX];
    c.speed_limit = r[CAMWARN_REC_SPEED_LIMIT];
    c.direction = r[CAMWARN_REC_DIRECTION];
    c.kind = r[CAMWARN_REC_KIND];
    c.longitude = static_cast<int32_t>(GetLe32(r.data() + CAMWARN_REC_LONGITUDE));
    c.latitude = static_cast<int32_t>(GetLe32(r.data() + CAMWARN_REC_LATITUDE));
    return c;
}

void Scramble(Record* record, const Mask& mask) {
    // Starts after the mask-index byte, which stays plain so that a reader can choose the mask.
    // XOR is its own inverse, so the same call both scrambles and unscrambles.
    for (std::size_t j = CAMWARN_REC_MASK_INDEX + 1; j < CAMWARN_RECORD_SIZE; ++j) (*record)[j] ^= mask[j];
}

Header DecodeHeader(const uint8_t* bytes, std::size_t size) {
    // A zero-filled copy, so a short file reads as if its missing header bytes were zero.
    uint8_t b[CAMWARN_HEADER_SIZE] = {};
    // The size guard keeps memcpy away from the data() of an empty vector, which may be null.
    if (size > 0) std::memcpy(b, bytes, std::min<std::size_t>(size, CAMWARN_HEADER_SIZE));
    Header h;
    // Only a file holding a whole header can pass, even when the part of the magic it does hold
    // matches.
    h.magic_ok =
        size >= CAMWARN_HEADER_SIZE && std::memcmp(b + CAMWARN_HDR_MAGIC, CAMWARN_MAGIC, CAMWARN_MAGIC_SIZE) == 0;
    h.checksum = b[CAMWARN_HDR_CHECKSUM];
    std::memcpy(h.stamp.data(), b + CAMWARN_HDR_STAMP, h.stamp.size());
    h.mask_count = b[CAMWARN_HDR_MASK_COUNT];
    h.record_count = GetLe32(b + CAMWARN_HDR_RECORD_COUNT);
    h.mask_table_offset = GetLe32(b + CAMWARN_HDR_MASK_TABLE_OFFSET);
    h.record_table_offset = GetLe32(b + CAMWARN_HDR_RECORD_TABLE_OFFSET);
    return h;
}

std::array<uint8_t, CAMWARN_HEADER_SIZE> EncodeHeader(const Header& h) {
    std::array<uint8_t, CAMWARN_HEADER_SIZE> b{};
    b[CAMWARN_HDR_CHECKSUM] = h.checksum;
    std::memcpy(b.data() + CAMWARN_HDR_MAGIC, CAMWARN_MAGIC, CAMWARN_MAGIC_SIZE);
    std::memcpy(b.data() + CAMWARN_HDR_STAMP, h.stamp.data(), h.stamp.size());
    b[CAMWARN_HDR_MASK_COUNT] = h.mask_count;
    PutLe32(b.data() + CAMWARN_HDR_RECORD_COUNT, h.record_count);
    PutLe32(b.data() + CAMWARN_HDR_MASK_TABLE_OFFSET, h.mask_table_offset);
    PutLe32(b.data() + CAMWARN_HDR_RECORD_TABLE_OFFSET, h.record_table_offset);
    return b;
}

std::string EncodeProblem(std::size_t cameras, unsigned mask_count) {
    // Checked before EncodeDatabase narrows the count to uint8_t, where 256 would become 0.
    if (mask_count > UINT8_MAX) return "at most 255 masks";
    if (mask_count == 0 && cameras > 0) return "cameras need at least one mask to be scrambled with";
    // Computed in 64 bits. With 16 masks, 32 + 12 * (16 + n) reaches 2^31 at n = 178956952, so at
    // most 178956951 cameras are accepted.
    if (CAMWARN_HEADER_SIZE + uint64_t{CAMWARN_RECORD_SIZE} * (mask_count + uint64_t{cameras}) >= kMaxFileSize)
        return "too many cameras for one file";
    return "";
}

std::vector<uint8_t> EncodeDatabase(std::vector<Camera> cameras, const WriteOptions& options) {
    const std::string problem = EncodeProblem(cameras.size(), options.mask_count);
    if (!problem.empty()) throw std::invalid_argument(problem);
    // Sorts the by-value copy, so the caller's vector keeps its order.
    std::sort(cameras.begin(), cameras.end(), CameraLess);

    Header h;
    h.stamp = options.stamp;
    h.mask_count = static_cast<uint8_t>(options.mask_count);
    h.record_count = static_cast<uint32_t>(cameras.size());
    // The mask table sits right behind the header and the record table right behind the masks, as
    // the offset checks in kChecks require.
    h.mask_table_offset = CAMWARN_HEADER_SIZE;
    h.record_table_offset = static_cast<uint32_t>(h.MaskTableEnd());
    // Zero-filled, so the header bytes are still zero while the checksum is taken and byte 0 of
    // each mask stays zero.
    std::vector<uint8_t> out(h.RecordTableEnd(), 0);

    // All masks are drawn before any record's mask index. The record draws therefore depend on
    // mask_count as well as on the seed.
    SplitMix64 rng{options.seed};
    std::vector<Mask> masks(options.mask_count);
    for (Mask& mask : masks) {
        // Bytes 1..8 from one draw, 9..11 from the next.
        const uint64_t a = rng.Next(), b = rng.Next();
        for (int j = 1; j <= 8; ++j) mask[j] = static_cast<uint8_t>(a >> (8 * (j - 1)));
        // For a 12-byte record this fills bytes 9..11 from the low three bytes of b; the rest of b
        // goes unused.
        for (int j = 9; j < CAMWARN_RECORD_SIZE; ++j) mask[j] = static_cast<uint8_t>(b >> (8 * (j - 9)));
    }
    uint8_t* at = out.data() + h.mask_table_offset;
    for (const Mask& mask : masks) at = std::copy(mask.begin(), mask.end(), at);
    for (const Camera& c : cameras) {
        // mask_count is at least 1 here, because EncodeProblem refuses cameras without masks. For
        // example, a draw ending in byte 0x2B with 16 masks picks mask 11.
        const auto m = static_cast<uint8_t>(rng.Next() % options.mask_count);
        Record r = EncodeRecord(c, m);
        Scramble(&r, masks[m]);
        at = std::copy(r.begin(), r.end(), at);
    }
    // XORs every byte of both tables. If the tables held only the bytes 0x12 and 0x34, the
    // checksum would be 0x26.
    for (std::size_t i = h.mask_table_offset; i < out.size(); ++i) h.checksum ^= out[i];
    const auto header = EncodeHeader(h);
    // The header is copied in last, once the checksum is known.
    std::copy(header.begin(), header.end(), out.begin());
    return out;
}

Database ParseDatabase(const std::vector<uint8_t>& bytes) {
    Database db;
    const uint64_t size = bytes.size();
    db.file_size = size;
    // h is bound to db.header, so it reads the decoded header already stored in the result.
    const Header& h = db.header = DecodeHeader(bytes.data(), bytes.size());

    // Reads masks in order and stops at the first one that would cross the end of the file, so
    // masks holds only a leading part of the table.
    for (unsigned m = 0; m < h.mask_count; ++m) {
        const uint64_t at = uint64_t{h.mask_table_offset} + uint64_t{CAMWARN_RECORD_SIZE} * m;
        if (at + CAMWARN_RECORD_SIZE > size) break;
        Mask mask;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), CAMWARN_RECORD_SIZE, mask.begin());
        db.masks.push_back(mask);
    }
    // Both ends are 64-bit values, so offsets near 2^32 cannot wrap back into range.
    db.tables_in_file = h.MaskTableEnd() <= size && h.RecordTableEnd() <= size;
    // Records are decoded only when the whole record table fits; otherwise cameras stays empty.
    if (h.RecordTableEnd() <= size) {
        db.cameras.reserve(h.record_count);
        auto at = bytes.begin() + static_cast<std::ptrdiff_t>(h.record_table_offset);
        for (uint64_t i = 0; i < h.record_count; ++i, at += CAMWARN_RECORD_SIZE) {
            Record r;
            std::copy_n(at, CAMWARN_RECORD_SIZE, r.begin());
            // A record whose mask index is not among the masks read keeps bytes 1..11 as stored,
            // and its mask_index still holds the out-of-range value for the mask index check.
            if (r[CAMWARN_REC_MASK_INDEX] < db.masks.size()) Scramble(&r, db.masks[r[CAMWARN_REC_MASK_INDEX]]);
            db.cameras.push_back(DecodeRecord(r));
        }
    }
    // The checksum span as the engine reads it: from the mask table on.
    const uint64_t span = uint64_t{CAMWARN_RECORD_SIZE} * (uint64_t{h.mask_count} + h.record_count);
    // Counts from mask_table_offset over the length of both tables, whatever record_table_offset
    // says; table_xor stays 0 when that span leaves the file.
    if (uint64_t{h.mask_table_offset} + span <= size) {
        for (uint64_t i = 0; i < span; ++i) db.table_xor ^= bytes[h.mask_table_offset + i];
    }
    return db;
}

std::string StampHex(const std::array<uint8_t, 4>& stamp) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t c : stamp) {
        // High nibble first, so the byte 0x43 becomes "43".
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0xF];
    }
    return hex;
}

std::string StampText(const std::array<uint8_t, 4>& stamp) {
    // A single byte outside 0x20..0x7E switches the whole stamp to hex.
    for (uint8_t c : stamp)
        if (c < 0x20 || c >= 0x7F) return "hex:" + StampHex(stamp);
    return std::string(stamp.begin(), stamp.end());
}

std::vector<std::string> ConformanceProblems(const std::vector<uint8_t>& bytes, const Database& db) {
    const uint64_t size = bytes.size();
    // Without a whole header the decoded fields are mostly zero-fill, so this one line replaces
    // every other check.
    if (size < CAMWARN_HEADER_SIZE)
        return {"file is " + Num(size) + " bytes, shorter than the " + Num(CAMWARN_HEADER_SIZE) + "-byte header"};
    std::vector<std::string> problems;
    for (const Check& check : kChecks) {
        std::string p = check.problem(size, db);
        if (!p.empty()) problems.push_back(std::move(p));
    }
    return problems;
}

CheckedDatabase CheckDatabase(const std::vector<uint8_t>& bytes) {
    CheckedDatabase c;
    c.database = ParseDatabase(bytes);
    c.problems = ConformanceProblems(bytes, c.database);
    // Compared only when both tables lie inside the file. Otherwise table_xor may never have been
    // computed, and the in-file checks already report the tables.
    c.checksum_mismatch = c.database.tables_in_file && c.database.table_xor != c.database.header.checksum;
    // Appended after the conformance lines, so when present it is always the last line.
    if (c.checksum_mismatch) c.problems.push_back("checksum: the tables do not match the header's checksum");
    return c;
}

}  // namespace camwarn::codec
