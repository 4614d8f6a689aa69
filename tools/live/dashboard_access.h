// Who may open the dashboard: anyone on this machine when it listens on
// loopback; beyond it, only a browser that was given the token, which is
// made once and kept in the service's state folder.
#ifndef CAMWARN_TOOLS_LIVE_DASHBOARD_ACCESS_H
#define CAMWARN_TOOLS_LIVE_DASHBOARD_ACCESS_H

#include <string>
#include <vector>

namespace camwarn::live {

// The token file's name in the state folder.
constexpr const char* kTokenFile = "dashboard-token";

// Whether every address `host` names is a loopback address (127.0.0.0/8,
// ::1); "localhost" is.  False for 0.0.0.0, ::, and names that do not resolve.
bool IsLoopbackHost(const std::string& host);

// The dashboard's token: DIR/dashboard-token, made the first time from 32
// random bytes (libsodium), as 64 hex digits, mode 0600, through a
// temporary file and a rename, then read again on every start.  Throws
// Error when the folder cannot hold it or the file is not a regular file
// of that form readable only by its owner.
std::string DashboardToken(const std::string& dir);

// The addresses a phone can open for a server bound to `host`: for
// 0.0.0.0 (or ::) this machine's addresses from getifaddrs, loopback and
// link-local ones left out, IPv6 ones bracketed (only for ::); otherwise
// `host` itself.
std::vector<std::string> ReachableAddresses(const std::string& host);

}  // namespace camwarn::live

#endif
