/*
 * Holds the fixed tables of camera kinds and of how source categories map onto them, and answers
 * lookups by number, by name or by category, with names and categories compared without regard to
 * case. The same tables feed the help text, and ParseKindRange turns a --kinds argument into a
 * numeric range by way of the name lookup.
 */
#include "host/kinds.h"

#include <cctype>
#include <vector>

#include "host/error.h"

namespace camwarn::host {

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

// How the categories of real camera lists map to kinds (see kinds.h).
struct CategoryKind {
    std::string_view source;    // "poi" or "osm"
    std::string_view category;  // the source's value, compared case-insensitively; "" none given
    uint8_t kind;
};

// Searched in order, and the first row matching both source and category wins; the empty category
// matches only an empty value, since EqualFold compares lengths first.
const CategoryKind kCategories[] = {
    {"poi", "1", 1},
    {"poi", "2", 3},
    {"poi", "3", 2},
    {"poi", "4", 4},
    {"poi", "5", 5},
    {"poi", "6", 6},
    {"poi", "7", 8},
    {"poi", "0", 9},
    {"osm", "maxspeed", 1},
    {"osm", "traffic_signals", 2},
    {"osm", "maxspeed;traffic_signals", 3},
    {"osm", "traffic_signals;maxspeed", 3},
    {"osm", "average_speed", 4},
    {"osm", "level_crossing", 6},
    {"osm", "", 1},  // a bare highway=speed_camera
};

// The sources of kCategories, as the help text names them.
struct CategorySource {
    std::string_view source;
    std::string_view title;   // what the category is
    std::string_view others;  // a category the table lacks
};

const CategorySource kCategorySources[] = {
    {"poi", "Camera POI TYPE", "any other TYPE"},
    {"osm", "OpenStreetMap enforcement=*", "any other value"},
};

bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts to unsigned char keep bytes above 127 from reaching tolower as negative
        // values.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

// count must point somewhere; it receives the number of rows.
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

std::optional<uint8_t> KindForCategory(std::string_view source, std::string_view category) {
    for (const CategoryKind& c : kCategories) {
        // The source is compared exactly; only the category is folded.
        if (c.source == source && EqualFold(c.category, category)) return c.kind;
    }
    return std::nullopt;
}

std::string CategoryTableText() {
    std::string text;
    for (const CategorySource& source : kCategorySources) {
        std::vector<std::string> items;
        std::string none;
        for (const CategoryKind& c : kCategories) {
            if (c.source != source.source) continue;
            if (c.category.empty())
                none = "no tag: " + KindName(c.kind);
            else
                items.push_back(std::string(c.category) + " " + KindName(c.kind));
        }
        // Closes the list of named categories; this needs at least one named row per source, which
        // both sources in kCategories have.
        items.back() += ";";
        if (!none.empty()) items.push_back(none + ";");
        items.push_back(std::string(source.others) + ": " + KindName(*KindByName("other")) + ".");
        // Wrapped between items, the lines after the first indented.
        std::string line = std::string(source.title) + ":";
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Items ending in ';' close a group and get no comma; the last item ends with '.'.
            const bool joined = i + 1 < items.size() && items[i].back() != ';';
            const std::string item = items[i] + (joined ? "," : "");
            // A line passes 78 characters only when one item alone does; a continuation starts
            // with one space, and the item's own leading space then indents it by two.
            if (line.size() + 1 + item.size() > 78) {
                text += line + "\n";
                line = " ";
            }
            line += " " + item;
        }
        text += line + "\n";
    }
    return text;
}

KindRange ParseKindRange(std::string_view text) {
    auto one = [text](std::string_view s) -> uint8_t {
        if (auto k = KindByName(s)) return *k;
        unsigned v = 0;
        // Up to three digits, leading zeros allowed, so "007" is 7; an empty part, as in "1-",
        // fails here.
        bool digits = !s.empty() && s.size() <= 3;
        for (char c : s) {
            digits = digits && c >= '0' && c <= '9';
            if (digits) v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (!digits || v > 255)
            throw UsageError("--kinds: expected LO-HI with numbers 0..255 or kind names, got " + Quoted(text) + "");
        return static_cast<uint8_t>(v);
    };
    const std::size_t dash = text.find('-');
    KindRange r;
    r.lowest = one(text.substr(0, dash));
    // No dash means a single kind; "speed-section" gives 1 to 4, and "1-2-3" fails because "2-3"
    // is neither a name nor digits.
    r.highest = dash == std::string_view::npos ? r.lowest : one(text.substr(dash + 1));
    if (r.lowest > r.highest) throw UsageError("--kinds: the lowest kind is above the highest in " + Quoted(text) + "");
    return r;
}

std::string KindName(uint8_t kind) {
    for (const KindInfo& k : kKinds) {
        if (k.kind == kind) return std::string(k.name);
    }
    // A number without a row still gets a name, such as "kind-0" for 0.
    return "kind-" + std::to_string(kind);
}

std::string KindDescription(uint8_t kind) {
    for (const KindInfo& k : kKinds) {
        if (k.kind == kind) return std::string(k.description);
    }
    return "camera of kind " + std::to_string(kind);
}

// A limit of 0 means the limit is not known.
std::string LimitText(unsigned limit) { return limit ? std::to_string(limit) + " km/h" : "limit unknown"; }

}  // namespace camwarn::host
