// The HTML report's drawings: the map (overview and close-ups) and the
// distance chart, as inline SVG.  Shared by html_report.cpp (the page),
// report_map.cpp and report_chart.cpp.
#ifndef CAMWARN_TOOLS_REPLAY_REPORT_SVG_H
#define CAMWARN_TOOLS_REPLAY_REPORT_SVG_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"
#include "host/session.h"
#include "replay/report_recorder.h"

namespace camwarn::replay {

constexpr double kMetresPerDegree = 111320.0;
constexpr double kPi = 3.14159265358979323846;

// Colours and names of the tracking states (report_recorder.h).
extern const char* const kStateColour[4];
const std::string& StateName(int state);

// The colour of an engine event and of an over-speed warning.
const char* EventColour(host::EventType t);
const char* SpeedEventColour(host::SpeedEvent t);

// One event of a fix as the report marks it: the engine's, then an
// over-speed warning, in the order of the event lines; numbered in order,
// so that the map's markers and the events table carry the same numbers.
struct NumberedMark {
    const host::FixResult* result;
    const char* name;
    const char* colour;
    int number;
};
std::vector<NumberedMark> NumberedMarks(const std::vector<host::FixResult>& events);

// Text for HTML and SVG.
std::string Esc(std::string_view s);
inline double Deg(int32_t units) { return units / 100000.0; }
// A round length at or below target (1, 2 or 5 times a power of ten).
double NiceLength(double target);
std::string FormatMetres(double m);
// "watching 158 deg" or "every direction".
std::string DirectionText(uint8_t direction);

// Equirectangular, px per metre.
struct Projection {
    double lat0 = 0, lon0 = 0, coslat = 1, scale = 1;
    double ox = 0, oy = 0;
    double width = 960, height = 600;
    double X(double lon) const { return ox + (lon - lon0) * coslat * kMetresPerDegree * scale; }
    double Y(double lat) const { return oy - (lat - lat0) * kMetresPerDegree * scale; }
    bool Inside(double x, double y, double margin) const {
        return x >= -margin && y >= -margin && x <= width + margin && y <= height + margin;
    }
};

// A camera of the database drawn on a map.
struct DrawnCamera {
    codec::Camera camera;
    int32_t index = -1;    // in the database's camera table
    double closest_m = 0;  // to the drawn line
    bool tracked = false;  // the engine tracked it on this drive
};

struct ReportRoad;  // replay/report_roads.h

// Everything one map needs.
struct MapView {
    Projection p;
    const std::vector<KeptFix>* line =
        nullptr;  // valid fixes, in order; a fix that starts a piece is not joined to the one before
    const std::vector<DrawnCamera>* cams = nullptr;
    const std::vector<ReportRoad>* roads = nullptr;  // drawn under the rest; none without --roads
    const std::vector<NumberedMark>* marks = nullptr;
    const KeptFix* start = nullptr;  // the ends of the drive, drawn on the overview
    const KeptFix* end = nullptr;
    bool overview = true;  // the overview draws the ends and the north arrow; a close-up the fixes
    double font = 11;      // px of its text, in the map's own units
};

// The map: graticule, roads, warning reach, track, cameras with labels clear of
// the markers, the track and each other, event markers (close ones spread
// round their place, or grouped with a count), scale bar.
void DrawMap(std::string& h, const MapView& v, const char* css_class, const char* aria);

// One pass's curve on a camera's distance chart.
struct ChartPass {
    const Pass* pass;
    int number;  // of the pass, from 1, among its camera's passes
};

// The distance to a camera over time for the passes given (at most
// kCurvesPerCamera), each from its own search, with its events marked and
// the time the camera was tracked shaded.
void DrawDistanceChart(std::string& h, const PassCamera& camera, const std::vector<ChartPass>& passes);

}  // namespace camwarn::replay

#endif
