// Databases as the commands meet them: a file, read whole and decoded by the
// codec.
#ifndef CAMWARN_TOOLS_HOST_DATABASE_H
#define CAMWARN_TOOLS_HOST_DATABASE_H

#include <string>

#include "codec/codec.h"

namespace camwarn::tool {

// Reads a database and decodes its cameras.  Throws Error when the file
// cannot be read, lacks the magic, or its tables do not fit in it.
codec::Database ReadDatabase(const std::string& path);

}  // namespace camwarn::tool

#endif
