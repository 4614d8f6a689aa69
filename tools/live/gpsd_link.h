// camwarn live's side of gpsd: one client connection through libgps that
// asks for a JSON watch and hands out TPV reports, and the pacing of
// reconnection attempts.
#ifndef CAMWARN_TOOLS_LIVE_GPSD_LINK_H
#define CAMWARN_TOOLS_LIVE_GPSD_LINK_H

#include <csignal>
#include <memory>
#include <string>

#include "live/tpv.h"

namespace camwarn::live {

constexpr const char* kDefaultHost = "localhost";
constexpr const char* kDefaultPort = "2947";

struct Server {
    std::string host = kDefaultHost;
    std::string port = kDefaultPort;
    std::string ToString() const;
};

// HOST, HOST:PORT, :PORT, [V6ADDR] or [V6ADDR]:PORT.  What is left out comes
// from `defaults`; a port is 1..65535, or 0 when any_port ("any free port").
// False with a one-line reason in *error.
bool ParseHostPort(const std::string& text, const Server& defaults, bool any_port, Server* out, std::string* error);

// gpsd's address: ParseHostPort with localhost and 2947 as defaults.
bool ParseServer(const std::string& text, Server* out, std::string* error);

// Delays between reconnection attempts: start, doubling up to a ceiling, so
// that a gpsd that comes back soon is found soon and one that stays away is
// not polled every few milliseconds.
class Backoff {
   public:
    Backoff(double first_seconds, double max_seconds)
        : first_(first_seconds), max_(max_seconds), next_(first_seconds) {}
    // The delay to wait before the next attempt; each call grows the one after.
    double Next();
    // After a success: the next failure starts again from the first delay.
    void Reset() { next_ = first_; }

   private:
    double first_, max_, next_;
};

class GpsdLink {
   public:
    GpsdLink();
    ~GpsdLink();
    GpsdLink(const GpsdLink&) = delete;
    GpsdLink& operator=(const GpsdLink&) = delete;

    // Connects and asks for a JSON watch.  Returns once gpsd has confirmed
    // the watch (so reports sent from now on reach us), or false with a
    // reason after a refusal, an error, `timeout_ms` without the answer or
    // *cancel turning nonzero (a stop signal).
    bool Connect(const Server& server, int timeout_ms, const volatile sig_atomic_t* cancel, std::string* error);
    void Disconnect();
    bool connected() const { return connected_; }

    enum class Result { kTpv, kOther, kIdle, kLost };
    // Waits up to timeout_ms for one report.  kTpv fills *tpv; kIdle means
    // nothing came; kLost means the connection is gone (disconnected, with
    // the reason in *error).
    Result Read(int timeout_ms, Tpv* tpv, std::string* error);

   private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool connected_ = false;
};

}  // namespace camwarn::live

#endif
