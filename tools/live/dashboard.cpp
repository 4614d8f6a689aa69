/*
 * Connects camwarn live to its page server. ParseHttpAddress checks --http. Start takes a token
 * only when listening beyond loopback, builds the DashboardServer and, given an app directory,
 * loads the web app's files. GpsdUp, Mode, Attribution and Fix forward gpsd's state, the fix mode,
 * the attribution and each fix's jsonl lines to the server. These four do nothing until Start has
 * succeeded, because server_ is kept only on success.
 */
#include "live/dashboard.h"

#include "host/error.h"
#include "host/event_output.h"
#include "host/files.h"
#include "live/dashboard_access.h"
#include "live/dashboard_page.h"

namespace camwarn::live {

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// The web app's files (web/app/assemble.js writes them), read whole.
std::vector<DashboardServer::AppFile> ReadApp(const std::string& dir) {
    static const struct {
        const char* name;
        const char* type;
    } kFiles[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"sw.js", "text/javascript; charset=utf-8"},
        {"manifest.webmanifest", "application/manifest+json"},
        {"camwarn-engine.wasm", "application/wasm"},
    };
    std::vector<DashboardServer::AppFile> files;
    for (const auto& f : kFiles) {
        // All four files are read before the server listens. A missing one therefore fails Start
        // without ever serving part of the app.
        const std::vector<uint8_t> bytes = host::ReadFileBytes(dir + "/" + f.name);
        files.push_back({f.name, f.type, std::string(bytes.begin(), bytes.end())});
    }
    return files;
}

}  // namespace

bool ParseHttpAddress(const std::string& text, Server* out, std::string* error) {
    Server defaults;
    defaults.host = kLoopback;
    // With an empty default port, an address given without a port is refused below instead of
    // receiving one.
    defaults.port = "";
    Server s;
    if (!ParseHostPort(text, defaults, true, &s, error)) return false;
    if (s.port.empty()) {
        *error = "bad --http '" + text + "': expected [ADDRESS]:PORT, such as 127.0.0.1:8080 or :8080";
        return false;
    }
    *out = s;
    return true;
}

Dashboard::Dashboard(std::string source, std::string gpsd, std::function<void(const std::string&)> note)
    : source_(std::move(source)), gpsd_(std::move(gpsd)), note_(std::move(note)) {}

bool Dashboard::Start(const Server& where, const std::string& state_dir, const std::string& app_dir,
                      std::string* error) {
    // Listening only on loopback needs no token. The empty token also keeps Url from adding a
    // ?token= query.
    token_ = IsLoopbackHost(where.host) ? std::string() : DashboardToken(state_dir);
    server_ = std::make_unique<DashboardServer>(DashboardPage(), note_, gpsd_, source_);
    if (!app_dir.empty()) server_->ServeApp(ReadApp(app_dir));
    // A port text of "0" becomes 0, which takes any free port. Url later reads the chosen port
    // back from server_->port().
    if (!server_->Start(where.host, std::stoi(where.port), token_, error)) {
        // Dropping the server on failure keeps the forwarding methods as no-ops.
        server_.reset();
        return false;
    }
    host_ = where.host;
    return true;
}

std::string Dashboard::Url() const {
    std::string urls;
    // A wildcard listen address yields one URL per address of this machine; any other host yields
    // a single URL.
    for (const std::string& address : ReachableAddresses(host_)) {
        Server s;
        s.host = address;
        s.port = std::to_string(server_ ? server_->port() : 0);
        if (!urls.empty()) urls += " and ";
        urls += "http://" + s.ToString() + "/" + (token_.empty() ? "" : "?token=" + token_);
    }
    return urls;
}

void Dashboard::GpsdUp(bool up) {
    if (!server_) return;
    server_->GpsdUp(up);
    // When gpsd goes down the mode is set back to 0, "not seen", so the page stops showing the
    // receiver's last fix mode.
    if (!up) server_->Mode(0);
}

void Dashboard::Attribution(const std::string& text) {
    if (server_) server_->Attribution(text);
}

void Dashboard::Mode(int mode) {
    if (server_) server_->Mode(mode);
}

void Dashboard::Fix(const host::FixResult& r) {
    if (!server_) return;
    if (r.fix.valid == 1) server_->FixSeen();
    // Event and over-speed lines are passed to Publish with a flag that sets them apart from plain
    // fix lines.
    const bool is_event = r.event != host::EventType::kNone || r.speed_event != host::SpeedEvent::kNone;
    for (const std::string& line : host::EventJsonLines(r, source_, true)) server_->Publish(line, is_event);
}

}  // namespace camwarn::live
