#include "replay/html_report.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "common/kinds.h"

namespace camwarn::replay {

namespace {

constexpr double kMetresPerDegree = 111320.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kReachM = 800.0;  // cameras this close to the track are drawn

// Tracking states, for the colour of the line.
enum State { kIdle = 0, kTracking = 1, kAnnounced = 2, kNear = 3 };
const char* const kStateColour[] = {"#6b7c93", "#3b82f6", "#f59e0b", "#dc2626"};
const char* const kStateName[] = {"no camera", "camera tracked", "announced", "near (< 120 m)"};

const char* EventColour(host::EventType t) {
    switch (t) {
        case host::EventType::kAnnounce: return "#f59e0b";
        case host::EventType::kNear: return "#dc2626";
        case host::EventType::kPassed: return "#16a34a";
        default: return "#888";
    }
}

std::string Esc(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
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

struct Episode {
    std::size_t search = 0, first = 0, last = 0;  // fix indexes
    int kind = -1;
    uint8_t speed_limit = 0;
    std::vector<std::pair<std::size_t, host::EventType>> events;
    bool dropped = false;
    int camera = -1;  // index into the drawn cameras
};

std::vector<Episode> FindEpisodes(const ReplayRun& run) {
    std::vector<Episode> out;
    bool open = false;
    std::size_t prev_valid = 0;
    bool have_prev = false;
    for (std::size_t i = 0; i < run.results.size(); ++i) {
        const host::FixResult& r = run.results[i];
        if (r.fix.valid != 1) continue;
        if (!open && r.report.tracking == 1) {
            Episode e;
            e.search = have_prev ? prev_valid : i;
            e.first = i;
            out.push_back(e);
            open = true;
        }
        if (open) {
            Episode& e = out.back();
            e.last = i;
            if (r.report.tracking == 1) e.speed_limit = r.report.speedLimit;
            if (r.event != host::EventType::kNone) e.events.emplace_back(i, r.event);
            if (r.event == host::EventType::kAnnounce) e.kind = r.kind;
            if (r.report.tracking == 0) {
                e.dropped = r.dropped;
                open = false;
            }
        }
        prev_valid = i;
        have_prev = true;
    }
    return out;
}

double NiceLength(double target) {
    double p = std::pow(10.0, std::floor(std::log10(target)));
    for (double m : {5.0, 2.0, 1.0})
        if (m * p <= target) return m * p;
    return p;
}

std::string FormatMetres(double m) { return m >= 1000 ? fmt::format("{:g} km", m / 1000) : fmt::format("{:g} m", m); }

std::string Arrow(double x, double y, int direction, const char* colour) {
    if (direction > 180) {
        return fmt::format("<circle cx='{:.1f}' cy='{:.1f}' r='11' fill='none' stroke='{}' stroke-width='1.5' "
                           "stroke-dasharray='3 2'/>",
                           x, y, colour);
    }
    return fmt::format("<g transform='translate({:.1f} {:.1f}) rotate({})'><line x1='0' y1='0' x2='0' y2='-20' "
                       "stroke='{}' stroke-width='2.5'/><path d='M-5,-16 L0,-26 L5,-16 Z' fill='{}'/></g>",
                       x, y, direction * 2, colour, colour);
}

void RenderRun(std::string& h, const std::vector<Camera>& all_cameras, const Track& track, const ReplayRun& run,
               std::size_t run_index, int* chart_counter) {
    // Valid positions, as the engine saw them.
    std::vector<std::size_t> valid;
    for (std::size_t i = 0; i < run.results.size(); ++i)
        if (run.results[i].fix.valid == 1) valid.push_back(i);
    double minlat = 90, maxlat = -90, minlon = 180, maxlon = -180;
    for (std::size_t i : valid) {
        double la = Deg(run.results[i].fix.latitude), lo = Deg(run.results[i].fix.longitude);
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
        for (std::size_t i : valid)
            best = std::min(best, Dist(la, lo, Deg(run.results[i].fix.latitude), Deg(run.results[i].fix.longitude)));
        if (best <= kReachM) {
            cams.push_back(c);
            cam_closest.push_back(best);
        }
    }

    std::vector<Episode> episodes = FindEpisodes(run);
    // Which camera each tracking followed: the engine does not say, so take
    // the drawn camera with the reported limit (and announced kind) nearest
    // to the first tracked fix.
    for (Episode& e : episodes) {
        const host::FixResult& f = run.results[e.first];
        double best = 1e18;
        for (std::size_t k = 0; k < cams.size(); ++k) {
            if (cams[k].speed_limit != e.speed_limit) continue;
            if (e.kind >= 0 && cams[k].kind != e.kind) continue;
            double d = Dist(Deg(f.fix.latitude), Deg(f.fix.longitude), Deg(cams[k].latitude), Deg(cams[k].longitude));
            if (d < best) {
                best = d;
                e.camera = static_cast<int>(k);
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

    // Per-fix state for the line colour.
    std::vector<int> state(run.results.size(), kIdle);
    for (const Episode& e : episodes) {
        int s = kTracking;
        for (std::size_t i = e.first; i <= e.last; ++i) {
            const host::FixResult& r = run.results[i];
            if (r.event == host::EventType::kAnnounce) s = std::max(s, int(kAnnounced));
            if (r.event == host::EventType::kNear) s = kNear;
            state[i] = r.report.tracking == 1 || r.event != host::EventType::kNone ? s : kIdle;
        }
        state[e.search] = std::max(state[e.search], int(kIdle));
    }

    const host::Summary& s = run.summary;
    std::size_t n_events = 0;
    for (const host::FixResult& r : run.results) n_events += r.event != host::EventType::kNone;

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
    if (!track.warnings.empty()) {
        h += "<ul class='warn'>";
        for (const std::string& w : track.warnings) h += "<li>" + Esc(w) + "</li>";
        h += "</ul>\n";
    }

    // --- map ---
    h += fmt::format("<svg class='map' viewBox='0 0 {:.0f} {:.0f}' width='{:.0f}' height='{:.0f}' "
                     "xmlns='http://www.w3.org/2000/svg' role='img' aria-label='map of the drive'>\n",
                     p.width, p.height, p.width, p.height);
    h += fmt::format("<rect width='{:.0f}' height='{:.0f}' fill='#f4f1ea'/>\n", p.width, p.height);
    // Graticule, every nice step in metres, for a sense of place.
    {
        double step = NiceLength((p.width / p.scale) / 6);
        h += "<g stroke='#e4dfd3' stroke-width='1'>";
        double x0m = -p.ox / p.scale, x1m = (p.width - p.ox) / p.scale;
        for (double m = std::ceil(x0m / step) * step; m <= x1m; m += step)
            h += fmt::format("<line x1='{0:.1f}' y1='0' x2='{0:.1f}' y2='{1:.0f}'/>", p.ox + m * p.scale, p.height);
        double y0m = -p.oy / p.scale, y1m = (p.height - p.oy) / p.scale;
        for (double m = std::ceil(y0m / step) * step; m <= y1m; m += step)
            h += fmt::format("<line x1='0' y1='{1:.1f}' x2='{0:.0f}' y2='{1:.1f}'/>", p.width, p.oy + m * p.scale);
        h += "</g>\n";
    }
    // Reach of each camera, faint.
    h += "<g fill='#d97706' fill-opacity='0.06' stroke='none'>";
    for (const Camera& c : cams)
        h += fmt::format("<circle cx='{:.1f}' cy='{:.1f}' r='{:.1f}'/>", p.X(Deg(c.longitude)), p.Y(Deg(c.latitude)),
                         250 * p.scale);
    h += "</g>\n";
    // Track: a casing, then runs of one state.
    auto point = [&](std::size_t i) {
        return fmt::format("{:.1f},{:.1f} ", p.X(Deg(run.results[i].fix.longitude)),
                           p.Y(Deg(run.results[i].fix.latitude)));
    };
    if (!valid.empty()) {
        std::string all;
        for (std::size_t i : valid) all += point(i);
        h += "<polyline class='casing' points='" + all + "'/>\n";
        std::size_t k = 0;
        while (k < valid.size()) {
            int st = state[valid[k]];
            std::string pts = point(valid[k]);
            std::size_t j = k + 1;
            while (j < valid.size() && state[valid[j]] == st) pts += point(valid[j++]);
            if (j < valid.size()) pts += point(valid[j]);
            h += fmt::format("<polyline class='track' data-state='{}' stroke='{}' points='{}'/>\n", st,
                             kStateColour[st], pts);
            k = j;
        }
        const host::FixResult& a = run.results[valid.front()];
        const host::FixResult& b = run.results[valid.back()];
        h += fmt::format("<g class='endpoint'><circle cx='{:.1f}' cy='{:.1f}' r='6' fill='#fff' stroke='#111' "
                         "stroke-width='2'/><text x='{:.1f}' y='{:.1f}'>start</text></g>\n",
                         p.X(Deg(a.fix.longitude)), p.Y(Deg(a.fix.latitude)), p.X(Deg(a.fix.longitude)) + 9,
                         p.Y(Deg(a.fix.latitude)) + 4);
        h += fmt::format("<g class='endpoint'><rect x='{:.1f}' y='{:.1f}' width='11' height='11' fill='#111'/>"
                         "<text x='{:.1f}' y='{:.1f}'>end</text></g>\n",
                         p.X(Deg(b.fix.longitude)) - 5.5, p.Y(Deg(b.fix.latitude)) - 5.5,
                         p.X(Deg(b.fix.longitude)) + 9, p.Y(Deg(b.fix.latitude)) + 4);
    }
    // Cameras.
    for (std::size_t k = 0; k < cams.size(); ++k) {
        const Camera& c = cams[k];
        double x = p.X(Deg(c.longitude)), y = p.Y(Deg(c.latitude));
        bool tracked = false;
        for (const Episode& e : episodes) tracked = tracked || e.camera == static_cast<int>(k);
        const char* colour = tracked ? "#7c2d12" : "#57534e";
        std::string label = tool::KindName(c.kind) + (c.speed_limit ? fmt::format(" {} km/h", c.speed_limit) : "");
        h += fmt::format("<g class='camera{}'><title>{}, direction {}, closest track point {:.0f} m</title>{}",
                         tracked ? " tracked" : "", Esc(label),
                         c.direction > 180 ? std::string("any") : fmt::format("{} deg", c.direction * 2),
                         cam_closest[k], Arrow(x, y, c.direction, colour));
        h += fmt::format("<rect x='{:.1f}' y='{:.1f}' width='12' height='12' rx='2' fill='{}' stroke='#fff' "
                         "stroke-width='1.5'/>",
                         x - 6, y - 6, colour);
        h += fmt::format("<text class='label' x='{:.1f}' y='{:.1f}'>{}</text></g>\n", x + 12, y - 8, Esc(label));
    }
    // Event markers, numbered as in the table below.
    {
        int n = 0;
        for (std::size_t i = 0; i < run.results.size(); ++i) {
            const host::FixResult& r = run.results[i];
            if (r.event == host::EventType::kNone) continue;
            ++n;
            double x = p.X(Deg(r.fix.longitude)), y = p.Y(Deg(r.fix.latitude));
            h += fmt::format("<g class='event-marker' data-event='{}'><title>{}. {} {} at {}</title>"
                             "<circle cx='{:.1f}' cy='{:.1f}' r='8' fill='{}' stroke='#fff' stroke-width='2'/>"
                             "<text class='num' x='{:.1f}' y='{:.1f}'>{}</text></g>\n",
                             host::EventName(r.event), n, host::EventName(r.event),
                             r.kind >= 0 ? Esc(tool::KindName(static_cast<uint8_t>(r.kind))) : "",
                             Esc(host::FormatTime(r.time)), x, y, EventColour(r.event), x, y + 3.5, n);
        }
    }
    // Scale bar and north arrow.
    {
        double len = NiceLength(p.width / p.scale / 5);
        double px = len * p.scale;
        double x = 20, y = p.height - 24;
        h += fmt::format("<g class='scale'><rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='30' rx='4' "
                         "fill='#fff' fill-opacity='0.85'/>"
                         "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='6' fill='#111'/>"
                         "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='6' fill='#fff' stroke='#111'/>"
                         "<text x='{:.1f}' y='{:.1f}'>0</text><text x='{:.1f}' y='{:.1f}' "
                         "text-anchor='end'>{}</text></g>\n",
                         x - 8, y - 18, px + 16, x, y, px / 2, x + px / 2, y, px / 2, x, y - 4, x + px, y - 4,
                         FormatMetres(len));
        h += fmt::format("<g class='north' transform='translate({:.0f} 34)'><path d='M0,-18 L7,6 L0,1 L-7,6 Z' "
                         "fill='#111'/><text x='0' y='20' text-anchor='middle'>N</text></g>\n",
                         p.width - 30);
    }
    h += "</svg>\n";

    // Legend.
    h += "<div class='legend'>";
    for (int st = 0; st < 4; ++st)
        h += fmt::format("<span><i style='background:{}'></i>{}</span>", kStateColour[st], kStateName[st]);
    for (auto t : {host::EventType::kAnnounce, host::EventType::kNear, host::EventType::kPassed})
        h += fmt::format("<span><i class='dot' style='background:{}'></i>{}</span>", EventColour(t),
                         host::EventName(t));
    h += "<span><i class='cam'></i>camera, arrow = direction it watches</span></div>\n";

    // Events table.
    h += "<table class='events'><thead><tr><th>#</th><th>time</th><th>event</th><th>camera</th><th>limit</th>"
         "<th>closest</th><th>speed</th><th>position</th></tr></thead><tbody>\n";
    {
        int n = 0;
        for (const host::FixResult& r : run.results) {
            if (r.event == host::EventType::kNone) continue;
            ++n;
            h += fmt::format("<tr><td><span class='badge' style='background:{}'>{}</span></td><td>{}</td><td>{}</td>"
                             "<td>{}</td><td>{} km/h</td><td>{} m</td><td>{} km/h</td><td>{:.5f}, {:.5f}</td></tr>\n",
                             EventColour(r.event), n, Esc(host::FormatTime(r.time)), host::EventName(r.event),
                             r.kind >= 0 ? Esc(tool::KindName(static_cast<uint8_t>(r.kind))) : "?", r.speed_limit,
                             r.distance, r.fix.speed, Deg(r.fix.latitude), Deg(r.fix.longitude));
        }
        if (n == 0) h += "<tr><td colspan='8'>no events</td></tr>\n";
    }
    h += "</tbody></table>\n";

    // One chart per tracked camera: distance over time.
    if (!episodes.empty()) h += "<h3>Tracked cameras: distance over time</h3>\n<div class='charts'>\n";
    for (const Episode& e : episodes) {
        ++*chart_counter;
        const double W = 300, H = 170, L = 44, R = 10, T = 26, B = 28;
        const Camera* cam = e.camera >= 0 ? &cams[static_cast<std::size_t>(e.camera)] : nullptr;
        std::size_t from = e.search, to = e.last;
        // A little context either side.
        for (int k = 0; k < 8 && from > 0; ++k) --from;
        for (int k = 0; k < 8 && to + 1 < run.results.size(); ++k) ++to;
        auto t_of = [&](std::size_t i) {
            const host::Timestamp& t = run.results[i].time;
            return t.known() ? t.seconds : static_cast<double>(i);
        };
        double t0 = t_of(from), t1 = std::max(t_of(to), t0 + 1);
        std::vector<std::pair<double, double>> pts;
        double dmax = 150;
        if (cam) {
            for (std::size_t i = from; i <= to; ++i) {
                const host::FixResult& r = run.results[i];
                if (r.fix.valid != 1) continue;
                double d = Dist(Deg(r.fix.latitude), Deg(r.fix.longitude), Deg(cam->latitude), Deg(cam->longitude));
                pts.emplace_back(t_of(i), d);
                if (i >= e.search && i <= e.last) dmax = std::max(dmax, d);
            }
        }
        dmax = std::min(1000.0, std::ceil(dmax * 1.1 / 50) * 50);
        auto cx = [&](double t) { return L + (t - t0) / (t1 - t0) * (W - L - R); };
        auto cy = [&](double d) { return T + (1 - std::min(d, dmax) / dmax) * (H - T - B); };
        std::string title = e.kind >= 0 ? tool::KindName(static_cast<uint8_t>(e.kind)) : std::string("camera");
        title += fmt::format(" {} km/h", e.speed_limit);
        const char* outcome = "still tracked at the end";
        for (auto& ev : e.events)
            if (ev.second == host::EventType::kPassed) outcome = "passed";
        if (e.dropped) outcome = "dropped without an event";
        h += fmt::format("<figure class='chart'><svg viewBox='0 0 {0} {1}' width='{0}' height='{1}' "
                         "xmlns='http://www.w3.org/2000/svg'>",
                         W, H);
        h += fmt::format("<rect x='{}' y='{}' width='{}' height='{}' fill='#fafaf7' stroke='#ddd'/>", L, T,
                         W - L - R, H - T - B);
        // Axis ticks.
        double dstep = NiceLength(dmax / 3);
        for (double d = 0; d <= dmax + 0.1; d += dstep)
            h += fmt::format("<line x1='{0}' x2='{1}' y1='{2:.1f}' y2='{2:.1f}' stroke='#eee'/><text class='tick' "
                             "x='{3}' y='{4:.1f}' text-anchor='end'>{5:g}</text>",
                             L, W - R, cy(d), L - 4, cy(d) + 3, d);
        h += fmt::format("<line x1='{}' x2='{}' y1='{:.1f}' y2='{:.1f}' stroke='#dc2626' stroke-dasharray='4 3' "
                         "stroke-opacity='0.6'/>",
                         L, W - R, cy(120), cy(120));
        double tstep = NiceLength((t1 - t0) / 4);
        for (double t = 0; t <= t1 - t0 + 0.01; t += tstep)
            h += fmt::format("<text class='tick' x='{:.1f}' y='{}' text-anchor='middle'>{:g} s</text>", cx(t0 + t),
                             H - B + 13, t);
        h += fmt::format("<text class='ctitle' x='{}' y='16'>{}. {} — {}</text>", L, *chart_counter, Esc(title),
                         outcome);
        if (!pts.empty()) {
            std::string line;
            for (auto& [t, d] : pts) line += fmt::format("{:.1f},{:.1f} ", cx(t), cy(d));
            h += "<polyline fill='none' stroke='#334155' stroke-width='1.8' points='" + line + "'/>";
        } else {
            h += fmt::format("<text class='tick' x='{}' y='{}'>camera not identified</text>", L + 8, T + 20);
        }
        // Tracked span shaded.
        h += fmt::format("<rect x='{:.1f}' y='{}' width='{:.1f}' height='{}' fill='#3b82f6' fill-opacity='0.07'/>",
                         cx(t_of(e.search)), T, std::max(1.0, cx(t_of(e.last)) - cx(t_of(e.search))), H - T - B);
        for (auto& [i, type] : e.events) {
            double x = cx(t_of(i));
            h += fmt::format("<line x1='{0:.1f}' x2='{0:.1f}' y1='{1}' y2='{2}' stroke='{3}' stroke-width='2'/>"
                             "<text class='evl' x='{0:.1f}' y='{4}' fill='{3}' text-anchor='middle'>{5}</text>",
                             x, T, H - B, EventColour(type), T - 2 + 0.0, host::EventName(type));
        }
        h += "</svg></figure>\n";
    }
    if (!episodes.empty()) h += "</div>\n";
    h += "</section>\n";
}

const char kStyle[] = R"(
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:0;background:#fff;color:#1f2937}
header{background:#111827;color:#f9fafb;padding:14px 24px}
header h1{margin:0;font-size:20px} header p{margin:4px 0 0;color:#9ca3af;font-size:13px}
main{padding:8px 24px 32px;max-width:1040px}
h2{font-size:16px;margin:18px 0 8px;word-break:break-all} h3{font-size:15px;margin:18px 0 6px}
.stats{display:flex;flex-wrap:wrap;gap:8px;margin-bottom:10px}
.stat{background:#f3f4f6;border-radius:6px;padding:4px 10px;min-width:64px}
.stat b{display:block;font-size:16px} .stat span{font-size:11px;color:#6b7280}
svg.map{border:1px solid #d6d3d1;border-radius:6px;max-width:100%;height:auto;display:block}
.casing{fill:none;stroke:#fff;stroke-width:8;stroke-linejoin:round;stroke-linecap:round}
.track{fill:none;stroke-width:4;stroke-linejoin:round;stroke-linecap:round}
.label{font-size:11px;font-weight:600;fill:#292524;paint-order:stroke;stroke:#fff;stroke-width:3px}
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
.charts{display:flex;flex-wrap:wrap;gap:12px}
figure.chart{margin:0;border:1px solid #e5e7eb;border-radius:6px;padding:4px}
.tick{font-size:9px;fill:#6b7280} .ctitle{font-size:11px;font-weight:600;fill:#111} .evl{font-size:9px;font-weight:700}
.warn{color:#92400e;font-size:12px}
)";

}  // namespace

std::string RenderHtmlReport(const std::vector<Camera>& cameras, const std::vector<Track>& tracks,
                             const std::vector<ReplayRun>& runs) {
    std::string h;
    h += "<!DOCTYPE html>\n<html lang='en'>\n<head>\n<meta charset='utf-8'>\n"
         "<meta name='viewport' content='width=device-width,initial-scale=1'>\n<title>camwarn replay</title>\n<style>";
    h += kStyle;
    h += "</style>\n</head>\n<body>\n<header><h1>camwarn replay</h1><p>Recorded drives through the camera warning "
         "engine: the line is the drive, coloured by what the engine was doing; markers are its warnings.</p>"
         "</header>\n<main>\n";
    int charts = 0;
    for (std::size_t i = 0; i < runs.size() && i < tracks.size(); ++i) RenderRun(h, cameras, tracks[i], runs[i], i, &charts);
    h += "</main>\n</body>\n</html>\n";
    return h;
}

bool WriteHtmlReport(const std::string& path, const std::string& db, const std::vector<Track>& tracks,
                     const std::vector<ReplayRun>& runs, std::string* error) {
    std::vector<Camera> cameras;
    if (!ReadCameras(db, &cameras, error)) return false;
    std::string page = RenderHtmlReport(cameras, tracks, runs);
    std::ofstream out(path, std::ios::binary);
    out << page;
    out.close();
    if (!out) {
        *error = path + ": cannot write the report";
        return false;
    }
    return true;
}

}  // namespace camwarn::replay
