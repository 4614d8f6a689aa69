#include "host/database.h"

#include <cstdio>

#include "camwarn/camwarn.h"
#include "host/error.h"
#include "host/files.h"
#include "host/session.h"

namespace camwarn::tool {

int EngineVerify(const std::string& path) {
    std::u16string wide;
    if (!host::Utf8ToUtf16(path, &wide)) return -1;
    static_assert(sizeof(char16_t) == sizeof(uint16_t), "UTF-16 unit");
    if (camwarn_open(reinterpret_cast<const uint16_t*>(wide.c_str())) != 1) {
        camwarn_close();  // a rejected file stays held until close
        return -1;
    }
    const int ok = camwarn_verify();
    camwarn_close();
    return ok;
}

namespace {

std::vector<std::string> Problems(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::vector<std::string> problems = codec::ConformanceProblems(bytes, codec::ParseDatabase(bytes));
    const int verify = EngineVerify(path);
    if (verify == 0) problems.push_back("checksum: the engine's verify reports a mismatch");
    if (verify < 0) problems.push_back("the engine refused to open the file");
    return problems;
}

}  // namespace

std::vector<std::string> DatabaseProblems(const std::string& path) { return Problems(path, ReadFileBytes(path)); }

codec::Header CheckDatabase(const std::string& command, const std::string& path, bool no_verify,
                            const std::string& name) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const codec::Header header = codec::DecodeHeader(bytes.data(), bytes.size());
    const std::vector<std::string> problems = Problems(path, bytes);
    if (problems.empty()) return header;
    const std::string first = (name.empty() ? path : name) + ": not a camwarn database fit for use: " + problems.front();
    if (!no_verify) throw Error(first + " (camwarn info lists every problem; --no-verify uses it anyway)");
    std::fprintf(stderr, "camwarn %s: warning: %s; used anyway (--no-verify)\n", command.c_str(), first.c_str());
    return header;
}

codec::Database ReadDatabase(const std::string& path) { return DecodeDatabase(ReadFileBytes(path), path); }

codec::Database DecodeDatabase(const std::vector<uint8_t>& bytes, const std::string& name) {
    codec::Database db = codec::ParseDatabase(bytes);
    if (!db.header.magicOk) throw Error(name + ": not a camera database (no " CAMWARN_MAGIC " magic)");
    if (!db.tablesInFile) throw Error(name + ": tables run past the end of the file");
    return db;
}

}  // namespace camwarn::tool
