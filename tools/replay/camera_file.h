// Reads every camera of a database file, decoded, for the map report.  The
// engine itself only ever reads one record at a time; this reader is the
// host's own, kept apart from it.
#ifndef CAMWARN_TOOLS_REPLAY_CAMERA_FILE_H
#define CAMWARN_TOOLS_REPLAY_CAMERA_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace camwarn::replay {

struct Camera {
    int32_t longitude = 0;  // 1/100000 degree
    int32_t latitude = 0;
    uint8_t speed_limit = 0;
    uint8_t direction = 0;  // 2-degree units; above 180 every direction
    uint8_t kind = 0;
};

// False with *error when the file is not a database; records whose mask
// index is out of range, or that lie past the end of the file, are left out.
bool ReadCameras(const std::string& path, std::vector<Camera>* cameras, std::string* error);

}  // namespace camwarn::replay

#endif
