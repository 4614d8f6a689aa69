#include "replay/html_report.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camwarn/version.h"
#include "host/error.h"
#include "host/files.h"
#include "host/kinds.h"

namespace camwarn::replay {

namespace {

constexpr double kMetresPerDegree = 111320.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kReachM = host::kLargestAlertRadiusMetres;  // cameras this close to the track are drawn

// Colours and names of the tracking states (replay.h).
const char* const kStateColour[] = {"#6b7c93", "#3b82f6", "#f59e0b", "#dc2626"};
const std::string kStateName[] = {"no camera", "camera tracked", "announced",
                                  "near (< " + std::to_string(host::kNearMetres) + " m)"};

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

const char* SpeedEventColour(host::SpeedEvent t) { return t == host::SpeedEvent::kOverspeed ? "#c026d3" : "#0e7490"; }

// The events of one fix as the report marks them: the engine's, then an
// over-speed warning, in the order of the event lines.
struct Mark {
    const char* name;
    const char* colour;
};
int MarksOf(const host::FixResult& r, Mark out[2]) {
    int n = 0;
    if (r.event != host::EventType::kNone) out[n++] = {host::EventName(r.event), EventColour(r.event)};
    if (r.speed_event != host::SpeedEvent::kNone)
        out[n++] = {host::SpeedEventName(r.speed_event), SpeedEventColour(r.speed_event)};
    return n;
}

// Every mark of a run, numbered in order: the map's markers and the events
// table carry the same numbers.
struct NumberedMark {
    const host::FixResult* result;
    Mark mark;
    int number;
};
std::vector<NumberedMark> NumberedMarks(const ReplayRun& run) {
    std::vector<NumberedMark> out;
    for (const host::FixResult& r : run.events) {
        Mark marks[2];
        const int count = MarksOf(r, marks);
        for (int k = 0; k < count; ++k) out.push_back({&r, marks[k], static_cast<int>(out.size()) + 1});
    }
    return out;
}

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
            default:
                out += c;
        }
    }
    return out;
}

double Deg(int32_t units) { return units / 100000.0; }

double Dist(double lat1, double lon1, double lat2, double lon2) { return HaversineMetres(lat1, lon1, lat2, lon2); }

struct Projection {
    double lat0 = 0, lon0 = 0, coslat = 1, scale = 1;  // px per metre
    double ox = 0, oy = 0;
    double width = 960, height = 600;
    double X(double lon) const { return ox + (lon - lon0) * coslat * kMetresPerDegree * scale; }
    double Y(double lat) const { return oy - (lat - lat0) * kMetresPerDegree * scale; }
};

double NiceLength(double target) {
    double p = std::pow(10.0, std::floor(std::log10(target)));
    for (double m : {5.0, 2.0, 1.0})
        if (m * p <= target) return m * p;
    return p;
}

std::string FormatMetres(double m) { return m >= 1000 ? fmt::format("{:g} km", m / 1000) : fmt::format("{:g} m", m); }

std::string Arrow(double x, double y, uint8_t direction, const char* colour) {
    if (codec::IsEveryDirection(direction)) {
        return fmt::format(
            "<circle cx='{:.1f}' cy='{:.1f}' r='11' fill='none' stroke='{}' stroke-width='1.5' "
            "stroke-dasharray='3 2'/>",
            x, y, colour);
    }
    return fmt::format(
        "<g transform='translate({:.1f} {:.1f}) rotate({})'><line x1='0' y1='0' x2='0' y2='-20' "
        "stroke='{}' stroke-width='2.5'/><path d='M-5,-16 L0,-26 L5,-16 Z' fill='{}'/></g>",
        x, y, codec::DirectionDegrees(direction), colour, colour);
}

// Everything one map needs, shared by the overview and the close-ups.
struct MapView {
    Projection p;
    const ReplayRun* run;
    const std::vector<KeptFix>* line;  // valid fixes, in order
    const std::vector<Camera>* cams;
    const std::vector<double>* cam_closest;
    const std::vector<bool>* tracked;
    bool overview;  // only the overview carries the counted event markers
};

