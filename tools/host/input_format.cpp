/*
 * Tells inputs apart by their leading bytes: a first-match table of compression signatures, and an
 * OpenStreetMap check that accepts only the two compressions it can read and otherwise looks for
 * XML or a PBF header.
 */
#include "host/input_format.h"

namespace camwarn::host {

std::string CompressionOf(std::string_view head) {
    struct Magic {
        std::string_view bytes;
        const char* name;
    };
    static constexpr Magic kMagics[] = {
        {std::string_view("\x1f\x8b", 2), "gzip"},
        {std::string_view("BZh", 3), "bzip2"},
        {std::string_view("\x28\xb5\x2f\xfd", 4), "zstd"},
        {std::string_view("\xfd"
                          "7zXZ\x00",
                          6),
         "xz"},
        {std::string_view("\x04\x22\x4d\x18", 4), "lz4"},
        {std::string_view("\x1f\x9d", 2), "compress (.Z)"},
        {std::string_view("7z\xbc\xaf\x27\x1c", 6), "7-Zip"},
        {std::string_view("PK\x03\x04", 4), "zip"},
    };
    // A head shorter than a signature yields a shorter substring and so never matches it.
    for (const Magic& m : kMagics)
        if (head.substr(0, m.bytes.size()) == m.bytes) return m.name;
    return "";
}

std::string OsmFormatByContent(std::string_view head) {
    const std::string compression = CompressionOf(head);
    if (compression == "gzip") return "osm.gz";
    if (compression == "bzip2") return "osm.bz2";
    if (!compression.empty()) return "";
    if (head.substr(0, 5) == "<?xml" || head.substr(0, 4) == "<osm") return "osm";
    // A PBF file starts with the length of its first blob header, which
    // names the blob's type.
    if (head.find("OSMHeader") != std::string_view::npos) return "pbf";
    return "";
}

}  // namespace camwarn::host
