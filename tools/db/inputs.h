// The readers behind `camwarn build`: camera lists in CSV and OpenStreetMap
// files, each turned into cameras that remember where they came from.
#ifndef CAMWARN_TOOLS_DB_INPUTS_H
#define CAMWARN_TOOLS_DB_INPUTS_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"
#include "host/error.h"

namespace camwarn::db {

using codec::Camera;

// Where a camera came from: a line of a CSV file or an OSM element.
struct Origin {
    uint32_t file = 0;   // index into BuildInputs::files
    char element = 'l';  // 'l' line, 'n' node, 'r' relation
    int64_t id = 0;      // line number or OSM id
};

struct FoundCamera {
    Camera camera;
    Origin origin;
    // An OpenStreetMap camera node tagged direction=forward (1) or backward
    // (-1): the travel direction along the way it lies on, which --roads
    // can tell.
    int8_t along_way = 0;
};

// Rejected rows and other warnings, each with file and line (or OSM id).
// They are printed in input order whatever the order they were found in:
// by file, then by line, or for OpenStreetMap nodes before relations and
// each by id, ascending.
class Diagnostics {
   public:
    explicit Diagnostics(std::FILE* echo = nullptr) : echo_(echo) {}
    // A warning about what comes from at; where names it for people.
    void Warn(const Origin& at, const std::string& where, const std::string& what);
    // The warnings so far, in input order.
    const std::vector<std::string>& Messages() const;
    std::size_t Count() const { return warnings_.size(); }
    // Prints the warnings not printed yet on echo, in input order.
    void Flush();

   private:
    struct Warning {
        Origin at;
        std::size_t sequence;  // keeps the order of warnings about one line or object
        std::string text;
        bool printed;
    };
    void Sort() const;

    std::FILE* echo_;
    mutable std::vector<Warning> warnings_;
    mutable std::vector<std::string> messages_;
    mutable bool sorted_ = true;
};

// A box in 1/100000 degree, edges included.
struct BoundingBox {
    int32_t min_lon, min_lat, max_lon, max_lat;
    bool Contains(const Camera& c) const {
        return c.longitude >= min_lon && c.longitude <= max_lon && c.latitude >= min_lat && c.latitude <= max_lat;
    }
};

// How the bytes of a CSV file are text.
enum class Encoding { kUtf8, kLatin1 };

// Which columns of a foreign CSV hold what (0-based), from --columns.
struct ColumnMap {
    std::string lon, lat, speed, kind, direction;  // header names or 1-based numbers as given
};

struct InputOptions {
    std::optional<ColumnMap> columns;
    std::map<std::string, uint8_t> kind_map;  // category text (lower case) -> kind, from --kind-map
    uint8_t default_kind = 1;                 // for lists without a kind column
    // OpenStreetMap's direction=* on a camera node says where the camera
    // looks.  Cameras photograph the traffic coming towards them, so by
    // default the travel direction is the opposite one.
    bool osm_direction_is_travel = false;
    // --roads was given: direction=forward/backward on a camera node is
    // left to the roads, without a warning here.
    bool roads = false;
    std::optional<BoundingBox> bbox;
    Encoding encoding = Encoding::kUtf8;  // of CSV files
    // What standard input ("-") holds: "csv", an OpenStreetMap format as
    // osmium spells it ("pbf", "osm.bz2", "opl"), or empty: recognised by
    // content (CSV, OpenStreetMap XML or PBF).
    std::string standard_input_format;
    bool progress = false;  // a progress line for long inputs, when stderr is a terminal
};

struct BuildInputs {
    std::vector<std::string> files;
    std::vector<FoundCamera> cameras;
    std::size_t outside_box = 0;
    bool openstreetmap = false;  // some input was OpenStreetMap data, whose licence asks for attribution
    std::string Where(const Origin& o) const;
};

// "TEXT=KIND" with KIND a kind name or number; throws a usage Error.
void AddKindMapping(const std::string& mapping, std::map<std::string, uint8_t>* map);
// "lon=COL,lat=COL[,speed=COL][,kind=COL][,direction=COL]"; throws a usage Error.
ColumnMap ParseColumnMap(const std::string& mapping);

bool IsOsmPath(const std::string& path);

// Appends the cameras of one file.  Throws Error when the file cannot
// be read or is refused as a whole.  The readers open file, and their
// messages call it name when given (a copy of standard input); an
// OpenStreetMap file is read in format (osmium's spelling) when given, else
// in the format its name says.  ReadInput takes "-" for standard input, and
// copies it or any other stream first, since the readers look twice.
void ReadCsvInput(const std::string& file, const InputOptions& options, BuildInputs* inputs, Diagnostics* diag,
                  const std::string& name = "");
void ReadOsmInput(const std::string& file, const InputOptions& options, BuildInputs* inputs, Diagnostics* diag,
                  const std::string& name = "", const std::string& format = "");
void ReadInput(const std::string& path, const InputOptions& options, BuildInputs* inputs, Diagnostics* diag);

// A usage Error unless format is an OpenStreetMap format osmium can read.
void CheckOsmFormat(const std::string& format);

// Sorts, merges duplicates (same position, kind and direction; the first
// one read wins, with a warning) and returns the cameras to write.
std::vector<Camera> MergeDuplicates(BuildInputs* inputs, Diagnostics* diag);

// The text of a camera for messages: "2.47448,48.88166 speed 90 km/h 318°".
std::string DescribeCamera(const Camera& c);

// ASCII lower case, for matching names and texts without regard to case.
std::string Lower(std::string_view s);

}  // namespace camwarn::db

#endif
