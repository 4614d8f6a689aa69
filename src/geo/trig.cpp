// Correctly rounded sin, cos, acos and atan2 (round to nearest, ties to
// even), the same bits on every IEEE 754 platform, for every double
// argument.  Only +, -, *, /, square root (as an approximation) on doubles
// and integer arithmetic are used: no platform math library, no long double,
// no fused multiply-add, no 128-bit integers.
//
// Each function first tries a fast path in double-double arithmetic whose
// relative error is below kFastErrorBound, and keeps its result when both
// ends of the error interval round to the same double (Ziv's test); about
// one argument in 6000 fails the test.  Those, and sines and cosines of
// |x| >= 2^14 (never the engine's), go to a 256-bit fixed-point evaluation
// (trig_accurate.cpp), far more precise than the hardest cases need.
#include "geo/trig.h"

#include <cstdint>
#include <cstring>

#include "geo/trig_internal.h"
#include "geo/trig_tables.h"

namespace camwarn {

namespace trig {
namespace {

double Abs(double x) { return FromBits(Bits(x) & ~(uint64_t{1} << 63)); }
bool SignBit(double x) { return (Bits(x) >> 63) != 0; }

const double kNaN = FromBits(0x7ff8000000000000u);

// Keeps hi + lo when the interval [hi + lo - err, hi + lo + err] rounds to a
// single double.  err is inflated a little to cover the rounding of lo -/+ err.
bool Round(double hi, double lo, double err, double& result) {
    err *= 1.0 + 0x1p-20;
    double a = hi + (lo - err);
    double b = hi + (lo + err);
    if (a != b) return false;
    result = a;
    return true;
}

// sqrt(w) for normal w > 0 with relative error below 2^-50, and an
// approximation of 1/(2 sqrt(w)) good to 2^-40.  Where the hardware has a
// double square root it is one instruction (this file is compiled without
// errno for it, so no library call is involved); elsewhere (soft float) the
// bit-pattern estimate of 1/sqrt(w) and four Newton steps.  Either way only
// the error bound matters: the results are rounded correctly on both.
#if defined(__SSE2_MATH__) || defined(__aarch64__) || (defined(__ARM_FP) && (__ARM_FP & 8))
void SqrtApprox(double w, double& root, double& halfInverse) {
    root = __builtin_sqrt(w);
    halfInverse = 0.5 / root;
}
#else
void SqrtApprox(double w, double& root, double& halfInverse) {
    double y = FromBits(0x5fe6eb50c7b537a9u - (Bits(w) >> 1));
    double h = 0.5 * w;
    for (int i = 0; i < 4; ++i) y = y * (1.5 - h * y * y);
    root = w * y;
    halfInverse = 0.5 * y;
}
#endif

// sqrt(w) to double-double, relative error below 2^-100: one correction
// (w - r^2) / (2 r) of the approximate root r, with r^2 exact.
void SqrtDD(double wh, double wl, double& hi, double& lo) {
    double inv;
    SqrtApprox(wh, hi, inv);
    double p, pe;
    TwoProd(hi, hi, p, pe);
    lo = (((wh - p) - pe) + wl) * inv;
}

// atan(s/l) for 0 <= s <= l (s = sh + sl, l = lh + ll, both double-double),
// as hi + lo with relative error below 2^-69.  t = s/l is split as
// c + (t - c) with c = i/256 the nearest table point, and
// atan t = atan c + atan u,  u = (s - c l) / (l + c s),  |u| <= 2^-9.
// The error is dominated by the rounding of the u^3/3 term (a few ulps of
// 2^-27.6 |u|), relative to a result of at least |u|.
void AtanRatio(double sh, double sl, double lh, double ll, double& hi, double& lo) {
    double t = sh / lh;
    int i = static_cast<int>(t * 256.0 + 0.5);
    double c = i * (1.0 / 256);  // exact
    double ph, pl;
    TwoProd(c, lh, ph, pl);
    double nh, nl;
    TwoSum(sh, -ph, nh, nl);
    nl = nl + (sl - pl - c * ll);
    double dh0, dl0;
    TwoProd(c, sh, dh0, dl0);
    double dh, dl;
    TwoSum(lh, dh0, dh, dl);
    dl = dl + (dl0 + ll + c * sl);
    // u = n / d to double-double: one correction of the quotient.
    double uh = nh / dh;
    double qh, ql;
    TwoProd(uh, dh, qh, ql);
    double ul = (((nh - qh) - ql) + nl - uh * dl) / dh;
    double z = uh * uh;
    // (atan u - u) / u; the next term, u^12/13, is below 2^-111.
    double poly = z * (-0x1.5555555555555p-2 +
                       z * (0x1.999999999999ap-3 +
                            z * (-0x1.2492492492492p-3 + z * (0x1.c71c71c71c71cp-4 - z * 0x1.745d1745d1746p-4))));
    const DoubleDouble& a = kAtanTable[i];
    double e;
    TwoSum(a.hi, uh, hi, e);
    lo = e + (a.lo + (ul + uh * poly));
}

// Quadrant of atan2 from the magnitudes: the angle is
//   atan t (x > 0, no swap), pi - atan t (x < 0), pi/2 -/+ atan t (swap)
// with t = min/max of |y|, |x|.  Never cancels: whenever a constant is
// involved the result is at least pi/4.
void Quadrant(double ah, double al, bool swap, bool xNeg, double& hi, double& lo) {
    if (!swap && !xNeg) {
        hi = ah;
        lo = al;
        return;
    }
    const DoubleDouble& k = swap ? kPiOver2 : kPi;
    double sign = (swap && xNeg) ? 1.0 : -1.0;
    double e;
    TwoSum(k.hi, sign * ah, hi, e);
    lo = e + (k.lo + sign * al);
}

}  // namespace

void SinCosParts(double x, bool cosine, double& hi, double& lo) {
    // x = k pi/256 + r, |r| <= pi/512, with pi/256 in four parts; the first
    // three products are exact (|k| < 2^21, 32-bit parts) and x - k*P0 is
    // exact; the subtractions that follow are exact whenever r is small
    // beside them, so r = rh + rl is off by less than 2^-104 |r| + 2^-141
    // (the last part's product and the truncation of pi).
    double kd = x * 0x1.45f306dc9c883p+6;  // 256/pi
    kd = (kd + 0x1.8p52) - 0x1.8p52;       // round to an integer
    int32_t k = static_cast<int32_t>(kd);
    double t1 = x - kd * kPiOver256[0];
    double s1, e1, s2, e2;
    TwoSum(t1, -(kd * kPiOver256[1]), s1, e1);
    TwoSum(s1, -(kd * kPiOver256[2]), s2, e2);
    double rh, rl;
    FastTwoSum(s2, (e1 + e2) - kd * kPiOver256[3], rh, rl);

    // sin(x) = sin(q pi/2 + i pi/256 + r) = A cos r + B sin r, with A, B
    // from the table of sines; cos(x) = sin(x + pi/2).
    uint32_t j = (static_cast<uint32_t>(k) + (cosine ? 128u : 0u)) & 511u;
    uint32_t i = j & 127u;
    const DoubleDouble& s = kSinTable[i];
    const DoubleDouble& c = kSinTable[128 - i];
    double ah, al, bh, bl;
    switch (j >> 7) {
        case 0:
            ah = s.hi;
            al = s.lo;
            bh = c.hi;
            bl = c.lo;
            break;
        case 1:
            ah = c.hi;
            al = c.lo;
            bh = -s.hi;
            bl = -s.lo;
            break;
        case 2:
            ah = -s.hi;
            al = -s.lo;
            bh = -c.hi;
            bl = -c.lo;
            break;
        default:
            ah = -c.hi;
            al = -c.lo;
            bh = s.hi;
            bl = s.lo;
            break;
    }

    // A + B r - A r^2/2 exactly, the rest in plain double:
    // |r| <= 2^-7.3 so r^3/6 <= 2^-24.6 and r^4/24 <= 2^-34.
    double zh, zl;
    TwoProd(rh, rh, zh, zl);
    double ph, pl;
    TwoProd(bh, rh, ph, pl);
    double qh, ql;
    TwoProd(ah, -0.5 * zh, qh, ql);
    // (sin r - r) / r and cos r - 1 + r^2/2, Taylor; the first omitted
    // terms are below 2^-100 relative.
    double sp = zh * (-0x1.5555555555555p-3 +
                      zh * (0x1.1111111111111p-7 + zh * (-0x1.a01a01a01a01ap-13 + zh * 0x1.71de3a556c734p-19)));
    double cp = zh * zh * (0x1.5555555555555p-5 + zh * (-0x1.6c16c16c16c17p-10 + zh * 0x1.a01a01a01a01ap-16));
    double small = bh * (rh * sp) + ah * (cp - 0.5 * zl - rh * rl) + (bh * rl + bl * rh) + al * (-0.5 * zh);
    double h1, f1, h2, f2;
    TwoSum(ah, ph, h1, f1);
    TwoSum(h1, qh, h2, f2);
    lo = (f1 + f2) + (al + pl + ql + small);
    FastTwoSum(h2, lo, hi, lo);
    // Error budget: the table, the reduction and the exact products are good
    // to 2^-100; `small` (at most 2^-24.6) carries a few ulps, under
    // 2^-75.5 of max(|A|, |B|); the result is at least half of max(|A|, |B r|)
    // (for i >= 1, sin(a - pi/512) >= sin(a)/2), so below 2^-68 relative.
}

bool SinCosFast(double x, bool cosine, double& result) {
    double hi, lo;
    SinCosParts(x, cosine, hi, lo);
    return Round(hi, lo, kFastErrorBound * Abs(hi) + 0x1p-138, result);
}

// acos x for 1 - 2^-6 <= |x| < 1, where the engine's arguments lie.  With
// z = 1 - |x| (exact), acos |x| = 2 asin sqrt(z/2) = sqrt(2z) F(z),
// F(z) = sum c_n (z/2)^n, c_n = (2n)! / (4^n n!^2 (2n + 1)), a series in z
// itself; terms from n = 10 on are below 2^-76.
void AcosNearOneParts(double x, double& hi, double& lo) {
    double z = 1.0 - Abs(x);
    double sh, sl;
    SqrtDD(2.0 * z, 0.0, sh, sl);
    double th, tl;  // z/12 exactly enough
    TwoProd(z, 0x1.5555555555555p-4, th, tl);
    tl += z * 0x1.5555555555555p-58;
    double g =
        z * z *
        (0x1.3333333333333p-6 +
         z * (0x1.6db6db6db6db7p-8 +
              z * (0x1.f1c71c71c71c7p-10 +
                   z * (0x1.6e8ba2e8ba2e9p-11 +
                        z * (0x1.1c4ec4ec4ec4fp-12 +
                             z * (0x1.c99999999999ap-14 + z * (0x1.7a87878787878p-15 + z * 0x1.3fde50d79435ep-16)))))));
    double fh, fl;
    FastTwoSum(1.0, th, fh, fl);
    fl += tl + g;
    double ph, pl;
    TwoProd(sh, fh, ph, pl);
    pl += sh * fl + sl * fh;
    if (x > 0) {
        FastTwoSum(ph, pl, hi, lo);
    } else {
        double e;
        TwoSum(kPi.hi, -ph, hi, e);
        lo = e + (kPi.lo - pl);
    }
}

void AcosParts(double x, double& hi, double& lo) {
    if (Abs(x) >= 1.0 - 0x1p-6) {
        AcosNearOneParts(x, hi, lo);
        return;
    }
    // acos x = atan2(sqrt(1 - x^2), x); 1 - x^2 is exact in double-double
    // (1 - x*x to within 2^-106 relative) and its root is good to 2^-100.
    double x2h, x2l;
    TwoProd(x, x, x2h, x2l);
    double wh, wl;
    TwoSum(1.0, -x2h, wh, wl);
    wl = wl - x2l;
    FastTwoSum(wh, wl, wh, wl);
    double sh, sl;
    SqrtDD(wh, wl, sh, sl);
    double ax = Abs(x);
    bool swap = sh > ax;
    double ah, al;
    if (swap) {
        AtanRatio(ax, 0.0, sh, sl, ah, al);
    } else {
        AtanRatio(sh, sl, ax, 0.0, ah, al);
    }
    Quadrant(ah, al, swap, x < 0, hi, lo);
}

bool AcosFast(double x, double& result) {
    double hi, lo;
    AcosParts(x, hi, lo);
    return Round(hi, lo, kFastErrorBound * Abs(hi), result);
}

void Atan2Parts(double y, double x, double& hi, double& lo) {
    double ay = Abs(y), ax = Abs(x);
    bool swap = ay > ax;
    double s = swap ? ax : ay;
    double l = swap ? ay : ax;
    double ah, al;
    AtanRatio(s, 0.0, l, 0.0, ah, al);
    Quadrant(ah, al, swap, SignBit(x), hi, lo);
}

bool Atan2Fast(double y, double x, double& result) {
    double hi, lo;
    Atan2Parts(y, x, hi, lo);
    double r;
    if (!Round(hi, lo, kFastErrorBound * Abs(hi), r)) return false;
    result = SignBit(y) ? -r : r;
    return true;
}

}  // namespace trig

double Sin(double x) {
    double ax = trig::Abs(x);
    if (!(ax < 0x1p-27)) {
        if (!(ax <= 0x1.fffffffffffffp+1023)) return x - x;  // NaN, or NaN from infinity
        double r;
        if (ax < 0x1p14 && trig::SinCosFast(x, false, r)) return r;
        return trig::SinCosAccurate(x, false);
    }
    // sin x = x (1 - x^2/6 + ...) and x^2/6 is below half an ulp: the
    // result is x itself, zeros and subnormals included.
    return x;
}

double Cos(double x) {
    double ax = trig::Abs(x);
    if (!(ax < 0x1p-27)) {
        if (!(ax <= 0x1.fffffffffffffp+1023)) return x - x;
        double r;
        if (ax < 0x1p14 && trig::SinCosFast(x, true, r)) return r;
        return trig::SinCosAccurate(x, true);
    }
    return 1.0;  // 1 - x^2/2 with x^2/2 < 2^-55: rounds to 1
}

double Acos(double x) {
    double ax = trig::Abs(x);
    if (!(ax <= 1.0)) return trig::kNaN;  // NaN or |x| > 1
    if (ax == 1.0) return x > 0 ? 0.0 : trig::kPi.hi;
    // pi/2 - x: the double nearest pi/2 is 2^-54.1 away from the nearest
    // rounding boundary, far more than |x|.
    if (ax < 0x1p-57) return trig::kPiOver2.hi;
    double r;
    if (trig::AcosFast(x, r)) return r;
    return trig::AcosAccurate(x);
}

double Atan2(double y, double x) {
    if (y != y || x != x) return x + y;
    double ay = trig::Abs(y), ax = trig::Abs(x);
    bool yNeg = trig::SignBit(y), xNeg = trig::SignBit(x);
    constexpr double kMax = 0x1.fffffffffffffp+1023;
    double r;
    if (ay == 0.0) {
        r = xNeg ? trig::kPi.hi : 0.0;
    } else if (ax == 0.0) {
        r = trig::kPiOver2.hi;
    } else if (ay > kMax || ax > kMax) {
        if (ay > kMax && ax > kMax) {
            r = xNeg ? 0x1.2d97c7f3321d2p+1 : 0x1.921fb54442d18p-1;  // 3pi/4, pi/4
        } else if (ay > kMax) {
            r = trig::kPiOver2.hi;
        } else {
            r = xNeg ? trig::kPi.hi : 0.0;
        }
    } else {
        bool swap = ay > ax;
        double s = swap ? ax : ay;
        double l = swap ? ay : ax;
        // Scale by a power of two so that the larger magnitude lies within
        // 2^+-500; then nothing in the fast path overflows or underflows.
        double scale = l < 0x1p-500 ? 0x1p600 : (l > 0x1p500 ? 0x1p-600 : 1.0);
        if (s * scale >= l * scale * 0x1p-61) {
            if (trig::Atan2Fast(y * scale, x * scale, r)) return r;
            return trig::Atan2Accurate(y * scale, x * scale);
        }
        // t = s/l < 2^-61.  With a constant pi/2 or pi the result is that
        // constant rounded (both are 2^-54 from a rounding boundary).
        // Otherwise atan t = t (1 - t^2/3 + ...) with t^2/3 < 2^-122, while a
        // quotient of doubles lies at least 2^-108 (relative) from every
        // midpoint between normal doubles, and is never exactly one (its
        // odd 54-bit significand would be a product of two of at most 53
        // bits): the result is the correctly rounded quotient.  Between
        // subnormals a quotient can be exactly a midpoint, (2j + 1) 2^-1075,
        // which division rounds to even but atan t < t must round down.
        if (swap) {
            r = trig::kPiOver2.hi;
        } else if (xNeg) {
            r = trig::kPi.hi;
        } else {
            r = s / l;
            if (r < 0x1p-1022 && s <= 0x1p-60 && l <= 0x1p960) {
                double q = (s * 0x1p538) * 0x1p537 / l;  // t 2^1075 < 2^53
                uint64_t n = static_cast<uint64_t>(q);
                double p, pe;
                trig::TwoProd(q, l, p, pe);
                if (static_cast<double>(n) == q && (n & 1) != 0 && p == (s * 0x1p538) * 0x1p537 && pe == 0.0)
                    r = static_cast<double>(n >> 1) * 0x1p-1074;
            }
        }
    }
    return yNeg ? -r : r;
}

}  // namespace camwarn
