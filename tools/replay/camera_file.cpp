#include "replay/camera_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "camwarn/format.h"

namespace camwarn::replay {

namespace {

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool ReadCameras(const std::string& path, std::vector<Camera>* cameras, std::string* error) {
    cameras->clear();
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < CAMWARN_HEADER_SIZE ||
        std::memcmp(bytes.data() + CAMWARN_HDR_MAGIC, CAMWARN_MAGIC, CAMWARN_MAGIC_SIZE) != 0) {
        *error = path + ": not a camwarn database";
        return false;
    }
    const uint8_t* h = bytes.data();
    const uint64_t mask_count = h[CAMWARN_HDR_MASK_COUNT];
    const uint64_t record_count = Le32(h + CAMWARN_HDR_RECORD_COUNT);
    const uint64_t mask_off = Le32(h + CAMWARN_HDR_MASK_TABLE_OFFSET);
    const uint64_t rec_off = Le32(h + CAMWARN_HDR_RECORD_TABLE_OFFSET);
    const uint64_t size = bytes.size();
    for (uint64_t i = 0; i < record_count; ++i) {
        const uint64_t at = rec_off + i * CAMWARN_RECORD_SIZE;
        if (at + CAMWARN_RECORD_SIZE > size) break;
        uint8_t r[CAMWARN_RECORD_SIZE];
        std::memcpy(r, bytes.data() + at, CAMWARN_RECORD_SIZE);
        const uint64_t m = r[CAMWARN_REC_MASK_INDEX];
        const uint64_t mat = mask_off + m * CAMWARN_RECORD_SIZE;
        if (m >= mask_count || mat + CAMWARN_RECORD_SIZE > size) continue;
        for (int k = 1; k < CAMWARN_RECORD_SIZE; ++k) r[k] ^= bytes[mat + static_cast<uint64_t>(k)];
        Camera c;
        c.speed_limit = r[CAMWARN_REC_SPEED_LIMIT];
        c.direction = r[CAMWARN_REC_DIRECTION];
        c.kind = r[CAMWARN_REC_KIND];
        c.longitude = static_cast<int32_t>(Le32(r + CAMWARN_REC_LONGITUDE));
        c.latitude = static_cast<int32_t>(Le32(r + CAMWARN_REC_LATITUDE));
        cameras->push_back(c);
    }
    return true;
}

}  // namespace camwarn::replay
