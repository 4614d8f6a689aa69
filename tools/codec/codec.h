// The tools' one codec of camwarn database files (layout in camwarn/format.h):
// header, mask table, records, scrambling and the conformance checks.  It
// works on bytes only, so it builds for every target the engine builds for
// and depends on nothing but the public headers.  The engine keeps its own
// decoder in src/database/, and the tests their own writer, each a check on
// the others.
//
// EncodeDatabase turns cameras into the bytes of a conforming file (masks
// from a seeded generator, records sorted by latitude and scrambled,
// checksum over both tables).  ParseDatabase decodes what bytes hold and
// never throws on a malformed file, so that inspection tools can report what
// is wrong with it (ConformanceProblems).
#ifndef CAMWARN_TOOLS_CODEC_CODEC_H
#define CAMWARN_TOOLS_CODEC_CODEC_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "camwarn/format.h"

namespace camwarn::codec {

using Record = std::array<uint8_t, CAMWARN_RECORD_SIZE>;
using Mask = Record;  // byte 0 unused

uint32_t GetLe32(const uint8_t* p);
void PutLe32(uint8_t* p, uint32_t v);

// One camera, decoded.  mask_index is what the file stored; writers ignore it.
struct Camera {
    int32_t longitude = 0;                      // 1/100000 degree
    int32_t latitude = 0;                       // 1/100000 degree
    uint8_t speed_limit = 0;                    // km/h, 0 unknown
    uint8_t direction = CAMWARN_DIRECTION_ANY;  // travel direction in 2-degree units, 0..CAMWARN_DIRECTION_MAX
    uint8_t kind = 1;
    uint8_t mask_index = 0;
};

// True for direction values that concern every heading.
inline bool IsEveryDirection(uint8_t direction) { return direction > CAMWARN_DIRECTION_MAX; }

// Degrees (0..360) of a stored direction that is not every direction.
inline int DirectionDegrees(uint8_t direction) { return 2 * direction; }

// Orders cameras as a writer stores them: by latitude, then by the other
// fields so that equal latitudes come out the same way on every run.
bool CameraLess(const Camera& a, const Camera& b);

// A record in its decoded form and back.  Scrambling XORs bytes 1..11 with
// the named mask; doing it twice gives the record back.
Record EncodeRecord(const Camera& c, uint8_t mask_index);
Camera DecodeRecord(const Record& decoded);
void Scramble(Record* record, const Mask& mask);

struct Header {
    bool magic_ok = false;
    uint8_t checksum = 0;
    std::array<uint8_t, 4> stamp{};
    uint8_t mask_count = 0;
    uint32_t record_count = 0;
    uint32_t mask_table_offset = 0;
    uint32_t record_table_offset = 0;

    uint64_t MaskTableEnd() const { return uint64_t{mask_table_offset} + uint64_t{CAMWARN_RECORD_SIZE} * mask_count; }
    uint64_t RecordTableEnd() const {
        return uint64_t{record_table_offset} + uint64_t{CAMWARN_RECORD_SIZE} * record_count;
    }
};

// The header of a file; bytes missing from a short file read as zero.
Header DecodeHeader(const uint8_t* bytes, std::size_t size);
// The 32 header bytes (magic included) of a header; magic_ok is ignored.
std::array<uint8_t, CAMWARN_HEADER_SIZE> EncodeHeader(const Header& h);

// A stamp as the tools print it: its four characters when each is printable
// ASCII (a space included), else "hex:" and eight hex digits, as build's
// --stamp takes it back.
std::string StampText(const std::array<uint8_t, 4>& stamp);
// Its eight hex digits, two a byte ("43573031"), for machines.
std::string StampHex(const std::array<uint8_t, 4>& stamp);

struct WriteOptions {
    std::array<uint8_t, 4> stamp{};
    unsigned mask_count = 16;  // 0..255; at least 1 when there are cameras
    uint64_t seed = 0;         // same cameras and seed: same bytes
};

// The reasons EncodeDatabase refuses options or cameras, or "" when it will
// encode them: more than 255 masks, no mask for a non-empty table, or a
// table that would reach 2^31 bytes.
std::string EncodeProblem(std::size_t cameras, unsigned mask_count);

// The bytes of a conforming database holding these cameras (sorted here).
// Throws std::invalid_argument with EncodeProblem's reason.
std::vector<uint8_t> EncodeDatabase(std::vector<Camera> cameras, const WriteOptions& options);

struct Database {
    Header header;
    uint64_t file_size = 0;
    std::vector<Mask> masks;      // only those inside the file
    std::vector<Camera> cameras;  // decoded; empty when the table runs past the end
    bool tables_in_file = false;  // both tables lie inside the file
    uint8_t table_xor = 0;        // XOR of the checksum span (when inside the file)
};

// Decodes what the bytes hold.  A short file or a table past the end is not
// an error here: the fields say what could be read.  Records naming a mask
// outside the file are kept undecoded (bytes 1..11 as stored).
Database ParseDatabase(const std::vector<uint8_t>& bytes);

// Every way these bytes differ from a conforming database, one line each in
// the order of the table of checks; empty when none.  The checksum is left
// out: compare table_xor with header.checksum, or ask the engine's verify
// entry point, as the commands do.
std::vector<std::string> ConformanceProblems(const std::vector<uint8_t>& bytes, const Database& db);

// What bytes hold and every reason not to hand them to an engine: the
// conformance problems, then a checksum that does not match the tables
// (checksum_mismatch says whether that last line is there).
struct CheckedDatabase {
    Database database;
    std::vector<std::string> problems;  // empty for a database fit for use
    bool checksum_mismatch = false;
};
CheckedDatabase CheckDatabase(const std::vector<uint8_t>& bytes);

}  // namespace camwarn::codec

#endif
