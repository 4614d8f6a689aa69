// Drivable roads read from OpenStreetMap files with libosmium: one pass,
// node locations in an index on disk, each drivable way handed over with
// its locations.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <osmium/index/map/sparse_file_array.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/osm/location.hpp>
#include <osmium/osm/node.hpp>
#include <osmium/osm/way.hpp>
#include <string>
#include <unordered_map>

#include "host/error.h"
#include "host/files.h"
#include "host/input_format.h"
#include "host/progress.h"
#include "roads/roads.h"

namespace camwarn::roads {

namespace {

// A missing tag (null) never matches; case is ignored, so "Yes" counts as "yes".
bool Is(const char* value, const char* word) { return value && ::strcasecmp(value, word) == 0; }

// The traffic a drivable way carries, from its tags.
Traffic TrafficOf(const osmium::TagList& tags, const char* highway, bool* reversed) {
    *reversed = false;
    const char* junction = tags["junction"];
    // The junction tag is checked first, so a roundabout stays kRoundabout whatever its oneway
    // says.
    if (Is(junction, "roundabout") || Is(junction, "circular")) return Traffic::kRoundabout;
    const char* oneway = tags["oneway"];
    if (Is(oneway, "reversible") || Is(oneway, "alternating")) return Traffic::kReversible;
    if (Is(oneway, "yes") || Is(oneway, "true") || Is(oneway, "1")) return Traffic::kOneWay;
    if (Is(oneway, "-1")) {
        *reversed = true;
        return Traffic::kOneWay;
    }
    // Only an explicit "no" makes a motorway two-way; other unknown oneway values fall through to
    // the highway default below.
    if (Is(oneway, "no")) return Traffic::kTwoWay;
    if (std::strcmp(highway, "motorway") == 0 || std::strcmp(highway, "motorway_link") == 0) return Traffic::kOneWay;
    return Traffic::kTwoWay;
}

// An unlinked scratch file for the node location index.
class ScratchFile {
   public:
    ScratchFile() {
        std::string name = host::TemporaryFolder() + "/camwarn-roads-XXXXXX";
        // mkstemp writes the chosen name into the buffer, which the unlink then needs.
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0)
            throw host::Error("cannot make a scratch file in " + host::TemporaryFolder() + ": " + std::strerror(errno));
        ::unlink(name.c_str());
    }
    ~ScratchFile() { ::close(fd_); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    int fd() const { return fd_; }

   private:
    int fd_ = -1;
};

// A location in our 1/100000 degree.
Point PointOf(const osmium::Location& at) {
    // An invalid location becomes a default Point, with valid false.
    if (!at.valid()) return {};
    // Osmium keeps coordinates as integer 1e-7 degrees, so dividing by 100 gives 1/100000 degree:
    // 13.405° is 134050000, which becomes 1340500.0.
    return {at.x() / 100.0, at.y() / 100.0, true};
}

}  // namespace

// With libosmium linked there is nothing to reject.
void CheckRoadsSupported(const std::string&) {}

std::string CheckRoadsFile(const std::string& path, const std::string& option) {
    if (host::IsStandardStream(path))
        throw host::UsageError(option + " - : roads are read from a file, not from standard input");
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw host::Error(path + ": cannot open: " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw host::Error(path + ": is a folder, not an OpenStreetMap file");
    if (!S_ISREG(st.st_mode)) throw host::Error(path + ": not a regular file");
    if (st.st_size == 0) throw host::Error(path + ": empty file, no roads");
    // Zeroed, and at most 63 bytes are read; gcount gives the true length for shorter files.
    char head[64] = {};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw host::Error(path + ": cannot open: " + std::strerror(errno));
    in.read(head, sizeof head - 1);
    const std::string_view start(head, static_cast<std::size_t>(in.gcount()));
    const std::string compression = host::CompressionOf(start);
    // Compression not recognised gives an empty name and passes through, as do gzip and bzip2.
    if (!compression.empty() && compression != "gzip" && compression != "bzip2")
        throw host::Error(path + ": " + compression + "-compressed data; " + option +
                          " reads gzip and bzip2 (as OpenStreetMap XML), so decompress it first");
    const std::string by_content = host::OsmFormatByContent(start);
    const osmium::io::File named(path);
    const osmium::io::file_format by_name = named.format();
    // XML and PBF say what they are in their first bytes; OPL and O5M are
    // taken at their name's word.
    const bool name_says = by_name != osmium::io::file_format::unknown &&
                           ((by_name != osmium::io::file_format::xml && by_name != osmium::io::file_format::pbf) ||
                            named.compression() != osmium::io::file_compression::none || !by_content.empty());
    // The name is trusted for OPL and O5M, for XML or PBF named with a compression suffix, or when
    // the bytes also show a known format; "" lets osmium go by the name. For example, "roads.dat"
    // holding XML is not named, so "xml" by content is returned.
    if (name_says) return "";
    if (by_content.empty())
        throw host::Error(path +
                          ": not an OpenStreetMap file (neither its name nor its first bytes say XML, PBF, "
                          "OPL or O5M); " +
                          option + " reads roads, and a camera list is an input of its own");
    return by_content;
}

void ReadRoads(const std::string& path, const std::string& format, const std::string& label, bool progress,
               const std::function<void(const Way&)>& visit) {
    host::Progress shown(label, progress);
    ScratchFile scratch;
    // Non-negative ids go to the file-backed sparse index; negative ids, which that unsigned index
    // cannot hold, go to an in-memory map.
    osmium::index::map::SparseFileArray<osmium::unsigned_object_id_type, osmium::Location> positive(scratch.fd());
    std::unordered_map<int64_t, osmium::Location> negative;  // ids below 0: files not yet uploaded
    bool sorted = false;
    Way way;
    try {
        const osmium::io::File file(path, format);
        // The reader decodes ahead into queues of 20 buffers by default,
        // which fill while the index is sorted: a few suffice to keep its
        // threads busy (libosmium reads their size from the environment).
        for (const char* queue : {"OSMIUM_MAX_INPUT_QUEUE_SIZE", "OSMIUM_MAX_OSMDATA_QUEUE_SIZE"})
            ::setenv(queue, "4", 0);
        osmium::io::Reader reader(file, osmium::osm_entity_bits::node | osmium::osm_entity_bits::way,
                                  osmium::io::read_meta::no);
        while (osmium::memory::Buffer buffer = reader.read()) {
            // Progress is measured in bytes of the input file.
            shown.Show("roads", reader.offset(), reader.file_size());
            for (const osmium::OSMObject& object : buffer.select<osmium::OSMObject>()) {
                if (object.type() == osmium::item_type::node) {
                    const auto& n = static_cast<const osmium::Node&>(object);
                    if (n.id() >= 0)
                        positive.set(static_cast<osmium::unsigned_object_id_type>(n.id()), n.location());
                    else
                        negative[n.id()] = n.location();
                    continue;
                }
                if (object.type() != osmium::item_type::way) continue;
                const auto& w = static_cast<const osmium::Way&>(object);
                const char* highway = w.tags()["highway"];
                if (!highway || !DrivableHighway(highway)) continue;
                // The sparse array is sorted once, before the first lookup; this depends on every
                // node coming before the ways.
                if (!sorted) {
                    // Nodes come before ways in OpenStreetMap files.
                    positive.sort();
                    sorted = true;
                }
                // One Way is reused: its vectors are cleared and refilled, so visit sees it only
                // for the length of the call.
                way.id = w.id();
                way.highway = highway;
                way.traffic = TrafficOf(w.tags(), highway, &way.reversed);
                // Any value of the service tag marks a minor service road.
                way.minor_service = std::strcmp(highway, "service") == 0 && w.tags()["service"] != nullptr;
                way.nodes.clear();
                way.points.clear();
                for (const osmium::NodeRef& ref : w.nodes()) {
                    // A node the file lacks leaves this invalid, yet its id is still pushed, so
                    // nodes and points always keep the same length.
                    osmium::Location at;
                    if (ref.ref() >= 0) {
                        at = positive.get_noexcept(static_cast<osmium::unsigned_object_id_type>(ref.ref()));
                    } else if (const auto it = negative.find(ref.ref()); it != negative.end()) {
                        at = it->second;
                    }
                    way.nodes.push_back(ref.ref());
                    way.points.push_back(PointOf(at));
                }
                visit(way);
            }
        }
        reader.close();
    } catch (const host::Error&) {
        throw;
    } catch (const std::exception& e) {
        throw host::Error(host::InputName(path) + ": cannot read as OpenStreetMap: " + e.what());
    }
}

}  // namespace camwarn::roads
