// sin, cos, acos and atan2 against MPFR's correctly rounded values, over
// the arguments the engine passes and the known hard cases.  Set
// CAMWARN_TRIG_TEST_SCALE=n to run n times as many random arguments.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "geo/trig_internal.h"
#include "trig_cases.h"

namespace {

using trigtest::Args;
using trigtest::Fn;

long Scale() {
    // Unset, zero, negative or unreadable values give 1. strtol reads only the leading digits, so
    // "3x" gives 3.
    const char* s = std::getenv("CAMWARN_TRIG_TEST_SCALE");
    long n = s ? std::strtol(s, nullptr, 10) : 1;
    return n > 0 ? n : 1;
}

// Evaluates fn at the given precision into r.
void Eval(mpfr_t r, Fn fn, Args a) {
    mpfr_t x, y;
    // The arguments are held at 53 bits, which is exact for doubles. The result's precision is
    // whatever the caller gave r: 53 for a double answer, 300 for measuring error.
    mpfr_init2(x, 53);
    mpfr_init2(y, 53);
    mpfr_set_d(x, a.a, MPFR_RNDN);
    mpfr_set_d(y, a.b, MPFR_RNDN);
    int t = 0;
    switch (fn) {
        case Fn::Sin:
            t = mpfr_sin(r, x, MPFR_RNDN);
            break;
        case Fn::Cos:
            t = mpfr_cos(r, x, MPFR_RNDN);
            break;
        case Fn::Acos:
            t = mpfr_acos(r, x, MPFR_RNDN);
            break;
        case Fn::Atan2:
            // mpfr_atan2 takes y first, so a.a is y and a.b is x, the same order as
            // camwarn::Atan2(a.a, a.b).
            t = mpfr_atan2(r, x, y, MPFR_RNDN);
            break;
    }
    // For a 53-bit result, mpfr_subnormalize rounds again to the bits a subnormal double keeps. It
    // uses the ternary value t from the first rounding, so the answer is still correctly rounded.
    // At 300 bits this step is skipped.
    if (mpfr_get_prec(r) == 53) mpfr_subnormalize(r, t, MPFR_RNDN);
    mpfr_clear(x);
    mpfr_clear(y);
}

// The correctly rounded double.
double Ref(Fn fn, Args a) {
    mpfr_t r;
    mpfr_init2(r, 53);
    Eval(r, fn, a);
    // With the exponent range set by the suite, r already equals a double, so this conversion is
    // exact.
    double d = mpfr_get_d(r, MPFR_RNDN);
    mpfr_clear(r);
    return d;
}

class TrigMpfr : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        // Double's exponent range, so that subnormal results round as doubles do.
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
    }
};

// Compared bit by bit, so +0 and -0 count as different and the sign of a zero result is checked.
// Any two NaNs count as equal, whatever their payload.
bool SameBits(double a, double b) { return trigtest::BitsOf(a) == trigtest::BitsOf(b) || (a != a && b != b); }

// log2 of the relative error of the fast path's hi + lo, measured at 300 bits.
double FastErrorLog2(Fn fn, Args a) {
    double hi = 0, lo = 0;
    switch (fn) {
        case Fn::Sin:
            camwarn::trig::SinCosParts(a.a, false, hi, lo);
            break;
        case Fn::Cos:
            camwarn::trig::SinCosParts(a.a, true, hi, lo);
            break;
        case Fn::Acos:
            camwarn::trig::AcosParts(a.a, hi, lo);
            break;
        case Fn::Atan2:
            camwarn::trig::Atan2Parts(a.a, a.b, hi, lo);
            break;
    }
    // When y is negative, MPFR's atan2 is compared with -(hi + lo).
    if (fn == Fn::Atan2 && a.a < 0) {
        hi = -hi;
        lo = -lo;
    }
    mpfr_t r, v;
    mpfr_init2(r, 300);
    mpfr_init2(v, 300);
    Eval(r, fn, a);
    mpfr_set_d(v, hi, MPFR_RNDN);
    mpfr_add_d(v, v, lo, MPFR_RNDN);
    // At 300 bits, hi + lo and the difference are exact, and r is far more precise than hi + lo.
    // The measured |hi + lo - r| / r is therefore the fast path's own error.
    mpfr_sub(v, v, r, MPFR_RNDN);
    mpfr_div(v, v, r, MPFR_RNDN);
    mpfr_abs(v, v, MPFR_RNDN);
    // An exact result gives -1000 in place of log2(0). A relative error of 2^-70, for example,
    // gives -70.
    double e = mpfr_zero_p(v) ? -1000.0 : std::log2(mpfr_get_d(v, MPFR_RNDN));
    mpfr_clear(r);
    mpfr_clear(v);
    return e;
}