struct Box {
    double x0, y0, x1, y1;
    bool Hits(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// The width of a label in the map's pixels: 11 px semibold text is at most
// about 6.6 px a character, plus the white halo.
double LabelWidth(const std::string& label) { return 6.6 * static_cast<double>(label.size()) + 6; }

constexpr double kLabelHeight = 14;

struct LabelSpot {
    double x, y;   // the camera
    double width;  // of its label
};
struct LabelPlace {
    bool shown = false;
    bool leader = false;  // placed away from the camera, with a line to it
    Box box{0, 0, 0, 0};
};

// Where each camera's label goes: beside the camera where there is room, else
// further out with a leader line, always inside the map and clear of the
// obstacles (event markers, cameras) and of the labels placed before.  A
// label with no such place is left out; the camera's tooltip still names it.
std::vector<LabelPlace> PlaceLabels(const std::vector<LabelSpot>& spots, std::vector<Box> taken, double width,
                                    double height) {
    std::vector<LabelPlace> out(spots.size());
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const double x = spots[i].x, y = spots[i].y, w = spots[i].width, lh = kLabelHeight;
        std::vector<std::pair<Box, bool>> candidates;
        for (const auto& o : {std::array<double, 2>{10, -lh - 2},
                              {10, 2},
                              {-10 - w, -lh - 2},
                              {-10 - w, 2},
                              {-w / 2, -lh - 10},
                              {-w / 2, 10}})
            candidates.push_back({{x + o[0], y + o[1], x + o[0] + w, y + o[1] + lh}, false});
        for (const double r : {32.0, 52.0, 76.0}) {
            for (int k = 0; k < 8; ++k) {
                const double a = k * kPi / 4, cx = x + r * std::sin(a), cy = y - r * std::cos(a);
                candidates.push_back({{cx - w / 2, cy - lh / 2, cx + w / 2, cy + lh / 2}, true});
            }
        }
        for (const auto& [b, leader] : candidates) {
            if (b.x0 < 0 || b.y0 < 0 || b.x1 > width || b.y1 > height) continue;
            bool free = true;
            for (const Box& q : taken) free = free && !b.Hits(q);
            if (!free) continue;
            out[i] = {true, leader, b};
            taken.push_back(b);
            break;
        }
    }
    return out;
}

void DrawMap(std::string& h, const MapView& v, const char* css_class, const char* aria) {
    const Projection& p = v.p;
    const ReplayRun& run = *v.run;
    h += fmt::format(
        "<svg class='{}' viewBox='0 0 {:.0f} {:.0f}' width='{:.0f}' height='{:.0f}' "
        "xmlns='http://www.w3.org/2000/svg' role='img' aria-label='{}'>\n",
        css_class, p.width, p.height, p.width, p.height, aria);
    h += fmt::format("<rect width='{:.0f}' height='{:.0f}' fill='#f4f1ea'/>\n", p.width, p.height);
    // Graticule, every nice step in metres, for a sense of size.
    {
        double step = NiceLength((p.width / p.scale) / 6);
        h += "<g stroke='#e6e1d6' stroke-width='1'>";
        double x0m = -p.ox / p.scale, x1m = (p.width - p.ox) / p.scale;
        for (double m = std::ceil(x0m / step) * step; m <= x1m; m += step)
            h += fmt::format("<line x1='{0:.1f}' y1='0' x2='{0:.1f}' y2='{1:.0f}'/>", p.ox + m * p.scale, p.height);
        double y0m = -p.oy / p.scale, y1m = (p.height - p.oy) / p.scale;
        for (double m = std::ceil(y0m / step) * step; m <= y1m; m += step)
            h += fmt::format("<line x1='0' y1='{1:.1f}' x2='{0:.0f}' y2='{1:.1f}'/>", p.width, p.oy + m * p.scale);
        h += "</g>\n";
    }
    auto inside = [&](double x, double y, double m) {
        return x >= -m && y >= -m && x <= p.width + m && y <= p.height + m;
    };
    // The warning reach of each camera (the smallest radius), faint.
    h += "<g fill='#d97706' fill-opacity='0.07' stroke='#d97706' stroke-opacity='0.15'>";
    for (const Camera& c : *v.cams) {
        double x = p.X(Deg(c.longitude)), y = p.Y(Deg(c.latitude)), r = host::kSmallestAlertRadiusMetres * p.scale;
        if (inside(x, y, r)) h += fmt::format("<circle cx='{:.1f}' cy='{:.1f}' r='{:.1f}'/>", x, y, r);
    }
    h += "</g>\n";
    // Track: a white casing, then runs of one tracking state.
    const std::vector<KeptFix>& valid = *v.line;
    auto point = [&](const KeptFix& k) {
        return fmt::format("{:.1f},{:.1f} ", p.X(Deg(k.result.fix.longitude)), p.Y(Deg(k.result.fix.latitude)));
    };
    if (!valid.empty()) {
        std::string all;
        for (const KeptFix& k : valid) all += point(k);
        h += "<polyline class='casing' points='" + all + "'/>\n";
        std::size_t k = 0;
        while (k < valid.size()) {
            int st = valid[k].state;
            std::string pts = point(valid[k]);
            std::size_t j = k + 1;
            while (j < valid.size() && valid[j].state == st) pts += point(valid[j++]);
            if (j < valid.size()) pts += point(valid[j]);
            h += fmt::format("<polyline class='track' data-state='{}' stroke='{}' points='{}'/>\n", st,
                             kStateColour[st], pts);
            k = j;
        }
        if (!v.overview) {
            // Fix positions as small ticks: the close-up shows the 1 s spacing.
            h += "<g fill='#fff' fill-opacity='0.9'>";
            for (const KeptFix& f : valid) {
                double x = p.X(Deg(f.result.fix.longitude)), y = p.Y(Deg(f.result.fix.latitude));
                if (inside(x, y, 0)) h += fmt::format("<circle cx='{:.1f}' cy='{:.1f}' r='1.3'/>", x, y);
            }
            h += "</g>\n";
        }
        if (v.overview) {
            const host::FixResult& a = valid.front().result;
            const host::FixResult& b = valid.back().result;
            h += fmt::format(
                "<g class='endpoint'><circle cx='{:.1f}' cy='{:.1f}' r='6' fill='#fff' stroke='#111' "
                "stroke-width='2'/><text x='{:.1f}' y='{:.1f}'>start</text></g>\n",
                p.X(Deg(a.fix.longitude)), p.Y(Deg(a.fix.latitude)), p.X(Deg(a.fix.longitude)) + 9,
                p.Y(Deg(a.fix.latitude)) + 4);
            h += fmt::format(
                "<g class='endpoint'><rect x='{:.1f}' y='{:.1f}' width='11' height='11' fill='#111'/>"
                "<text x='{:.1f}' y='{:.1f}'>end</text></g>\n",
                p.X(Deg(b.fix.longitude)) - 5.5, p.Y(Deg(b.fix.latitude)) - 5.5, p.X(Deg(b.fix.longitude)) + 9,
                p.Y(Deg(b.fix.latitude)) + 4);
        }
    }
    // Event markers, numbered as in the table; labels keep clear of them.
    struct Marker {
        double x, y;
        NumberedMark m;
    };
    std::vector<Marker> markers;
    for (const NumberedMark& m : NumberedMarks(run)) {
        const double x = p.X(Deg(m.result->fix.longitude)), y = p.Y(Deg(m.result->fix.latitude));
        if (v.overview || inside(x, y, 10)) markers.push_back({x, y, m});
    }
    // Cameras, each with a label where it covers no marker, camera or other label.
    std::vector<std::size_t> shown;
    std::vector<LabelSpot> spots;
    std::vector<std::string> labels;
    for (std::size_t k = 0; k < v.cams->size(); ++k) {
        const Camera& c = (*v.cams)[k];
        const double x = p.X(Deg(c.longitude)), y = p.Y(Deg(c.latitude));
        if (!inside(x, y, 10)) continue;
        shown.push_back(k);
        labels.push_back(tool::KindDescription(c.kind) + (c.speedLimit ? fmt::format(" {} km/h", c.speedLimit) : ""));
        spots.push_back({x, y, LabelWidth(labels.back())});
    }
    std::vector<Box> obstacles;
    for (const Marker& m : markers) obstacles.push_back({m.x - 9, m.y - 9, m.x + 9, m.y + 9});
    for (const LabelSpot& s : spots) obstacles.push_back({s.x - 8, s.y - 8, s.x + 8, s.y + 8});
    const std::vector<LabelPlace> places = PlaceLabels(spots, obstacles, p.width, p.height);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::size_t k = shown[i];
        const Camera& c = (*v.cams)[k];
        const double x = spots[i].x, y = spots[i].y;
        const bool tracked = (*v.tracked)[k];
        const char* colour = tracked ? "#7c2d12" : "#57534e";
        h += fmt::format("<g class='camera{}'><title>{}, {}, watching {}, {:.0f} m from the track</title>{}",
                         tracked ? " tracked" : "", Esc(tool::KindDescription(c.kind)), tool::LimitText(c.speedLimit),
                         codec::IsEveryDirection(c.direction)
                             ? std::string("every direction")
                             : fmt::format("{} deg", codec::DirectionDegrees(c.direction)),
                         (*v.cam_closest)[k], Arrow(x, y, c.direction, colour));
        h += fmt::format(
            "<rect x='{:.1f}' y='{:.1f}' width='12' height='12' rx='2' fill='{}' stroke='#fff' "
            "stroke-width='1.5'/>",
            x - 6, y - 6, colour);
        const LabelPlace& at = places[i];
        if (at.leader) {
            const double lx = std::clamp(x, at.box.x0, at.box.x1), ly = std::clamp(y, at.box.y0, at.box.y1);
            h += fmt::format("<line class='leader' x1='{:.1f}' y1='{:.1f}' x2='{:.1f}' y2='{:.1f}'/>", x, y, lx, ly);
        }
        if (at.shown)
            h += fmt::format("<text class='label' x='{:.1f}' y='{:.1f}'>{}</text>", at.box.x0 + 2, at.box.y1 - 3,
                             Esc(labels[i]));
        h += "</g>\n";
    }
    for (const Marker& at : markers) {
        const host::FixResult& r = *at.m.result;
        h += fmt::format(
            "<g class='{}' data-event='{}'><title>{}. {} {} at {}</title>"
            "<circle cx='{:.1f}' cy='{:.1f}' r='8' fill='{}' stroke='#fff' stroke-width='2'/>"
            "<text class='num' x='{:.1f}' y='{:.1f}'>{}</text></g>\n",
            v.overview ? "event-marker" : "event-dot", at.m.mark.name, at.m.number, at.m.mark.name,
            r.kind >= 0 ? Esc(tool::KindDescription(static_cast<uint8_t>(r.kind))) : "", Esc(host::FormatTime(r.time)),
            at.x, at.y, at.m.mark.colour, at.x, at.y + 3.5, at.m.number);
    }
    // Scale bar and north arrow.
    {
        double len = NiceLength(p.width / p.scale / (v.overview ? 5 : 3));
        double px = len * p.scale;
        double x = 14, y = p.height - 14;
        h += fmt::format(
            "<g class='scale'><rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='26' rx='4' "
            "fill='#fff' fill-opacity='0.85'/>"
            "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='5' fill='#111'/>"
            "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='5' fill='#fff' stroke='#111'/>"
            "<text x='{:.1f}' y='{:.1f}'>0</text><text x='{:.1f}' y='{:.1f}' "
            "text-anchor='end'>{}</text></g>\n",
            x - 6, y - 19, px + 12, x, y - 5, px / 2, x + px / 2, y - 5, px / 2, x, y - 8, x + px, y - 8,
            FormatMetres(len));
        if (v.overview)
            h += fmt::format(
                "<g class='north' transform='translate({:.0f} 34)'><path d='M0,-18 L7,6 L0,1 L-7,6 Z' "
                "fill='#111'/><text x='0' y='20' text-anchor='middle'>N</text></g>\n",
                p.width - 30);
    }
    h += "</svg>\n";
}

