#include "database/database.h"

#include <cstring>

#include "database/file.h"
#include "database/path.h"

namespace camwarn {

namespace {

constexpr int32_t kPathCapacity = 4096;
constexpr int32_t kVerifyChunk = 65536;

// Read caches.  Every fetch would otherwise cost two system calls; these
// serve the same bytes with few: the mask table read once, the upper levels
// of the bisection tree remembered, and the record table read whole into the
// block when it fits (any real camera list does), unscrambled there once,
// else read a window at a time.  A larger table of a file whose contents are
// fixed (sealed, or a memory copy) is read in place where it lies in memory,
// with no window reads.  They are kept from one call to the next only while
// the file's identity (device, inode, size, modification and change times)
// stays what it was when they were filled, checked once per search (once per
// open for a file sealed against change); open and close drop them.
// Undelivered bytes read as zero here too, so every result is that of single
// reads.
constexpr int32_t kBlockBytes = 2 * 1024 * 1024;
constexpr int32_t kBlockRecords = kBlockBytes / CAMWARN_RECORD_SIZE;  // 174,762
constexpr int32_t kWindowRecords = 1024;                              // what a larger table reads at a time
constexpr int32_t kBlockMargin = 8;
constexpr int32_t kProbeNodes = 16384;  // bisection levels 0..13
constexpr int32_t kMaskTableBytes = 256 * CAMWARN_RECORD_SIZE;

// Everything the database module keeps, from load to unload.
struct DatabaseState {
    uint8_t header[CAMWARN_HEADER_SIZE];  // the last header read; only open writes it
    bool accepted;                        // set by an open that accepted the file, cleared by close
    int32_t searchableCount;              // whole records between the record table and the end
                                          // of the file at open, capped by the header's count
    // What the read caches hold, and the file they hold it of.
    FileIdentity identity;
    bool identityKnown;         // false: the caches describe nothing yet
    int32_t maskBytes;          // mask table bytes delivered; -1 not read yet
    int32_t blockFirst;         // first record in the block
    int32_t blockRecords;       // records in the block; 0 holds none
    int32_t blockBytes;         // block bytes delivered
    bool blockUnscrambled;      // the block holds the whole table, unscrambled
    const uint8_t* fixedTable;  // the record table in place, when the file's
                                // bytes are fixed and in memory; else nullptr
};

DatabaseState g_database = {
    {},               // header: zero until an open reads one
    false,            // accepted
    0,                // searchableCount
    {0, 0, 0, 0, 0},  // identity
    false,            // identityKnown
    -1,               // maskBytes: not read yet
    0,                // blockFirst
    0,                // blockRecords: empty
    0,                // blockBytes
    false,            // blockUnscrambled
    nullptr,          // fixedTable: none
};

// The caches' storage, zero at load; DatabaseState says what of it holds
// anything.  Apart, so that it stays out of the library file's data.
struct DatabaseBuffers {
    uint8_t maskTable[kMaskTableBytes];
    uint8_t block[kBlockBytes];
    int32_t probeLatitude[kProbeNodes];  // bisection tree nodes' latitudes ...
    uint8_t probeKnown[kProbeNodes];     // ... where known
    uint8_t verifyChunk[kVerifyChunk];
};

// The last bisections' outcomes.  A bisection's path depends on its target
// only through its comparisons: every target t with below <= t < above
// makes each of them come out the same, so it ends at the same index,
// whatever the order of the table.  Consecutive fixes lie close together,
// so most searches fall inside the previous interval of both of theirs.
struct BisectionMemo {
    bool known;
    int64_t below;  // the greatest latitude compared that was <= the target
    int64_t above;  // the least latitude compared that was > the target
    int32_t result;
};
constexpr int kBisectionMemos = 2;  // a search bisects twice

BisectionMemo g_bisections[kBisectionMemos];
int g_bisectionNext;  // the memo the next miss replaces: the one not used last

DatabaseBuffers g_buffers;

// Counts the fillings and droppings of the block (UnscrambledRun).
uint64_t g_blockGeneration;

uint8_t MaskCount() { return g_database.header[CAMWARN_HDR_MASK_COUNT]; }
uint32_t RecordCount() { return GetLeU32(g_database.header + CAMWARN_HDR_RECORD_COUNT); }
uint32_t MaskTableOffset() { return GetLeU32(g_database.header + CAMWARN_HDR_MASK_TABLE_OFFSET); }
uint32_t RecordTableOffset() { return GetLeU32(g_database.header + CAMWARN_HDR_RECORD_TABLE_OFFSET); }

// Reads 12 bytes at table offset + 12 * index.  Positions are signed 32-bit
// in the file layer; one beyond that range reads nothing.
bool ReadTableEntry(uint32_t tableOffset, int64_t index, uint8_t* out) {
    std::memset(out, 0, CAMWARN_RECORD_SIZE);
    int64_t position = static_cast<int64_t>(tableOffset) + CAMWARN_RECORD_SIZE * index;
    if (position < 0 || position > INT32_MAX) return false;
    if (!FileSeek(static_cast<int32_t>(position))) return false;
    return FileRead(out, CAMWARN_RECORD_SIZE) == CAMWARN_RECORD_SIZE;
}

void DropReadCaches() {
    g_database.identityKnown = false;
    g_database.maskBytes = -1;
    g_database.blockRecords = 0;
    g_database.blockUnscrambled = false;
    ++g_blockGeneration;
    std::memset(g_buffers.probeKnown, 0, sizeof g_buffers.probeKnown);
    for (int k = 0; k < kBisectionMemos; ++k) g_bisections[k].known = false;
}

bool MaskFromCache(uint8_t m, uint8_t* out) {
    std::memset(out, 0, CAMWARN_RECORD_SIZE);
    uint32_t offset = MaskTableOffset();
    if (g_database.maskBytes < 0) {
        std::memset(g_buffers.maskTable, 0, sizeof g_buffers.maskTable);
        g_database.maskBytes = 0;
        if (offset <= static_cast<uint32_t>(INT32_MAX) && FileSeek(static_cast<int32_t>(offset)))
            g_database.maskBytes = FileRead(g_buffers.maskTable, kMaskTableBytes);
    }
    int64_t position = static_cast<int64_t>(offset) + CAMWARN_RECORD_SIZE * m;
    if (position > INT32_MAX) return false;
    std::memcpy(out, g_buffers.maskTable + CAMWARN_RECORD_SIZE * m, CAMWARN_RECORD_SIZE);
    return CAMWARN_RECORD_SIZE * (m + 1) <= g_database.maskBytes;
}

bool BlockHolds(int32_t index) {
    return index >= g_database.blockFirst && index - g_database.blockFirst < g_database.blockRecords;
}

// A table that fits the block is read whole, once.
bool WholeTableFits() { return g_database.searchableCount <= kBlockRecords; }

// Reads the whole searchable table into the block when it fits, else the
// window of records from first on.
void LoadBlock(int32_t first) {
    int32_t count = g_database.searchableCount;
    if (WholeTableFits()) first = 0;
    int32_t limit = WholeTableFits() ? count : kWindowRecords;
    int32_t records = count - first < limit ? count - first : limit;
    ++g_blockGeneration;
    g_database.blockFirst = first;
    g_database.blockRecords = records > 0 ? records : 0;
    g_database.blockBytes = 0;
    int32_t want = g_database.blockRecords * CAMWARN_RECORD_SIZE;
    int64_t position = static_cast<int64_t>(RecordTableOffset()) + static_cast<int64_t>(CAMWARN_RECORD_SIZE) * first;
    if (want > 0 && position <= INT32_MAX && FileSeek(static_cast<int32_t>(position)))
        g_database.blockBytes = FileRead(g_buffers.block, want);
    std::memset(g_buffers.block + g_database.blockBytes, 0, static_cast<size_t>(want - g_database.blockBytes));
    g_database.blockUnscrambled = false;
    if (!WholeTableFits()) return;
    // The whole table stays until the file changes: unscramble it now rather
    // than at every search.  Byte 0, the mask index, stays as read.
    uint8_t mask[CAMWARN_RECORD_SIZE];
    for (int32_t i = 0; i < g_database.blockRecords; ++i) {
        uint8_t* bytes = g_buffers.block + CAMWARN_RECORD_SIZE * i;
        MaskFromCache(bytes[CAMWARN_REC_MASK_INDEX], mask);
        for (int j = 1; j < CAMWARN_RECORD_SIZE; ++j) bytes[j] ^= mask[j];
    }
    g_database.blockUnscrambled = true;
}

// Whether record bytes unscrambled with mask m count as read: the mask entry
// was delivered whole (as MaskFromCache answers).
bool MaskDelivered(uint8_t m) {
    int64_t position = static_cast<int64_t>(MaskTableOffset()) + CAMWARN_RECORD_SIZE * m;
    return position <= INT32_MAX && CAMWARN_RECORD_SIZE * (m + 1) <= g_database.maskBytes;
}

// Record index from the block as LoadBlock left it unscrambled: the same
// bytes and result as unscrambling it now.
bool RecordFromUnscrambledBlock(int32_t index, CameraRecord* record) {
    int32_t at = (index - g_database.blockFirst) * CAMWARN_RECORD_SIZE;
    const uint8_t* held = g_buffers.block + at;
    *record = DecodeCameraRecord(held);
    return at + CAMWARN_RECORD_SIZE <= g_database.blockBytes && MaskDelivered(held[CAMWARN_REC_MASK_INDEX]);
}

bool RecordFromBlock(int32_t index, uint8_t* out) {
    int32_t at = (index - g_database.blockFirst) * CAMWARN_RECORD_SIZE;
    std::memcpy(out, g_buffers.block + at, CAMWARN_RECORD_SIZE);
    return at + CAMWARN_RECORD_SIZE <= g_database.blockBytes;
}

}  // namespace

namespace {

// Reads and checks the header of the file just opened.
int32_t AcceptOpenedFile() {
    // A short read replaces only the bytes it delivered.  It is refused
    // whatever the copy then holds, or an empty file would open on the
    // header of the previous database.
    DropReadCaches();
    g_database.fixedTable = nullptr;
    FileSeek(0);
    int32_t got = FileRead(g_database.header, CAMWARN_HEADER_SIZE);
    g_database.accepted = false;
    if (got < CAMWARN_HEADER_SIZE) return 0;
    if (std::memcmp(g_database.header + CAMWARN_HDR_MAGIC, CAMWARN_MAGIC, CAMWARN_MAGIC_SIZE) != 0) return 0;

    int64_t size = FileSize();
    if (size > INT32_MAX) size = INT32_MAX;
    int64_t whole = size > RecordTableOffset() ? (size - RecordTableOffset()) / CAMWARN_RECORD_SIZE : 0;
    int64_t count = RecordCount();
    g_database.searchableCount = static_cast<int32_t>(count < whole ? count : whole);
    g_database.accepted = true;
    // A table too large for the block, of a file that cannot change and is
    // in memory: searched where it lies instead of a window at a time.
    int64_t fixedSize = 0;
    const uint8_t* fixed = FileFixedBytes(&fixedSize);
    if (fixed != nullptr && !WholeTableFits() && g_database.searchableCount > 0 && fixedSize >= size)
        g_database.fixedTable = fixed + RecordTableOffset();
    return 1;
}

}  // namespace

int32_t DatabaseOpen(const uint16_t* path) {
    if (FileIsOpen()) return 0;
    char utf8[kPathCapacity];
    if (!Utf16PathToUtf8(path, utf8, sizeof utf8)) return 0;
    if (!FileOpen(utf8)) return 0;
    return AcceptOpenedFile();
}

int32_t DatabaseOpenMemory(const uint8_t* data, int64_t size) {
    if (FileIsOpen()) return 0;
    if (!FileOpenMemory(data, size)) return 0;
    return AcceptOpenedFile();
}

void DatabaseClose() {
    FileClose();
    DropReadCaches();
    g_database.fixedTable = nullptr;
    g_database.accepted = false;
    g_database.searchableCount = 0;
}

int32_t DatabaseVerify() {
    uint32_t n = (static_cast<uint32_t>(MaskCount()) + RecordCount()) * CAMWARN_RECORD_SIZE;
    uint8_t checksum = g_database.header[CAMWARN_HDR_CHECKSUM];
    if (n == 0) return checksum == 0 ? 1 : 0;
    if (!g_database.accepted) return 0;

    // A span that runs past the end of the file is a damaged database,
    // whatever the bytes that are there XOR to.
    uint32_t offset = MaskTableOffset();
    if (static_cast<int64_t>(offset) + n > FileSize()) return 0;
    if (offset > static_cast<uint32_t>(INT32_MAX) || !FileSeek(static_cast<int32_t>(offset))) return 0;
    uint8_t x = 0;
    uint32_t left = n;
    while (left > 0) {
        int32_t want = left < static_cast<uint32_t>(kVerifyChunk) ? static_cast<int32_t>(left) : kVerifyChunk;
        int32_t got = FileRead(g_buffers.verifyChunk, want);
        if (got != want) return 0;
        for (int32_t i = 0; i < got; ++i) x ^= g_buffers.verifyChunk[i];
        left -= static_cast<uint32_t>(got);
    }
    return x == checksum ? 1 : 0;
}

void DatabaseStamp(uint8_t* buffer) {
    if (buffer == nullptr) return;
    std::memcpy(buffer, g_database.header + CAMWARN_HDR_STAMP, 4);
}

bool DatabaseAccepted() { return g_database.accepted; }

int32_t SearchableRecordCount() { return g_database.accepted ? g_database.searchableCount : 0; }

void PrepareRecordReads() {
    // A sealed file cannot change under its caches, so the system call is
    // spent once, not once per search.
    if (g_database.identityKnown && FileContentsFixed()) return;
    FileIdentity now;
    if (!FileCurrentIdentity(&now)) {
        DropReadCaches();
        return;
    }
    const FileIdentity& held = g_database.identity;
    if (!g_database.identityKnown || now.device != held.device || now.inode != held.inode || now.size != held.size ||
        now.modifiedNs != held.modifiedNs || now.changedNs != held.changedNs) {
        DropReadCaches();
        g_database.identity = now;
        g_database.identityKnown = true;
    }
}

#ifdef CAMWARN_FUZZ_COUNTERS
uint64_t g_recordFetches = 0;
#endif

bool ReadCameraRecord(int32_t index, CameraRecord* record) {
#ifdef CAMWARN_FUZZ_COUNTERS
    ++g_recordFetches;
#endif
    if (g_database.blockUnscrambled && BlockHolds(index)) return RecordFromUnscrambledBlock(index, record);
    uint8_t bytes[CAMWARN_RECORD_SIZE];
    uint8_t mask[CAMWARN_RECORD_SIZE];
    bool ok;
    if (g_database.fixedTable != nullptr && index >= 0 && index < g_database.searchableCount) {
        // Whole records inside the file: in place, every byte delivered.
        std::memcpy(bytes, g_database.fixedTable + static_cast<int64_t>(CAMWARN_RECORD_SIZE) * index,
                    CAMWARN_RECORD_SIZE);
        ok = true;
    } else {
        ok = BlockHolds(index) ? RecordFromBlock(index, bytes) : ReadTableEntry(RecordTableOffset(), index, bytes);
    }
    ok = MaskFromCache(bytes[CAMWARN_REC_MASK_INDEX], mask) && ok;
    for (int j = 1; j < CAMWARN_RECORD_SIZE; ++j) bytes[j] ^= mask[j];
    *record = DecodeCameraRecord(bytes);
    return ok;
}

bool ReadWindowRecord(int32_t index, CameraRecord* record) {
    if (g_database.fixedTable == nullptr && !BlockHolds(index)) LoadBlock(index);
    return ReadCameraRecord(index, record);
}

namespace {

// Mask indexes below this were delivered whole by the read of the mask
// table and lie within the file layer's positions (MaskDelivered of each).
int32_t DeliveredMaskLimit() {
    int64_t offset = MaskTableOffset();
    int64_t byPosition = offset <= INT32_MAX ? (INT32_MAX - offset) / CAMWARN_RECORD_SIZE + 1 : 0;
    int64_t byBytes = g_database.maskBytes / CAMWARN_RECORD_SIZE;
    int64_t masks = byPosition < byBytes ? byPosition : byBytes;
    return static_cast<int32_t>(masks);
}

}  // namespace

bool ViewUnscrambledRun(int32_t first, int32_t count, UnscrambledRun* run) {
    if (count <= 0 || !g_database.blockUnscrambled || !BlockHolds(first) || !BlockHolds(first + count - 1))
        return false;
#ifdef CAMWARN_FUZZ_COUNTERS
    g_recordFetches += static_cast<uint64_t>(count);
#endif
    int32_t at = (first - g_database.blockFirst) * CAMWARN_RECORD_SIZE;
    int32_t whole = (g_database.blockBytes - at) / CAMWARN_RECORD_SIZE;
    run->bytes = g_buffers.block + at;
    run->whole = whole < 0 ? 0 : whole;
    run->maskLimit = DeliveredMaskLimit();
    run->generation = g_blockGeneration;
    return true;
}

void ReadWindowRecords(int32_t first, int32_t count, CameraRecord* records, bool* delivered) {
    UnscrambledRun run;
    if (ViewUnscrambledRun(first, count, &run)) {
        // RecordFromUnscrambledBlock for each, with MaskDelivered as one
        // bound on the mask index.
        for (int32_t k = 0; k < count; ++k) {
            const uint8_t* held = run.bytes + CAMWARN_RECORD_SIZE * k;
            records[k] = DecodeCameraRecord(held);
            delivered[k] = k < run.whole && held[CAMWARN_REC_MASK_INDEX] < run.maskLimit;
        }
        return;
    }
    for (int32_t k = 0; k < count; ++k) {
        int32_t index = first + k;
        if (g_database.blockUnscrambled && BlockHolds(index)) {
#ifdef CAMWARN_FUZZ_COUNTERS
            ++g_recordFetches;
#endif
            delivered[k] = RecordFromUnscrambledBlock(index, &records[k]);
        } else {
            delivered[k] = ReadWindowRecord(index, &records[k]);
        }
    }
}

int32_t FindLatitudeIndex(int32_t target) {
    int32_t count = SearchableRecordCount();
    if (count == 0) return -1;
    if (count == 1) return 0;
    for (int k = 0; k < kBisectionMemos; ++k) {
        const BisectionMemo& memo = g_bisections[k];
        if (memo.known && memo.below <= target && target < memo.above) {
            g_bisectionNext = (k + 1) % kBisectionMemos;  // the other one is replaced next
            return memo.result;
        }
    }
    int64_t below = INT64_MIN;
    int64_t above = INT64_MAX;
    int32_t lo = 0;
    int32_t hi = count - 1;
    int32_t mid = (lo + hi) >> 1;
    int32_t node = 1;  // position in the bisection tree, the same for every target
    while (mid != lo) {
        int32_t latitude;
        if (node < kProbeNodes && g_buffers.probeKnown[node]) {
            latitude = g_buffers.probeLatitude[node];
        } else {
            // A table that fits the block is read whole at the first record
            // a search needs.  In a larger one, once the range fits a window,
            // one read serves the rest of this bisection, the other one and
            // most of the search window.
            bool fits = WholeTableFits() || hi - lo + 1 <= kWindowRecords - 2 * kBlockMargin;
            if (fits && g_database.fixedTable == nullptr && !(BlockHolds(lo) && BlockHolds(hi)))
                LoadBlock(lo > kBlockMargin ? lo - kBlockMargin : 0);
            CameraRecord record;
            ReadCameraRecord(mid, &record);  // a short read decodes zero-filled bytes
            latitude = record.latitude;
            if (node < kProbeNodes) {
                g_buffers.probeLatitude[node] = latitude;
                g_buffers.probeKnown[node] = 1;
            }
        }
        if (latitude > target) {
            hi = mid;
            node = 2 * node;
            if (latitude < above) above = latitude;
        } else {
            lo = mid;
            node = 2 * node + 1;
            if (latitude > below) below = latitude;
        }
        if (node > kProbeNodes) node = kProbeNodes;
        mid = (lo + hi) >> 1;
    }
    BisectionMemo& memo = g_bisections[g_bisectionNext];  // the one not used last
    g_bisectionNext = (g_bisectionNext + 1) % kBisectionMemos;
    memo.known = true;
    memo.below = below;
    memo.above = above;
    memo.result = mid;
    return mid;
}

const uint8_t* DatabaseHeaderBytes() { return g_database.header; }

}  // namespace camwarn
