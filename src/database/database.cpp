#include "database/database.h"

#include <cstring>

#include "database/file.h"
#include "database/path.h"

namespace camwarn {

namespace {

// The header of the last file read; zero until then.  Only open writes it.
uint8_t g_header[CAMWARN_HEADER_SIZE];

// Set by an open that accepted the file, cleared by close.
bool g_accepted = false;

// Whole records between the record table offset and the end of the file at
// open, capped by the header's count.
int32_t g_searchableCount = 0;

constexpr int32_t kPathCapacity = 4096;
constexpr int32_t kVerifyChunk = 4096;

uint8_t MaskCount() { return g_header[CAMWARN_HDR_MASK_COUNT]; }
uint32_t RecordCount() { return GetLeU32(g_header + CAMWARN_HDR_RECORD_COUNT); }
uint32_t MaskTableOffset() { return GetLeU32(g_header + CAMWARN_HDR_MASK_TABLE_OFFSET); }
uint32_t RecordTableOffset() { return GetLeU32(g_header + CAMWARN_HDR_RECORD_TABLE_OFFSET); }

// Reads 12 bytes at table offset + 12 * index.  Positions are signed 32-bit
// in the file layer; one beyond that range reads nothing.
bool ReadTableEntry(uint32_t tableOffset, int64_t index, uint8_t* out) {
    std::memset(out, 0, CAMWARN_RECORD_SIZE);
    int64_t position = static_cast<int64_t>(tableOffset) + CAMWARN_RECORD_SIZE * index;
    if (position < 0 || position > INT32_MAX) return false;
    if (!FileSeek(static_cast<int32_t>(position))) return false;
    return FileRead(out, CAMWARN_RECORD_SIZE) == CAMWARN_RECORD_SIZE;
}

}  // namespace

int32_t DatabaseOpen(const uint16_t* path) {
    if (FileIsOpen()) return 0;
    char utf8[kPathCapacity];
    if (!Utf16PathToUtf8(path, utf8, sizeof utf8)) return 0;
    if (!FileOpen(utf8)) return 0;

    // A short read replaces only the bytes it delivered.  It is refused
    // whatever the copy then holds, or an empty file would open on the
    // header of the previous database.
    FileSeek(0);
    int32_t got = FileRead(g_header, CAMWARN_HEADER_SIZE);
    g_accepted = false;
    if (got < CAMWARN_HEADER_SIZE) return 0;
    if (std::memcmp(g_header + CAMWARN_HDR_MAGIC, CAMWARN_MAGIC, CAMWARN_MAGIC_SIZE) != 0) return 0;

    int64_t size = FileSize();
    if (size > INT32_MAX) size = INT32_MAX;
    int64_t whole = size > RecordTableOffset() ? (size - RecordTableOffset()) / CAMWARN_RECORD_SIZE : 0;
    int64_t count = RecordCount();
    g_searchableCount = static_cast<int32_t>(count < whole ? count : whole);
    g_accepted = true;
    return 1;
}

void DatabaseClose() {
    FileClose();
    g_accepted = false;
    g_searchableCount = 0;
}

int32_t DatabaseVerify() {
    uint32_t n = (static_cast<uint32_t>(MaskCount()) + RecordCount()) * CAMWARN_RECORD_SIZE;
    uint8_t checksum = g_header[CAMWARN_HDR_CHECKSUM];
    if (n == 0) return checksum == 0 ? 1 : 0;
    if (!g_accepted) return 0;

    // A span that runs past the end of the file is a damaged database,
    // whatever the bytes that are there XOR to.
    uint32_t offset = MaskTableOffset();
    if (static_cast<int64_t>(offset) + n > FileSize()) return 0;
    if (offset > static_cast<uint32_t>(INT32_MAX) || !FileSeek(static_cast<int32_t>(offset))) return 0;
    uint8_t chunk[kVerifyChunk];
    uint8_t x = 0;
    uint32_t left = n;
    while (left > 0) {
        int32_t want = left < static_cast<uint32_t>(kVerifyChunk) ? static_cast<int32_t>(left) : kVerifyChunk;
        int32_t got = FileRead(chunk, want);
        if (got != want) return 0;
        for (int32_t i = 0; i < got; ++i) x ^= chunk[i];
        left -= static_cast<uint32_t>(got);
    }
    return x == checksum ? 1 : 0;
}

void DatabaseStamp(uint8_t* buffer) {
    if (buffer == nullptr) return;
    std::memcpy(buffer, g_header + CAMWARN_HDR_STAMP, 4);
}

bool DatabaseAccepted() { return g_accepted; }

int32_t SearchableRecordCount() { return g_accepted ? g_searchableCount : 0; }

bool ReadCameraRecord(int32_t index, CameraRecord* record) {
    uint8_t bytes[CAMWARN_RECORD_SIZE];
    uint8_t mask[CAMWARN_RECORD_SIZE];
    bool ok = ReadTableEntry(RecordTableOffset(), index, bytes);
    ok = ReadTableEntry(MaskTableOffset(), bytes[CAMWARN_REC_MASK_INDEX], mask) && ok;
    for (int j = 1; j < CAMWARN_RECORD_SIZE; ++j) bytes[j] ^= mask[j];
    *record = DecodeCameraRecord(bytes);
    return ok;
}

int32_t FindLatitudeIndex(int32_t target) {
    int32_t count = SearchableRecordCount();
    if (count == 0) return -1;
    if (count == 1) return 0;
    int32_t lo = 0;
    int32_t hi = count - 1;
    int32_t mid = (lo + hi) >> 1;
    while (mid != lo) {
        CameraRecord record;
        ReadCameraRecord(mid, &record);  // a short read decodes zero-filled bytes
        if (record.latitude > target) {
            hi = mid;
        } else {
            lo = mid;
        }
        mid = (lo + hi) >> 1;
    }
    return mid;
}

const uint8_t* DatabaseHeaderBytes() { return g_header; }

}  // namespace camwarn
