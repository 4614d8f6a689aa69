// The progress line: at most one draw per 100 ms of the clock, whatever the
// number of calls; nothing at all when stderr is not a terminal.
#include "host/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace camwarn::host {
namespace {

std::string Contents(std::FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
}

TEST(Progress, RedrawsAtMostTenTimesASecond) {
    using namespace std::chrono;
    const struct {
        milliseconds step;  // clock advance between two calls
        int calls;
        int draws;
    } cases[] = {
        {milliseconds(0), 100000, 0},                             // work that takes no time: never drawn
        {milliseconds(1), 5000, 50},                              // 5 s of many small steps: 10 a second
        {milliseconds(99), 10, 5},                                // just under the interval: every second call
        {milliseconds(100), 10, 10},  {milliseconds(250), 8, 8},  // slow work: every call
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step.count());
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        Progress::Clock::time_point now{};
        {
            Progress p("camwarn build: big.csv", out, [&] { return now; });
            for (int i = 0; i < c.calls; ++i) {
                now += c.step;
                p.Show("", static_cast<uint64_t>(i), static_cast<uint64_t>(c.calls));
            }
            EXPECT_EQ(p.draws(), c.draws);
        }
        const std::string text = Contents(out);
        std::fclose(out);
        if (c.draws > 0) {
            EXPECT_NE(text.find("camwarn build: big.csv"), std::string::npos);
            EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K");  // erased at the end
        }
    }
}

TEST(Progress, ShowsPercentOrBytesRead) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Progress::Clock::time_point now{};
    {
        Progress p("camwarn build: x.osm.pbf", out, [&] { return now += std::chrono::seconds(1); });
        p.Show("nodes", 42, 100);
        p.Show("", 3u << 20, 0);
    }
    const std::string text = Contents(out);
    std::fclose(out);
    EXPECT_NE(text.find("\rcamwarn build: x.osm.pbf nodes  42%"), std::string::npos);
    EXPECT_NE(text.find("\rcamwarn build: x.osm.pbf 3 MB"), std::string::npos);
}

TEST(Progress, SilentUnlessStderrIsATerminal) {
    if (isatty(STDERR_FILENO)) GTEST_SKIP() << "stderr is a terminal here";
    Progress p("camwarn build: x.csv", true);
    EXPECT_FALSE(p.enabled());
    Progress off("camwarn build: x.csv", false);
    EXPECT_FALSE(off.enabled());
}

}  // namespace
}  // namespace camwarn::host
