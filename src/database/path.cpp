/*
 * Converts a NUL-terminated UTF-16 path to NUL-terminated UTF-8, one code unit or surrogate pair
 * at a time, in a single pass.
 */
#include "database/path.h"

namespace camwarn {

bool Utf16PathToUtf8(const uint16_t* in, char* out, size_t capacity) {
    if (in == nullptr || capacity == 0) return false;
    size_t n = 0;
    for (size_t i = 0; in[i] != 0; ++i) {
        uint32_t c = in[i];
        // A high surrogate must be followed by a low one; a terminating NUL fails the range test,
        // so the loop never reads past the end.
        if (c >= 0xD800 && c <= 0xDBFF) {
            uint32_t low = in[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is then
            // encoded in four bytes.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        uint8_t bytes[4];
        size_t len;
        if (c < 0x80) {
            bytes[0] = static_cast<uint8_t>(c);
            len = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
            bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            len = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
            bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            len = 3;
        } else {
            bytes[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
            bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            len = 4;
        }
        // With capacity 4, at most 3 bytes fit. On any false return, out may hold a partial prefix
        // with no NUL.
        if (n + len >= capacity) return false;  // keep room for the NUL
        for (size_t k = 0; k < len; ++k) out[n++] = static_cast<char>(bytes[k]);
    }
    if (n == 0) return false;
    out[n] = '\0';
    return true;
}

}  // namespace camwarn
