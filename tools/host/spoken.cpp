/*
 * Turns a fix's result into words to be spoken, and lists every kind's description as a JSON
 * object. Both take their words from the table that Kinds returns.
 */
#include "host/spoken.h"

#include <nlohmann/json.hpp>

#include "host/kinds.h"

namespace camwarn::host {

std::string SpokenWarning(const FixResult& r) {
    std::string words;
    if (r.event == EventType::kAnnounce) {
        words = "Camera";
        std::size_t n = 0;
        const host::KindInfo* kinds = host::Kinds(&n);
        for (std::size_t i = 0; i < n; ++i) {
            // The loop has no break, so the last matching entry wins. A kind of -1, or a number
            // without an entry, keeps "Camera".
            if (kinds[i].kind == r.kind) words = std::string(kinds[i].description);
        }
        words += " ahead";
        if (r.speed_limit != 0) words += ", limit " + std::to_string(r.speed_limit);
    } else if (r.event == EventType::kNear) {
        words = "Camera, " + std::to_string(r.distance) + " metres";
    }
    // Too fast: said with the fix's other warning, or on its own with the limit.
    if (r.speed_event == SpeedEvent::kOverspeed) {
        // An over-speed on a fix with no announcement or near warning gets its own sentence,
        // naming the limit the session holds.
        if (words.empty()) words = "Speed camera, limit " + std::to_string(r.speed_limit);
        words += ". Slow down.";
    }
    return words;
}

std::string KindWordsJson() {
    nlohmann::ordered_json kinds = nlohmann::ordered_json::object();
    std::size_t n = 0;
    const host::KindInfo* k = host::Kinds(&n);
    // ordered_json keeps the table's order. A name listed twice would keep its last description.
    for (std::size_t i = 0; i < n; ++i) kinds[std::string(k[i].name)] = std::string(k[i].description);
    return kinds.dump();
}

}  // namespace camwarn::host
