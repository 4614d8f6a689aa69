// The report's maps: the overview of a drive and the close-up of a camera.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "camwarn/camwarn.h"
#include "host/event_output.h"
#include "host/kinds.h"
#include "replay/report_roads.h"
#include "replay/report_svg.h"

namespace camwarn::replay {

namespace {

struct Box {
    double x0, y0, x1, y1;
    bool Hits(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// The width of a label in the map's units: semibold text is at most about
// 0.6 of its size a character, plus the white halo.
double LabelWidth(const std::string& label, double font) { return 0.6 * font * static_cast<double>(label.size()) + 6; }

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
// obstacles (event markers, cameras) and of the labels placed before; and
// where there is such a place, clear of the track too.  A label with no
// place is left out; the camera's tooltip still names it.
std::vector<LabelPlace> PlaceLabels(const std::vector<LabelSpot>& spots, std::vector<Box> taken,
                                    const std::vector<Box>& track, double width, double height, double font) {
    std::vector<LabelPlace> out(spots.size());
    const double lh = font + 3;
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const double x = spots[i].x, y = spots[i].y, w = spots[i].width;
        std::vector<std::pair<Box, bool>> candidates;
        const double d = font - 1;
        for (const auto& o : {std::array<double, 2>{d, -lh - 2},
                              {d, 2},
                              {-d - w, -lh - 2},
                              {-d - w, 2},
                              {-w / 2, -lh - d},
                              {-w / 2, d}})
            candidates.push_back({{x + o[0], y + o[1], x + o[0] + w, y + o[1] + lh}, false});
        for (const double r : {3.0, 4.7, 6.9}) {
            for (int k = 0; k < 8; ++k) {
                const double a = k * kPi / 4, cx = x + r * font * std::sin(a), cy = y - r * font * std::cos(a);
                candidates.push_back({{cx - w / 2, cy - lh / 2, cx + w / 2, cy + lh / 2}, true});
            }
        }
        for (const bool avoid_track : {true, false}) {
            for (const auto& [b, leader] : candidates) {
                if (b.x0 < 0 || b.y0 < 0 || b.x1 > width || b.y1 > height) continue;
                bool free = true;
                for (const Box& q : taken) free = free && !b.Hits(q);
                if (avoid_track)
                    for (const Box& q : track) free = free && !b.Hits(q);
                if (!free) continue;
                out[i] = {true, leader, b};
                taken.push_back(b);
                break;
            }
            if (out[i].shown) break;
        }
    }
    return out;
}

std::string Arrow(double x, double y, uint8_t direction, const char* colour, double size) {
    if (codec::IsEveryDirection(direction)) {
        return fmt::format(
            "<circle cx='{:.1f}' cy='{:.1f}' r='{:.1f}' fill='none' stroke='{}' stroke-width='1.5' "
            "stroke-dasharray='3 2'/>",
            x, y, size, colour);
    }
    const double k = size / 11;
    return fmt::format(
        "<g transform='translate({:.1f} {:.1f}) rotate({}) scale({:.2f})'><line x1='0' y1='0' x2='0' y2='-20' "
        "stroke='{}' stroke-width='2.5'/><path d='M-5,-16 L0,-26 L5,-16 Z' fill='{}'/></g>",
        x, y, codec::DirectionDegrees(direction), k, colour, colour);
}

void Graticule(std::string& h, const Projection& p) {
    const double step = NiceLength((p.width / p.scale) / 6);
    h += "<g stroke='#e6e1d6' stroke-width='1'>";
    const double x0m = -p.ox / p.scale, x1m = (p.width - p.ox) / p.scale;
    for (double m = std::ceil(x0m / step) * step; m <= x1m; m += step)
        h += fmt::format("<line x1='{0:.1f}' y1='0' x2='{0:.1f}' y2='{1:.0f}'/>", p.ox + m * p.scale, p.height);
    const double y0m = -p.oy / p.scale, y1m = (p.height - p.oy) / p.scale;
    for (double m = std::ceil(y0m / step) * step; m <= y1m; m += step)
        h += fmt::format("<line x1='0' y1='{1:.1f}' x2='{0:.0f}' y2='{1:.1f}'/>", p.width, p.oy + m * p.scale);
    h += "</g>\n";
}

// The warning reach of each camera (the smallest radius), faint beige.
void Reach(std::string& h, const MapView& v) {
    const Projection& p = v.p;
    h += "<g class='reach' fill='#d97706' fill-opacity='0.07' stroke='#d97706' stroke-opacity='0.15'>";
    for (const DrawnCamera& d : *v.cams) {
        const double x = p.X(Deg(d.camera.longitude)), y = p.Y(Deg(d.camera.latitude));
        const double r = CAMWARN_ALERT_RADIUS_MIN_M * p.scale;
        if (p.Inside(x, y, r)) h += fmt::format("<circle cx='{:.1f}' cy='{:.1f}' r='{:.1f}'/>", x, y, r);
    }
    h += "</g>\n";
}

// The line in pieces: where the recorded line breaks, and on a close-up
// where it leaves the frame (a segment is drawn when one of its ends is
// inside), so that a close-up carries only its part of the drive.
std::vector<std::vector<const KeptFix*>> Pieces(const MapView& v) {
    const Projection& p = v.p;
    std::vector<std::vector<const KeptFix*>> pieces;
    auto inside = [&](const KeptFix& k) {
        return v.overview || p.Inside(p.X(Deg(k.result.fix.longitude)), p.Y(Deg(k.result.fix.latitude)), 20);
    };
    const std::vector<KeptFix>& line = *v.line;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool joined = i > 0 && !line[i].starts && (inside(line[i - 1]) || inside(line[i]));
        if (joined) {
            if (pieces.empty() || pieces.back().empty() || pieces.back().back() != &line[i - 1])
                pieces.push_back({&line[i - 1]});
            pieces.back().push_back(&line[i]);
        } else if (inside(line[i]) && (i + 1 == line.size() || line[i + 1].starts)) {
            pieces.push_back({&line[i]});  // a lone point
        }
    }
    return pieces;
}

// Track: a white casing, then runs of one tracking state; boxes along it
// for the labels to keep clear of.
void Track(std::string& h, const MapView& v, std::vector<Box>* along) {
    const Projection& p = v.p;
    auto xy = [&](const KeptFix& k) {
        return std::pair{p.X(Deg(k.result.fix.longitude)), p.Y(Deg(k.result.fix.latitude))};
    };
    auto point = [&](const KeptFix& k) {
        const auto [x, y] = xy(k);
        return fmt::format("{:.1f},{:.1f} ", x, y);
    };
    const std::vector<std::vector<const KeptFix*>> pieces = Pieces(v);
    for (const auto& piece : pieces) {
        std::string all;
        for (const KeptFix* k : piece) all += point(*k);
        h += "<polyline class='casing' points='" + all + "'/>\n";
    }
    for (const auto& piece : pieces) {
        std::size_t k = 0;
        while (k < piece.size()) {
            const int st = piece[k]->state;
            std::string pts = point(*piece[k]);
            std::size_t j = k + 1;
            while (j < piece.size() && piece[j]->state == st) pts += point(*piece[j++]);
            if (j < piece.size()) pts += point(*piece[j]);
            h += fmt::format("<polyline class='track' data-state='{}' stroke='{}' points='{}'/>\n", st,
                             kStateColour[st], pts);
            k = j;
        }
        // Boxes every few pixels along the piece.
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const auto [x1, y1] = xy(*piece[i]);
            const auto [x0, y0] = i ? xy(*piece[i - 1]) : std::pair{x1, y1};
            const double len = std::hypot(x1 - x0, y1 - y0);
            const int steps = std::min(200, static_cast<int>(len / 6) + 1);
            for (int s = 0; s < steps; ++s) {
                const double x = x0 + (x1 - x0) * s / steps, y = y0 + (y1 - y0) * s / steps;
                if (p.Inside(x, y, 0)) along->push_back({x - 4, y - 4, x + 4, y + 4});
            }
        }
    }
    if (!v.overview) {
        // Fix positions as small ticks: the close-up shows the 1 s spacing.
        h += "<g fill='#fff' fill-opacity='0.9'>";
        for (const auto& piece : pieces)
            for (const KeptFix* f : piece) {
                const auto [x, y] = xy(*f);
                if (p.Inside(x, y, 0)) h += fmt::format("<circle cx='{:.1f}' cy='{:.1f}' r='1.3'/>", x, y);
            }
        h += "</g>\n";
    }
    if (v.overview && v.start && v.end) {
        const auto [ax, ay] = xy(*v.start);
        const auto [bx, by] = xy(*v.end);
        h += fmt::format(
            "<g class='endpoint'><circle cx='{:.1f}' cy='{:.1f}' r='6' fill='#fff' stroke='#111' "
            "stroke-width='2'/><text x='{:.1f}' y='{:.1f}'>start</text></g>\n",
            ax, ay, ax + 9, ay + 4);
        h += fmt::format(
            "<g class='endpoint'><rect x='{:.1f}' y='{:.1f}' width='11' height='11' fill='#111'/>"
            "<text x='{:.1f}' y='{:.1f}'>end</text></g>\n",
            bx - 5.5, by - 5.5, bx + 9, by + 4);
    }
}

// Event markers where they fall on the map: one alone, a few close
// together spread round their place, many grouped with a count.
struct MarkerGroup {
    double x, y;  // where the events happened (the first one's place)
    std::vector<const NumberedMark*> marks;
};
constexpr std::size_t kSpreadMost = 6;

std::vector<MarkerGroup> GroupMarkers(const MapView& v) {
    const Projection& p = v.p;
    std::vector<MarkerGroup> groups;
    const double near = v.font * 3.2;  // about a spread ring across: rings never overlap
    for (const NumberedMark& m : *v.marks) {
        const double x = p.X(Deg(m.result->fix.longitude)), y = p.Y(Deg(m.result->fix.latitude));
        if (!v.overview && !p.Inside(x, y, 10)) continue;
        MarkerGroup* into = nullptr;
        for (MarkerGroup& g : groups)
            if (std::hypot(g.x - x, g.y - y) < near) into = &g;
        if (into)
            into->marks.push_back(&m);
        else
            groups.push_back({x, y, {&m}});
    }
    return groups;
}

// The radius of a marker holding text of this many characters.
double MarkerRadius(std::size_t chars, double font) {
    return std::max(0.8 * font, 0.34 * font * static_cast<double>(chars) + 3);
}

// Where each mark of a group is drawn: a group of up to kSpreadMost goes
// on a ring round its place; one mark, or the count of a larger group, at
// the place itself.
std::vector<std::pair<double, double>> Spread(const MarkerGroup& g, double font) {
    std::vector<std::pair<double, double>> at;
    const std::size_t n = g.marks.size();
    if (n == 1 || n > kSpreadMost) return {{g.x, g.y}};
    const double r = 1.9 * font + 2 * static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = -kPi / 2 + 2 * kPi * static_cast<double>(i) / static_cast<double>(n);
        at.push_back({g.x + r * std::cos(a), g.y + r * std::sin(a)});
    }
    return at;
}

