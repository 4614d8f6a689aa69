// What --roads decided, for people: the summary line and the review file.
// Built with or without OpenStreetMap support.
#include <cstdio>
#include <string>

#include "codec/codec.h"
#include "db/road_directions.h"
#include "host/decimal.h"
#include "host/event_output.h"

namespace camwarn::db {

namespace {

// 1234567 -> "1,234,567"
std::string Grouped(std::size_t n) {
    // Puts a comma before each digit except the first that has a multiple of three digits from it
    // to the end. For 1234567 (7 digits) that is before the 2 (6 left) and before the 5 (3 left).
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string Metres(double m) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", m);
    return text;
}

}  // namespace

std::string_view DirectionSourceName(DirectionSource source) {
    switch (source) {
        case DirectionSource::kGiven:
            return "given";
        case DirectionSource::kOneWay:
            return "one-way";
        case DirectionSource::kAlongWay:
            return "forward/backward";
        case DirectionSource::kTwoWay:
            return "two-way";
        case DirectionSource::kAmbiguous:
            return "ambiguous";
        case DirectionSource::kNoRoad:
            return "no-road";
    }
    // Reached only for a value outside the six named sources.
    return "?";
}

std::string DirectionSummary(const std::vector<DirectionDecision>& decisions, double snap) {
    std::size_t count[6] = {};
    // count is indexed by the source's numeric value, so the labels below, from given to no road,
    // rely on the enum's order matching these six slots.
    for (const DirectionDecision& d : decisions) ++count[static_cast<int>(d.source)];
    char within[48];
    // %g drops trailing zeros: 25 prints as 25, and 25.5 as 25.5.
    std::snprintf(within, sizeof within, "%g", snap);
    return "directions: " + Grouped(count[0]) + " given, " + Grouped(count[1]) + " from one-way roads, " +
           Grouped(count[2]) + " from forward/backward, " + Grouped(count[3]) + " left open on two-way roads, " +
           Grouped(count[4]) + " ambiguous, " + Grouped(count[5]) + " with no road within " + within + " m";
}

std::string DirectionReportCsv(const BuildInputs& inputs, const std::vector<DirectionDecision>& decisions) {
    std::string out = "source,longitude,latitude,decision,direction,way,distance_m\n";
    // Cameras and decisions are paired by index, and the rows stop at the end of the shorter list.
    for (std::size_t i = 0; i < inputs.cameras.size() && i < decisions.size(); ++i) {
        const FoundCamera& f = inputs.cameras[i];
        const DirectionDecision& d = decisions[i];
        out += host::CsvField(inputs.Where(f.origin));
        out += ',' + host::FormatCoordinate(f.camera.longitude) + ',' + host::FormatCoordinate(f.camera.latitude) + ',';
        out += DirectionSourceName(d.source);
        out += ',';
        // Empty direction, way and distance cells stand for every direction, no way (0) and no
        // distance (negative).
        if (!codec::IsEveryDirection(f.camera.direction))
            out += std::to_string(codec::DirectionDegrees(f.camera.direction));
        out += ',';
        if (d.way != 0) out += std::to_string(d.way);
        out += ',';
        if (d.distance >= 0) out += Metres(d.distance);
        out += '\n';
    }
    return out;
}

}  // namespace camwarn::db
