#ifndef CAMWARN_DATABASE_PATH_H
#define CAMWARN_DATABASE_PATH_H

#include <cstddef>
#include <cstdint>

namespace camwarn {

// Converts a NUL-terminated UTF-16 string to NUL-terminated UTF-8 in a
// caller's buffer.  False for NULL, an unpaired surrogate, an empty path or
// a result that does not fit.
bool Utf16PathToUtf8(const uint16_t* in, char* out, size_t capacity);

}  // namespace camwarn

#endif
