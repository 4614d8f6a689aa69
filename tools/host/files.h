// Reading and writing whole files for the commands.
#ifndef CAMWARN_TOOLS_HOST_FILES_H
#define CAMWARN_TOOLS_HOST_FILES_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace camwarn::host {

// "-" as a file name: standard input for an input, standard output for an
// output.
bool IsStandardStream(const std::string& path);

// What messages call a file: the path, or "standard input" / "standard
// output" for "-".
std::string InputName(const std::string& path);
std::string OutputName(const std::string& path);

// Whether an input opened as fd may be read: a regular file, or a stream
// read to its end (a pipe, a socket, or the terminal or device that is this
// process's standard input, as /dev/stdin).  Folders and other devices
// (/dev/zero never ends) may not.
bool ReadableInput(int fd);

// Whether path reads this process's standard input as a stream: "-", or a
// name for it such as /dev/stdin when it is not a regular file (a regular
// file can be opened again; a pipe or a terminal cannot be read twice).
bool ReadsStandardInput(const std::string& path);

// A usage Error when more than one of these inputs reads standard input:
// there is only one, and it can be read once.
void RefuseStandardInputTwice(const std::vector<std::string>& inputs);

// The bytes of a regular file, or of a stream read to its end ("-" is
// standard input; see ReadableInput).  Throws Error naming the input and the
// reason.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Where scratch files go: $TMPDIR, or /tmp when it is unset or empty.
std::string TemporaryFolder();

// An input that readers may open as often as they like (a format guessed
// from its start, then read; two passes over OpenStreetMap data): a regular
// file is itself; standard input and other streams are first copied to an
// unlinked temporary file in $TMPDIR (memory does not grow with the input),
// opened through /proc/self/fd/N.  Throws Error as ReadFileBytes does.
class ReopenableInput {
   public:
    explicit ReopenableInput(const std::string& path);
    ~ReopenableInput();
    ReopenableInput(const ReopenableInput&) = delete;
    ReopenableInput& operator=(const ReopenableInput&) = delete;
    // What to open.
    const std::string& path() const { return path_; }

   private:
    std::string path_;
    int fd_ = -1;
};

// Writes bytes to standard output and flushes it; Error "write error:
// <reason>" when any of it is lost.
void WriteStandardOutput(std::string_view bytes);

// WriteFileAtomically, or for "-" WriteStandardOutput: no temporary file,
// as there is nothing to rename.
void WriteOutput(const std::string& path, std::string_view bytes);

// A file written in pieces and put in place whole: a temporary file made
// by mkstemp in the target's folder (a new name, created exclusively, so a
// link planted there is never followed), appended to, then fsync'd and
// renamed over the path by Commit.  A path that is a symbolic link has its
// target replaced, and a file that is replaced keeps its permission bits;
// the file never gets permission bits outside most (0600 for a secret key).
// Until Commit, the temporary file is on a signal-safe list that SIGINT,
// SIGTERM and SIGHUP empty (the files removed) before the process ends with
// the signal's status; destroying an uncommitted AtomicFile (an error on the
// way) removes it too.  Commit refuses, and renames nothing, when the
// temporary name no longer names the file written (something else was put
// there).  Every method throws Error with the reason; path is then untouched.
// When the temporary file cannot be made, errno still holds the reason.
class AtomicFile {
   public:
    explicit AtomicFile(const std::string& path, mode_t most = 07777);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    void Append(std::string_view bytes);
    void Commit();
    // The temporary file's name, for messages and tests.
    const std::string& temp_path() const { return temp_; }

   private:
    void Discard();
    std::string path_, temp_;
    int fd_ = -1;
    int slot_ = -1;  // in the list of temporary files
};

// Writes bytes to path through an AtomicFile.
void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t most = 07777);
inline void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, mode_t most = 07777) {
    WriteFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), most);
}

// The file a path names, symbolic links followed; the path itself when it
// does not exist yet.  Throws Error for a link to nowhere.
std::string WriteTarget(const std::string& path);

// Throws Error (with strerror's reason) unless a file can be written at path
// through WriteFileAtomically: its folder writable, and path not a folder or
// device.  Commands call it before their work starts.  Nothing to check for
// "-" (standard output).
void CheckWritable(const std::string& path);

// Throws Error when output and input are the same file (device and inode,
// through symbolic and hard links): writing one would destroy the other.
// Standard output and standard input ("-") are never the same file as
// anything here: the input is read whole before the output is written.
void RefuseSameFile(const std::string& output, const std::string& input);

}  // namespace camwarn::host

#endif
