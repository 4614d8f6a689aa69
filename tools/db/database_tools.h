// Building a database and describing one, as camwarn build and camwarn info
// do; the commands and the Python package call these same functions.
// Errors follow the tools' convention (host/error.h): a bad setting throws
// UsageError, a refused input or a failed build throws Error.
#ifndef CAMWARN_TOOLS_DB_DATABASE_TOOLS_H
#define CAMWARN_TOOLS_DB_DATABASE_TOOLS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/inputs.h"

namespace camwarn::db {

// camwarn build's options, as the command line's texts.
struct BuildSettings {
    std::vector<std::string> inputs;     // "-": standard input
    std::string output;                  // "-": standard output
    std::string stamp;                   // 4 characters or hex:XXXXXXXX; empty: none
    std::string bbox;                    // MINLON,MINLAT,MAXLON,MAXLAT; empty: everywhere
    std::string columns;                 // a foreign CSV's column map; empty: none
    std::vector<std::string> kind_maps;  // TEXT=KIND or files of such lines
    std::string default_kind = "speed";
    std::string osm_direction = "facing";  // or "travel"
    Encoding encoding = Encoding::kUtf8;
    std::string input_format;  // of standard input ("-"): csv or osmium's name of an OpenStreetMap format
    unsigned masks = 16;
    std::optional<uint64_t> seed;  // none: a random one
    bool strict = false;
    std::string sign_key, password_file;  // a secret key: also write the database's signature
    bool progress = false;
    bool quiet = false;         // no note about the signature written
    std::FILE* echo = nullptr;  // where the warnings are printed as they come, if anywhere
    // Roads that give cameras without a direction one (--roads); none: the
    // directions are the inputs' own.
    std::vector<std::string> roads;
    double snap = 25, snap_margin = 5;  // metres
    bool snap_given = false;            // either was given: only with roads
    std::string report_directions;      // a CSV of every camera's decision; empty: none
    // What the other inputs' licences ask to be shown (--attribution); an
    // OpenStreetMap input or road file adds OpenStreetMap's own.
    std::vector<std::string> attributions;
};

// What a build wrote.
struct BuildResult {
    std::string output;
    std::size_t cameras = 0, read = 0, merged = 0, outside_box = 0;
    unsigned masks = 0;
    uint64_t seed = 0;
    std::vector<std::string> warnings;     // rejected rows and merged duplicates, in input order
    std::string directions;                // with roads: the summary of the directions' origins
    std::vector<std::string> attribution;  // recorded beside the database (host/attribution.h)
};

// Reads the inputs and writes the database through a temporary file: a
// failed build leaves the output untouched.
BuildResult BuildDatabase(const BuildSettings& settings);

// camwarn info --json's object; throws Error when the file cannot be read.
// A database with problems is described ("conforming": false).
// With trusted keys the signature is checked too ("signature"; one that is
// not valid is a problem).
nlohmann::ordered_json DatabaseInfo(const std::string& path, const std::vector<std::string>& trusted_keys = {});

}  // namespace camwarn::db

#endif
