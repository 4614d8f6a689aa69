#include "live/dashboard_page.h"

#include <nlohmann/json.hpp>

#include "host/kinds.h"

namespace camwarn::live {

namespace {

// Generated from dashboard.html at configure time.
const char kTemplate[] =
#include "live/dashboard_html.inc"
    ;

constexpr char kKindsMark[] = "/*camwarn:kinds*/{}";

}  // namespace

std::string DashboardPage() {
    nlohmann::ordered_json kinds = nlohmann::ordered_json::object();
    std::size_t n = 0;
    const host::KindInfo* k = host::Kinds(&n);
    for (std::size_t i = 0; i < n; ++i) kinds[std::string(k[i].name)] = std::string(k[i].description);
    std::string page = kTemplate;
    std::size_t at = page.find(kKindsMark);
    if (at != std::string::npos) page.replace(at, sizeof kKindsMark - 1, kinds.dump());
    return page;
}

}  // namespace camwarn::live
