// The engine's entry points for the WebAssembly module, in the forms that
// JavaScript reaches easily: byte buffers in the module's memory and an
// ASCII path in its in-memory file system.  camwarn.js wraps them.
#include <cstdint>
#include <cstring>

#include "camwarn/camwarn.h"
#include "engine/tracked.h"

extern "C" {

// Opens the database at an ASCII path of at most 255 characters; 1 when the
// engine accepted it (as camwarn_open).
__attribute__((used)) int32_t camwarn_wasm_open(const char* path) {
    uint16_t wide[256];
    size_t n = std::strlen(path);
    if (n >= sizeof wide / sizeof wide[0]) return 0;
    for (size_t i = 0; i <= n; ++i) wide[i] = static_cast<unsigned char>(path[i]);
    return b37d22df96d58(wide);
}

__attribute__((used)) int32_t camwarn_wasm_verify() { return c4f38f296f0e5(); }

// The 4 stamp bytes into out[0..3].
__attribute__((used)) void camwarn_wasm_stamp(uint8_t* out) { d44b127fa60ee(out); }

__attribute__((used)) void camwarn_wasm_set_kinds(uint32_t lowest, uint32_t highest) {
    e6db6d9435baa(static_cast<uint8_t>(lowest), static_cast<uint8_t>(highest));
}

// One fix of 12 bytes in the boundary layout; its 6-byte report, in the
// boundary layout too, into out.
__attribute__((used)) void camwarn_wasm_update(const uint8_t* fix, uint8_t* out) {
    PositionFix f;
    std::memcpy(&f, fix, sizeof f);
    const AlertReport r = f92b8c682e187(&f);
    std::memcpy(out, &r, sizeof r);
}

// The tracked camera into out, 16 bytes little-endian: tracking (1), kind
// (1), speed limit (1), direction (1), record index (4), longitude (4),
// latitude (4).
__attribute__((used)) void camwarn_wasm_tracked(uint8_t* out) {
    const camwarn::TrackedCamera t = camwarn::CurrentTrackedCamera();
    const uint32_t words[3] = {static_cast<uint32_t>(t.index), static_cast<uint32_t>(t.record.longitude),
                               static_cast<uint32_t>(t.record.latitude)};
    out[0] = t.tracking;
    out[1] = t.record.kind;
    out[2] = t.record.speedLimit;
    out[3] = t.record.direction;
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b) out[4 + 4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
}

__attribute__((used)) void camwarn_wasm_close() { g9c2d8c0fff59(); }

}  // extern "C"