void Markers(std::string& h, const MapView& v, const std::vector<MarkerGroup>& groups) {
    const char* cls = v.overview ? "event-marker" : "event-dot";
    const double f = v.font;
    for (const MarkerGroup& g : groups) {
        const std::vector<std::pair<double, double>> at = Spread(g, f);
        if (g.marks.size() > kSpreadMost) {
            std::string numbers;
            for (std::size_t i = 0; i < g.marks.size() && i < 12; ++i)
                numbers += (i ? ", " : "") + std::to_string(g.marks[i]->number);
            if (g.marks.size() > 12) numbers += ", ...";
            const std::string count = "\u00d7" + std::to_string(g.marks.size());
            const double r = MarkerRadius(count.size() - 1, f) + 2;
            h += fmt::format(
                "<g class='{} group' data-count='{}'><title>{} events here: {}</title>"
                "<circle cx='{:.1f}' cy='{:.1f}' r='{:.1f}' fill='#1f2937' stroke='#fff' stroke-width='2'/>"
                "<text class='num' x='{:.1f}' y='{:.1f}' style='font-size:{}px'>{}</text></g>\n",
                cls, g.marks.size(), g.marks.size(), numbers, g.x, g.y, r, g.x, g.y + f * 0.35, f, count);
            continue;
        }
        for (std::size_t i = 0; i < g.marks.size(); ++i) {
            const NumberedMark& m = *g.marks[i];
            const host::FixResult& r = *m.result;
            const auto [x, y] = at[i];
            const std::string num = std::to_string(m.number);
            const double rad = MarkerRadius(num.size(), f);
            std::string leader;
            if (g.marks.size() > 1)
                leader = fmt::format(
                    "<line class='leader' x1='{:.1f}' y1='{:.1f}' x2='{:.1f}' y2='{:.1f}'/>"
                    "<circle cx='{:.1f}' cy='{:.1f}' r='2.5' fill='{}'/>",
                    g.x, g.y, x, y, g.x, g.y, m.colour);
            h += fmt::format(
                "<g class='{}' data-count='1' data-event='{}'><title>{}. {} {} at {}</title>{}"
                "<circle cx='{:.1f}' cy='{:.1f}' r='{:.1f}' fill='{}' stroke='#fff' stroke-width='2'/>"
                "<text class='num' x='{:.1f}' y='{:.1f}' style='font-size:{}px'>{}</text></g>\n",
                cls, m.name, m.number, m.name,
                r.kind >= 0 ? Esc(host::KindDescription(static_cast<uint8_t>(r.kind))) : "",
                Esc(host::FormatTime(r.time)), leader, x, y, rad, m.colour, x, y + f * 0.35, f, num);
        }
    }
}