// The close-up's line: the drive's line with every fix of the tracked
// camera's episode put back, in track order.
std::vector<KeptFix> CloseLine(const std::vector<KeptFix>& line, const Episode& e) {
    std::vector<KeptFix> out;
    std::size_t a = 0, b = 0;
    while (a < line.size() || b < e.fixes.size()) {
        if (b < e.fixes.size() && e.fixes[b].result.fix.valid != 1) {
            ++b;
        } else if (b == e.fixes.size() || (a < line.size() && line[a].index < e.fixes[b].index)) {
            out.push_back(line[a++]);
        } else {
            if (a < line.size() && line[a].index == e.fixes[b].index) ++a;
            out.push_back(e.fixes[b++]);
        }
    }
    return out;
}

// The overview map's legend: track states, events and the camera symbol.
void RenderLegend(std::string& h) {
    h += "<div class='legend'>";
    for (int st = 0; st < 4; ++st)
        h += fmt::format("<span><i style='background:{}'></i>{}</span>", kStateColour[st], kStateName[st]);
    for (auto t : {host::EventType::kAnnounce, host::EventType::kNear, host::EventType::kPassed})
        h +=
            fmt::format("<span><i class='dot' style='background:{}'></i>{}</span>", EventColour(t), host::EventName(t));
    for (auto t : {host::SpeedEvent::kOverspeed, host::SpeedEvent::kOverspeedEnd})
        h += fmt::format("<span><i class='dot' style='background:{}'></i>{}</span>", SpeedEventColour(t),
                         host::SpeedEventName(t));
    h += "<span><i class='cam'></i>camera, arrow = direction it watches</span></div>\n";
}

