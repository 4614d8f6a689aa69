/*
 * Sends systemd notifications through sd_notify. The constructor reads the watchdog interval once,
 * and Alive limits WATCHDOG=1 to one message per third of that interval.
 */
#include "live/service_manager.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace camwarn::live {

ServiceManager::ServiceManager() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0) interval_ = std::chrono::microseconds(usec);
}

void ServiceManager::Ready(const std::string& status) {
    sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
    Alive();
}

void ServiceManager::Reloading() { sd_notify(0, "RELOADING=1"); }

void ServiceManager::Stopping() { sd_notify(0, "STOPPING=1"); }

void ServiceManager::Alive() {
    if (!watchdog()) return;
    const Clock::time_point now = Clock::now();
    // WatchdogSec=30 gives 30000000 µs, so WATCHDOG=1 goes out at most every 10 s however often
    // Alive is called.
    if (now - last_alive_ < interval_ / 3) return;
    last_alive_ = now;
    sd_notify(0, "WATCHDOG=1");
}

}  // namespace camwarn::live