// Whether the fast path applies (the public functions send the other
// arguments elsewhere before it).
bool FastApplies(Fn fn, Args a) {
    double x = std::fabs(a.a);
    switch (fn) {
        case Fn::Sin:
        case Fn::Cos:
            // Sine and cosine take the fast path for 2^-27 <= |x| < 2^14.
            return x >= 0x1p-27 && x < 0x1p14;
        case Fn::Acos:
            return x >= 0x1p-57 && x < 1.0;
        default: {
            double y = std::fabs(a.a), xx = std::fabs(a.b);
            double s = y < xx ? y : xx, l = y < xx ? xx : y;
            // Both magnitudes must be nonzero, the larger must lie between 2^-500 and 2^500, and
            // the smaller must be at least 2^-61 times the larger. So y = 1, x = 2^62 falls
            // outside.
            return s > 0 && l < 0x1p500 && l > 0x1p-500 && s >= l * 0x1p-61;
        }
    }
}

TEST_F(TrigMpfr, EngineDomainsAreCorrectlyRounded) {
    const long perDomain = 600000 * Scale();
    int seed = 1;
    for (const auto& d : trigtest::kDomains) {
        SCOPED_TRACE(d.name);
        // Domain i gets seed i + 1, which the hard-coded digests assume.
        trigtest::Rng rng(static_cast<uint64_t>(seed++));
        long wrong = 0, declined = 0;
        double worst = -1000;
        // The digests hard-coded for trig_test (which runs without MPFR, on
        // cross targets) must be those of MPFR's values.
        trigtest::Digest digest;
        for (long i = 0; i < perDomain; ++i) {
            Args a = d.draw(rng);
            double got = trigtest::Call(d.fn, a);
            double want = Ref(d.fn, a);
            // Only the first kDigestCount reference values feed the digest, so a scaled-up run
            // still compares against the same digests.
            if (i < trigtest::kDigestCount) digest.Add(want);
            if (!SameBits(got, want)) {
                // Only the first five mismatches are printed, but wrong counts all of them.
                if (++wrong <= 5)
                    ADD_FAILURE() << std::hexfloat << a.a << ", " << a.b << ": " << got << " want " << want;
            }
            // A fast call that declines is counted, not failed. Its error is measured only when i
            // is a multiple of 16, and even then only among arguments the fast path accepts.
            if (FastApplies(d.fn, a)) {
                double r;
                bool ok = false;
                switch (d.fn) {
                    case Fn::Sin:
                        ok = camwarn::trig::SinCosFast(a.a, false, r);
                        break;
                    case Fn::Cos:
                        ok = camwarn::trig::SinCosFast(a.a, true, r);
                        break;
                    case Fn::Acos:
                        ok = camwarn::trig::AcosFast(a.a, r);
                        break;
                    case Fn::Atan2:
                        ok = camwarn::trig::Atan2Fast(a.a, a.b, r);
                        break;
                }
                if (!ok) ++declined;
                if (i % 16 == 0) {
                    double e = FastErrorLog2(d.fn, a);
                    if (e > worst) worst = e;
                }
            }
        }
        std::printf("%-16s %8ld arguments, %ld wrong, fast path declined %ld, worst fast error 2^%.1f\n", d.name,
                    perDomain, wrong, declined, worst);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(digest.Value(), trigtest::ExpectedDigest(d.name));
        // The worst error seen must stay under half of kFastErrorBound, leaving at least one bit
        // of margin.
        EXPECT_LT(worst, std::log2(camwarn::trig::kFastErrorBound) - 1)
            << "fast-path error bound has too little margin";
    }
}

// The fallback is rarely taken by random arguments: check it directly.
TEST_F(TrigMpfr, AccuratePathsAreCorrectlyRounded) {
    const long perDomain = 3000 * Scale();
    int seed = 101;
    for (const auto& d : trigtest::kDomains) {
        SCOPED_TRACE(d.name);
        // Seeds start at 101, so these arguments differ from the first test's.
        trigtest::Rng rng(static_cast<uint64_t>(seed++));
        for (long i = 0; i < perDomain; ++i) {
            Args a = d.draw(rng);
            // Arguments outside the fast range are skipped. The accurate functions are called
            // directly, without any fast attempt first.
            if (!FastApplies(d.fn, a)) continue;
            double got = 0;
            switch (d.fn) {
                case Fn::Sin:
                    got = camwarn::trig::SinCosAccurate(a.a, false);
                    break;
                case Fn::Cos:
                    got = camwarn::trig::SinCosAccurate(a.a, true);
                    break;
                case Fn::Acos:
                    got = camwarn::trig::AcosAccurate(a.a);
                    break;
                case Fn::Atan2:
                    got = camwarn::trig::Atan2Accurate(a.a, a.b);
                    break;
            }
            double want = Ref(d.fn, a);
            ASSERT_TRUE(SameBits(got, want)) << std::hexfloat << a.a << ", " << a.b << ": " << got << " want " << want;
        }
    }
}

