// The report's distance chart: a camera's distance over the time of its
// passes, each pass from its own search, overlaid.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "camwarn/camwarn.h"
#include "replay/report_svg.h"
#include "replay/track.h"

namespace camwarn::replay {

namespace {

// Seconds of a fix (its index where the time is unknown).
double TimeOf(const KeptFix& k) {
    const host::Timestamp& t = k.result.time;
    // With no time, the index stands in as seconds, so the curve is still drawn in fix order.
    return t.known() ? t.seconds : static_cast<double>(k.index);
}

// The time of the first kept fix at or after index.
double TimeAt(const Pass& p, uint64_t index) {
    // The search's time is taken from the first kept fix at or after it; if there is none, the
    // last fix is used, and an empty pass gives 0.
    for (const KeptFix& k : p.fixes)
        if (k.index >= index) return TimeOf(k);
    return p.fixes.empty() ? 0.0 : TimeOf(p.fixes.back());
}

// The curves: the first pass dark, later ones lighter.
const char* const kCurveColour[] = {"#334155", "#0f766e", "#7c3aed", "#b45309", "#be185d"};

}  // namespace

void DrawDistanceChart(std::string& h, const PassCamera& camera, const std::vector<ChartPass>& passes) {
    // These are the chart size, the left, right, top and bottom margins, and the font size f.
    const double W = 480, H = 220, L = 66, R = 14, T = 40, B = 34, f = 15;
    struct Curve {
        const Pass* pass;
        double zero;  // the time of its search
        std::vector<std::pair<double, double>> pts;
    };
    std::vector<Curve> curves;
    // The starting bounds keep 0 (the search) on the time axis, span at least 1 s and show at
    // least 150 m.
    double t0 = 0, t1 = 1, dmax = 150;
    for (const ChartPass& cp : passes) {
        const Pass& p = *cp.pass;
        if (p.fixes.empty()) continue;
        // Each pass is shifted to its own search time, so several passes of one camera overlay
        // with 0 at the search.
        Curve c{&p, TimeAt(p, p.search), {}};
        t0 = std::min(t0, TimeOf(p.fixes.front()) - c.zero);
        t1 = std::max(t1, TimeOf(p.fixes.back()) - c.zero);
        if (camera.known()) {
            for (const KeptFix& k : p.fixes) {
                const host::FixResult& r = k.result;
                // Only valid fixes give distance points, but every fix widens the time range.
                if (r.fix.valid != 1) continue;
                const double d = HaversineMetres(Deg(r.fix.latitude), Deg(r.fix.longitude), Deg(camera.latitude),
                                                 Deg(camera.longitude));
                c.pts.emplace_back(TimeOf(k) - c.zero, d);
                dmax = std::max(dmax, d);
            }
        }
        curves.push_back(std::move(c));
    }
    if (t1 <= t0) t1 = t0 + 1;
    // The range is rounded up to 50 m after a 5% margin and capped at 1000 m; for example 230 m
    // becomes ceil(241.5/50)*50, which is 250 m. Farther points are clamped to the top by cy.
    dmax = std::min(1000.0, std::ceil(dmax * 1.05 / 50) * 50);
    auto cx = [&](double t) { return L + (t - t0) / (t1 - t0) * (W - L - R); };
    // The axis is inverted, with 0 m at the bottom (H - B) and dmax at the top (T).
    auto cy = [&](double d) { return T + (1 - std::min(d, dmax) / dmax) * (H - T - B); };
    h += fmt::format(
        "<svg class='chart' viewBox='0 0 {0} {1}' width='{0}' height='{1}' "
        "xmlns='http://www.w3.org/2000/svg' role='img' aria-label='distance to the camera over time'>",
        W, H);
    h += fmt::format("<rect x='{}' y='{}' width='{}' height='{}' fill='#fafaf7' stroke='#ddd'/>", L, T, W - L - R,
                     H - T - B);
    // The time each pass tracked the camera, shaded blue.
    for (const Curve& c : curves)
        h += fmt::format(
            "<rect class='tracked' x='{:.1f}' y='{}' width='{:.1f}' height='{}' fill='#3b82f6' "
            "fill-opacity='0.08'/>",
            cx(0), T, std::max(1.0, cx(TimeAt(*c.pass, c.pass->last) - c.zero) - cx(0)), H - T - B);
    const double dstep = NiceLength(dmax / 3);
    // The 0.1 m slack lets the dmax tick survive floating-point accumulation.
    for (double d = 0; d <= dmax + 0.1; d += dstep)
        h += fmt::format(
            "<line x1='{0}' x2='{1}' y1='{2:.1f}' y2='{2:.1f}' stroke='#eee'/><text class='tick' "
            "x='{3}' y='{4:.1f}' text-anchor='end'>{5:g} m</text>",
            L, W - R, cy(d), L - 4, cy(d) + f * 0.35, d);
    h += fmt::format(
        "<line x1='{0}' x2='{1}' y1='{2:.1f}' y2='{2:.1f}' stroke='#dc2626' stroke-dasharray='4 3' "
        "stroke-opacity='0.6'/><text class='tick' x='{3}' y='{4:.1f}' text-anchor='end' "
        "fill='#dc2626'>{5} m</text>",
        L, W - R, cy(CAMWARN_NEAR_DISTANCE_M), W - R - 2, cy(CAMWARN_NEAR_DISTANCE_M) - 3, CAMWARN_NEAR_DISTANCE_M);
    const double tstep = NiceLength((t1 - t0) / 4);
    // Ticks start at the first multiple of tstep at or above t0, so the context before the search,
    // where times are negative, is labelled as well.
    for (double t = std::ceil(t0 / tstep) * tstep; t <= t1 + 0.01; t += tstep)
        h += fmt::format("<text class='tick' x='{:.1f}' y='{}' text-anchor='middle'>{:g} s</text>", cx(t),
                         H - B + f + 2, t);
    if (!camera.known()) {
        h += fmt::format("<text class='tick' x='{}' y='{}'>camera not named by the engine</text>", L + 8, T + 24);
    }
    // Later passes first, so that the first is on top.
    for (std::size_t n = curves.size(); n-- > 0;) {
        const Curve& c = curves[n];
        if (c.pts.empty()) continue;
        std::string line;
        for (const auto& [t, d] : c.pts) line += fmt::format("{:.1f},{:.1f} ", cx(t), cy(d));
        h += fmt::format(
            "<polyline class='curve' fill='none' stroke='{}' stroke-width='{}' stroke-linejoin='round' "
            "stroke-opacity='{}' points='{}'/>",
            kCurveColour[n % 5], n == 0 ? 2 : 1.5, n == 0 ? 1 : 0.7, line);
    }
    // Events: a line for each pass's, named once per kind (the first pass's
    // place), alternating rows so that close names stay apart.
    int row = 0;
    bool named[4] = {false, false, false, false};
    for (const Curve& c : curves) {
        for (const KeptFix& k : c.pass->fixes) {
            // Context fixes outside first..last are skipped, so only events from the tracked span
            // are marked.
            if (k.index < c.pass->first || k.index > c.pass->last || k.result.event == host::EventType::kNone) continue;
            const host::EventType type = k.result.event;
            const double x = cx(TimeOf(k) - c.zero);
            h += fmt::format(
                "<line class='event' x1='{0:.1f}' x2='{0:.1f}' y1='{1}' y2='{2}' stroke='{3}' "
                "stroke-width='2' stroke-opacity='{4}'/>",
                x, T, H - B, EventColour(type), c.pass == curves.front().pass ? 1 : 0.5);
            // The event type's integer value indexes named, so each kind is labelled once, at the
            // first place it is met.
            const int slot = static_cast<int>(type);
            if (named[slot]) continue;
            named[slot] = true;
            // Names are kept 30 px from each side; row counts names, not lines, so successive
            // names alternate between two heights.
            h += fmt::format("<text class='evl' x='{:.1f}' y='{}' fill='{}' text-anchor='middle'>{}</text>",
                             std::clamp(x, L + 30, W - R - 30), row % 2 ? T - 4 : T - 4 - f, EventColour(type),
                             host::EventName(type));
            ++row;
        }
    }
    h += "</svg>";
}

}  // namespace camwarn::replay