// The boxes the markers of the groups cover, for the labels to avoid.
std::vector<Box> MarkerBoxes(const std::vector<MarkerGroup>& groups, double font) {
    std::vector<Box> out;
    for (const MarkerGroup& g : groups) {
        const double r = MarkerRadius(6, font) + 1;
        for (const auto& [x, y] : Spread(g, font)) out.push_back({x - r, y - r, x + r, y + r});
        out.push_back({g.x - 4, g.y - 4, g.x + 4, g.y + 4});
    }
    return out;
}

// Cameras, each with a label where it covers no marker, camera or other
// label (and where there is room, no track).
void Cameras(std::string& h, const MapView& v, const std::vector<Box>& markers, const std::vector<Box>& along) {
    const Projection& p = v.p;
    std::vector<std::size_t> shown;
    std::vector<LabelSpot> spots;
    std::vector<std::string> labels;
    for (std::size_t k = 0; k < v.cams->size(); ++k) {
        const codec::Camera& c = (*v.cams)[k].camera;
        const double x = p.X(Deg(c.longitude)), y = p.Y(Deg(c.latitude));
        if (!p.Inside(x, y, 10)) continue;
        shown.push_back(k);
        labels.push_back(host::KindDescription(c.kind) + (c.speed_limit ? fmt::format(" {} km/h", c.speed_limit) : ""));
        spots.push_back({x, y, LabelWidth(labels.back(), v.font)});
    }
    std::vector<Box> obstacles = markers;
    const double half = v.font * 0.75;
    for (const LabelSpot& s : spots) obstacles.push_back({s.x - half, s.y - half, s.x + half, s.y + half});
    const std::vector<LabelPlace> places = PlaceLabels(spots, obstacles, along, p.width, p.height, v.font);
    const double size = v.font * 1.1;  // of the camera's square
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const DrawnCamera& d = (*v.cams)[shown[i]];
        const codec::Camera& c = d.camera;
        const double x = spots[i].x, y = spots[i].y;
        const char* colour = d.tracked ? "#7c2d12" : "#57534e";
        h += fmt::format("<g class='camera{}'><title>{}{}, {}, {}, {:.0f} m from the track</title>{}",
                         d.tracked ? " tracked" : "", d.index >= 0 ? fmt::format("camera {}: ", d.index) : "",
                         Esc(host::KindDescription(c.kind)), host::LimitText(c.speed_limit), DirectionText(c.direction),
                         d.closest_m, Arrow(x, y, c.direction, colour, v.font));
        h += fmt::format(
            "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='{:.1f}' rx='2' fill='{}' stroke='#fff' "
            "stroke-width='1.5'/>",
            x - size / 2, y - size / 2, size, size, colour);
        const LabelPlace& at = places[i];
        if (at.leader) {
            const double lx = std::clamp(x, at.box.x0, at.box.x1), ly = std::clamp(y, at.box.y0, at.box.y1);
            h += fmt::format("<line class='leader' x1='{:.1f}' y1='{:.1f}' x2='{:.1f}' y2='{:.1f}'/>", x, y, lx, ly);
        }
        if (at.shown)
            h += fmt::format("<text class='label' x='{:.1f}' y='{:.1f}' style='font-size:{}px'>{}</text>",
                             at.box.x0 + 2, at.box.y1 - 0.27 * v.font, v.font, Esc(labels[i]));
        h += "</g>\n";
    }
}

