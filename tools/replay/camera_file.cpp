#include "replay/camera_file.h"

#include "codec/database_file.h"

namespace camwarn::replay {

bool ReadCameras(const std::string& path, std::vector<Camera>* cameras, std::string* error) {
    cameras->clear();
    tool::Database db;
    try {
        db = tool::ParseDatabase(tool::ReadFileBytes(path));
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
    if (!db.header.magicOk) {
        *error = path + ": not a camwarn database";
        return false;
    }
    for (const tool::Camera& c : db.cameras) {
        // A record naming a mask the file lacks cannot be decoded: leave it out.
        if (c.maskIndex >= db.masks.size()) continue;
        cameras->push_back(Camera{c.longitude, c.latitude, c.speedLimit, c.direction, c.kind});
    }
    return true;
}

}  // namespace camwarn::replay