// Every finite double, not just the engine's: exponents spread evenly.
TEST_F(TrigMpfr, AllExponentsAreCorrectlyRounded) {
    const long count = 20000 * Scale();
    trigtest::Rng rng(7);
    for (long i = 0; i < count; ++i) {
        uint64_t u = rng.Next() & 0x7fffffffffffffffu;
        // With the sign bit cleared, an exponent field of 0x7ff means infinity or NaN and is
        // skipped. Every other pattern, including zero and subnormals, can occur, with each
        // exponent about equally likely.
        if ((u >> 52) == 0x7ff) continue;
        double x;
        std::memcpy(&x, &u, sizeof x);
        if (rng.Next() & 1) x = -x;
        uint64_t v = rng.Next() & 0x7fffffffffffffffu;
        if ((v >> 52) == 0x7ff) continue;
        double y;
        std::memcpy(&y, &v, sizeof y);
        if (rng.Next() & 1) y = -y;
        // The acos argument is uniform in [-1, 1).
        double a = rng.Unit() * 2 - 1;
        ASSERT_TRUE(SameBits(camwarn::Sin(x), Ref(Fn::Sin, {x, 0}))) << std::hexfloat << x;
        ASSERT_TRUE(SameBits(camwarn::Cos(x), Ref(Fn::Cos, {x, 0}))) << std::hexfloat << x;
        ASSERT_TRUE(SameBits(camwarn::Atan2(y, x), Ref(Fn::Atan2, {y, x}))) << std::hexfloat << y << ", " << x;
        ASSERT_TRUE(SameBits(camwarn::Acos(a), Ref(Fn::Acos, {a, 0}))) << std::hexfloat << a;
    }
}

// The whole range of the sine and cosine fast path, 2^-27 to 2^14, beyond
// the engine's few hundred radians.
TEST_F(TrigMpfr, FastPathRangeIsCorrectlyRounded) {
    const long count = 100000 * Scale();
    trigtest::Rng rng(11);
    for (long i = 0; i < count; ++i) {
        // 1 + Unit() lies in [1, 2) and the exponent runs from -27 to 13. So |x| covers [2^-27,
        // 2^14), with each power-of-two interval equally weighted.
        double x = std::ldexp(1.0 + rng.Unit(), static_cast<int>(rng.Next() % 41) - 27);
        if (rng.Next() & 1) x = -x;
        ASSERT_TRUE(SameBits(camwarn::Sin(x), Ref(Fn::Sin, {x, 0}))) << std::hexfloat << x;
        ASSERT_TRUE(SameBits(camwarn::Cos(x), Ref(Fn::Cos, {x, 0}))) << std::hexfloat << x;
    }
}

std::vector<std::string> Lines(const std::string& name) {
    // A file that cannot be opened yields no lines. Blank lines and lines starting with '#' are
    // dropped.
    std::ifstream in(std::string(TRIG_DATA_DIR) + "/" + name);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') out.push_back(line);
    return out;
}

// Arguments whose values lie closest to a rounding boundary: from Lefevre's
// and Zimmermann's searches over all doubles, and from scans of the engine's
// own kinds of argument (see data/README).  Each with both signs (y and x
// for atan2), sine and cosine both for their lists.
TEST_F(TrigMpfr, HardCasesAreCorrectlyRounded) {
    struct File {
        const char* name;
        Fn fn;
    };
    const File files[] = {{"sin_hard.txt", Fn::Sin},           {"cos_hard.txt", Fn::Cos},
                          {"acos_hard.txt", Fn::Acos},         {"atan2_hard.txt", Fn::Atan2},
                          {"engine_sincos_hard.txt", Fn::Sin}, {"engine_acos_hard.txt", Fn::Acos},
                          {"engine_atan2_hard.txt", Fn::Atan2}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        auto lines = Lines(f.name);
        // An empty list would pass without testing anything, so a missing or empty file fails
        // here.
        ASSERT_FALSE(lines.empty());
        for (const auto& line : lines) {
            char* end = nullptr;
            double a = std::strtod(line.c_str(), &end);
            // Each line holds one number, or y,x for atan2. With no comma, b is 0.
            double b = *end == ',' ? std::strtod(end + 1, nullptr) : 0;
            for (int sign = 0; sign < 4; ++sign) {
                // Bit 0 of sign negates a and bit 1 negates b. For one-argument files, sign values
                // 2 and 3 repeat 0 and 1 with b set to -0.
                Args args{(sign & 1) ? -a : a, (sign & 2) ? -b : b};
                // Sine lists are also checked with cosine, and cosine lists with sine. Acos and
                // atan2 lists run their own function twice.
                for (Fn fn : {f.fn, f.fn == Fn::Sin ? Fn::Cos : f.fn == Fn::Cos ? Fn::Sin : f.fn}) {
                    double got = trigtest::Call(fn, args), want = Ref(fn, args);
                    EXPECT_TRUE(SameBits(got, want))
                        << line << " sign " << sign << std::hexfloat << ": " << got << " want " << want;
                }
            }
        }
    }
}

TEST_F(TrigMpfr, SineTableDigestIsMpfrs) {
    trigtest::Digest table;
    for (int i = 0; i < camwarn::SINE_TABLE_SIZE; ++i)
        table.Add(Ref(Fn::Sin, {static_cast<double>(trigtest::TableAngle(i)), 0}));
    EXPECT_EQ(table.Value(), trigtest::ExpectedDigest("sine_table"));
}

}  // namespace
