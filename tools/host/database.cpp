/*
 * Reads a database file whole and decodes it, turning a missing magic or tables that overrun the
 * file into an Error naming the file.
 */
#include "host/database.h"

#include "host/error.h"
#include "host/files.h"

namespace camwarn::host {

codec::Database ReadDatabase(const std::string& path) { return DecodeDatabase(ReadFileBytes(path), path); }

codec::Database DecodeDatabase(const std::vector<uint8_t>& bytes, const std::string& name) {
    codec::Database db = codec::ParseDatabase(bytes);
    if (!db.header.magic_ok) throw Error(name + ": not a camera database (no " CAMWARN_MAGIC " magic)");
    if (!db.tables_in_file) throw Error(name + ": tables run past the end of the file");
    return db;
}

}  // namespace camwarn::host
