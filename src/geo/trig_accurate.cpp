// The slow, sure path behind trig.cpp: sin, cos, acos and atan2 in unsigned
// fixed point with a 32-bit integer limb and 256 fraction bits, in 32-bit
// limbs with 64-bit products (no 128-bit integers, no floating point beyond
// exact conversions and first guesses).  Every step truncates, so a result
// is within a few units of 2^-250 of the true value; the hardest double
// arguments of these functions need about 2^-120 relative, and every result
// computed here is at least 2^-62, so the final rounding is always right.
#include <cstdint>
#include <cstring>

#include "geo/trig_internal.h"
#include "geo/trig_tables.h"

namespace camwarn {
namespace trig {
namespace {

constexpr int N = FIXED_LIMBS;
using Fx = Fixed;

Fx Zero() { return Fx{}; }

Fx FromInt(uint32_t v) {
    Fx r{};
    r.w[0] = v;
    return r;
}

bool IsZero(const Fx& a) {
    for (int i = 0; i < N; ++i)
        if (a.w[i] != 0) return false;
    return true;
}

int Cmp(const Fx& a, const Fx& b) {
    for (int i = 0; i < N; ++i)
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    return 0;
}

Fx Add(const Fx& a, const Fx& b) {
    Fx r;
    uint64_t carry = 0;
    for (int i = N - 1; i >= 0; --i) {
        uint64_t t = uint64_t{a.w[i]} + b.w[i] + carry;
        r.w[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    return r;
}

// a - b for a >= b.
Fx Sub(const Fx& a, const Fx& b) {
    Fx r;
    uint32_t borrow = 0;
    for (int i = N - 1; i >= 0; --i) {
        uint64_t t = uint64_t{a.w[i]} - b.w[i] - borrow;
        r.w[i] = static_cast<uint32_t>(t);
        borrow = (t >> 63) != 0 ? 1u : 0u;
    }
    return r;
}

// a * b, truncated; the product must stay below 2^32.
Fx Mul(const Fx& a, const Fx& b) {
    // Big-endian schoolbook product: p[k] weighs 2^(-32 (k - 1)).
    uint32_t p[2 * N] = {};
    for (int i = N - 1; i >= 0; --i) {
        uint64_t carry = 0;
        for (int j = N - 1; j >= 0; --j) {
            uint64_t t = uint64_t{a.w[i]} * b.w[j] + p[i + j + 1] + carry;
            p[i + j + 1] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        p[i] = static_cast<uint32_t>(carry);
    }
    Fx r;
    for (int k = 0; k < N; ++k) r.w[k] = p[k + 1];
    return r;
}

Fx DivSmall(const Fx& a, uint32_t d) {
    Fx r;
    uint64_t rem = 0;
    for (int i = 0; i < N; ++i) {
        uint64_t cur = (rem << 32) | a.w[i];
        r.w[i] = static_cast<uint32_t>(cur / d);
        rem = cur % d;
    }
    return r;
}

// |d| * 2^shift, truncated below 2^-256; the value must be below 2^32.
Fx FromDouble(double d, int shift) {
    Fx r{};
    uint64_t u = Bits(d) & 0x7fffffffffffffffu;
    if (u == 0) return r;
    int be = static_cast<int>(u >> 52);
    uint64_t m = u & 0x000fffffffffffffu;
    if (be == 0) {
        be = 1;
    } else {
        m |= uint64_t{1} << 52;
    }
    // Bit 0 of m weighs 2^(be - 1075 + shift), which is bit `pos` of the
    // 288-bit integer value * 2^256 (bit 0 least significant).
    int pos = be - 1075 + shift + 256;
    for (int b = 0; b < 53; ++b) {
        if (((m >> b) & 1) == 0) continue;
        int q = pos + b;
        if (q < 0 || q >= 32 * N) continue;
        r.w[N - 1 - q / 32] |= uint32_t{1} << (q % 32);
    }
    return r;
}

// Correctly rounded double of a (a > 0, at least 2^-1000), negated if neg.
double ToDouble(const Fx& a, bool neg) {
    int first = 0;
    while (first < N && a.w[first] == 0) ++first;
    if (first == N) return neg ? -0.0 : 0.0;
    int lead = 31;
    while (((a.w[first] >> lead) & 1) == 0) --lead;
    // Gather the 64 bits from the leading one down, and a sticky bit.
    uint64_t top = 0;
    int got = 0;
    bool sticky = false;
    for (int i = first, bit = lead; i < N; ++i, bit = 31) {
        for (int b = bit; b >= 0; --b) {
            uint32_t v = (a.w[i] >> b) & 1;
            if (got < 64) {
                top = (top << 1) | v;
                ++got;
            } else if (v) {
                sticky = true;
            }
        }
    }
    top <<= (64 - got);
    // The leading one weighs 2^(32 - 32 first + lead - 32) = 2^e.
    int e = lead - 32 * first;
    uint64_t mant = top >> 11;
    uint64_t rest = top & 0x7ff;
    bool roundUp = rest > 0x400 || (rest == 0x400 && (sticky || (mant & 1) != 0));
    if (roundUp) {
        ++mant;
        if (mant == (uint64_t{1} << 53)) {
            mant >>= 1;
            ++e;
        }
    }
    uint64_t bits = (static_cast<uint64_t>(e + 1023) << 52) | (mant & 0x000fffffffffffffu);
    if (neg) bits |= uint64_t{1} << 63;
    return FromBits(bits);
}

// Approximate 1/sqrt(w) for a normal double w > 0 (see trig.cpp).
double RsqrtApprox(double w) {
    double y = FromBits(0x5fe6eb50c7b537a9u - (Bits(w) >> 1));
    double h = 0.5 * w;
    for (int i = 0; i < 4; ++i) y = y * (1.5 - h * y * y);
    return y;
}

// 1/b for b in [1/2, 2]: Newton's iteration y += y (1 - b y) from a double
// guess, each step doubling the 53 correct bits.
Fx Recip(const Fx& b) {
    const Fx one = FromInt(1);
    Fx y = FromDouble(1.0 / ToDouble(b, false), 0);
    for (int i = 0; i < 3; ++i) {
        Fx t = Mul(b, y);
        if (Cmp(t, one) <= 0) {
            y = Add(y, Mul(y, Sub(one, t)));
        } else {
            y = Sub(y, Mul(y, Sub(t, one)));
        }
    }
    return y;
}

// sqrt(w) for w in [2^-60, 1], as w / sqrt(w) with 1/sqrt(w) from Newton's
// iteration y += y (1 - w y^2) / 2.
Fx Sqrt(const Fx& w) {
    const Fx one = FromInt(1);
    Fx y = FromDouble(RsqrtApprox(ToDouble(w, false)), 0);
    for (int i = 0; i < 3; ++i) {
        Fx t = Mul(Mul(w, y), y);  // in this order: y^2 may exceed 2^32
        if (Cmp(t, one) <= 0) {
            y = Add(y, DivSmall(Mul(y, Sub(one, t)), 2));
        } else {
            y = Sub(y, DivSmall(Mul(y, Sub(t, one)), 2));
        }
    }
    return Mul(w, y);
}

// Sums of alternating series kept as two unsigned parts.
struct Signed {
    Fx pos;
    Fx neg;
};

// sin r or cos r for 0 <= r <= pi/4 by Taylor series.
Fx SinCosSeries(const Fx& r, bool cosine) {
    Fx r2 = Mul(r, r);
    Signed sum{cosine ? FromInt(1) : r, Zero()};
    Fx term = cosine ? FromInt(1) : r;
    uint32_t n = cosine ? 0 : 1;
    for (int k = 1; !IsZero(term); ++k) {
        term = DivSmall(Mul(term, r2), (n + 1) * (n + 2));
        n += 2;
        if (k & 1) {
            sum.neg = Add(sum.neg, term);
        } else {
            sum.pos = Add(sum.pos, term);
        }
    }
    return Sub(sum.pos, sum.neg);
}

// atan t for 0 <= t <= 1 (a hair above 1 is fine): t = c + (t - c) with
// c = k/8 nearest, atan t = atan c +- atan u, u = |t - c| / (1 + t c) <= 1/16.
Fx Atan(const Fx& t) {
    uint32_t sixteenths = t.w[0] * 16 + (t.w[1] >> 28);
    uint32_t k = (sixteenths + 1) / 2;
    if (k > 8) k = 8;
    Fx c = DivSmall(FromInt(k), 8);
    bool below = Cmp(t, c) < 0;
    Fx num = below ? Sub(c, t) : Sub(t, c);
    Fx den = Add(FromInt(1), Mul(t, c));
    Fx u = Mul(num, Recip(den));
    Fx u2 = Mul(u, u);
    Signed sum{u, Zero()};
    Fx power = u;
    for (uint32_t n = 1; !IsZero(power); ++n) {
        power = Mul(power, u2);
        Fx term = DivSmall(power, 2 * n + 1);
        if (n & 1) {
            sum.neg = Add(sum.neg, term);
        } else {
            sum.pos = Add(sum.pos, term);
        }
    }
    Fx a = Sub(sum.pos, sum.neg);
    return below ? Sub(kFixedAtan[k], a) : Add(kFixedAtan[k], a);
}

// The angle of the point (x, y) with |x| = ax, |y| = ay (fixed point, the
// larger in [1/2, 1]), for y >= 0: in [0, pi].
Fx Angle(const Fx& ay, const Fx& ax, bool xNeg) {
    bool swap = Cmp(ay, ax) > 0;
    const Fx& s = swap ? ax : ay;
    const Fx& l = swap ? ay : ax;
    Fx a = Atan(Mul(s, Recip(l)));
    if (!swap) return xNeg ? Sub(kFixedPi, a) : a;
    return xNeg ? Add(kFixedPiOver2, a) : Sub(kFixedPiOver2, a);
}

// Unbiased exponent of the leading bit of a normal double.
int Exponent(double x) { return static_cast<int>((Bits(x) >> 52) & 0x7ff) - 1023; }

}  // namespace

double SinCosAccurate(double x, bool cosine) {
    // Payne and Hanek: |x| = m 2^e; the product of m with a window of the
    // bits of 2/pi gives |x| 2/pi modulo 4 to 2^-290.  Limbs of 2/pi whose
    // contribution is a multiple of 4 are skipped.
    uint64_t u = Bits(x) & 0x7fffffffffffffffu;
    uint64_t m = (u & 0x000fffffffffffffu) | (uint64_t{1} << 52);
    int e = static_cast<int>(u >> 52) - 1075;
    int i0 = e >= 34 ? (e - 2) / 32 : 0;
    int ep = e - 32 * i0;
    constexpr int L = 12;
    // prod: little-endian limbs of m * window, window = kTwoOverPi[i0 .. i0+L-1].
    uint32_t prod[L + 2] = {};
    uint32_t mw[2] = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)};
    for (int j = 0; j < L; ++j) {
        uint64_t tw = kTwoOverPi[i0 + L - 1 - j];  // little-endian order
        uint64_t carry = 0;
        for (int h = 0; h < 2; ++h) {
            uint64_t t = tw * mw[h] + prod[j + h] + carry;
            prod[j + h] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        for (int h = j + 2; carry != 0 && h < L + 2; ++h) {
            uint64_t t = uint64_t{prod[h]} + carry;
            prod[h] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
    }
    // |x| 2/pi = prod 2^(ep - 32 L): the binary point sits above bit bp.
    int bp = 32 * L - ep;
    auto bits32 = [&](int pos) -> uint32_t {  // bits pos .. pos+31 of prod
        uint32_t v = 0;
        for (int b = 0; b < 32; ++b) {
            int q = pos + b;
            if (q < 0 || q >= 32 * (L + 2)) continue;
            v |= ((prod[q / 32] >> (q % 32)) & 1u) << b;
        }
        return v;
    };
    Fx f;
    uint32_t quadrant = bits32(bp) & 3u;
    f.w[0] = 0;
    for (int k = 1; k < N; ++k) f.w[k] = bits32(bp - 32 * k);
    // Nearest quarter turn: |x| = (quadrant +- f) pi/2 with f <= 1/2.
    bool minus = (f.w[1] >> 31) != 0;
    if (minus) {
        f = Sub(FromInt(1), f);
        quadrant = (quadrant + 1) & 3u;
    }
    Fx r = Mul(f, kFixedPiOver2);
    // sin(|x|) by quadrant; cos x = sin(|x| + pi/2); sin(-x) = -sin x.
    if (cosine) quadrant = (quadrant + 1) & 3u;
    bool useCos = (quadrant & 1u) != 0;
    Fx v = SinCosSeries(r, useCos);
    bool neg = quadrant >= 2;
    if (!useCos && minus) neg = !neg;
    if (!cosine && x < 0) neg = !neg;
    return ToDouble(v, neg);
}

double AcosAccurate(double x) {
    // acos x = angle of (x, sqrt(1 - x^2)); |x| >= 2^-57 is exact here.
    Fx ax = FromDouble(x, 0);
    Fx w = Sub(FromInt(1), Mul(ax, ax));
    Fx s = Sqrt(w);
    return ToDouble(Angle(s, ax, x < 0), false);
}

double Atan2Accurate(double y, double x) {
    // Scale both by the same power of two so that the larger lies in
    // [1/2, 1); the smaller is then at least 2^-63 and exact in fixed point.
    double ay = y < 0 ? -y : y;
    double ax = x < 0 ? -x : x;
    int shift = -(Exponent(ay > ax ? ay : ax) + 1);
    Fx fy = FromDouble(ay, shift);
    Fx fx = FromDouble(ax, shift);
    bool xNeg = (Bits(x) >> 63) != 0;
    return ToDouble(Angle(fy, fx, xNeg), (Bits(y) >> 63) != 0);
}

}  // namespace trig
}  // namespace camwarn
