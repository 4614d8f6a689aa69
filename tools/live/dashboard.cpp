#include "live/dashboard.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "host/event_output.h"
#include "live/dashboard_page.h"

namespace camwarn::live {

namespace {

constexpr const char* kLoopback = "127.0.0.1";
// The page counts a link silent for 25 s as dead; a status every few
// seconds also keeps its fix age honest.
constexpr double kStatusSeconds = 5.0;

}  // namespace

bool ParseHttpAddress(const std::string& text, Server* out, std::string* error) {
    Server defaults;
    defaults.host = kLoopback;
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

bool Dashboard::Start(const Server& where, std::string* error) {
    server_ = std::make_unique<DashboardServer>(DashboardPage(), note_);
    if (!server_->Start(where.host, std::stoi(where.port), error)) {
        server_.reset();
        return false;
    }
    host_ = where.host;
    SendStatus();
    return true;
}

std::string Dashboard::Url() const {
    Server s;
    s.host = host_;
    s.port = std::to_string(server_ ? server_->port() : 0);
    return "http://" + s.ToString() + "/";
}

void Dashboard::GpsdUp(bool up) {
    if (up == up_) return;
    up_ = up;
    if (!up) mode_ = 0;
    SendStatus();
}

void Dashboard::Mode(int mode) {
    if (mode == mode_) return;
    mode_ = mode;
    SendStatus();
}

void Dashboard::Fix(const host::FixResult& r) {
    if (!server_) return;
    if (r.fix.valid == 1) {
        has_fix_ = true;
        last_fix_ = Clock::now();
    }
    const bool is_event = r.event != host::EventType::kNone || r.speed_event != host::SpeedEvent::kNone;
    for (const std::string& line : host::EventJsonLines(r, source_, true)) server_->Publish(line, is_event);
}

void Dashboard::Tick() {
    if (server_ && std::chrono::duration<double>(Clock::now() - last_status_).count() >= kStatusSeconds) SendStatus();
}

void Dashboard::SendStatus() {
    if (!server_) return;
    last_status_ = Clock::now();
    nlohmann::ordered_json j;
    j["gpsd"] = up_;
    j["server"] = gpsd_;
    j["mode"] = mode_;
    j["fix_age_s"] = has_fix_ ? nlohmann::ordered_json(std::chrono::duration<double>(last_status_ - last_fix_).count())
                              : nlohmann::ordered_json();
    j["source"] = source_;
    server_->SetStatus(j.dump());
}

}  // namespace camwarn::live
