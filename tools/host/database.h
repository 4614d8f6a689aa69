// Databases as the commands that inspect them meet them: a file, read whole
// and decoded by the codec.  A database for use is opened through load/.
#ifndef CAMWARN_TOOLS_HOST_DATABASE_H
#define CAMWARN_TOOLS_HOST_DATABASE_H

#include <string>
#include <vector>

#include "codec/codec.h"

namespace camwarn::host {

// Reads a database and decodes its cameras.  Throws Error when the file
// cannot be read, lacks the magic, or its tables do not fit in it.
codec::Database ReadDatabase(const std::string& path);
// The same for bytes already read (from standard input), messages naming name.
codec::Database DecodeDatabase(const std::vector<uint8_t>& bytes, const std::string& name);

}  // namespace camwarn::host

#endif