// The run's events, numbered as their marks on the map.
void RenderEventsTable(std::string& h, const ReplayRun& run) {
    h += "<table class='events'><thead><tr><th>#</th><th>time</th><th>event</th><th>camera</th><th>limit</th>"
         "<th>closest</th><th>speed</th><th>position</th></tr></thead><tbody>\n";
    const std::vector<NumberedMark> marks = NumberedMarks(run);
    for (const NumberedMark& m : marks) {
        const host::FixResult& r = *m.result;
        h += fmt::format(
            "<tr><td><span class='badge' style='background:{}'>{}</span></td><td>{}</td><td>{}</td>"
            "<td>{}</td><td>{}</td><td>{} m</td><td>{} km/h</td><td>{:.5f}, {:.5f}</td></tr>\n",
            m.mark.colour, m.number, Esc(host::FormatTime(r.time)), m.mark.name,
            r.kind >= 0 ? Esc(tool::KindDescription(static_cast<uint8_t>(r.kind))) : "?", tool::LimitText(r.speed_limit),
            r.distance, r.fix.speed, Deg(r.fix.latitude), Deg(r.fix.longitude));
    }
    if (marks.empty()) h += "<tr><td colspan='8'>no events</td></tr>\n";
    h += "</tbody></table>\n";
}

