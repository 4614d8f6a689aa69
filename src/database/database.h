// Database access: the header copy, opening and checking the file, record
// fetches and the bisection over the latitude-sorted record table.
#ifndef CAMWARN_DATABASE_DATABASE_H
#define CAMWARN_DATABASE_DATABASE_H

#include <cstdint>

#include "database/record.h"

namespace camwarn {

// Opens and checks the file at a UTF-16 path.  1: open and accepted.
// 0: already open or rejected (nothing changes), cannot be opened (stays
// closed), or header short or without the magic (rejected: file held open).
int32_t DatabaseOpen(const uint16_t* path);

// The same, served from a copy of the file in memory (benchmarks).
int32_t DatabaseOpenMemory(const uint8_t* data, int64_t size);

// Closes the file if open; the header copy stays.
void DatabaseClose();

// 1 when the XOR of both tables equals the checksum byte.
int32_t DatabaseVerify();

// Header bytes 13..16 of the header copy.
void DatabaseStamp(uint8_t* buffer);

// Open and accepted: the only state in which records are read.
bool DatabaseAccepted();

// Records the search and the bisection may visit: the header's count, but
// never past the last whole record in the file as measured at open.
int32_t SearchableRecordCount();

// Checks that the read caches still describe the file, dropping them if
// not.  Called once at the start of every search.
void PrepareRecordReads();

#ifdef CAMWARN_FUZZ_COUNTERS
// Calls of ReadCameraRecord so far; only fuzz builds count them.
extern uint64_t g_recordFetches;
#endif

// Fetches and unscrambles record i.  False when either read comes back short;
// undelivered bytes then read as zero.
bool ReadCameraRecord(int32_t index, CameraRecord* record);

// The same, reading ahead in blocks: for visiting consecutive records.
bool ReadWindowRecord(int32_t index, CameraRecord* record);

// ReadWindowRecord of records first..first+count-1 in that order, into
// records[] and their results into delivered[].
void ReadWindowRecords(int32_t first, int32_t count, CameraRecord* records, bool* delivered);

// Records first..first+count-1 where they lie, already unscrambled: the
// whole table held in memory.  Record k of the run is at bytes + 12 * k,
// and counts as read (as ReadWindowRecord would answer) when k < whole and
// its mask index is below maskLimit.  False when the run is not held so.
// The block's bytes stay those of the last run viewed while generation
// stays the same (it changes whenever the block is filled or dropped).
struct UnscrambledRun {
    const uint8_t* bytes;
    int32_t whole;
    int32_t maskLimit;
    uint64_t generation;
};
bool ViewUnscrambledRun(int32_t first, int32_t count, UnscrambledRun* run);

// Index of the last record whose latitude is <= target, clamped to
// 0..count-2; -1 for an empty table.
int32_t FindLatitudeIndex(int32_t target);

// The 32-byte header copy, for tests and tools.
const uint8_t* DatabaseHeaderBytes();

}  // namespace camwarn

#endif
