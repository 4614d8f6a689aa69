// The report's page: per track, the overview map, its legend, the events
// table and a card per camera the engine tracked.  The drawings are in
// report_map.cpp and report_chart.cpp.
#include "replay/html_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "camwarn/camwarn.h"
#include "camwarn/version.h"
#include "host/error.h"
#include "host/files.h"
#include "host/kinds.h"
#include "replay/report_roads.h"
#include "replay/report_svg.h"

namespace camwarn::replay {

// Indexed by the drive's state 0 to 3 in the order of StateName; the legend pairs colour and name
// by that index.
const char* const kStateColour[4] = {"#6b7c93", "#3b82f6", "#f59e0b", "#dc2626"};

// Built once on first call; state must be 0 to 3, and the near label carries the engine's near
// distance.
const std::string& StateName(int state) {
    static const std::string names[] = {"no camera", "camera tracked", "announced",
                                        "near (< " + std::to_string(CAMWARN_NEAR_DISTANCE_M) + " m)"};
    return names[state];
}

// Event types other than announce, near and passed are grey.
const char* EventColour(host::EventType t) {
    switch (t) {
        case host::EventType::kAnnounce:
            return "#f59e0b";
        case host::EventType::kNear:
            return "#dc2626";
        case host::EventType::kPassed:
            return "#16a34a";
        default:
            return "#888";
    }
}

// Overspeed is magenta; every other speed event is teal.
const char* SpeedEventColour(host::SpeedEvent t) { return t == host::SpeedEvent::kOverspeed ? "#c026d3" : "#0e7490"; }

// One mark per event and one per speed event, so a fix with both gives two marks, numbered from 1
// in fix order; the map and the events table show the same numbers. Each mark points into events,
// which must outlive the marks.
std::vector<NumberedMark> NumberedMarks(const std::vector<host::FixResult>& events) {
    std::vector<NumberedMark> out;
    for (const host::FixResult& r : events) {
        if (r.event != host::EventType::kNone)
            out.push_back({&r, host::EventName(r.event), EventColour(r.event), static_cast<int>(out.size()) + 1});
        if (r.speed_event != host::SpeedEvent::kNone)
            out.push_back({&r, host::SpeedEventName(r.speed_event), SpeedEventColour(r.speed_event),
                           static_cast<int>(out.size()) + 1});
    }
    return out;
}

// Escapes the five characters that matter in HTML text and in attributes quoted with either quote,
// so one escaped value serves in both places.
std::string Esc(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The largest of 5, 2 or 1 times a power of ten that is not above target: 730 gives 500, 180 gives
// 100, 25 gives 20. The logarithm needs a positive target.
double NiceLength(double target) {
    const double p = std::pow(10.0, std::floor(std::log10(target)));
    for (double m : {5.0, 2.0, 1.0})
        if (m * p <= target) return m * p;
    return p;
}

// 1500 gives "1.5 km" and 800 gives "800 m"; {:g} drops trailing zeros.
std::string FormatMetres(double m) { return m >= 1000 ? fmt::format("{:g} km", m / 1000) : fmt::format("{:g} m", m); }

std::string DirectionText(uint8_t direction) {
    return codec::IsEveryDirection(direction) ? std::string("every direction")
                                              : fmt::format("watching {} deg", codec::DirectionDegrees(direction));
}

namespace {

// The engine's largest alert radius: a camera farther than this from every drawn fix of the drive
// is left off the map.
constexpr double kReachM = CAMWARN_ALERT_RADIUS_MAX_M;  // cameras this close to the track are drawn

// The overview map's legend: every line colour, mark and band of the page.
void RenderLegend(std::string& h, bool roads) {
    h += "<div class='legend'>";
    // Roads are listed only when roads files were given, the same condition under which RenderRun
    // gives the map a roads layer.
    if (roads)
        h += "<span><i class='road'></i>drivable road, wider for larger roads; arrowheads: one-way, the way "
             "traffic goes (roads: &copy; OpenStreetMap contributors, ODbL)</span>";
    for (int st = 0; st < 4; ++st)
        h += fmt::format("<span><i style='background:{}'></i>{}</span>", kStateColour[st], StateName(st));
    for (auto t : {host::EventType::kAnnounce, host::EventType::kNear, host::EventType::kPassed})
        h +=
            fmt::format("<span><i class='dot' style='background:{}'></i>{}</span>", EventColour(t), host::EventName(t));
    for (auto t : {host::SpeedEvent::kOverspeed, host::SpeedEvent::kOverspeedEnd})
        h += fmt::format("<span><i class='dot' style='background:{}'></i>{}</span>", SpeedEventColour(t),
                         host::SpeedEventName(t));
    h += "<span><i class='dot group'>\u00d7</i>events at one place (count; numbers in its tooltip)</span>"
         "<span><i class='cam'></i>camera; arrow: the travel direction it watches; dashed ring: every "
         "direction; dark red: tracked on this drive</span>";
    h += fmt::format(
        "<span><i class='reach'></i>beige circle: a camera's warning reach ({} m, the engine's smallest; up to "
        "{} m at speed)</span>",
        CAMWARN_ALERT_RADIUS_MIN_M, CAMWARN_ALERT_RADIUS_MAX_M);
    h += fmt::format(
        "<span><i class='band'></i>distance charts: blue band, the time the camera was tracked; red dashes, "
        "{} m (near)</span></div>\n",
        CAMWARN_NEAR_DISTANCE_M);
}

// The run's events, numbered as their marks on the map; a wide table
// scrolls in its own box.
void RenderEventsTable(std::string& h, const std::vector<NumberedMark>& marks, std::size_t run_index) {
    // One row per numbered mark, so a fix with both an event and a speed event takes two rows.
    h += "<div class='tablebox'><table class='events'><thead><tr><th>#</th><th>time</th><th>event</th>"
         "<th>camera</th><th>limit</th><th>closest</th><th>speed</th><th>position</th></tr></thead><tbody>\n";
    for (const NumberedMark& m : marks) {
        const host::FixResult& r = *m.result;
        // A camera known by its database index links to its card; the anchor run{run}-cam{index}
        // is the id RenderCameraCard gives that card.
        const PassCamera cam = CameraOf(r);
        std::string camera = r.kind >= 0 ? Esc(host::KindDescription(static_cast<uint8_t>(r.kind))) : "?";
        if (cam.known())
            camera = fmt::format("<a href='#run{}-cam{}'>{} {}</a>", run_index, cam.index, cam.index, camera);
        h += fmt::format(
            "<tr><td><span class='badge' style='background:{}'>{}</span></td><td>{}</td><td>{}</td>"
            "<td>{}</td><td>{}</td><td>{} m</td><td>{} km/h</td><td>{:.5f}, {:.5f}</td></tr>\n",
            m.colour, m.number, Esc(host::FormatTime(r.time)), m.name, camera, host::LimitText(r.speed_limit),
            r.distance, r.fix.speed, Deg(r.fix.latitude), Deg(r.fix.longitude));
    }
    // A run without marks still gets one row, spanning all eight columns.
    if (marks.empty()) h += "<tr><td colspan='8'>no events</td></tr>\n";
    h += "</tbody></table></div>\n";
}

// The close-up's line: the drive's line with the fixes of the passes drawn
// on the card put back, in track order.  A pass joins the line unless the
// line breaks there (that stretch is drawn elsewhere).
std::vector<KeptFix> CloseLine(const std::vector<KeptFix>& line, const std::vector<const Pass*>& passes) {
    // Only valid fixes are taken, and a fix whose index is not past the last one taken is dropped,
    // so overlapping passes add each fix once and indexes only rise. The first fix of each pass is
    // marked as starting a new piece.
    std::vector<KeptFix> fixes;
    for (const Pass* p : passes) {
        bool first = true;
        for (const KeptFix& k : p->fixes) {
            if (k.result.fix.valid != 1) continue;
            if (!fixes.empty() && fixes.back().index >= k.index) continue;
            fixes.push_back(k);
            fixes.back().starts = first;
            first = false;
        }
    }
    std::vector<KeptFix> out;
    std::size_t a = 0, b = 0;
    // Merge by fix index; a fix on both lists is taken from the line.
    while (a < line.size() || b < fixes.size()) {
        if (b == fixes.size() || (a < line.size() && line[a].index < fixes[b].index)) {
            out.push_back(line[a++]);
        } else if (a < line.size() && line[a].index == fixes[b].index) {
            out.push_back(line[a++]);
            ++b;
        } else {
            KeptFix k = fixes[b++];
            // A pass fix placed before line fix a keeps its break only when it comes first of all,
            // after the line's end, or before a line fix that itself starts a piece; otherwise it
            // joins the line, e.g. pass fixes 41 to 44 between unbroken line fixes 40 and 50
            // connect on both sides.
            k.starts = k.starts && (out.empty() || a == line.size() || line[a].starts);
            out.push_back(k);
        }
    }
    return out;
}

// One camera's passes, as its card shows them.
struct CameraCard {
    PassCamera camera;
    std::vector<const Pass*> passes;
};

// Checked in this order, so a pass still open at the end reads as tracked even if it is also
// marked passed.
std::string PassOutcome(const Pass& p) {
    if (p.open) return "tracked at the end";
    if (p.passed) return "passed";
    if (p.dropped) return "dropped, no event";
    return "ended";
}

// A camera's card: what it is, a close-up of the part of the drive around
// it, the distance curves of its first passes, and every pass listed.
void RenderCameraCard(std::string& h, const MapView& overview, const CameraCard& card, int number,
                      std::size_t run_index) {
    const PassCamera& cam = card.camera;
    const Pass& first = *card.passes.front();
    // Kind and limit come from the database camera when its index is known, else from the card's
    // first pass.
    const int kind = cam.known() ? cam.kind : first.kind;
    std::string title = kind >= 0 ? host::KindDescription(static_cast<uint8_t>(kind)) : std::string("camera");
    title += ", " + host::LimitText(cam.known() ? cam.speed_limit : first.speed_limit);
    std::size_t passed = 0;
    for (const Pass* p : card.passes) passed += p->passed;
    const std::size_t n = card.passes.size();
    const std::string outcome = n == 1 ? PassOutcome(first) : fmt::format("passed {} of {}", passed, n);
    // One pass shows its own outcome, several a count such as "passed 2 of 3"; the badge gets the
    // ok class only when every pass passed, and the id only when the camera is known.
    h += fmt::format("<figure class='card'{}><figcaption><b>{}. {}</b> <span class='outcome {}'>{}</span>",
                     cam.known() ? fmt::format(" id='run{}-cam{}'", run_index, cam.index) : "", number, Esc(title),
                     passed == n ? "ok" : "", outcome);
    if (cam.known())
        h += fmt::format("<span class='where'>camera {} of the database, at {:.5f}, {:.5f}, {}</span>", cam.index,
                         Deg(cam.latitude), Deg(cam.longitude), DirectionText(cam.direction));
    h += "</figcaption>\n";

    std::vector<const Pass*> drawn;
    std::vector<ChartPass> chart;
    // Up to kCurvesPerCamera passes that have a curve, in pass order; each chart entry keeps its
    // 1-based place among all passes, so a pass without a curve leaves a gap in the numbering.
    for (std::size_t i = 0; i < n && drawn.size() < kCurvesPerCamera; ++i)
        if (card.passes[i]->curve) {
            drawn.push_back(card.passes[i]);
            chart.push_back({card.passes[i], static_cast<int>(i) + 1});
        }
    // Close-up: the camera and the drawn passes' tracked fixes, at least 700 m wide.
    double la0 = 90, la1 = -90, lo0 = 180, lo1 = -180;
    // Widens the box to take in a point; the box starts inverted so the first point sets all four
    // sides.
    auto grow = [&](int32_t lat, int32_t lon) {
        la0 = std::min(la0, Deg(lat));
        la1 = std::max(la1, Deg(lat));
        lo0 = std::min(lo0, Deg(lon));
        lo1 = std::max(lo1, Deg(lon));
    };
    if (cam.known()) grow(cam.latitude, cam.longitude);
    // Only valid fixes from a pass's search start to its last fix widen the box.
    for (const Pass* p : drawn)
        for (const KeptFix& k : p->fixes)
            if (k.index >= p->search && k.index <= p->last && k.result.fix.valid == 1)
                grow(k.result.fix.latitude, k.result.fix.longitude);
    // With no known camera and no such fix the box is still inverted, so the first pass's camera
    // position fills it.
    if (la0 > la1) grow(first.camera.latitude, first.camera.longitude);
    const std::vector<KeptFix> close_line = CloseLine(*overview.line, drawn);
    // The copy keeps the overview's roads, cameras and marks; only the line, the font size, the
    // overview flag and the projection change.
    MapView close = overview;
    close.line = &close_line;
    close.overview = false;
    close.font = 15;
    Projection& q = close.p;
    q.lat0 = (la0 + la1) / 2;
    q.lon0 = (lo0 + lo1) / 2;
    q.coslat = std::cos(q.lat0 * kPi / 180);
    q.width = 480;
    q.height = 270;
    // Metres to show across: the box plus 80 m each side, never below 700 m; the height likewise,
    // never below 700 times 270 / 480, 393.75 m. The smaller scale is taken so both fit, leaving
    // room to spare on one side.
    const double cw = std::max(700.0, (lo1 - lo0) * q.coslat * kMetresPerDegree + 160);
    const double ch = std::max(700.0 * q.height / q.width, (la1 - la0) * kMetresPerDegree + 160);
    q.scale = std::min(q.width / cw, q.height / ch);
    q.ox = q.width / 2;
    q.oy = q.height / 2;
    DrawMap(h, close, "closeup", "close-up of a tracked camera");
    DrawDistanceChart(h, cam, chart);
    // Shown whenever some passes have no curve drawn, whether over the cap or for lack of a curve.
    if (n > drawn.size())
        h += fmt::format("<p class='note'>distance curves of the first {} of {} passes</p>", drawn.size(), n);
    // The pass list starts open for up to three passes.
    h += fmt::format("<details{}><summary>{} pass{}</summary><ol class='passes'>", n <= 3 ? " open" : "", n,
                     n == 1 ? "" : "es");
    for (const Pass* p : card.passes)
        h += fmt::format("<li>{}: {}, closest {} m</li>", Esc(host::FormatTime(p->time)), PassOutcome(*p), p->closest);
    h += "</ol></details></figure>\n";
}

void RenderRun(std::string& h, const std::vector<TableCamera>& all_cameras, const ReplayRun& run,
               const RecordedTrack& rec, std::size_t run_index, const std::vector<RoadsFile>& roads_files) {
    // Valid positions, as the engine saw them (thinned on long drives).
    const std::vector<KeptFix>& valid = rec.line;
    // Box of the drive's valid fixes; with none it collapses to 0, 0, which the projection then
    // centres on.
    double minlat = 90, maxlat = -90, minlon = 180, maxlon = -180;
    for (const KeptFix& k : valid) {
        const double la = Deg(k.result.fix.latitude), lo = Deg(k.result.fix.longitude);
        minlat = std::min(minlat, la);
        maxlat = std::max(maxlat, la);
        minlon = std::min(minlon, lo);
        maxlon = std::max(maxlon, lo);
    }
    if (valid.empty()) minlat = maxlat = minlon = maxlon = 0;

    // The cameras the engine tracked, by their index.
    std::map<int32_t, std::size_t> card_of;
    std::vector<CameraCard> cards;
    // Passes of a known camera share one card, in the order of that camera's first pass; each pass
    // of an unknown camera gets a card of its own.
    for (const Pass& p : rec.passes) {
        if (p.camera.known()) {
            const auto [it, added] = card_of.emplace(p.camera.index, cards.size());
            if (added) cards.push_back({p.camera, {}});
            cards[it->second].passes.push_back(&p);
        } else {
            cards.push_back({p.camera, {&p}});
        }
    }

    // Cameras within reach: a cheap box test, then the closest track point.
    std::vector<DrawnCamera> cams;
    // Reach in degrees of latitude; the longitude margin below is divided by the cosine of the
    // box's middle latitude, held at 0.05 or more so it stays finite near the poles. At 60 degrees
    // the longitude margin is twice the latitude one.
    const double margin = kReachM / kMetresPerDegree;
    const double coslat_box = std::cos((minlat + maxlat) / 2 * kPi / 180);
    for (const TableCamera& t : all_cameras) {
        const Camera& c = t.camera;
        const double la = Deg(c.latitude), lo = Deg(c.longitude);
        if (la < minlat - margin || la > maxlat + margin) continue;
        if (lo < minlon - margin / std::max(0.05, coslat_box) || lo > maxlon + margin / std::max(0.05, coslat_box))
            continue;
        // The box test only rules out far cameras; each remaining one is measured to every valid
        // fix and drawn when the nearest is within reach, marked when the engine tracked it.
        double best = 1e18;
        for (const KeptFix& k : valid)
            best = std::min(best, HaversineMetres(la, lo, Deg(k.result.fix.latitude), Deg(k.result.fix.longitude)));
        if (best <= kReachM) cams.push_back({c, t.index, best, card_of.count(t.index) > 0});
    }

    // Projection: equirectangular around the centre, fitted to the box.
    Projection p;
    p.lat0 = (minlat + maxlat) / 2;
    p.lon0 = (minlon + maxlon) / 2;
    p.coslat = std::cos(p.lat0 * kPi / 180);
    // Width and height in metres: the box plus 150 m each side, at least 200 m.
    const double wm = std::max(200.0, (maxlon - minlon) * p.coslat * kMetresPerDegree + 2 * 150);
    const double hm = std::max(200.0, (maxlat - minlat) * kMetresPerDegree + 2 * 150);
    p.width = 1000;
    // The SVG is 1000 wide; its height follows the box's shape but stays between 420 and 760, and
    // the scale leaves 20 units at each edge on the tighter side.
    p.height = std::clamp(p.width * hm / wm, 420.0, 760.0);
    p.scale = std::min((p.width - 40) / wm, (p.height - 40) / hm);
    p.ox = p.width / 2;
    p.oy = p.height / 2;

    const host::Summary& s = run.summary;
    h += fmt::format("<section class='run' id='run{}'>\n<h2>{}</h2>\n", run_index, Esc(run.source));
    h += "<div class='stats'>";
    auto stat = [&](const std::string& v, const char* label) {
        h += fmt::format("<div class='stat'><b>{}</b><span>{}</span></div>", Esc(v), label);
    };
    // Whole seconds shown as h:mm:ss: 3725 gives 1:02:05.
    const auto dur = static_cast<long long>(std::llround(s.DurationSeconds()));
    stat(fmt::format("{}:{:02d}:{:02d}", dur / 3600, dur / 60 % 60, dur % 60), "duration");
    stat(std::to_string(s.fixes), "fixes");
    stat(std::to_string(s.valid), "valid");
    stat(std::to_string(s.skipped), "skipped");
    stat(std::to_string(s.announced), "announced");
    stat(std::to_string(s.near), "near");
    stat(std::to_string(s.passed), "passed");
    stat(std::to_string(s.dropped), "dropped");
    // Counts the cameras drawn within reach, not the cameras tracked.
    stat(std::to_string(cams.size()), "cameras on the map");
    h += "</div>\n";
    if (!run.info.warnings.empty()) {
        h += "<ul class='warn'>";
        for (const std::string& w : run.info.warnings) h += "<li>" + Esc(w) + "</li>";
        h += "</ul>\n";
    }

    // The roads near the drive and its cameras, read once for every map.
    std::vector<ReportRoad> roads;
    // Roads are looked up once around the drive's line and every camera drawn or tracked, as
    // longitude, latitude pairs, and shared by the overview and every close-up.
    if (!roads_files.empty()) {
        std::vector<std::pair<double, double>> line, spots;
        for (const KeptFix& k : valid) line.emplace_back(Deg(k.result.fix.longitude), Deg(k.result.fix.latitude));
        for (const DrawnCamera& c : cams) spots.emplace_back(Deg(c.camera.longitude), Deg(c.camera.latitude));
        for (const CameraCard& card : cards)
            if (card.camera.known()) spots.emplace_back(Deg(card.camera.longitude), Deg(card.camera.latitude));
        roads = RoadsNear(roads_files, line, spots);
    }

    const std::vector<NumberedMark> marks = NumberedMarks(rec.events);
    MapView view;
    // A null roads pointer leaves the road layer out of every map, close-ups included, since they
    // copy this view.
    view.roads = roads_files.empty() ? nullptr : &roads;
    view.p = p;
    view.line = &valid;
    view.cams = &cams;
    view.marks = &marks;
    // Start and end markers are drawn only when the track had a valid fix.
    view.start = rec.has_valid ? &rec.first_valid : nullptr;
    view.end = rec.has_valid ? &rec.last_valid : nullptr;
    h += "<div class='mapbox'>";
    DrawMap(h, view, "map", "map of the drive");
    h += "</div>\n";
    RenderLegend(h, !roads_files.empty());
    RenderEventsTable(h, marks, run_index);

    // One card per camera the engine tracked.
    if (!cards.empty()) h += "<h3>Tracked cameras</h3>\n<div class='cards'>\n";
    int number = 0;
    // Cards are numbered from 1 in card order, each close-up built from this view.
    for (const CameraCard& card : cards) RenderCameraCard(h, view, card, ++number, run_index);
    if (!cards.empty()) h += "</div>\n";
    h += "</section>\n";
}

// The overview map keeps its 1000 px and scrolls in its box on narrow screens, while cards and
// their close-ups shrink to their grid column.
const char kStyle[] = R"(
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:0;background:#fff;color:#1f2937}
header{background:#111827;color:#f9fafb;padding:14px 24px}
header h1{margin:0;font-size:20px} header p{margin:4px 0 0;color:#9ca3af;font-size:13px}
main{padding:8px 24px 32px;max-width:1060px}
h2{font-size:16px;margin:18px 0 8px;overflow-wrap:anywhere} h3{font-size:15px;margin:20px 0 8px}
.stats{display:flex;flex-wrap:wrap;gap:8px;margin-bottom:10px}
.stat{background:#f3f4f6;border-radius:6px;padding:4px 10px;min-width:64px}
.stat b{display:block;font-size:16px} .stat span{font-size:11px;color:#6b7280}
.mapbox,.tablebox{overflow-x:auto;max-width:100%}
svg.map{border:1px solid #d6d3d1;border-radius:6px;width:1000px;min-width:1000px;height:auto;display:block}
svg.closeup{border-radius:4px;display:block;margin-bottom:6px}
.card svg{width:100%;height:auto}
.casing{fill:none;stroke:#fff;stroke-width:8;stroke-linejoin:round;stroke-linecap:round}
.track{fill:none;stroke-width:4;stroke-linejoin:round;stroke-linecap:round}
.closeup .casing{stroke-width:10} .closeup .track{stroke-width:6}
.label{font-size:11px;font-weight:600;fill:#292524;paint-order:stroke;stroke:#fff;stroke-width:3px}
.leader{stroke:#57534e;stroke-width:1;stroke-opacity:0.6}
.num{font-size:11px;font-weight:700;fill:#fff;text-anchor:middle}
.endpoint text,.scale text,.north text{font-weight:600;fill:#111;paint-order:stroke;stroke:#fff;stroke-width:3px}
.endpoint text,.north text{font-size:11px}
.legend{display:flex;flex-wrap:wrap;gap:6px 14px;margin:8px 0 12px;font-size:12px;color:#374151}
.legend i{display:inline-block;width:22px;height:5px;border-radius:2px;vertical-align:middle;margin-right:5px}
.legend i.dot{width:11px;height:11px;border-radius:50%}
.legend i.group{width:16px;height:16px;background:#1f2937;color:#fff;font:bold 11px/16px sans-serif;text-align:center;font-style:normal}
.legend i.cam{width:10px;height:10px;background:#57534e;border-radius:2px}
.legend i.road{height:4px;background:#e3cf9e}
.legend i.reach{width:14px;height:14px;border-radius:50%;background:rgba(217,119,6,.12);border:1px solid rgba(217,119,6,.3)}
.legend i.band{width:22px;height:12px;background:rgba(59,130,246,.16);border-bottom:2px dashed rgba(220,38,38,.6)}
table.events{border-collapse:collapse;font-size:12px;width:100%}
.events th,.events td{border-bottom:1px solid #e5e7eb;padding:3px 8px;text-align:left;white-space:nowrap}
.events th{background:#f9fafb}
.events a{color:inherit}
.badge{display:inline-block;min-width:18px;padding:0 4px;text-align:center;border-radius:9px;color:#fff;font-weight:700;font-size:11px}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(420px,100%),1fr));gap:14px}
figure.card{margin:0;border:1px solid #e5e7eb;border-radius:8px;padding:6px;box-shadow:0 1px 2px rgba(0,0,0,.05);min-width:0}
figure.card figcaption{font-size:13px;margin:2px 2px 6px}
.where{display:block;font-size:12px;color:#6b7280}
.outcome{font-size:11px;padding:1px 7px;border-radius:9px;background:#fee2e2;color:#991b1b;margin-left:4px}
.outcome.ok{background:#dcfce7;color:#166534}
.tick{font-size:15px;fill:#6b7280} .evl{font-size:15px;font-weight:700}
.note,details{font-size:12px;color:#374151;margin:4px 2px}
ol.passes{margin:4px 0;padding-left:28px;max-height:16em;overflow-y:auto}
.warn{color:#92400e;font-size:12px}
.db{display:grid;grid-template-columns:max-content 1fr;gap:0 12px;font-size:12px;margin:8px 0 0}
.db dt{color:#6b7280} .db dd{margin:0;overflow-wrap:anywhere}
.attribution{font-size:12px;color:#374151;margin:6px 0 0}
@media (max-width:600px){header{padding:12px} main{padding:8px 12px 24px}}
)";

}  // namespace

// With db, the header lists the database's path, stamp, camera count, kind range and the library's
// version, then its data attribution or a note that none is recorded.
std::string RenderHtmlHead(const host::DatabaseFacts* db = nullptr) {
    std::string h;
    h += "<!DOCTYPE html>\n<html lang='en'>\n<head>\n<meta charset='utf-8'>\n"
         "<meta name='viewport' content='width=device-width,initial-scale=1'>\n<title>camwarn replay</title>\n<style>";
    h += kStyle;
    h += "</style>\n</head>\n<body>\n<header><h1>camwarn replay</h1><p>Recorded drives through the camera warning "
         "engine: the line is the drive, coloured by what the engine was doing; markers are its warnings.</p>";
    if (db) {
        h += fmt::format(
            "<dl class='db'><dt>database</dt><dd><code>{}</code></dd><dt>stamp</dt><dd>"
            "{}</dd><dt>cameras</dt><dd>{}</dd><dt>kinds</dt><dd>{}-{}</dd>"
            "<dt>camwarn</dt><dd>{}</dd></dl>",
            Esc(db->path), codec::StampHex(db->stamp), db->cameras, db->kinds_lowest, db->kinds_highest,
            CAMWARN_VERSION);
        // The data's licence may ask for this (OpenStreetMap's ODbL does).
        h += db->attribution.empty()
                 ? std::string("<p class='attribution'>No attribution recorded for this database's data.</p>")
                 : "<p class='attribution'>Camera data: " + Esc(db->attribution) + "</p>";
    }
    h += "</header>\n<main>\n";
    return h;
}

// Closes what RenderHtmlHead opens; Finish writes it last.
const char kHtmlTail[] = "</main>\n</body>\n</html>\n";

// One run's section alone, without the page's head or tail, built from the given cameras and
// roads.
std::string RenderHtmlSection(const std::vector<TableCamera>& cameras, const ReplayRun& run,
                              const RecordedTrack& recorded, std::size_t index, const std::vector<RoadsFile>& roads) {
    std::string h;
    RenderRun(h, cameras, run, recorded, index, roads);
    return h;
}

// Must come first: each decodable camera is kept with its index in the database, so indexes still
// match the engine's after records are left out.
void HtmlReportWriter::Open(const std::string& path, const codec::Database& decoded, const host::DatabaseFacts& facts) {
    path_ = path;
    cameras_.clear();
    for (std::size_t i = 0; i < decoded.cameras.size(); ++i) {
        // A record naming a mask the file lacks cannot be decoded: leave it out.
        const Camera& c = decoded.cameras[i];
        if (c.mask_index < decoded.masks.size()) cameras_.push_back({static_cast<int32_t>(i), c});
    }
    // A standard stream name is written straight through with no file; any other path goes through
    // an AtomicFile.
    to_stdout_ = host::IsStandardStream(path);
    // Written beside the report and renamed over it at the end: a reader
    // never sees half a page, and a failed run leaves the old one.
    if (!to_stdout_) {
        try {
            out_ = std::make_unique<host::AtomicFile>(path);
        } catch (const host::Error&) {
            // A host::Error from creating the file becomes a SystemError naming the path.
            throw host::SystemError(path, "cannot write the report");
        }
    }
    // The head, with the database facts, is written at once, before any section.
    Append(RenderHtmlHead(&facts));
}

void HtmlReportWriter::Add(const ReplayRun& run, const RecordedTrack& recorded, std::size_t index) {
    Append(RenderHtmlSection(cameras_, run, recorded, index, roads_));
}

// Once Finish has reset the writer, out_ is null and to_stdout_ false, so a further Add throws
// "not open".
void HtmlReportWriter::Append(std::string_view section) {
    if (to_stdout_) return host::WriteStandardOutput(section);
    if (!out_) throw host::Error(path_ + ": cannot write the report: not open");
    out_->Append(section);
}

// The tail goes out before Commit puts the finished page in place; the writer is then reset.
void HtmlReportWriter::Finish() {
    Append(kHtmlTail);
    if (out_) out_->Commit();
    out_.reset();
    to_stdout_ = false;
}

}  // namespace camwarn::replay
