// Reading and writing whole files for the commands.
#ifndef CAMWARN_TOOLS_HOST_FILES_H
#define CAMWARN_TOOLS_HOST_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace camwarn::tool {

// The bytes of a regular file.  Throws Error naming the path and the reason.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Writes bytes to path through a temporary file in the same folder, then
// renames it over path.  SIGINT/SIGTERM/SIGHUP during the write remove the
// temporary file.  Throws Error with the reason on failure; path is then
// untouched.
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace camwarn::tool

#endif
