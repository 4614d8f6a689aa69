// Roads under the report's maps: a corridor of grid cells around the drive
// picks the stretches of drivable ways to keep while a roads file is read
// once; each map then draws what falls inside its frame.
#include "replay/report_roads.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "roads/roads.h"

namespace camwarn::replay {

namespace {

// Corridor cells are this many degrees on a side in both longitude and latitude, so a cell is
// narrower in metres away from the equator, which Corridor's reach_lon_ makes up for.
constexpr double kCellDegrees = 0.005;  // 556 m of latitude

// A cell's key is its row y times 1000003 plus its column x, so the whole grid fits one int64 set
// without a pair hash.
int64_t CellKey(int64_t x, int64_t y) { return y * 1000003 + x; }

// The cells within kRoadReachMetres of the drive.
class Corridor {
   public:
    // The corridor is built once per report, from the whole line and every spot, before any roads
    // file is read.
    Corridor(const std::vector<std::pair<double, double>>& line, const std::vector<std::pair<double, double>>& spots) {
        double lat_sum = 0;
        for (const auto& [lon, lat] : line) lat_sum += lat;
        for (const auto& [lon, lat] : spots) lat_sum += lat;
        const std::size_t n = line.size() + spots.size();
        // The mean latitude of all points sets one cosine for the whole corridor, floored at 0.05
        // so that reach_lon_ stays finite near the poles; with no points it is cos 0 = 1.
        coslat_ = std::max(0.05, std::cos((n ? lat_sum / static_cast<double>(n) : 0) * kPi / 180));
        // With 556 m cells reach_lat_ is ceil(1500 / 556) = 3; at 60 degrees latitude the cosine
        // is 0.5, cells are 278 m wide and reach_lon_ is ceil(1500 / 278) = 6.
        reach_lat_ = static_cast<int>(std::ceil(kRoadReachMetres / (kCellDegrees * kMetresPerDegree)));
        reach_lon_ = static_cast<int>(std::ceil(kRoadReachMetres / (kCellDegrees * kMetresPerDegree * coslat_)));
        for (std::size_t i = 0; i < line.size(); ++i) {
            Mark(line[i]);
            // A stretch without fixes (an outage) is filled in, a cell at a time.
            if (i > 0) {
                // Only the interior samples k = 1 .. steps - 1 are marked, since both ends are
                // marked as fixes themselves.
                const int steps = Steps(line[i - 1], line[i]);
                for (int k = 1; k < steps; ++k) {
                    // For a span of 0.012 degrees, Steps gives ceil(0.012 / 0.0025) = 5, so points
                    // at t = 0.2, 0.4, 0.6 and 0.8 are marked.
                    const double t = double(k) / steps;
                    Mark({line[i - 1].first + t * (line[i].first - line[i - 1].first),
                          line[i - 1].second + t * (line[i].second - line[i - 1].second)});
                }
            }
        }
        for (const auto& spot : spots) Mark(spot);
    }

    bool empty() const { return cells_.empty(); }

    // Whether the segment from a to b (degrees) passes through the corridor.
    bool Touches(const std::pair<double, double>& a, const std::pair<double, double>& b) const {
        // Steps is at least 1, so the division below never divides by zero, and both ends (k = 0
        // and k = steps) are tested.
        const int steps = Steps(a, b);
        for (int k = 0; k <= steps; ++k) {
            const double t = double(k) / steps;
            if (cells_.count(Key({a.first + t * (b.first - a.first), a.second + t * (b.second - a.second)})))
                return true;
        }
        return false;
    }

   private:
    // Samples of a segment close enough that none of its cells is skipped.
    static int Steps(const std::pair<double, double>& a, const std::pair<double, double>& b) {
        const double span = std::max(std::fabs(b.first - a.first), std::fabs(b.second - a.second));
        // Sampling every half cell along the longer axis means consecutive samples are never more
        // than half a cell apart, so no cell the segment crosses falls between two samples.
        return std::max(1, static_cast<int>(std::ceil(span / (kCellDegrees / 2))));
    }
    // floor, not truncation, so that -0.001 degrees falls in cell -1 and not in cell 0 with
    // +0.001.
    static int64_t Cell(double degrees) { return static_cast<int64_t>(std::floor(degrees / kCellDegrees)); }
    int64_t Key(const std::pair<double, double>& p) const { return CellKey(Cell(p.first), Cell(p.second)); }
    // Each point marks a block of (2 * reach_lat_ + 1) by (2 * reach_lon_ + 1) cells centred on
    // its own; the set absorbs the overlap between neighbouring points.
    void Mark(const std::pair<double, double>& p) {
        const int64_t x = Cell(p.first), y = Cell(p.second);
        for (int64_t dy = -reach_lat_; dy <= reach_lat_; ++dy)
            for (int64_t dx = -reach_lon_; dx <= reach_lon_; ++dx) cells_.insert(CellKey(x + dx, y + dy));
    }