// Close-up: the camera and the tracked fixes, at least 700 m wide.
void RenderCloseUp(std::string& h, const MapView& view, const ReplayRun& run, const Episode& e, const Camera* cam) {
    double la0 = 90, la1 = -90, lo0 = 180, lo1 = -180;
    auto grow = [&](int32_t lat, int32_t lon) {
        la0 = std::min(la0, Deg(lat));
        la1 = std::max(la1, Deg(lat));
        lo0 = std::min(lo0, Deg(lon));
        lo1 = std::max(lo1, Deg(lon));
    };
    if (cam) grow(cam->latitude, cam->longitude);
    for (const KeptFix& k : e.fixes)
        if (k.index >= e.search && k.index <= e.last && k.result.fix.valid == 1)
            grow(k.result.fix.latitude, k.result.fix.longitude);
    const std::vector<KeptFix> close_line = CloseLine(run.line, e);
    MapView close = view;
    close.line = &close_line;
    close.overview = false;
    Projection& q = close.p;
    q.lat0 = (la0 + la1) / 2;
    q.lon0 = (lo0 + lo1) / 2;
    q.coslat = std::cos(q.lat0 * kPi / 180);
    q.width = 480;
    q.height = 270;
    const double cw = std::max(700.0, (lo1 - lo0) * q.coslat * kMetresPerDegree + 160);
    const double ch = std::max(700.0 * q.height / q.width, (la1 - la0) * kMetresPerDegree + 160);
    q.scale = std::min(q.width / cw, q.height / ch);
    q.ox = q.width / 2;
    q.oy = q.height / 2;
    DrawMap(h, close, "closeup", "close-up of a tracked camera");
}

// Distance to the camera over the episode's time, with its events marked.
void RenderDistanceChart(std::string& h, const Episode& e, const Camera* cam,
                         const std::vector<std::pair<uint64_t, host::EventType>>& events) {
    const double W = 480, H = 200, L = 46, R = 12, T = 30, B = 30;
    // The episode's fixes hold a little context either side.
    auto t_of = [&](const KeptFix& k) {
        const host::Timestamp& t = k.result.time;
        return t.known() ? t.seconds : static_cast<double>(k.index);
    };
    auto t_at = [&](uint64_t index) {
        for (const KeptFix& k : e.fixes)
            if (k.index >= index) return t_of(k);
        return e.fixes.empty() ? 0.0 : t_of(e.fixes.back());
    };
    double t0 = e.fixes.empty() ? 0.0 : t_of(e.fixes.front());
    double t1 = std::max(e.fixes.empty() ? 0.0 : t_of(e.fixes.back()), t0 + 1);
    std::vector<std::pair<double, double>> pts;
    double dmax = 150;
    if (cam) {
        for (const KeptFix& k : e.fixes) {
            const host::FixResult& r = k.result;
            if (r.fix.valid != 1) continue;
            double d = Dist(Deg(r.fix.latitude), Deg(r.fix.longitude), Deg(cam->latitude), Deg(cam->longitude));
            pts.emplace_back(t_of(k), d);
            dmax = std::max(dmax, d);
        }
    }
    dmax = std::min(1000.0, std::ceil(dmax * 1.05 / 50) * 50);
    auto cx = [&](double t) { return L + (t - t0) / (t1 - t0) * (W - L - R); };
    auto cy = [&](double d) { return T + (1 - std::min(d, dmax) / dmax) * (H - T - B); };
    h += fmt::format(
        "<svg class='chart' viewBox='0 0 {0} {1}' width='{0}' height='{1}' "
        "xmlns='http://www.w3.org/2000/svg' role='img' aria-label='distance over time'>",
        W, H);
    h += fmt::format("<rect x='{}' y='{}' width='{}' height='{}' fill='#fafaf7' stroke='#ddd'/>", L, T, W - L - R,
                     H - T - B);
    // The tracked span, shaded.
    h += fmt::format("<rect x='{:.1f}' y='{}' width='{:.1f}' height='{}' fill='#3b82f6' fill-opacity='0.08'/>",
                     cx(t_at(e.search)), T, std::max(1.0, cx(t_at(e.last)) - cx(t_at(e.search))), H - T - B);
    double dstep = NiceLength(dmax / 3);
    for (double d = 0; d <= dmax + 0.1; d += dstep)
        h += fmt::format(
            "<line x1='{0}' x2='{1}' y1='{2:.1f}' y2='{2:.1f}' stroke='#eee'/><text class='tick' "
            "x='{3}' y='{4:.1f}' text-anchor='end'>{5:g} m</text>",
            L, W - R, cy(d), L - 4, cy(d) + 3, d);
    h += fmt::format(
        "<line x1='{0}' x2='{1}' y1='{2:.1f}' y2='{2:.1f}' stroke='#dc2626' stroke-dasharray='4 3' "
        "stroke-opacity='0.6'/><text class='tick' x='{3}' y='{4:.1f}' text-anchor='end' "
        "fill='#dc2626'>{5} m</text>",
        L, W - R, cy(host::kNearMetres), W - R - 2, cy(host::kNearMetres) - 3, host::kNearMetres);
    double tstep = NiceLength((t1 - t0) / 4);
    for (double t = 0; t <= t1 - t0 + 0.01; t += tstep)
        h += fmt::format("<text class='tick' x='{:.1f}' y='{}' text-anchor='middle'>{:g} s</text>", cx(t0 + t),
                         H - B + 13, t);
    if (!pts.empty()) {
        std::string line;
        for (auto& [t, d] : pts) line += fmt::format("{:.1f},{:.1f} ", cx(t), cy(d));
        h += "<polyline fill='none' stroke='#334155' stroke-width='2' stroke-linejoin='round' points='" + line + "'/>";
    } else {
        h += fmt::format("<text class='tick' x='{}' y='{}'>camera not identified on the map</text>", L + 8, T + 20);
    }
    int row = 0;
    for (auto& [i, type] : events) {
        double x = cx(t_at(i));
        h += fmt::format(
            "<line x1='{0:.1f}' x2='{0:.1f}' y1='{1}' y2='{2}' stroke='{3}' stroke-width='2'/>"
            "<text class='evl' x='{0:.1f}' y='{4}' fill='{3}' text-anchor='middle'>{5}</text>",
            x, T, H - B, EventColour(type), row % 2 ? T - 4 : T - 15, host::EventName(type));
        ++row;
    }
    h += "</svg>";
}

