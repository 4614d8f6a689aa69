// Replays every golden scenario on this platform and compares its reports,
// line for line, with the file written on x86-64.  A difference means the
// engine's answers depend on the platform (or the engine changed and the
// golden file was not regenerated: see README.md).
#include "golden.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

namespace golden {

// Names the scenario in GoogleTest's messages instead of dumping its bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

}  // namespace golden

namespace {

std::map<std::string, std::string> ReadGolden() {
    std::ifstream in(CAMWARN_GOLDEN_FILE, std::ios::binary);
    std::map<std::string, std::string> sections;
    std::string line, name, text;
    while (std::getline(in, line)) {
        if (line.rfind("scenario ", 0) == 0) {
            name = line.substr(9, line.find(' ', 9) - 9);
            text.clear();
        }
        if (name.empty()) continue;
        text += line + "\n";
        if (line == "end") {
            sections[name] = text;
            name.clear();
        }
    }
    return sections;
}

const std::map<std::string, std::string>& Golden() {
    static const std::map<std::string, std::string> golden = ReadGolden();
    return golden;
}

class GoldenScenario : public ::testing::TestWithParam<golden::Scenario> {};

TEST_P(GoldenScenario, MatchesGoldenFile) {
    const golden::Scenario& scenario = GetParam();
    auto it = Golden().find(scenario.name);
    ASSERT_NE(it, Golden().end()) << "no section for '" << scenario.name << "' in " << CAMWARN_GOLDEN_FILE;
    std::string got = golden::RunScenario(scenario, CAMWARN_GOLDEN_WORK_DIR);
    if (got == it->second) return;

    // Point at the first line that differs rather than dumping both.
    std::istringstream a(it->second), b(got);
    std::string la, lb;
    int n = 1;
    while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++n;
    ADD_FAILURE() << "scenario " << scenario.name << " (" << scenario.what << ") differs at its line " << n
                  << "\n  golden: " << la << "\n  here:   " << lb << "\nTrace it with: camwarn_golden --trace "
                  << scenario.name;
}

INSTANTIATE_TEST_SUITE_P(All, GoldenScenario, ::testing::ValuesIn(golden::Scenarios()),
                         [](const ::testing::TestParamInfo<golden::Scenario>& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// A scenario dropped from the code must also leave the golden file.
TEST(GoldenFile, HasNoStaleScenarios) {
    for (const auto& section : Golden()) {
        bool known = false;
        for (const golden::Scenario& s : golden::Scenarios()) known = known || section.first == s.name;
        EXPECT_TRUE(known) << "golden file has a section for unknown scenario '" << section.first << "'";
    }
}

}  // namespace
