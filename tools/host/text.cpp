/*
 * Checks and converts text byte by byte. DecodeUtf8 reads one sequence, FindInvalidUtf8 walks a
 * whole string with it, and Latin1ToUtf8 widens a single Latin-1 byte into UTF-8.
 */
#include "host/text.h"

#include <cstdint>

namespace camwarn::host {

int DecodeUtf8(std::string_view s, char32_t* code_point) {
    if (s.empty()) return 0;
    const auto b = static_cast<unsigned char>(s[0]);
    int length;
    uint32_t cp;
    if (b < 0x80) {
        *code_point = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        // The lead byte's high bits give the sequence length and its low bits the first payload
        // bits. For example, 0xC3 matches 110xxxxx, giving length 2 and payload 0x03.
        length = 2, cp = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, cp = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, cp = b & 0x07u;
    } else {
        return 0;  // a continuation byte or 0xF8..0xFF
    }
    if (s.size() < static_cast<std::size_t>(length)) return 0;
    for (int k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(s[static_cast<std::size_t>(k)]);
        if ((c & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For C3 A9 this gives (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (c & 0x3Fu);
    }
    // This table holds the smallest code point each length (2..4) may encode. Anything smaller is
    // an overlong form: C0 80 decodes to 0, which is below 0x80, and is refused.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *code_point = cp;
    return length;
}

std::size_t FindInvalidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // ASCII bytes are skipped without calling DecodeUtf8.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const int n = DecodeUtf8(s.substr(i), &cp);
        if (n == 0) return i;
        i += static_cast<std::size_t>(n);
    }
    return std::string_view::npos;
}

int Latin1ToUtf8(unsigned char byte, char out[2]) {
    if (byte < 0x80) {
        out[0] = static_cast<char>(byte);
        return 1;
    }
    // Byte 0xE9 becomes 0xC3 0xA9: its top two bits go into the lead byte and its low six into the
    // continuation byte.
    out[0] = static_cast<char>(0xC0 | (byte >> 6));
    out[1] = static_cast<char>(0x80 | (byte & 0x3F));
    return 2;
}

}  // namespace camwarn::host
