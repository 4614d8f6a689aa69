// The file layer: the few file operations the engine needs, over POSIX.
// One module-wide file.  Nothing here throws; operating-system failures
// are results.
#ifndef CAMWARN_DATABASE_FILE_H
#define CAMWARN_DATABASE_FILE_H

#include <cstdint>

namespace camwarn {

// Opens a regular file read-only; never creates, never blocks on a FIFO or
// device.  Returns false and stays closed when it cannot.
bool FileOpen(const char* path);

bool FileIsOpen();

// Current size of the open file in bytes, or -1.
int64_t FileSize();

// What identifies the open file's contents: a change to the file in place,
// a truncation or growth changes one of these.
struct FileIdentity {
    uint64_t device;
    uint64_t inode;
    int64_t size;
    int64_t modifiedNs;
    int64_t changedNs;
};

// The identity of the open file now; false when closed or on a failure.
bool FileCurrentIdentity(FileIdentity* identity);

// True when the open file's contents can never change while it is open: a
// memory copy, or a file sealed against writing, growing and shrinking
// (Linux memfd seals, which nobody can remove).  Such a file needs no
// identity check before reading from caches.
bool FileContentsFixed();

// The whole of a file whose contents are fixed, in memory: a memory copy, or
// a sealed file mapped read-only at open.  nullptr (size 0) otherwise, and
// for a sealed file that could not be mapped.  Valid until FileClose.
const uint8_t* FileFixedBytes(int64_t* size);

// Sets the position from the start of the file; false for a negative
// position or a closed file.
bool FileSeek(int32_t position);

// Reads up to n bytes at the current position and advances it.  Returns how
// many were read: fewer at the end of the file, 0 on a failure.
int32_t FileRead(uint8_t* buffer, int32_t n);

// Closes the file if open.
void FileClose();

// Serves the file layer from a caller's copy of a database file instead of
// a file, until FileClose.  For benchmarks: the limit a file-backed engine
// can reach.  The caller keeps the bytes alive.
bool FileOpenMemory(const uint8_t* data, int64_t size);

}  // namespace camwarn

#endif
