// 32-bit integer and conversion arithmetic as the engine defines it:
// two's complement sums and differences, and truncation toward zero.
// Written out so that hostile coordinates wrap instead of being undefined.
#ifndef CAMWARN_GEO_ARITH_H
#define CAMWARN_GEO_ARITH_H

#include <cstdint>

namespace camwarn {

inline int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t Sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// |INT32_MIN| wraps to itself, as in 32-bit hardware.
inline int32_t Abs32(int32_t a) { return a < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a; }

// Truncates toward zero.  Values the engine's inputs cannot produce (NaN,
// beyond 32 bits) saturate instead of being undefined; NaN gives 0.
inline int32_t TruncToInt32(double x) {
    if (x != x) return 0;
    if (x <= -2147483649.0) return INT32_MIN;
    if (x >= 2147483648.0) return INT32_MAX;
    return static_cast<int32_t>(x);
}

}  // namespace camwarn

#endif
