// Reading and writing camera database files (layout in camwarn/format.h).
//
// Writing: EncodeDatabase turns cameras into the bytes of a conforming file
// (masks from a seeded generator, records sorted by latitude and scrambled,
// checksum over both tables); WriteFileAtomically puts bytes on disk through
// a temporary file in the target folder, so a failed or interrupted write
// never leaves a partial file and never damages the file it replaces.
//
// Reading: ReadDatabase decodes every record of a file; ParseDatabase does
// the same on bytes and never throws on a malformed file, so that inspection
// tools can report what is wrong with it (ConformanceProblems).
#ifndef CAMWARN_TOOLS_DATABASE_FILE_H
#define CAMWARN_TOOLS_DATABASE_FILE_H

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace camwarn::tool {

inline constexpr uint8_t kEveryDirection = 255;  // any direction value above 180 means this

// One camera, decoded.  maskIndex is what the file stored; writers ignore it.
struct Camera {
    int32_t longitude = 0;                // 1/100000 degree
    int32_t latitude = 0;                 // 1/100000 degree
    uint8_t speedLimit = 0;               // km/h, 0 unknown
    uint8_t direction = kEveryDirection;  // travel direction in 2-degree units, 0..180
    uint8_t kind = 1;
    uint8_t maskIndex = 0;
};

// Orders cameras as a writer stores them: by latitude, then by the other
// fields so that equal latitudes come out the same way on every run.
bool CameraLess(const Camera& a, const Camera& b);

struct WriteOptions {
    std::array<uint8_t, 4> stamp{};
    unsigned maskCount = 16;  // 0..255; at least 1 when there are cameras
    uint64_t seed = 0;        // same cameras and seed: same bytes
};

// The bytes of a conforming database holding these cameras (sorted here).
// Throws std::invalid_argument for more than 255 masks, no mask for a
// non-empty table, or a table that would reach 2^31 bytes.
std::vector<uint8_t> EncodeDatabase(std::vector<Camera> cameras, const WriteOptions& options);

// Writes bytes to path through a temporary file in the same folder, then
// renames it over path.  SIGINT/SIGTERM/SIGHUP during the write remove the
// temporary file.  Throws std::runtime_error with the reason on failure;
// path is then untouched.
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

struct DatabaseHeader {
    bool magicOk = false;
    uint8_t checksum = 0;
    std::array<uint8_t, 4> stamp{};
    uint8_t maskCount = 0;
    uint32_t recordCount = 0;
    uint32_t maskTableOffset = 0;
    uint32_t recordTableOffset = 0;
};

struct Database {
    DatabaseHeader header;
    uint64_t fileSize = 0;
    std::vector<std::array<uint8_t, 12>> masks;  // only those inside the file
    std::vector<Camera> cameras;                 // decoded; empty when the table runs past the end
    bool tablesInFile = false;                   // both tables lie inside the file
    uint8_t tableXor = 0;                        // XOR of the checksum span (when inside the file)
};

// Decodes what the bytes hold.  A short file or a table past the end is not
// an error here: the fields say what could be read.  Records naming a mask
// outside the file are kept undecoded (bytes 1..11 as stored).
Database ParseDatabase(const std::vector<uint8_t>& bytes);

// Every way these bytes differ from a conforming database; empty when none.
// The checksum is left out: compare tableXor with header.checksum, or ask
// the engine's verify entry point, as `camwarn info` does.
std::vector<std::string> ConformanceProblems(const std::vector<uint8_t>& bytes, const Database& db);

std::vector<uint8_t> ReadFileBytes(const std::string& path);  // throws std::runtime_error

struct DatabaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a database and returns its decoded cameras.  Throws DatabaseError
// when the file cannot be read, lacks the magic, or its tables do not fit in it.
Database ReadDatabase(const std::string& path);

}  // namespace camwarn::tool

#endif
