/*
 * Serves the dashboard page from the built-in template, with the kinds mark replaced by the kind
 * table that host::KindWordsJson gives.
 */
#include "live/dashboard_page.h"

#include "host/spoken.h"

namespace camwarn::live {

namespace {

// Generated from dashboard.html at configure time.
const char kTemplate[] =
#include "live/dashboard_html.inc"
    ;

constexpr char kKindsMark[] = "/*camwarn:kinds*/{}";

}  // namespace

std::string DashboardPage() {
    std::string page = kTemplate;
    std::size_t at = page.find(kKindsMark);
    // Only the first mark is replaced, together with its trailing "{}" (sizeof counts the NUL,
    // hence the minus one); a template without the mark is served unchanged.
    if (at != std::string::npos) page.replace(at, sizeof kKindsMark - 1, host::KindWordsJson());
    return page;
}

}  // namespace camwarn::live
