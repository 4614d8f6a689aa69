// The camera categories of camwarn databases and their kind numbers.  The
// engine announces a camera with its kind as the event code, so 0, 224 and
// 225 (no event, near, passed) are never used as kinds.
#ifndef CAMWARN_TOOLS_KINDS_H
#define CAMWARN_TOOLS_KINDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace camwarn::tool {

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

// True for the values the engine cannot tell apart from its event codes.
inline bool IsReservedKind(int kind) { return kind == 0 || kind == 224 || kind == 225; }

}  // namespace camwarn::tool

#endif
