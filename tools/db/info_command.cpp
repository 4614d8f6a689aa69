// camwarn info and camwarn dump: what a database holds, and whether it
// conforms to the format the engine relies on.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "camwarn/camwarn.h"
#include "codec/codec.h"
#include "commands.h"
#include "db/database_tools.h"
#include "host/attribution.h"
#include "host/command_line.h"
#include "host/common_options.h"
#include "host/database.h"
#include "host/decimal.h"
#include "host/error.h"
#include "host/files.h"
#include "host/kinds.h"
#include "load/load.h"
#include "sign/verified_file.h"

namespace camwarn::db {

namespace {

using codec::Camera;
using codec::Database;

// Compass names of the eight 45-degree sectors, indexed by the value DirectionBin computes; the
// order has to follow the bearing clockwise from north.
const char* const kSectors[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};

// Puts a direction into one of the sectors in kSectors, or "every". The formula treats d as
// two-degree units: 2 * d is degrees, and adding 22 moves each sector's edges half a sector back
// so that north covers about 338..22 degrees. Worked: d = 11 (22°) gives 44 / 45 = 0, N; d = 12
// (24°) gives 46 / 45 = 1, NE; d = 168 (336°) gives 358 / 45 = 7, NW; d = 180 (360°) gives 382 %
// 360 = 22, N again.
std::string DirectionBin(uint8_t d) {
    if (codec::IsEveryDirection(d)) return "every";
    return kSectors[((2 * d + 22) % 360) / 45];
}

// Declared here so RunInfo can call it; it is defined after Summary and DatabaseInfo, which it
// uses.
int Info(const std::string& path, bool json, const std::vector<std::string>& trusted_keys);

}  // namespace

}  // namespace camwarn::db

namespace camwarn::tool {

// Entry point of `camwarn info`. It parses the arguments, rejects --trusted-key combined with
// standard input, and hands the work to db::Info. In JSON mode it also turns a thrown host::Error
// into a JSON error object.
int RunInfo(int argc, char** argv) {
    CLI::App app{"Show a camera database's header, checksum, statistics and conformance.", "camwarn info"};
    app.footer(
        "With --trusted-key, a signature that is missing, by another key or invalid is a problem.\n"
        "Exit status: 0 a conforming database, 1 problems found (all listed) or unreadable, 2 usage.");
    std::string path;
    bool json = false;
    app.add_option("DB", path, "The database file; - reads it from standard input.")->required();
    app.add_flag("--json", json, "Print machine-readable output (JSON).");
    std::vector<std::string> trusted_keys;
    host::AddTrustedKeyOption(app, &trusted_keys);
    // A false result from ParseCommandLine ends the command with kExitOk before anything is read.
    if (!host::ParseCommandLine(app, argc, argv)) return host::kExitOk;
    // A signature is looked up as a file beside the database, so standard input combined with
    // trusted keys is a usage error and not a signature problem.
    if (!trusted_keys.empty() && host::IsStandardStream(path))
        throw host::UsageError("--trusted-key checks DB.minisig beside a database file; standard input has none");
    // Text mode lets errors propagate unchanged; only JSON mode needs the wrapper below.
    if (!json) return db::Info(path, false, trusted_keys);
    try {
        return db::Info(path, true, trusted_keys);
    } catch (const host::Error& e) {
        // A program reading the output gets JSON in every case; people the line on stderr.
        nlohmann::ordered_json j;
        // The error object holds only the file and the message. Because of the rethrow, the exit
        // status and the stderr line still come from the caller's handling of host::Error.
        j["file"] = path;
        j["error"] = e.what();
        // error_handler_t::replace keeps dump from throwing on text that is not valid UTF-8, such
        // as a path or message holding odd bytes.
        std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        throw;
    }
}

}  // namespace camwarn::tool

