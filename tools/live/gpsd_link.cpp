/*
 * Parses gpsd addresses, paces reconnection and wraps one libgps connection. Connect opens the
 * connection and asks for a JSON watch, then reads reports until gpsd answers with a WATCH, so
 * reports flow before it returns. Read waits for one report at a time and copies the fields of TPV
 * reports out of libgps's fix. On any wait or read error it disconnects, so connected() turns
 * false and the caller reconnects. Impl holds the libgps state, which Disconnect zeroes, and one
 * buffer reused for every report's text.
 */
#include "live/gpsd_link.h"

#include <gps.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace camwarn::live {

std::string Server::ToString() const {
    // An IPv6 host has colons, so it is bracketed to keep the port apart: host "::1", port "2947"
    // gives "[::1]:2947", a form ParseHostPort reads back.
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
    return host + ":" + port;
}

bool ParseServer(const std::string& text, Server* out, std::string* error) {
    // Server{} supplies localhost and 2947; with any_port false, port 0 is refused.
    return ParseHostPort(text, Server{}, false, out, error);
}

bool ParseHostPort(const std::string& text, const Server& defaults, bool any_port, Server* out, std::string* error) {
    Server s = defaults;
    std::string port;
    bool has_port = false;
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find(']');
        // close == 1 is "[]", an empty address.
        if (close == std::string::npos || close == 1) {
            *error = "bad address '" + text + "': expected [ADDRESS] or [ADDRESS]:PORT";
            return false;
        }
        s.host = text.substr(1, close - 1);
        std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                *error = "bad address '" + text + "': expected ':' after ']'";
                return false;
            }
            port = rest.substr(1);
            has_port = true;
        }
    } else {
        std::size_t colon = text.find(':');
        // Two colons without brackets are refused, since the port could not be told from an IPv6
        // address.
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
            *error = "bad address '" + text + "': write IPv6 addresses as [ADDRESS]:PORT";
            return false;
        }
        if (colon == std::string::npos) {
            s.host = text;
        } else {
            s.host = text.substr(0, colon);
            port = text.substr(colon + 1);
            has_port = true;
        }
        // ":2947" leaves the host empty, so the default fills it; the bracketed branch never gets
        // here with an empty host.
        if (s.host.empty()) s.host = defaults.host;
    }
    if (has_port) {
        // Only 1 to 5 plain digits pass, so stol cannot overflow and signs or spaces are refused;
        // anything else becomes -1 and fails the range check. "08080" is rewritten as "8080".
        bool digits = !port.empty() && port.size() <= 5;
        for (char c : port) digits = digits && c >= '0' && c <= '9';
        long n = digits ? std::stol(port) : -1;
        if (n < (any_port ? 0 : 1) || n > 65535) {
            *error = "bad port in '" + text + "': expected " + (any_port ? "0" : "1") + " to 65535";
            return false;
        }
        s.port = std::to_string(n);
    }
    *out = s;
    return true;
}

double Backoff::Next() {
    double d = next_;
    // Example: first 1 and max 8 give delays 1, 2, 4, 8, 8, and so on.
    next_ = next_ * 2 > max_ ? max_ : next_ * 2;
    return d;
}

struct GpsdLink::Impl {
    gps_data_t data{};
    // One JSON report as gpsd sent it; TPVs are told apart by their class.
    // gpsd's longest reports (SKY with many satellites) stay well below this.
    char message[16384] = {};
};

GpsdLink::GpsdLink() : impl_(new Impl) {}

GpsdLink::~GpsdLink() { Disconnect(); }

namespace {

bool HasClass(const char* message, const char* cls) {
    // gpsd writes the class first and without spaces: {"class":"TPV",...
    char key[32];
    // Builds a key such as "class":"TPV" and matches it anywhere in the report.
    std::snprintf(key, sizeof key, "\"class\":\"%s\"", cls);
    return std::strstr(message, key) != nullptr;
}

std::string LibgpsError(int code) {
    const char* text = gps_errstr(code);
    // Falls back to the bare number when libgps has no text for the code.
    return text != nullptr ? text : "error " + std::to_string(code);
}

}  // namespace

bool GpsdLink::Connect(const Server& server, int timeout_ms, const volatile sig_atomic_t* cancel, std::string* error) {
    Disconnect();
    // Cleared so that a stale errno is not reported as gps_open's reason.
    errno = 0;
    if (gps_open(server.host.c_str(), server.port.c_str(), &impl_->data) != 0) {
        *error = LibgpsError(errno);
        return false;
    }
    // Set before the watch request so that Disconnect closes the connection on each failure below.
    connected_ = true;
    if (gps_stream(&impl_->data, WATCH_ENABLE | WATCH_JSON, nullptr) == -1) {
        *error = std::string("cannot send the watch request: ") + std::strerror(errno);
        Disconnect();
        return false;
    }
    // gpsd opens its devices before it answers the watch: once the answer is
    // here, nothing the receiver sends from now on is missed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline && !*cancel) {
        // 100000 µs is 100 ms, so the deadline and *cancel are checked about ten times a second.
        if (!gps_waiting(&impl_->data, 100000)) continue;
        // Emptied so that a read which stores no text cannot match the previous report.
        impl_->message[0] = '\0';
        // One byte short of the buffer, so its last byte keeps the zero from the initialiser as a
        // terminator for strstr.
        if (gps_read(&impl_->data, impl_->message, sizeof impl_->message - 1) == -1) {
            *error = "connection closed before the watch was confirmed";
            Disconnect();
            return false;
        }
        // Reports before the WATCH answer, such as gpsd's greeting, are read and dropped.
        if (HasClass(impl_->message, "WATCH")) return true;
    }
    *error = *cancel ? "stopped" : "no answer to the watch request (is this gpsd?)";
    Disconnect();
    return false;
}

void GpsdLink::Disconnect() {
    if (!connected_) return;
    (void)gps_close(&impl_->data);
    // Zeroed so that the next gps_open starts from a fresh state.
    impl_->data = gps_data_t{};
    connected_ = false;
}

GpsdLink::Result GpsdLink::Read(int timeout_ms, Tpv* tpv, std::string* error) {
    if (!connected_) {
        *error = "not connected";
        return Result::kLost;
    }
    errno = 0;
    // Milliseconds to microseconds: the loop's 200 ms slice becomes 200000.
    if (!gps_waiting(&impl_->data, timeout_ms * 1000)) {
        // A timeout leaves errno alone; a signal is not a lost connection.
        if (errno == 0 || errno == EINTR) return Result::kIdle;
        *error = std::strerror(errno);
        Disconnect();
        return Result::kLost;
    }
    impl_->message[0] = '\0';
    errno = 0;
    if (gps_read(&impl_->data, impl_->message, sizeof impl_->message - 1) == -1) {
        *error = errno != 0 ? std::strerror(errno) : "connection closed";
        Disconnect();
        return Result::kLost;
    }
    // Other reports also update libgps's data, but only a TPV's fix fields are copied out.
    if (!HasClass(impl_->message, "TPV")) return Result::kOther;
    const gps_fix_t& f = impl_->data.fix;
    tpv->mode = f.mode;
    tpv->latitude = f.latitude;
    tpv->longitude = f.longitude;
    tpv->speed = f.speed;
    tpv->track = f.track;
    tpv->time =
        f.time.tv_sec != 0 ? static_cast<double>(f.time.tv_sec) + static_cast<double>(f.time.tv_nsec) * 1e-9 : NAN;
    return Result::kTpv;
}

}  // namespace camwarn::live
