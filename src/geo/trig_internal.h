// Pieces of trig.cpp exposed to the tests: the double-double fast paths
// (which may decline) and the multiprecision paths they fall back on.
#ifndef CAMWARN_GEO_TRIG_INTERNAL_H
#define CAMWARN_GEO_TRIG_INTERNAL_H

#include <cstdint>
#include <cstring>

namespace camwarn {
namespace trig {

inline uint64_t Bits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline double FromBits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// Error-free arithmetic on doubles.  Exact as long as nothing overflows or
// underflows; no fused multiply-add is needed or wanted.
inline void TwoSum(double a, double b, double& s, double& e) {
    s = a + b;
    double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

// Needs |a| >= |b| (or a == 0).
inline void FastTwoSum(double a, double b, double& s, double& e) {
    s = a + b;
    e = b - (s - a);
}

inline void Split(double a, double& hi, double& lo) {
    double c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}

inline void TwoProd(double a, double b, double& p, double& e) {
    p = a * b;
    double ah, al, bh, bl;
    Split(a, ah, al);
    Split(b, bh, bl);
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// The fast paths: on success store the correctly rounded result and return
// true; return false when the result is too close to a rounding boundary.
// Their preconditions are what the public functions check first.
bool SinCosFast(double x, bool cosine, double& result);  // 2^-27 <= |x| < 2^14
bool AcosFast(double x, double& result);                 // 2^-57 <= |x| < 1
// Atan2Fast: finite nonzero arguments, max(|y|,|x|) within 2^+-500 and
// min/max >= 2^-61.
bool Atan2Fast(double y, double x, double& result);

// The multiprecision paths, correctly rounded on the same domains (sine and
// cosine for any finite |x| >= 2^-27).
double SinCosAccurate(double x, bool cosine);
double AcosAccurate(double x);
double Atan2Accurate(double y, double x);

// The fast paths before rounding: hi + lo approximates the function (for
// Atan2Parts, of |y| and x) with relative error below kFastErrorBound.
void SinCosParts(double x, bool cosine, double& hi, double& lo);
void AcosParts(double x, double& hi, double& lo);
void Atan2Parts(double y, double x, double& hi, double& lo);

// Bound on the relative error of the fast paths before rounding; the tests
// check the observed error against it.
constexpr double kFastErrorBound = 0x1p-66;

}  // namespace trig
}  // namespace camwarn

#endif