namespace camwarn::db {

namespace {

// Everything Summarize gathers, shared by the text and JSON reports. The three structured bindings
// below list every member in declaration order, so adding, removing or reordering a field means
// changing all three.
struct Summary {
    std::vector<uint8_t> bytes;
    Database db;
    std::vector<std::string> problems;
    // The engine's checksum verdict: 1 verified, 0 mismatch, and the default -1 means not verified
    // (JSON null, text "not verified").
    int verify = -1;
    // Present only when the loaded database reports a signature check, which in practice means
    // trusted keys were given.
    std::optional<sign::SignatureCheck> signature;
    std::vector<std::string> notes;  // conforming, but worth knowing
    // Counts keyed by kind name and by DirectionBin result. Because std::map keeps its keys
    // sorted, the JSON lists kinds alphabetically.
    std::map<std::string, std::size_t> kinds, directions;
    std::map<int, std::size_t> speeds;
    // Bounding box in 1/100000 degree. It means something only when db.cameras is not empty;
    // otherwise it stays at zero and both reports leave it out.
    int32_t min_lon = 0, max_lon = 0, min_lat = 0, max_lat = 0;
};

// What info reports about a database, for its text and its JSON; throws
// Error when the file cannot be read.
Summary Summarize(const std::string& path, const std::vector<std::string>& trusted_keys) {
    Summary summary;
    auto& [bytes, db, problems, verify, signature, notes, kinds, directions, speeds, min_lon, max_lon, min_lat,
           max_lat] = summary;
    // Read once: the engine verifies the sealed copy of the very bytes
    // described (standard input cannot be read again, and a file may change
    // meanwhile).
    const load::Database opened(
        path, trusted_keys.empty() ? std::vector<sign::PublicKey>{} : sign::ReadTrustedKeys(trusted_keys),
        {"info", false, true});
    const load::PreparedDatabase& prepared = opened.prepared();
    bytes = prepared.bytes();
    db = prepared.database();
    // Problems start with the loader's and engine's report. A signature whose status is not kValid
    // adds one more, so it makes the database non-conforming as well.
    problems = load::ReportedProblems(prepared, opened.engine());
    verify = opened.engine().verify();
    if (const sign::SignatureCheck* check = prepared.signature()) {
        signature = *check;
        if (signature->status != sign::SignatureStatus::kValid)
            problems.push_back(std::string("signature ") + sign::StatusName(signature->status) + ": " +
                               signature->reason);
    }
    const codec::Header& h = db.header;

    // Conforming, but worth knowing.
    std::size_t reserved = 0, everywhere_else = 0;
    for (const Camera& c : db.cameras) {
        // The bool result counts as 0 or 1. Reserved kinds are only noted here, while `camwarn
        // build` refuses them in --kind-map.
        reserved += host::IsReservedKind(c.kind);
        // Counts direction values that IsEveryDirection accepts but that differ from
        // CAMWARN_DIRECTION_ANY itself.
        everywhere_else += codec::IsEveryDirection(c.direction) && c.direction != CAMWARN_DIRECTION_ANY;
    }
    if (reserved)
        notes.push_back(std::to_string(reserved) +
                        " camera(s) of kind 0, 224 or 225, whose announcement the host cannot tell from an event");
    if (everywhere_else)
        notes.push_back(std::to_string(everywhere_else) + " camera(s) with direction 181..254 (every direction)");
    // Trailing bytes are measured only when the header is sound and the tables lie in the file.
    // The end is the later of the two table ends, so with tables ending at 1000 and 1200 in a
    // 1210-byte file, the note reports 10 bytes.
    if (h.magic_ok && db.tables_in_file) {
        const uint64_t end = std::max(h.RecordTableEnd(), h.MaskTableEnd());
        if (end < bytes.size()) notes.push_back(std::to_string(bytes.size() - end) + " byte(s) after the tables");
    }

    for (std::size_t i = 0; i < db.cameras.size(); ++i) {
        const Camera& c = db.cameras[i];
        ++kinds[host::KindName(c.kind)];
        ++speeds[c.speed_limit];
        ++directions[DirectionBin(c.direction)];
        // i == 0 seeds each extreme with the first camera, so no sentinel values are needed.
        if (i == 0 || c.longitude < min_lon) min_lon = c.longitude;
        if (i == 0 || c.longitude > max_lon) max_lon = c.longitude;
        if (i == 0 || c.latitude < min_lat) min_lat = c.latitude;
        if (i == 0 || c.latitude > max_lat) max_lat = c.latitude;
    }
    return summary;
}

}  // namespace

// Builds the JSON report from Summarize's result; errors reading the file propagate as
// host::Error. Keys come out in insertion order because ordered_json is used.
nlohmann::ordered_json DatabaseInfo(const std::string& path, const std::vector<std::string>& trusted_keys) {
    const Summary summary = Summarize(path, trusted_keys);
    const auto& [bytes, db, problems, verify, signature, notes, kinds, directions, speeds, min_lon, max_lon, min_lat,
                 max_lat] = summary;
    const codec::Header& h = db.header;
    nlohmann::ordered_json j;
    j["file"] = path;
    j["size"] = bytes.size();
    j["magic"] = h.magic_ok;
    j["stamp"] = {{"hex", codec::StampHex(h.stamp)}, {"text", codec::StampText(h.stamp)}};
    j["checksum"] = h.checksum;
    // Maps the tri-state to JSON: -1 becomes null, 1 becomes true, and 0 becomes false.
    j["verify"] = verify < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(verify == 1);
    j["mask_count"] = h.mask_count;
    j["record_count"] = h.record_count;
    j["mask_table_offset"] = h.mask_table_offset;
    j["record_table_offset"] = h.record_table_offset;
    // Degrees as numbers: the shortest text of the nearest double is the
    // five-decimal value itself.
    if (!db.cameras.empty())
        j["bbox"] = {{"min_lon", min_lon / 1e5},
                     {"min_lat", min_lat / 1e5},
                     {"max_lon", max_lon / 1e5},
                     {"max_lat", max_lat / 1e5}};
    j["kinds"] = kinds;
    nlohmann::ordered_json sp = nlohmann::ordered_json::object();
    // JSON object keys must be strings, so each speed is converted. The order stays the map's
    // numeric order, so 30 comes before 100.
    for (const auto& [s, n] : speeds) sp[std::to_string(s)] = n;
    j["speed_limits"] = sp;
    j["directions"] = directions;
    j["conforming"] = problems.empty();
    if (signature) {
        nlohmann::ordered_json sj;
        sj["status"] = sign::StatusName(signature->status);
        sj["file"] = signature->signature_path;
        if (signature->have_signature) {
            // The key id and trusted comment are written only when a signature file was actually
            // found.
            sj["key_id"] = sign::KeyIdText(signature->key_id);
            sj["trusted_comment"] = signature->trusted_comment;
        }
        if (!signature->reason.empty()) sj["reason"] = signature->reason;
        j["signature"] = sj;
    }
    // The sources' attribution from DB.attribution; an empty list when none
    // is recorded.
    j["attribution"] = host::ReadAttribution(path);
    j["problems"] = problems;
    j["notes"] = notes;
    return j;
}

namespace {

// What info prints, as text or JSON; throws Error when the file cannot be read.
int Info(const std::string& path, bool json, const std::vector<std::string>& trusted_keys) {
    // JSON mode prints the whole report at once and derives the exit status from its "conforming"
    // field: 0 conforming, 1 not.
    if (json) {
        const nlohmann::ordered_json j = DatabaseInfo(path, trusted_keys);
        std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return j["conforming"].get<bool>() ? 0 : 1;
    }
    const Summary summary = Summarize(path, trusted_keys);
    const auto& [bytes, db, problems, verify, signature, notes, kinds, directions, speeds, min_lon, max_lon, min_lat,
                 max_lat] = summary;
    const codec::Header& h = db.header;

    std::printf("file          %s (%zu bytes)\n", host::InputName(path).c_str(), bytes.size());
    // Shows the magic as text rather than as a bool, matching the "magic" field of the JSON.
    std::printf("magic         %s\n", h.magic_ok ? "CAMERADATA" : "missing");
    std::printf("stamp         %s  \"%s\"\n", codec::StampHex(h.stamp).c_str(), codec::StampText(h.stamp).c_str());
    std::printf("masks         %u at offset %u\n", h.mask_count, h.mask_table_offset);
    std::printf("records       %u at offset %u\n", h.record_count, h.record_table_offset);
    std::printf("checksum      0x%02x: %s\n", h.checksum,
                verify == 1   ? "verified by the engine"
                : verify == 0 ? "MISMATCH (engine verify)"
                              : "not verified");
    if (!db.cameras.empty())
        std::printf("bbox          lon %s .. %s, lat %s .. %s\n", host::FormatCoordinate(min_lon).c_str(),
                    host::FormatCoordinate(max_lon).c_str(), host::FormatCoordinate(min_lat).c_str(),
                    host::FormatCoordinate(max_lat).c_str());
    // These branches and the loops below share the "kinds" and "speed limits" lines. With no
    // cameras only "cameras none" is printed and the maps are empty, so the loops print nothing.
    // Otherwise each label is followed by its counts, and the next label starts with the newline
    // that ends the previous line.
    if (db.cameras.empty())
        std::printf("cameras       none\n");
    else
        std::printf("kinds        ");
    for (const auto& [k, n] : kinds) std::printf(" %s %zu", k.c_str(), n);
    if (!db.cameras.empty()) std::printf("\nspeed limits ");
    for (const auto& [s, n] : speeds) {
        // Speed limit 0 means unknown, as in the OSM reader, so it is labelled that way instead of
        // "0:".
        if (s == 0)
            std::printf(" unknown %zu", n);
        else
            std::printf(" %d:%zu", s, n);
    }
    if (!db.cameras.empty()) {
        std::printf("\ndirections   ");
        // Sectors are printed in compass order, not in the map's alphabetical order, and sectors
        // with no cameras are left out.
        for (const char* d : {"N", "NE", "E", "SE", "S", "SW", "W", "NW", "every"}) {
            const auto it = directions.find(d);
            if (it != directions.end()) std::printf(" %s %zu", d, it->second);
        }
        std::printf("\n");
    }
    for (const std::string& n : notes) std::printf("note          %s\n", n.c_str());
    std::string attribution_problem;
    // Unlike the JSON report, the text report also asks why no attribution was found and explains
    // an empty list: a read problem, standard input, or a missing DB.attribution file.
    const std::vector<std::string> attribution = host::ReadAttribution(path, &attribution_problem);
    for (const std::string& line : attribution) std::printf("attribution   %s\n", line.c_str());
    if (attribution.empty())
        std::printf("attribution   none recorded%s\n",
                    !attribution_problem.empty()   ? (" (" + attribution_problem + ")").c_str()
                    : host::IsStandardStream(path) ? " (standard input has no DB.attribution beside it)"
                                                   : (" (no " + host::AttributionPath(path) + ")").c_str());
    if (signature && signature->status == sign::SignatureStatus::kValid)
        std::printf("signature     valid, key %s\ntrusted       %s\n", sign::KeyIdText(signature->key_id).c_str(),
                    sign::Printable(signature->trusted_comment).c_str());
    else if (signature)
        std::printf("signature     %s: %s\n", sign::StatusName(signature->status), signature->reason.c_str());
    // Exit status 0 only when no problem was found. Notes never affect it.
    if (problems.empty()) {
        std::printf("conformance   ok\n");
        return 0;
    }
    std::printf("conformance   %zu problem(s)\n", problems.size());
    for (const std::string& p : problems) std::printf("  - %s\n", p.c_str());
    return 1;
}

}  // namespace

}  // namespace camwarn::db

