// Arguments the engine passes to its trigonometry, drawn by a fixed integer
// generator so that every platform sees the same ones.  Shared by the test
// against MPFR and the digest test that runs without it.
#ifndef CAMWARN_TESTS_TRIG_CASES_H
#define CAMWARN_TESTS_TRIG_CASES_H

#include <cstdint>
#include <cstring>

#include "geo/geo.h"
#include "geo/trig.h"

namespace trigtest {

class Rng {
   public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next() {  // splitmix64
        uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    int32_t Int32() { return static_cast<int32_t>(static_cast<uint32_t>(Next())); }
    // Uniform in [0, 2^bits).
    uint64_t Bits(int bits) { return bits == 0 ? 0 : Next() >> (64 - bits); }
    // Magnitude spread over all scales up to 2^maxBits, random sign.
    double LogInt(int maxBits) {
        int b = static_cast<int>(Next() % static_cast<uint64_t>(maxBits + 1));
        double v = static_cast<double>(Bits(b));
        return (Next() & 1) ? -v : v;
    }
    // Uniform double in [0, 1) with 53 random bits.
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }

   private:
    uint64_t state_;
};

inline double Radians(int32_t c) { return static_cast<double>(c) * camwarn::RADIANS_PER_UNIT; }

// One argument set: x (and y for atan2).
struct Args {
    double a;
    double b;
};

enum class Fn { Sin, Cos, Acos, Atan2 };

struct Domain {
    const char* name;
    Fn fn;
    Args (*draw)(Rng&);
};

inline Args Coordinate(Rng& r) { return {Radians(r.Int32()), 0}; }

// Difference of two radian values: far apart, or within a few degrees as
// for the latitude difference of a vehicle and a camera.
inline Args Difference(Rng& r) {
    int32_t a = r.Int32();
    int32_t b = (r.Next() & 1) ? r.Int32()
                               : static_cast<int32_t>(static_cast<uint32_t>(a) +
                                                      static_cast<uint32_t>(static_cast<int32_t>(r.LogInt(20))));
    return {Radians(a) - Radians(b), 0};
}

inline Args AcosUniform(Rng& r) {
    double u = r.Unit();
    return {(r.Next() & 1) ? -u : u, 0};
}

// 1 - k 2^-53 for k of every size up to 2^45, either sign.
inline Args AcosNearOne(Rng& r) {
    double k = static_cast<double>(r.Bits(static_cast<int>(r.Next() % 46)) + 1);
    double x = 1.0 - k * 0x1p-53;
    return {(r.Next() & 1) ? -x : x, 0};
}

// The argument of acos in the great-circle distance of nearby points, as
// the engine forms it.
inline Args AcosEngine(Rng& r) {
    int32_t lon1 = static_cast<int32_t>(r.Next() % 36000001u) - 18000000;
    int32_t lat1 = static_cast<int32_t>(r.Next() % 18000001u) - 9000000;
    int32_t lon2 = lon1 + static_cast<int32_t>(r.LogInt(21));
    int32_t lat2 = lat1 + static_cast<int32_t>(r.LogInt(21));
    double dLon = static_cast<double>(lon1 - lon2) * camwarn::RADIANS_PER_UNIT;
    double phi1 = Radians(lat1), phi2 = Radians(lat2);
    double cosDLon = camwarn::Cos(dLon < 0 ? -dLon : dLon);
    double dPhi = phi1 - phi2;
    double cosDLat = camwarn::Cos(dPhi < 0 ? -dPhi : dPhi);
    double s = camwarn::Sin(phi2) * camwarn::Sin(phi1);
    double c = (cosDLat - s) * cosDLon + s;
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    return {c, 0};
}

// Integer pairs (y, x) of every size up to 2^32.
inline Args Atan2Integers(Rng& r) { return {r.LogInt(32), r.LogInt(32)}; }

// Coordinate differences of nearby points, as the bearing forms them.
inline Args Atan2Nearby(Rng& r) { return {r.LogInt(16), r.LogInt(16)}; }

inline const Domain kDomains[] = {
    {"sin_coordinate", Fn::Sin, Coordinate},  {"sin_difference", Fn::Sin, Difference},
    {"cos_coordinate", Fn::Cos, Coordinate},  {"cos_difference", Fn::Cos, Difference},
    {"acos_uniform", Fn::Acos, AcosUniform},  {"acos_near_one", Fn::Acos, AcosNearOne},
    {"acos_engine", Fn::Acos, AcosEngine},    {"atan2_integers", Fn::Atan2, Atan2Integers},
    {"atan2_nearby", Fn::Atan2, Atan2Nearby},
};

inline double Call(Fn fn, Args a) {
    switch (fn) {
        case Fn::Sin:
            return camwarn::Sin(a.a);
        case Fn::Cos:
            return camwarn::Cos(a.a);
        case Fn::Acos:
            return camwarn::Acos(a.a);
        default:
            return camwarn::Atan2(a.a, a.b);
    }
}

inline uint64_t BitsOf(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// FNV-1a over the bit patterns of a run of results.
class Digest {
   public:
    void Add(double x) {
        uint64_t u = BitsOf(x);
        for (int i = 0; i < 8; ++i) {
            h_ ^= (u >> (8 * i)) & 0xff;
            h_ *= 0x100000001b3u;
        }
    }
    uint64_t Value() const { return h_; }

   private:
    uint64_t h_ = 0xcbf29ce484222325u;
};

// Digests of the correctly rounded values (from MPFR) of the first
// kDigestCount arguments of each domain, domain i seeded with i + 1.
constexpr long kDigestCount = 100000;

struct DigestEntry {
    const char* name;
    uint64_t value;
};

inline const DigestEntry kDigests[] = {
    {"sin_coordinate", 0xbce141b6c6f282b0u}, {"sin_difference", 0x8aa10db17842faa1u},
    {"cos_coordinate", 0x4f198ca1c5d48af9u}, {"cos_difference", 0x049b0edfbf1162dcu},
    {"acos_uniform", 0xe01f6aff62535a0bu},   {"acos_near_one", 0xc6bfbf3d24a9dc04u},
    {"acos_engine", 0x22855f0e50d46bd4u},    {"atan2_integers", 0xbd5dbf70cab43e08u},
    {"atan2_nearby", 0x0cf990fec39eb7c2u},   {"sine_table", 0xa1aa6f668b8fc7d9u},
};

inline uint64_t ExpectedDigest(const char* name) {
    for (const auto& d : kDigests)
        if (std::strcmp(d.name, name) == 0) return d.value;
    return 0;
}

// The sine table's angles: i times pi/2 then times 1/91, each product
// rounded to single precision.
inline float TableAngle(int i) {
    volatile float f = static_cast<float>(i);
    f = f * camwarn::HALF_PI_F;
    f = f * camwarn::ONE_91TH_F;
    return f;
}

}  // namespace trigtest

#endif