    double coslat_ = 1;
    int reach_lat_ = 1, reach_lon_ = 1;
    std::unordered_set<int64_t> cells_;
};

// A "_link" suffix is stripped only from names longer than five characters, so "motorway_link"
// ranks 0 like "motorway"; any unlisted or empty value ranks 3.
uint8_t RankOf(const std::string& highway) {
    const std::string base = highway.size() > 5 && highway.compare(highway.size() - 5, 5, "_link") == 0
                                 ? highway.substr(0, highway.size() - 5)
                                 : highway;
    if (base == "motorway" || base == "trunk") return 0;
    if (base == "primary" || base == "secondary") return 1;
    if (base == "tertiary") return 2;
    return 3;
}

// Stroke colour and width (px) of a rank, on the overview and on a close-up.
struct RoadStyle {
    const char* colour;
    double overview, close_up;
};
// Indexed by ReportRoad::rank, from the largest roads (widest stroke) to the smallest.
constexpr RoadStyle kStyles[4] = {
    {"#e0b486", 2.6, 6},
    {"#e3cf9e", 2.0, 5},
    {"#d4cdbf", 1.6, 4},
    {"#dcd6ca", 1.1, 3},
};

// Clips the segment to the box [x0, x1] x [y0, y1] (Liang-Barsky); false
// when none of it is inside.
bool Clip(double x0, double y0, double x1, double y1, double* ax, double* ay, double* bx, double* by) {
    const double dx = *bx - *ax, dy = *by - *ay;
    double t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    // p and q describe the left, right, bottom and top edges in turn; t0 is the latest entry and
    // t1 the earliest exit along the segment.
    const double q[4] = {*ax - x0, x1 - *ax, *ay - y0, y1 - *ay};
    for (int i = 0; i < 4; ++i) {
        // A segment parallel to an edge lies wholly outside when its start is beyond that edge,
        // and the edge is otherwise no constraint.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    // The start is copied because *ax and *ay are overwritten before the end is computed from
    // them.
    const double sx = *ax, sy = *ay;
    *ax = sx + t0 * dx;
    *ay = sy + t0 * dy;
    *bx = sx + t1 * dx;
    *by = sy + t1 * dy;
    return true;
}

// One road as a map draws it: its pieces inside the frame, in px, with
// points closer than a pixel to the one before left out.
std::vector<std::vector<std::pair<double, double>>> Pieces(const Projection& p, const ReportRoad& road) {
    std::vector<std::vector<std::pair<double, double>>> out;
    const double m = 4;  // px beyond the frame, so that no stroke ends at its edge
    bool open = false;
    for (std::size_t i = 0; i + 1 < road.points.size(); ++i) {
        double ax = p.X(road.points[i].first), ay = p.Y(road.points[i].second);
        double bx = p.X(road.points[i + 1].first), by = p.Y(road.points[i + 1].second);
        // The unclipped end is kept to tell whether clipping cut this segment short.
        const double sbx = bx, sby = by;
        if (!Clip(-m, -m, p.width + m, p.height + m, &ax, &ay, &bx, &by)) {
            // A segment wholly outside ends the current piece, so the next visible one starts a
            // new M.
            open = false;
            continue;
        }
        if (!open) out.push_back({{ax, ay}});
        auto& piece = out.back();
        // The road's last point and a point cut at the frame are always kept; other points are
        // dropped if under a pixel from the last kept one.
        const bool last = i + 2 == road.points.size() || bx != sbx || by != sby;
        if (last || std::hypot(bx - piece.back().first, by - piece.back().second) >= 1) piece.emplace_back(bx, by);
        // The piece stays open only if this segment ended uncut, so its end is the next segment's
        // start.
        open = bx == sbx && by == sby;
    }
    // A piece whose later points were all dropped gets its start repeated, so its round cap still
    // draws a dot.
    for (auto& piece : out)
        if (piece.size() == 1) piece.push_back(piece.front());
    return out;
}

}  // namespace

std::vector<ReportRoad> RoadsNear(const std::vector<RoadsFile>& files,
                                  const std::vector<std::pair<double, double>>& line,
                                  const std::vector<std::pair<double, double>>& spots) {
    std::vector<ReportRoad> out;
    const Corridor corridor(line, spots);
    // With neither line nor spots there is nothing to be near, and no file is read.
    if (corridor.empty()) return out;
    for (const RoadsFile& file : files) {
        // ReadRoads calls back once per way as the file is read, so each file is read only once.
        roads::ReadRoads(file.path, file.format, "", false, [&](const roads::Way& w) {
            const uint8_t rank = RankOf(w.highway);
            const bool one_way = w.traffic == roads::Traffic::kOneWay;
            ReportRoad* run = nullptr;
            for (std::size_t i = 0; i + 1 < w.points.size(); ++i) {
                const roads::Point& a = w.points[i];
                const roads::Point& b = w.points[i + 1];
                // Way points are in units of 1/100000 degree; dividing gives degrees.
                const std::pair<double, double> da{a.lon / 100000, a.lat / 100000}, db{b.lon / 100000, b.lat / 100000};
                // An invalid point or a segment outside the corridor ends the current run; the
                // next touching segment starts a new ReportRoad with the same way id.
                if (!a.valid || !b.valid || !corridor.Touches(da, db)) {
                    run = nullptr;
                    continue;
                }
                if (!run) {
                    out.push_back({w.id, rank, one_way, {da}});
                    // The pointer is taken right after push_back and only ever used before the
                    // next one.
                    run = &out.back();
                }
                run->points.push_back(db);
            }
            // Kept in the direction traffic goes.
            if (one_way && w.reversed)
                for (auto it = out.rbegin(); it != out.rend() && it->way == w.id; ++it)
                    std::reverse(it->points.begin(), it->points.end());
        });
    }
    return out;
}

void DrawRoads(std::string& h, const Projection& p, const std::vector<ReportRoad>& roads, bool overview) {
    if (roads.empty()) return;
    // What each rank would draw, and so which ranks fit the map's budget.
    std::vector<std::vector<std::vector<std::pair<double, double>>>> pieces(roads.size());
    // Points each rank would draw inside this frame, after clipping and pixel thinning.
    std::size_t points[4] = {};
    for (std::size_t i = 0; i < roads.size(); ++i) {
        pieces[i] = Pieces(p, roads[i]);
        for (const auto& piece : pieces[i]) points[roads[i].rank] += piece.size();
    }
    const std::size_t budget = overview ? kMaxRoadPointsOverview : kMaxRoadPointsCloseUp;
    int ranks = 0;
    // Ranks are admitted from 0 up while their running total fits: with 3000, 5000, 3000 and 4000
    // points and the overview's 12000, totals 3000, 8000 and 11000 fit and 15000 does not, so
    // ranks = 3.
    for (std::size_t used = 0; ranks < 4 && used + points[ranks] <= budget; ++ranks) used += points[ranks];
    h += "<g class='roads' fill='none' stroke-linecap='round' stroke-linejoin='round'>";
    // Smaller ranks are drawn first so the larger roads stroke over them, one path per rank.
    for (int rank = std::min(ranks, 4) - 1; rank >= 0; --rank) {
        const RoadStyle& s = kStyles[rank];
        std::string d;
        for (std::size_t i = 0; i < roads.size(); ++i) {
            if (roads[i].rank != rank) continue;
            for (const auto& piece : pieces[i]) {
                d += fmt::format("M{:.1f},{:.1f}", piece[0].first, piece[0].second);
                for (std::size_t k = 1; k < piece.size(); ++k)
                    d += fmt::format("L{:.1f},{:.1f}", piece[k].first, piece[k].second);
            }
        }
        if (!d.empty())
            h += fmt::format("<path stroke='{}' stroke-width='{}' d='{}'/>", s.colour,
                             overview ? s.overview : s.close_up, d);
    }
    // Arrowheads along one-way roads, one every 80 px of drawn length.
    std::string arrows;
    std::size_t count = 0;
    const double every = 80, size = overview ? 3.0 : 4.5;
    for (std::size_t i = 0; i < roads.size() && count < kMaxRoadArrows; ++i) {
        // Arrowheads go only on roads whose rank was drawn.
        if (!roads[i].one_way || roads[i].rank >= ranks) continue;
        for (const auto& piece : pieces[i]) {
            // The first arrow sits half the spacing (40 px) into each piece.
            double to_next = every / 2;
            for (std::size_t k = 0; k + 1 < piece.size() && count < kMaxRoadArrows; ++k) {
                const double dx = piece[k + 1].first - piece[k].first, dy = piece[k + 1].second - piece[k].second;
                const double len = std::hypot(dx, dy);
                double at = to_next;
                for (; at <= len && count < kMaxRoadArrows; at += every) {
                    const double x = piece[k].first + dx * at / len, y = piece[k].second + dy * at / len;
                    if (!p.Inside(x, y, -size)) continue;
                    arrows +=
                        fmt::format("<path transform='translate({:.1f} {:.1f}) rotate({:.0f})' d='M{},{}L{},0L{},{}'/>",
                                    x, y, std::atan2(dy, dx) * 180 / kPi, -size, -size, size, -size, size);
                    ++count;
                }
                // The distance still due carries into the next segment: on a 100 px segment arrows
                // fall at 40 px, the loop stops at 120, and the next arrow lands 20 px into the
                // next segment.
                to_next = at - len;
            }
        }
    }
    if (!arrows.empty()) h += "<g class='oneway' fill='none' stroke='#8a8170' stroke-width='1.2'>" + arrows + "</g>";
    h += "</g>\n";
}

}  // namespace camwarn::replay
