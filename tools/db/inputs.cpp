/*
 * Shared machinery behind `camwarn build`. It collects warnings and replays them in input order,
 * parses the --kind-map and --columns options, dispatches each input to the CSV or OpenStreetMap
 * reader, and merges duplicate cameras. ReadInput picks the reader from the standard-input format,
 * then the file name, then the first bytes. The readers append FoundCameras and register their
 * file in BuildInputs, and then MergeDuplicates sorts and collapses them. Every warning goes
 * through Diagnostics with an Origin, whose file index must point into BuildInputs::files for
 * Where to work.
 */
#include "db/inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "host/decimal.h"
#include "host/files.h"
#include "host/input_format.h"
#include "host/kinds.h"

namespace camwarn::db {

std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char keeps bytes above 127 out of the negative range std::tolower does
    // not accept; such bytes are left unchanged in the default locale.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

namespace {

bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void Diagnostics::Warn(const Origin& at, const std::string& where, const std::string& what) {
    // The sequence is the count before the push, so it rises with each warning and breaks ties
    // between warnings about the same Origin.
    warnings_.push_back({at, warnings_.size(), where + ": " + what, false});
    sorted_ = false;
}

// Sort is const and changes the mutable members, so Messages can sort on demand; sorted_ skips the
// work until the next Warn.
void Diagnostics::Sort() const {
    if (sorted_) return;
    // OpenStreetMap files hold nodes, then ways, then relations.
    auto rank = [](char element) { return element == 'r' ? 2 : element == 'w' ? 1 : 0; };
    std::stable_sort(warnings_.begin(), warnings_.end(), [&](const Warning& a, const Warning& b) {
        return std::make_tuple(a.at.file, rank(a.at.element), a.at.id, a.sequence) <
               std::make_tuple(b.at.file, rank(b.at.element), b.at.id, b.sequence);
    });
    // messages_ is rebuilt after every re-sort, so a reference returned by Messages earlier
    // reflects the old order only until the next call.
    messages_.clear();
    for (const Warning& w : warnings_) messages_.push_back(w.text);
    sorted_ = true;
}

const std::vector<std::string>& Diagnostics::Messages() const {
    Sort();
    return messages_;
}

void Diagnostics::Flush() {
    Sort();
    // Every warning is marked printed even without an echo stream, so a later Flush prints only
    // warnings added since.
    for (Warning& w : warnings_) {
        if (echo_ && !w.printed) std::fprintf(echo_, "camwarn build: %s\n", w.text.c_str());
        w.printed = true;
    }
}

std::string BuildInputs::Where(const Origin& o) const {
    const std::string& f = files.at(o.file);
    switch (o.element) {
        case 'n':
            return f + ": node " + std::to_string(o.id);
        case 'r':
            return f + ": relation " + std::to_string(o.id);
        default:
            // 'l' (a CSV line) falls here and gives "file:line".
            return f + ":" + std::to_string(o.id);
    }
}

// rfind splits on the last '=', so the text part may itself contain '='. For example, "a=b = 3"
// maps "a=b" to 3. A later mapping for the same text replaces the earlier one.
void AddKindMapping(const std::string& mapping, std::map<std::string, uint8_t>* map) {
    const std::size_t eq = mapping.rfind('=');
    if (eq == std::string::npos) throw host::UsageError("" + host::Quoted(mapping) + " is not TEXT=KIND");
    const std::string text = Lower(host::Trim(std::string_view(mapping).substr(0, eq)));
    const std::string_view kind_text = host::Trim(std::string_view(mapping).substr(eq + 1));
    std::optional<uint8_t> kind = host::KindByName(kind_text);
    if (!kind) {
        // A kind given as a number is parsed as a plain integer, and numbers the engine reserves
        // are refused as a usage error.
        const auto n = host::ParseSpeedKmh(kind_text);  // a plain 0..255
        if (n && host::IsReservedKind(*n))
            throw host::UsageError("kind " + std::to_string(*n) +
                                   " is reserved: the engine reports 0, 224 and 225 as its own events");
        kind = n;
    }
    if (!kind) throw host::UsageError("" + host::Quoted(kind_text) + " is not a kind name or number");
    (*map)[text] = *kind;
}

// Splits on commas and takes FIELD=COLUMN from each item; a repeated field keeps its last column.
// Worked: for "lon=X,lat=Y", the first item ends at 5 and start moves to 6; the second ends at 11,
// the size, and start becomes 12, which ends the loop.
ColumnMap ParseColumnMap(const std::string& mapping) {
    ColumnMap m;
    std::size_t start = 0;
    // Using <= means an empty mapping or a trailing comma yields one empty item, which is rejected
    // as not FIELD=COLUMN.
    while (start <= mapping.size()) {
        std::size_t end = mapping.find(',', start);
        if (end == std::string::npos) end = mapping.size();
        const std::string item = mapping.substr(start, end - start);
        const std::size_t eq = item.find('=');
        // The eq + 1 check rejects an empty column such as "lon=". An empty field name is caught
        // later as an unknown field.
        if (eq == std::string::npos || eq + 1 == item.size())
            throw host::UsageError("" + host::Quoted(item) + " is not FIELD=COLUMN");
        const std::string field = Lower(host::Trim(std::string_view(item).substr(0, eq)));
        const std::string column(host::Trim(std::string_view(item).substr(eq + 1)));
        if (field == "lon" || field == "longitude")
            m.lon = column;
        else if (field == "lat" || field == "latitude")
            m.lat = column;
        else if (field == "speed" || field == "speed_limit")
            m.speed = column;
        else if (field == "kind")
            m.kind = column;
        else if (field == "direction")
            m.direction = column;
        else
            throw host::UsageError("unknown field " + host::Quoted(field) + " (lon, lat, speed, kind, direction)");
        start = end + 1;
    }
    // Longitude and latitude are the only required columns; the others stay empty when not given.
    if (m.lon.empty() || m.lat.empty()) throw host::UsageError("--columns needs lon= and lat=");
    return m;
}

bool IsOsmPath(const std::string& path) {
    // Matching is case-insensitive, so "MAP.OSM.PBF" is read as OpenStreetMap.
    const std::string p = Lower(path);
    for (const char* s : {".osm", ".osm.pbf", ".pbf", ".osm.bz2", ".osm.gz", ".osm.opl"}) {
        if (EndsWith(p, s)) return true;
    }
    return false;
}

void ReadInput(const std::string& path, const InputOptions& options, BuildInputs* inputs, Diagnostics* diag) {
    const bool standard_input = host::IsStandardStream(path);
    // stat gives clearer errors for a missing path or a folder than a failed open would. Standard
    // input is not checked.
    if (!standard_input) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) throw host::Error(path + ": cannot open: " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw host::Error(path + ": is a folder, not a camera list");
    }
    const std::string name = host::InputName(path);
    // The readers open in.path() rather than path, because they may open the input more than once.
    const host::ReopenableInput in(path);
    // An explicit format applies only to standard input; named files are judged by their name and
    // content.
    const std::string format = standard_input ? options.standard_input_format : std::string();
    if (format == "csv") {
        ReadCsvInput(in.path(), options, inputs, diag, name);
        return;
    }
    // Any format other than "csv" is handed to the OSM reader as is. A named OSM file passes an
    // empty format, so osmium goes by the name.
    if (!format.empty() || (!standard_input && IsOsmPath(path))) {
        ReadOsmInput(in.path(), options, inputs, diag, name, format);
        return;
    }
    // Content decides for inputs without a telling name.
    std::FILE* f = std::fopen(in.path().c_str(), "rb");
    if (!f) throw host::Error(name + ": cannot open");
    char head[64] = {};
    // Reads at most 63 bytes. The array starts zeroed, and the start string covers only the bytes
    // actually read.
    const std::size_t n = std::fread(head, 1, sizeof head - 1, f);
    std::fclose(f);
    const std::string start(head, n);
    // Compressed OpenStreetMap XML as libosmium reads it; other compressions
    // are named rather than read as a CSV of odd bytes.
    const std::string osm_format = host::OsmFormatByContent(start);
    if (!osm_format.empty()) {
        ReadOsmInput(in.path(), options, inputs, diag, name, osm_format);
        return;
    }
    const std::string compression = host::CompressionOf(start);
    if (!compression.empty())
        throw host::Error(
            name + ": " + compression +
            "-compressed data; camwarn build reads gzip and bzip2 (as OpenStreetMap XML), so decompress it "
            "first");
    ReadCsvInput(in.path(), options, inputs, diag, name);
}

// Sorts by latitude, longitude, kind and direction, then by file index and id. The first camera of
// each equal run is kept and each of the others gets a warning. The result comes out in key order,
// and speed limits do not take part in the comparison.
std::vector<Camera> MergeDuplicates(BuildInputs* inputs, Diagnostics* diag) {
    auto& all = inputs->cameras;
    auto key = [](const FoundCamera& f) {
        return std::make_tuple(f.camera.latitude, f.camera.longitude, f.camera.kind, f.camera.direction);
    };
    std::sort(all.begin(), all.end(), [&](const FoundCamera& a, const FoundCamera& b) {
        const auto ka = key(a), kb = key(b);
        if (ka != kb) return ka < kb;
        // The tie-break on file index and id makes the kept camera the one from the earliest file
        // with the lowest line or id. The Origin's element is not compared.
        return std::tie(a.origin.file, a.origin.id) < std::tie(b.origin.file, b.origin.id);
    });
    std::vector<Camera> out;
    out.reserve(all.size());
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i + 1;
        while (j < all.size() && key(all[j]) == key(all[i])) ++j;
        out.push_back(all[i].camera);
        for (std::size_t k = i + 1; k < j; ++k) {
            std::string what = "duplicate of " + inputs->Where(all[i].origin) + " (" + DescribeCamera(all[i].camera) +
                               "), merged into it";
            // The kept camera's speed limit wins, and a different one on a duplicate is reported
            // as dropped.
            if (all[k].camera.speed_limit != all[i].camera.speed_limit)
                what += "; its speed limit " + std::to_string(all[k].camera.speed_limit) + " km/h is dropped";
            diag->Warn(all[k].origin, inputs->Where(all[k].origin), what);
        }
        i = j;
    }
    return out;
}

std::string DescribeCamera(const Camera& c) {
    std::string s =
        host::FormatCoordinate(c.longitude) + "," + host::FormatCoordinate(c.latitude) + " " + host::KindName(c.kind);
    s += " " + std::to_string(c.speed_limit) + " km/h";
    s += codec::IsEveryDirection(c.direction) ? " every direction"
                                              : " " + std::to_string(codec::DirectionDegrees(c.direction)) + " degrees";
    return s;
}

}  // namespace camwarn::db