// One tracked camera: its title and outcome, a close-up map and the distance chart.
void RenderCameraCard(std::string& h, const MapView& view, const ReplayRun& run, const Episode& e, const Camera* cam,
                      int number) {
    std::vector<std::pair<uint64_t, host::EventType>> events;
    for (const KeptFix& k : e.fixes)
        if (k.index >= e.first && k.index <= e.last && k.result.event != host::EventType::kNone)
            events.emplace_back(k.index, k.result.event);
    std::string title = e.kind >= 0 ? tool::KindDescription(static_cast<uint8_t>(e.kind)) : std::string("camera");
    title += ", " + tool::LimitText(e.speed_limit);
    const char* outcome = "tracked at the end";
    for (auto& ev : events)
        if (ev.second == host::EventType::kPassed) outcome = "passed";
    if (e.dropped) outcome = "dropped, no event";
    if (e.open) outcome = "tracked at the end";
    h += fmt::format(
        "<figure class='card'><figcaption><b>{}. {}</b> <span class='outcome {}'>{}</span>"
        "</figcaption>\n",
        number, Esc(title), outcome[0] == 'p' ? "ok" : "", outcome);
    RenderCloseUp(h, view, run, e, cam);
    RenderDistanceChart(h, e, cam, events);
    h += "</figure>\n";
}

