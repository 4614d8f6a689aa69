// The camera categories of camwarn databases and their kind numbers.  The
// engine announces a camera with its kind as the event code, so 0, 224 and
// 225 (no event, near, passed) are never used as kinds.
#ifndef CAMWARN_TOOLS_HOST_KINDS_H
#define CAMWARN_TOOLS_HOST_KINDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace camwarn::host {

struct KindInfo {
    uint8_t kind;
    std::string_view name;         // stable identifier, used in CSV and JSON
    std::string_view description;  // for people
};

// Every kind, in kind order.
const KindInfo* Kinds(std::size_t* count);

// The kind of a name (case-insensitive), or nothing.
std::optional<uint8_t> KindByName(std::string_view name);

// The name of a kind; "kind-N" for numbers without a name.
std::string KindName(uint8_t kind);

// A kind in words for people ("red-light camera"); "camera of kind N" for
// numbers without a name.
std::string KindDescription(uint8_t kind);

// A camera's speed limit for people: "70 km/h", or "limit unknown" for 0,
// which databases use for a camera without a limit.
std::string LimitText(unsigned limit);

// How the categories of real camera lists map to kinds: the one table
// (kinds.cpp) behind every input format of `camwarn build` and its --help.
// Sources are "poi" (the camera POI CSV's TYPE) and "osm" (OpenStreetMap's
// enforcement=*, "" for a camera without the tag).  Lists with their own
// category texts (a government's open data) map them with
// `camwarn build --kind-map TEXT=NAME`.
// The kind of a category of a source, or nothing when the table lacks it
// (the readers then take "other").
std::optional<uint8_t> KindForCategory(std::string_view source, std::string_view category);

// The table for people, one paragraph per source, lines of at most 80
// characters ending in a newline.
std::string CategoryTableText();

// The engine's kind filter: cameras with lowest <= kind <= highest.
struct KindRange {
    uint8_t lowest = 0;
    uint8_t highest = 255;
};

// "LO-HI" or a single "K" (K-K), each a number 0..255 or a kind name
// (case-insensitive).  Throws a usage Error (exit 2) naming the text for
// anything else, LO above HI included.  Every command's --kinds.
KindRange ParseKindRange(std::string_view text);

// True for the values the engine cannot tell apart from its event codes.
inline bool IsReservedKind(int kind) { return kind == 0 || kind == 224 || kind == 225; }

}  // namespace camwarn::host

#endif
