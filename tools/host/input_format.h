// What an input file holds, told by its first bytes: the one place the
// magic bytes of OpenStreetMap files and of compressions are written.
#ifndef CAMWARN_TOOLS_HOST_INPUT_FORMAT_H
#define CAMWARN_TOOLS_HOST_INPUT_FORMAT_H

#include <string>
#include <string_view>

namespace camwarn::host {

// The compression whose magic bytes start head ("gzip", "bzip2", "zstd",
// "xz", ...), or "" for none known.  Standard input and files whose name
// does not say are read by content: gzip and bzip2 as compressed
// OpenStreetMap XML (what libosmium reads), the others refused by name.
std::string CompressionOf(std::string_view head);

// What a file's first bytes say it holds, as osmium names formats: "osm"
// (XML), "pbf", "osm.gz" or "osm.bz2" (gzip and bzip2, read as
// compressed XML); "" when they say no OpenStreetMap format.
std::string OsmFormatByContent(std::string_view head);

}  // namespace camwarn::host

#endif
