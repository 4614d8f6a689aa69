// Golden scenarios: deterministic camera databases and fix streams, fed
// through the six entry points, with every result written down as text.
//
// Everything here is integer arithmetic on fixed seeds, so the databases
// and fix streams are the same bytes on every platform; only the engine's
// answers can differ, and the golden test says so when they do.
#ifndef CAMWARN_TESTS_GOLDEN_GOLDEN_H
#define CAMWARN_TESTS_GOLDEN_GOLDEN_H

#include <cstdint>
#include <string>
#include <vector>

#include "camwarn/camwarn.h"

namespace golden {

// splitmix64: small, fast, and the same sequence everywhere.
class Rng {
   public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    // 0 .. n-1 (n > 0).  The modulo bias does not matter here.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 11) % n); }
    int32_t Range(int32_t lo, int32_t hi) {  // inclusive
        return lo + static_cast<int32_t>((Next() >> 11) % static_cast<uint64_t>(static_cast<int64_t>(hi) - lo + 1));
    }
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    template <typename T>
    const T& Pick(const std::vector<T>& v) {
        return v[Below(static_cast<uint32_t>(v.size()))];
    }

   private:
    uint64_t state_;
};

// A camera in decoded form.
struct Camera {
    uint8_t speedLimit;
    uint8_t direction;
    uint8_t kind;
    int32_t longitude;
    int32_t latitude;
};

struct DatabaseOptions {
    uint8_t maskCount = 16;       // at least 1 when there are cameras
    uint32_t stamp = 0;           // written little-endian at bytes 13..16
    bool wrongChecksum = false;   // flip the checksum byte
    uint32_t missingRecords = 0;  // cut this many records off the end of the file
};

// A database file following include/camwarn/format.h: mask table at offset
// 32, record table right behind it, records sorted by latitude (stable) and
// scrambled with a random mask, checksum over both tables.
std::vector<uint8_t> BuildDatabase(std::vector<Camera> cameras, const DatabaseOptions& options, Rng& rng);

// Records every call and its result: a hash and a text listing.
class Session {
   public:
    Session(std::string workDir, std::string name);

    void WriteFile(const std::string& file, const std::vector<uint8_t>& bytes);
    void Open(const std::string& file);  // a name inside the work folder
    void OpenNull();
    void Verify();
    void Stamp();
    void Kinds(uint8_t lowest, uint8_t highest);
    void Update(const PositionFix& fix);  // the fix in host order
    void UpdateNull();
    void Close();

    std::string Text() const;  // header line, one line per call, "end"
    uint64_t updates() const { return updates_; }

    // When set, every update is also listed with its fix (for --trace).
    bool trace = false;

   private:
    void Record(const std::string& line, const uint8_t* result, size_t n);
    void Report(const PositionFix* fix, const AlertReport& boundary);

    std::string workDir_;
    std::string name_;
    std::string lines_;
    uint64_t hash_ = 14695981039346656037ull;  // FNV-1a 64 over every result byte
    uint64_t updates_ = 0;
};

struct Scenario {
    const char* name;
    const char* what;
    void (*run)(Session&);
};

const std::vector<Scenario>& Scenarios();

// Runs one scenario from a closed engine with default kind bounds and
// leaves it closed with default bounds again.
std::string RunScenario(const Scenario& scenario, const std::string& workDir, bool trace = false);

// The golden file: a comment header, then every scenario's text in order.
std::string GoldenHeader();

}  // namespace golden

#endif
