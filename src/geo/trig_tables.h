// Constants behind the engine's sin, cos, acos and atan2 (trig.cpp), made
// with MPFR by tests/trig/gen_trig_tables.c.
#ifndef CAMWARN_GEO_TRIG_TABLES_H
#define CAMWARN_GEO_TRIG_TABLES_H

#include <cstdint>

namespace camwarn {
namespace trig {

// hi + lo, |lo| <= ulp(hi)/2.
struct DoubleDouble {
    double hi;
    double lo;
};

// Unsigned fixed point: w[0] is the integer part, w[1..8] the fraction,
// 2^-32 per limb, most significant first.
constexpr int FIXED_LIMBS = 9;
struct Fixed {
    uint32_t w[FIXED_LIMBS];
};

constexpr int TWO_OVER_PI_LIMBS = 48;

extern const DoubleDouble kSinTable[129];
extern const DoubleDouble kAtanTable[257];
extern const double kPiOver256[4];
extern const DoubleDouble kPiOver2;
extern const DoubleDouble kPi;
extern const uint32_t kTwoOverPi[TWO_OVER_PI_LIMBS];
extern const Fixed kFixedPiOver2;
extern const Fixed kFixedPi;
extern const Fixed kFixedAtan[9];

}  // namespace trig
}  // namespace camwarn

#endif
