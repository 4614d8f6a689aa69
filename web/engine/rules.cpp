// The host rules for the web app, from tools/host itself: the Geolocation
// API's positions become fixes by the rule gpsd's do (host::ObservationFromDegrees,
// host::FixBuilder), the session names the events and the over-speed
// (host::Session), the lines are those of --format jsonl --all
// (host::EventJsonLines) and the words those of --say (host::SpokenWarning).
// A page reads the results as NUL-terminated UTF-8 in the module's memory.
#include <cmath>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "host/event_output.h"
#include "host/fix.h"
#include "host/session.h"
#include "host/spoken.h"

namespace {

using namespace camwarn;

// A position whose accuracy radius is larger than this is no fix: the
// engine's near warning comes at 120 m.
constexpr double kWorstAccuracyMetres = 50.0;
// Nor is one older than this (the live dashboard's current fix, too).
constexpr double kOldestPositionSeconds = 2.0;

struct Drive {
    host::Session session;
    host::FixBuilder fixes;
    std::string lines;  // the last position's jsonl lines, one per line
    std::string words;  // its spoken warning, or ""
};

Drive& TheDrive() {
    static Drive d;
    return d;
}

}  // namespace

extern "C" {

// A new drive: tracking, over-speed and heading start afresh, over-speed
// above limit + tolerance_kmh; the engine's kind filter.
__attribute__((used)) void camwarn_wasm_begin(uint32_t tolerance_kmh, uint32_t lowest, uint32_t highest) {
    Drive& d = TheDrive();
    d.session.Begin();
    d.session.SetTolerance(tolerance_kmh);
    host::Session::SetKinds(static_cast<uint8_t>(lowest), static_cast<uint8_t>(highest));
    d.fixes.Reset();
}

// One position as the Geolocation API gives it (degrees, accuracy in
// metres, speed in m/s and heading in degrees or NaN when unknown, its
// time in ms since 1970) and its age in seconds when it arrived.  Returns
// the jsonl lines of the fix (--all: one at least), "\n"-separated.
__attribute__((used)) const char* camwarn_wasm_position(double latitude, double longitude, double accuracy_m,
                                                        double speed_mps, double heading_deg, double time_ms,
                                                        double age_s) {
    Drive& d = TheDrive();
    d.lines.clear();
    d.words.clear();
    try {
        const bool valid = std::isfinite(accuracy_m) && accuracy_m <= kWorstAccuracyMetres && std::isfinite(age_s) &&
                           age_s <= kOldestPositionSeconds;
        const PositionFix fix =
            d.fixes.Build(host::ObservationFromDegrees(valid, latitude, longitude, speed_mps, heading_deg));
        host::Timestamp time;
        if (std::isfinite(time_ms) && time_ms > 0) {
            time.seconds = time_ms / 1000.0;
            time.has_date = true;
        }
        const host::FixResult r = d.session.Feed(fix, time);
        for (const std::string& line : host::EventJsonLines(r, "geolocation", true)) d.lines += line + "\n";
        d.words = host::SpokenWarning(r);
    } catch (const std::exception& e) {
        d.lines = nlohmann::json({{"error", e.what()}}).dump() + "\n";
    }
    return d.lines.c_str();
}

// What --say would say for the last position ("" for nothing).
__attribute__((used)) const char* camwarn_wasm_words() { return TheDrive().words.c_str(); }

// The kinds as the dashboard names them: {"speed": "fixed speed camera", ...}.
__attribute__((used)) const char* camwarn_wasm_kinds() {
    static const std::string text = host::KindWordsJson();
    return text.c_str();
}

}  // extern "C"
