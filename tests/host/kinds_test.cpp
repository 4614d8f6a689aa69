// The one --kinds parser of every command.
#include "host/kinds.h"

#include <gtest/gtest.h>

#include "host/error.h"

namespace camwarn::host {
namespace {

TEST(KindRange, ParsesNumbersAndNames) {
    struct Case {
        const char* text;
        int low, high;  // -1: a usage error
    } cases[] = {
        {"1-9", 1, 9},       {"7", 7, 7},        {"0-255", 0, 255},  {"speed-section", 1, 4},
        {"RED_LIGHT-red_light", 2, 2},           {"9-1", -1, -1},    {"5-1", -1, -1},
        {"section-speed", -1, -1},               {"1-256", -1, -1},  {"3-300", -1, -1},
        {"-3", -1, -1},      {"1-", -1, -1},     {"radar-9", -1, -1}, {"", -1, -1},
        {"1-2-3", -1, -1},   {"0007", -1, -1},   {" 1", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.low < 0) {
            try {
                ParseKindRange(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const Error& e) {
                EXPECT_EQ(e.exit_code(), kExitUsage);
                EXPECT_NE(std::string(e.what()).find("--kinds"), std::string::npos) << e.what();
            }
            continue;
        }
        const KindRange r = ParseKindRange(c.text);
        EXPECT_EQ(r.lowest, c.low);
        EXPECT_EQ(r.highest, c.high);
    }
}

}  // namespace
}  // namespace camwarn::host
