// What camwarn live tells systemd when it runs as a Type=notify service
// (sd_notify): READY=1 once the database is open and the dashboard listens,
// WATCHDOG=1 from the warning loop so that a loop that hangs is restarted
// (WatchdogSec), RELOADING=1 and READY=1 around a reload, STOPPING=1 at the
// end.  Outside systemd (no NOTIFY_SOCKET) every call does nothing.
#ifndef CAMWARN_TOOLS_LIVE_SERVICE_MANAGER_H
#define CAMWARN_TOOLS_LIVE_SERVICE_MANAGER_H

#include <chrono>
#include <string>

namespace camwarn::live {

class ServiceManager {
   public:
    // Reads WATCHDOG_USEC (and WATCHDOG_PID) as systemd sets them.
    ServiceManager();

    // `status` is the one line systemctl status shows.
    void Ready(const std::string& status);
    void Reloading();
    void Stopping();
    // From the warning loop, as often as it likes: sends WATCHDOG=1 once a
    // third of the watchdog interval has passed since the last one.
    void Alive();

    bool watchdog() const { return interval_.count() > 0; }

   private:
    using Clock = std::chrono::steady_clock;
    std::chrono::microseconds interval_{0};
    Clock::time_point last_alive_{};
};

}  // namespace camwarn::live

#endif
