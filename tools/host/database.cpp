#include "host/database.h"

#include "host/error.h"
#include "host/files.h"

namespace camwarn::tool {

codec::Database ReadDatabase(const std::string& path) {
    codec::Database db = codec::ParseDatabase(ReadFileBytes(path));
    if (!db.header.magicOk) throw Error(path + ": not a camera database (no " CAMWARN_MAGIC " magic)");
    if (!db.tablesInFile) throw Error(path + ": tables run past the end of the file");
    return db;
}

}  // namespace camwarn::tool
