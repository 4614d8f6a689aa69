// A tiny database writer for the replay tests, straight from the layout in
// camwarn/format.h: one mask, records sorted by latitude.
#ifndef CAMWARN_TESTS_REPLAY_TEST_DB_H
#define CAMWARN_TESTS_REPLAY_TEST_DB_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "camwarn/format.h"

namespace camwarn::test {

struct DbCamera {
    int32_t latitude;   // 1/100000 degree
    int32_t longitude;
    uint8_t speed_limit;
    uint8_t direction;  // 2-degree units, 255 every direction
    uint8_t kind;
};

inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<uint8_t> DatabaseBytes(std::vector<DbCamera> cams) {
    std::sort(cams.begin(), cams.end(), [](const DbCamera& a, const DbCamera& b) { return a.latitude < b.latitude; });
    const uint8_t mask[CAMWARN_RECORD_SIZE] = {0, 0x5A, 0x13, 0x77, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> out(CAMWARN_HEADER_SIZE + CAMWARN_RECORD_SIZE * (cams.size() + 1));
    std::memcpy(&out[CAMWARN_HEADER_SIZE], mask, CAMWARN_RECORD_SIZE);
    std::size_t at = CAMWARN_HEADER_SIZE + CAMWARN_RECORD_SIZE;
    for (const DbCamera& c : cams) {
        uint8_t* r = &out[at];
        r[CAMWARN_REC_SPEED_LIMIT] = c.speed_limit;
        r[CAMWARN_REC_DIRECTION] = c.direction;
        r[CAMWARN_REC_KIND] = c.kind;
        PutLe32(r + CAMWARN_REC_LONGITUDE, static_cast<uint32_t>(c.longitude));
        PutLe32(r + CAMWARN_REC_LATITUDE, static_cast<uint32_t>(c.latitude));
        for (int k = 1; k < CAMWARN_RECORD_SIZE; ++k) r[k] ^= mask[k];
        at += CAMWARN_RECORD_SIZE;
    }
    uint8_t sum = 0;
    for (std::size_t i = CAMWARN_HEADER_SIZE; i < out.size(); ++i) sum ^= out[i];
    out[CAMWARN_HDR_CHECKSUM] = sum;
    std::memcpy(&out[CAMWARN_HDR_MAGIC], CAMWARN_MAGIC, CAMWARN_MAGIC_SIZE);
    std::memcpy(&out[CAMWARN_HDR_STAMP], "TEST", 4);
    out[CAMWARN_HDR_MASK_COUNT] = 1;
    PutLe32(&out[CAMWARN_HDR_RECORD_COUNT], static_cast<uint32_t>(cams.size()));
    PutLe32(&out[CAMWARN_HDR_MASK_TABLE_OFFSET], CAMWARN_HEADER_SIZE);
    PutLe32(&out[CAMWARN_HDR_RECORD_TABLE_OFFSET], CAMWARN_HEADER_SIZE + CAMWARN_RECORD_SIZE);
    return out;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The 20 official French cameras within 2 km of the Paris drive
// (fr-radars-near-paris-track.derived.csv, 2018-09-05).  The list gives
// directions only as text; the five the drive passes get the drive's course
// near them (15378, on the opposite carriageway, its reverse), the rest
// every direction.  Kind 1 fixed speed camera, 2 red-light camera.
inline std::vector<DbCamera> ParisCameras() {
    return {
        {4889088, 220696, 50, 255, 1},  // 13727
        {4892981, 236345, 90, 255, 1},  // 14250
        {4885013, 255588, 50, 255, 1},  // 14393
        {4888640, 221060, 50, 255, 1},  // 14672
        {4881709, 249814, 50, 255, 1},  // 14678
        {4893356, 237925, 90, 255, 1},  // 14786
        {4893550, 240266, 90, 255, 1},  // 14787
        {4893971, 238791, 50, 255, 1},  // 14884
        {4891851, 242870, 90, 172, 1},  // 14885 BONDY vers ST DENIS, drive 345 deg
        {4892523, 239371, 90, 38, 1},   // 15378 ST DENIS vers BOBIGNY, drive 257 deg: reverse 77
        {4888166, 247448, 70, 159, 1},  // 15379 Nogent vers A3, drive 318 deg
        {4882900, 247952, 90, 255, 1},  // 15582
        {4893396, 224145, 90, 255, 1},  // 15584
        {4893900, 241700, 90, 255, 1},  // 15635
        {4892600, 223450, 90, 117, 1},  // 15763 ST DENIS vers NANTERRE, drive 234 deg
        {4882460, 245639, 90, 255, 1},  // 15955
        {4892145, 227804, 0, 255, 2},   // 16293
        {4891969, 245184, 0, 255, 2},   // 16302
        {4888664, 247190, 0, 20, 2},    // 16304 Rosny vers Bondy, drive 40 deg
        {4881350, 251127, 0, 255, 2},   // 16309
    };
}

}  // namespace camwarn::test

#endif