void RenderRun(std::string& h, const std::vector<Camera>& all_cameras, const ReplayRun& run, std::size_t run_index,
               int* chart_counter) {
    // Valid positions, as the engine saw them (thinned on long drives).
    const std::vector<KeptFix>& valid = run.line;
    double minlat = 90, maxlat = -90, minlon = 180, maxlon = -180;
    for (const KeptFix& k : valid) {
        double la = Deg(k.result.fix.latitude), lo = Deg(k.result.fix.longitude);
        minlat = std::min(minlat, la);
        maxlat = std::max(maxlat, la);
        minlon = std::min(minlon, lo);
        maxlon = std::max(maxlon, lo);
    }
    if (valid.empty()) minlat = maxlat = minlon = maxlon = 0;

    // Cameras within reach: a cheap box test, then the closest track point.
    std::vector<Camera> cams;
    std::vector<double> cam_closest;
    const double margin = kReachM / kMetresPerDegree;
    const double coslat_box = std::cos((minlat + maxlat) / 2 * kPi / 180);
    for (const Camera& c : all_cameras) {
        double la = Deg(c.latitude), lo = Deg(c.longitude);
        if (la < minlat - margin || la > maxlat + margin) continue;
        if (lo < minlon - margin / std::max(0.05, coslat_box) || lo > maxlon + margin / std::max(0.05, coslat_box))
            continue;
        double best = 1e18;
        for (const KeptFix& k : valid)
            best = std::min(best, Dist(la, lo, Deg(k.result.fix.latitude), Deg(k.result.fix.longitude)));
        if (best <= kReachM) {
            cams.push_back(c);
            cam_closest.push_back(best);
        }
    }

    const std::vector<Episode>& episodes = run.episodes;
    // Which camera each tracking followed: the engine does not say, so take
    // the drawn camera with the reported limit (and announced kind) nearest
    // to the first tracked fix.
    std::vector<int> episode_camera(episodes.size(), -1);
    for (std::size_t n = 0; n < episodes.size(); ++n) {
        const Episode& e = episodes[n];
        const host::FixResult* first = nullptr;
        for (const KeptFix& k : e.fixes)
            if (k.index == e.first) first = &k.result;
        if (!first) continue;
        const host::FixResult& f = *first;
        double best = 1e18;
        for (std::size_t k = 0; k < cams.size(); ++k) {
            if (cams[k].speedLimit != e.speed_limit) continue;
            if (e.kind >= 0 && cams[k].kind != e.kind) continue;
            double d = Dist(Deg(f.fix.latitude), Deg(f.fix.longitude), Deg(cams[k].latitude), Deg(cams[k].longitude));
            if (d < best) {
                best = d;
                episode_camera[n] = static_cast<int>(k);
            }
        }
    }

    // Projection: equirectangular around the centre, fitted to the box.
    Projection p;
    p.lat0 = (minlat + maxlat) / 2;
    p.lon0 = (minlon + maxlon) / 2;
    p.coslat = std::cos(p.lat0 * kPi / 180);
    double wm = std::max(200.0, (maxlon - minlon) * p.coslat * kMetresPerDegree + 2 * 150);
    double hm = std::max(200.0, (maxlat - minlat) * kMetresPerDegree + 2 * 150);
    p.width = 1000;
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
    auto dur = static_cast<long long>(std::llround(s.DurationSeconds()));
    stat(fmt::format("{}:{:02d}:{:02d}", dur / 3600, dur / 60 % 60, dur % 60), "duration");
    stat(std::to_string(s.fixes), "fixes");
    stat(std::to_string(s.valid), "valid");
    stat(std::to_string(s.skipped), "skipped");
    stat(std::to_string(s.announced), "announced");
    stat(std::to_string(s.near), "near");
    stat(std::to_string(s.passed), "passed");
    stat(std::to_string(s.dropped), "dropped");
    stat(std::to_string(cams.size()), "cameras on the map");
    h += "</div>\n";
    if (!run.info.warnings.empty()) {
        h += "<ul class='warn'>";
        for (const std::string& w : run.info.warnings) h += "<li>" + Esc(w) + "</li>";
        h += "</ul>\n";
    }

    std::vector<bool> tracked(cams.size(), false);
    for (int c : episode_camera)
        if (c >= 0) tracked[static_cast<std::size_t>(c)] = true;
    MapView view{p, &run, &valid, &cams, &cam_closest, &tracked, true};
    DrawMap(h, view, "map", "map of the drive");
    RenderLegend(h);

    RenderEventsTable(h, run);

    // One card per tracked camera: a close-up map and its distance over time.
    if (!episodes.empty()) h += "<h3>Tracked cameras</h3>\n<div class='cards'>\n";
    for (std::size_t n = 0; n < episodes.size(); ++n) {
        const Episode& e = episodes[n];
        ++*chart_counter;
        const Camera* cam = episode_camera[n] >= 0 ? &cams[static_cast<std::size_t>(episode_camera[n])] : nullptr;
        RenderCameraCard(h, view, run, e, cam, *chart_counter);
    }
    if (!episodes.empty()) h += "</div>\n";
    h += "</section>\n";
}

