// Text encodings the tools read: UTF-8, checked byte for byte, and ISO 8859-1
// (Latin-1), turned into UTF-8.  The one place either rule is written.
#ifndef CAMWARN_TOOLS_HOST_TEXT_H
#define CAMWARN_TOOLS_HOST_TEXT_H

#include <cstddef>
#include <string_view>

namespace camwarn::host {

// The UTF-8 sequence at the start of s: its length (1..4) and code point, or
// 0 when the bytes there are not well-formed UTF-8 (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF, no stray or missing
// continuation bytes, s not cut inside the sequence).
int DecodeUtf8(std::string_view s, char32_t* code_point);

// Offset of the first byte of s that does not start a well-formed sequence;
// npos when all of s is UTF-8.
std::size_t FindInvalidUtf8(std::string_view s);

// One byte of Latin-1 as UTF-8: every byte is the code point of its value.
// Writes 1 or 2 bytes to out and returns how many.
int Latin1ToUtf8(unsigned char byte, char out[2]);

}  // namespace camwarn::host

#endif