namespace camwarn::tool {

// Entry point of `camwarn dump`. It decodes the database and prints every camera as CSV or
// GeoJSON, in table order, with each camera's index.
int RunDump(int argc, char** argv) {
    CLI::App app{"Print a camera database's cameras, decoded.", "camwarn dump"};
    app.footer(
        "CSV output (index,lon,lat,kind,speed_limit,direction; index is the camera's position in the table, as "
        "replay's camera_index names it; direction empty for every direction) is accepted by camwarn build, which "
        "ignores the index, and rebuilds the same cameras.");
    std::string path, format = "csv", output = "-";
    app.add_option("DB", path, "The database file; - reads it from standard input.")->required();
    app.add_option("--format", format, "The output format: csv or geojson.")
        ->check(CLI::IsMember({"csv", "geojson"}))
        ->capture_default_str();
    app.add_option("-o,--output", output,
                   "The file to write (replaced only when the dump succeeds); - is standard output.")
        ->capture_default_str();
    if (!host::ParseCommandLine(app, argc, argv)) return host::kExitOk;
    // Both checks run before the database is read, so a bad output path fails before any work is
    // done.
    host::RefuseSameFile(output, path);
    host::CheckWritable(output);
    const std::vector<uint8_t> bytes = host::ReadFileBytes(path);
    // Decoding errors propagate as host::Error. Conformance problems do not stop the dump.
    const codec::Database db = host::DecodeDatabase(bytes, host::InputName(path));
    // What the file holds is still printed, but not as if it were sound.
    if (const std::size_t n = codec::ConformanceProblems(bytes, db).size())
        std::fprintf(stderr, "camwarn dump: warning: %s has %zu conformance problem(s); see camwarn info\n",
                     host::InputName(path).c_str(), n);
    // The whole output is built in memory and handed to WriteOutput at once, so a failure before
    // this point writes nothing.
    std::string out;
    if (format == "csv") {
        // index: the camera's position in the table, as replay's events name
        // it (camera_index); build ignores the column.
        out = "index,lon,lat,kind,speed_limit,direction\n";
        for (std::size_t i = 0; i < db.cameras.size(); ++i) {
            const codec::Camera& c = db.cameras[i];
            out += std::to_string(i) + "," + host::FormatCoordinate(c.longitude) + "," +
                   host::FormatCoordinate(c.latitude) + "," + host::KindName(c.kind) + "," +
                   std::to_string(c.speed_limit) + "," +
                   (codec::IsEveryDirection(c.direction) ? "" : std::to_string(codec::DirectionDegrees(c.direction))) +
                   "\n";
        }
    } else {
        out = "{\"type\":\"FeatureCollection\",\"features\":[";
        for (std::size_t i = 0; i < db.cameras.size(); ++i) {
            const codec::Camera& c = db.cameras[i];
            // Features are separated by ",\n", and the first one by a newline only.
            out += i ? ",\n" : "\n";
            out +=
                "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[" +
                host::FormatCoordinate(c.longitude) + "," + host::FormatCoordinate(c.latitude) +
                "]},\"properties\":{\"index\":" + std::to_string(i) + ",\"kind\":\"" + host::KindName(c.kind) +
                "\",\"kind_code\":" + std::to_string(c.kind) + ",\"speed_limit\":" + std::to_string(c.speed_limit) +
                ",\"direction\":" +
                (codec::IsEveryDirection(c.direction) ? "null" : std::to_string(codec::DirectionDegrees(c.direction))) +
                "}}";
        }
        out += "\n]}\n";
    }
    host::WriteOutput(output, out);
    return host::kExitOk;
}

}  // namespace camwarn::tool