const char kStyle[] = R"(
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:0;background:#fff;color:#1f2937}
header{background:#111827;color:#f9fafb;padding:14px 24px}
header h1{margin:0;font-size:20px} header p{margin:4px 0 0;color:#9ca3af;font-size:13px}
main{padding:8px 24px 32px;max-width:1040px}
h2{font-size:16px;margin:18px 0 8px;word-break:break-all} h3{font-size:15px;margin:20px 0 8px}
.stats{display:flex;flex-wrap:wrap;gap:8px;margin-bottom:10px}
.stat{background:#f3f4f6;border-radius:6px;padding:4px 10px;min-width:64px}
.stat b{display:block;font-size:16px} .stat span{font-size:11px;color:#6b7280}
svg.map{border:1px solid #d6d3d1;border-radius:6px;max-width:100%;height:auto;display:block}
svg.closeup{border-radius:4px;display:block;margin-bottom:6px}
.card svg{width:100%;height:auto}
.casing{fill:none;stroke:#fff;stroke-width:8;stroke-linejoin:round;stroke-linecap:round}
.track{fill:none;stroke-width:4;stroke-linejoin:round;stroke-linecap:round}
.closeup .casing{stroke-width:10} .closeup .track{stroke-width:6}
.label{font-size:11px;font-weight:600;fill:#292524;paint-order:stroke;stroke:#fff;stroke-width:3px}
.leader{stroke:#57534e;stroke-width:1;stroke-opacity:0.6}
.num{font-size:9px;font-weight:700;fill:#fff;text-anchor:middle}
.endpoint text,.scale text,.north text{font-size:11px;font-weight:600;fill:#111;paint-order:stroke;stroke:#fff;stroke-width:3px}
.legend{display:flex;flex-wrap:wrap;gap:14px;margin:8px 0 12px;font-size:12px;color:#374151}
.legend i{display:inline-block;width:22px;height:5px;border-radius:2px;vertical-align:middle;margin-right:5px}
.legend i.dot{width:11px;height:11px;border-radius:50%}
.legend i.cam{width:10px;height:10px;background:#57534e;border-radius:2px}
table.events{border-collapse:collapse;font-size:12px;width:100%}
.events th,.events td{border-bottom:1px solid #e5e7eb;padding:3px 8px;text-align:left}
.events th{background:#f9fafb}
.badge{display:inline-block;min-width:18px;text-align:center;border-radius:9px;color:#fff;font-weight:700;font-size:11px}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(420px,1fr));gap:14px}
figure.card{margin:0;border:1px solid #e5e7eb;border-radius:8px;padding:6px;box-shadow:0 1px 2px rgba(0,0,0,.05)}
figure.card figcaption{font-size:13px;margin:2px 2px 6px}
.outcome{font-size:11px;padding:1px 7px;border-radius:9px;background:#fee2e2;color:#991b1b;margin-left:4px}
.outcome.ok{background:#dcfce7;color:#166534}
.tick{font-size:9px;fill:#6b7280} .evl{font-size:9px;font-weight:700}
.warn{color:#92400e;font-size:12px}
.db{display:grid;grid-template-columns:max-content 1fr;gap:0 12px;font-size:12px;margin:8px 0 0}
.db dt{color:#6b7280} .db dd{margin:0}
)";

}  // namespace

std::string RenderHtmlHead(const host::DatabaseFacts* db = nullptr) {
    std::string h;
    h += "<!DOCTYPE html>\n<html lang='en'>\n<head>\n<meta charset='utf-8'>\n"
         "<meta name='viewport' content='width=device-width,initial-scale=1'>\n<title>camwarn replay</title>\n<style>";
    h += kStyle;
    h += "</style>\n</head>\n<body>\n<header><h1>camwarn replay</h1><p>Recorded drives through the camera warning "
         "engine: the line is the drive, coloured by what the engine was doing; markers are its warnings.</p>";
    if (db) {
        const auto& st = db->stamp;
        h += fmt::format(
            "<dl class='db'><dt>database</dt><dd><code>{}</code></dd><dt>stamp</dt><dd>"
            "{:02x}{:02x}{:02x}{:02x}</dd><dt>cameras</dt><dd>{}</dd><dt>kinds</dt><dd>{}-{}</dd>"
            "<dt>camwarn</dt><dd>{}</dd></dl>",
            Esc(db->path), st[0], st[1], st[2], st[3], db->cameras, db->kinds_lowest, db->kinds_highest,
            CAMWARN_VERSION);
    }
    h += "</header>\n<main>\n";
    return h;
}

const char kHtmlTail[] = "</main>\n</body>\n</html>\n";

std::string RenderHtmlSection(const std::vector<Camera>& cameras, const ReplayRun& run, std::size_t index) {
    std::string h;
    int charts = 0;  // numbered per track, so that sections can be made apart
    RenderRun(h, cameras, run, index, &charts);
    return h;
}

std::string RenderHtmlReport(const std::vector<Camera>& cameras, const std::vector<ReplayRun>& runs) {
    std::string h = RenderHtmlHead();
    for (std::size_t i = 0; i < runs.size(); ++i) h += RenderHtmlSection(cameras, runs[i], i);
    return h + kHtmlTail;
}

void HtmlReportWriter::Open(const std::string& path, const std::string& db, const host::DatabaseFacts& facts) {
    path_ = path;
    const codec::Database decoded = codec::ParseDatabase(tool::ReadFileBytes(db));
    if (!decoded.header.magicOk) throw tool::Error(db + ": not a camwarn database");
    cameras_.clear();
    for (const Camera& c : decoded.cameras) {
        // A record naming a mask the file lacks cannot be decoded: leave it out.
        if (c.maskIndex < decoded.masks.size()) cameras_.push_back(c);
    }
    to_stdout_ = tool::IsStandardStream(path);
    // Written beside the report and renamed over it at the end: a reader
    // never sees half a page, and a failed run leaves the old one.
    if (!to_stdout_) {
        try {
            out_ = std::make_unique<tool::AtomicFile>(path);
        } catch (const tool::Error&) {
            throw tool::SystemError(path, "cannot write the report");
        }
    }
    Append(RenderHtmlHead(&facts));
}

void HtmlReportWriter::Add(const ReplayRun& run, std::size_t index) { Append(RenderHtmlSection(cameras_, run, index)); }

void HtmlReportWriter::Append(std::string_view section) {
    if (to_stdout_) return tool::WriteStandardOutput(section);
    if (!out_) throw tool::Error(path_ + ": cannot write the report: not open");
    out_->Append(section);
}

void HtmlReportWriter::Finish() {
    Append(kHtmlTail);
    if (out_) out_->Commit();
    out_.reset();
    to_stdout_ = false;
}

}  // namespace camwarn::replay
