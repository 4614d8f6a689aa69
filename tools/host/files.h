// Reading and writing whole files for the commands.
#ifndef CAMWARN_TOOLS_HOST_FILES_H
#define CAMWARN_TOOLS_HOST_FILES_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace camwarn::tool {

// The bytes of a regular file.  Throws Error naming the path and the reason.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Writes bytes to path through a temporary file in the same folder, then
// renames it over path.  A path that is a symbolic link has its target
// replaced (the temporary file in the target's folder), and a file that is
// replaced keeps its permission bits.  SIGINT/SIGTERM/SIGHUP during the
// write remove the temporary file.  Throws Error with the reason on
// failure; path is then untouched.  The file never gets permission bits
// outside most (0600 for a secret key, whatever the file replaced had).
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, mode_t most = 07777);

// The file a path names, symbolic links followed; the path itself when it
// does not exist yet.  Throws Error for a link to nowhere.
std::string WriteTarget(const std::string& path);

// Throws Error (with strerror's reason) unless a file can be written at path
// through WriteFileAtomically: its folder writable, and path not a folder or
// device.  Commands call it before their work starts.
void CheckWritable(const std::string& path);

// Throws Error when output and input are the same file (device and inode,
// through symbolic and hard links): writing one would destroy the other.
void RefuseSameFile(const std::string& output, const std::string& input);

}  // namespace camwarn::tool

#endif
