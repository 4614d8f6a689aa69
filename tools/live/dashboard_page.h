// The dashboard page: tools/live/dashboard.html, built into the program,
// with the kind table filled in, so the page and the command line name
// kinds alike.
#ifndef CAMWARN_TOOLS_LIVE_DASHBOARD_PAGE_H
#define CAMWARN_TOOLS_LIVE_DASHBOARD_PAGE_H

#include <string>

namespace camwarn::live {

std::string DashboardPage();

}  // namespace camwarn::live

#endif