// The scale bar's length in metres and pixels.
std::pair<double, double> ScaleLength(const MapView& v) {
    const double len = NiceLength(v.p.width / v.p.scale / (v.overview ? 5 : 3));
    return {len, len * v.p.scale};
}

// What the scale bar and the north arrow cover, for the labels to avoid.
std::vector<Box> ScaleBoxes(const MapView& v) {
    const Projection& p = v.p;
    const double px = ScaleLength(v).second, f = v.font;
    std::vector<Box> out{{0, p.height - 14 - f - 10, px + 24, p.height}};
    if (v.overview) out.push_back({p.width - 48, 8, p.width - 12, 62});
    return out;
}

// Scale bar, and on the overview the north arrow.
void Scale(std::string& h, const MapView& v) {
    const Projection& p = v.p;
    const auto [len, px] = ScaleLength(v);
    const double f = v.font;
    const double x = 14, y = p.height - 14;
    h += fmt::format(
        "<g class='scale' style='font-size:{}px'><rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='{:.1f}' rx='4' "
        "fill='#fff' fill-opacity='0.85'/>"
        "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='5' fill='#111'/>"
        "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='5' fill='#fff' stroke='#111'/>"
        "<text x='{:.1f}' y='{:.1f}'>0</text><text x='{:.1f}' y='{:.1f}' "
        "text-anchor='end'>{}</text></g>\n",
        f, x - 6, y - f - 8, px + 12, f + 15, x, y - 5, px / 2, x + px / 2, y - 5, px / 2, x, y - 8, x + px, y - 8,
        FormatMetres(len));
    if (v.overview)
        h += fmt::format(
            "<g class='north' transform='translate({:.0f} 34)'><path d='M0,-18 L7,6 L0,1 L-7,6 Z' "
            "fill='#111'/><text x='0' y='20' text-anchor='middle'>N</text></g>\n",
            p.width - 30);
}

}  // namespace

void DrawMap(std::string& h, const MapView& v, const char* css_class, const char* aria) {
    const Projection& p = v.p;
    h += fmt::format(
        "<svg class='{}' viewBox='0 0 {:.0f} {:.0f}' width='{:.0f}' height='{:.0f}' "
        "xmlns='http://www.w3.org/2000/svg' role='img' aria-label='{}'>\n",
        css_class, p.width, p.height, p.width, p.height, aria);
    h += fmt::format("<rect width='{:.0f}' height='{:.0f}' fill='#f4f1ea'/>\n", p.width, p.height);
    Graticule(h, p);
    if (v.roads) DrawRoads(h, p, *v.roads, v.overview);
    Reach(h, v);
    std::vector<Box> along;
    Track(h, v, &along);
    const std::vector<MarkerGroup> groups = GroupMarkers(v);
    std::vector<Box> obstacles = MarkerBoxes(groups, v.font);
    for (const Box& b : ScaleBoxes(v)) obstacles.push_back(b);
    Cameras(h, v, obstacles, along);
    Markers(h, v, groups);
    Scale(h, v);
    h += "</svg>\n";
}

}  // namespace camwarn::replay
