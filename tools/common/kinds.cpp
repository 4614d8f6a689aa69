/*
 * Holds the fixed table of camera kinds and answers lookups over it by a linear scan: Kinds hands
 * out the whole array with its length, KindByName matches a name against the table ignoring letter
 * case, and KindName turns a number back into its name, building "kind-N" for numbers the table
 * lacks, so it always returns some text.
 */
#include "common/kinds.h"

#include <cctype>

namespace camwarn::tool {

namespace {

const KindInfo kKinds[] = {
    {1, "speed", "fixed speed camera"},
    {2, "red_light", "red-light camera"},
    {3, "red_light_speed", "red-light and speed camera"},
    {4, "section", "average speed section"},
    {5, "mobile", "mobile camera spot"},
    {6, "level_crossing", "level-crossing camera"},
    {7, "discriminating", "speed camera that tells vehicle classes apart"},
    {8, "route", "speed camera moved along a route"},
    {9, "other", "other enforcement camera"},
};

bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Each char goes through unsigned char before tolower, since a negative char value (a byte
        // above 127) is undefined input to tolower; the length check above lets the loop index
        // both views in step.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

const KindInfo* Kinds(std::size_t* count) {
    *count = sizeof kKinds / sizeof kKinds[0];
    return kKinds;
}

std::optional<uint8_t> KindByName(std::string_view name) {
    for (const KindInfo& k : kKinds) {
        if (EqualFold(k.name, name)) return k.kind;
    }
    return std::nullopt;
}

std::string KindName(uint8_t kind) {
    for (const KindInfo& k : kKinds) {
        if (k.kind == kind) return std::string(k.name);
    }
    return "kind-" + std::to_string(kind);
}

}  // namespace camwarn::tool
