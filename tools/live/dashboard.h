// camwarn live's dashboard: what the main loop hands to the page server.
// Every fix goes out as the jsonl lines `--format jsonl --all` prints for
// it; gpsd's state, the receiver's fix mode and the time of the last fix go
// to the server, whose own timer sends the status (dashboard_server.h).
#ifndef CAMWARN_TOOLS_LIVE_DASHBOARD_H
#define CAMWARN_TOOLS_LIVE_DASHBOARD_H

#include <functional>
#include <memory>
#include <string>

#include "host/session.h"
#include "live/dashboard_server.h"
#include "live/gpsd_link.h"

namespace camwarn::live {

// --http [ADDRESS]:PORT: 127.0.0.1 when the address is left out, so the page
// is only reachable from another machine when asked for; port 0 takes any
// free port.  False with a one-line reason in *error.
bool ParseHttpAddress(const std::string& text, Server* out, std::string* error);

class Dashboard {
   public:
    // `source` names the receiver as the event lines do ("gpsd HOST:PORT");
    // `note` takes the server's notes for the operator (never blocking).
    Dashboard(std::string source, std::string gpsd, std::function<void(const std::string&)> note);

    // Starts serving at `where`; false with a reason when it cannot listen.
    // Beyond loopback every client needs the token kept in `state_dir`
    // (made there the first time; Error when it cannot be).
    // With `app_dir` (a WebAssembly build's web/app), the web app's files
    // are read from it now and served at /app/ (Error when one cannot be).
    bool Start(const Server& where, const std::string& state_dir, const std::string& app_dir, std::string* error);
    // The page's addresses, once started ("http://127.0.0.1:8080/"; beyond
    // loopback one per address of this machine, with the token, joined by
    // " and ").
    std::string Url() const;

    void GpsdUp(bool up);
    // Every TPV's mode (0 not seen, 1 no fix, 2 2D, 3 3D).
    void Mode(int mode);
    void Fix(const host::FixResult& r);
    // The database's attribution, shown at the page's foot.
    void Attribution(const std::string& text);

   private:
    std::string source_, gpsd_;
    std::function<void(const std::string&)> note_;
    std::unique_ptr<DashboardServer> server_;
    std::string host_, token_;
};

}  // namespace camwarn::live

#endif
