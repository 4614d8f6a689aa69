// Databases as the commands meet them: a file, read whole and decoded by the
// codec.
#ifndef CAMWARN_TOOLS_HOST_DATABASE_H
#define CAMWARN_TOOLS_HOST_DATABASE_H

#include <string>
#include <vector>

#include "codec/codec.h"

namespace camwarn::tool {

// The engine's own verdict on a file: 1 verified, 0 checksum mismatch, -1
// the engine refused to open it (a path that is not valid UTF-8 included).
int EngineVerify(const std::string& path);

// Every problem that makes a file unfit for the engine, one line each: the
// codec's conformance checks, then the engine's verify; empty when none.
// Throws Error when the file cannot be read at all.
std::vector<std::string> DatabaseProblems(const std::string& path);

// What a command does before it hands a database to the engine: refuse it
// with Error("<path>: <first problem>"), or with no_verify, warn on stderr
// ("camwarn <command>: warning: ...") and go on.  Returns the header.
// Messages call the file name when given (a verified sealed copy is checked
// under its own name).
codec::Header CheckDatabase(const std::string& command, const std::string& path, bool no_verify,
                            const std::string& name = "");

// Reads a database and decodes its cameras.  Throws Error when the file
// cannot be read, lacks the magic, or its tables do not fit in it.
codec::Database ReadDatabase(const std::string& path);
// The same for bytes already read (from standard input), messages naming name.
codec::Database DecodeDatabase(const std::vector<uint8_t>& bytes, const std::string& name);

}  // namespace camwarn::tool

#endif
