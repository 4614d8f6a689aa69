// camwarn_golden: runs the golden scenarios and writes their reports.
//
//   camwarn_golden [--out FILE] [--work DIR] [--trace SCENARIO] [--list]
//
// Without --out the reports go to standard output.  --trace lists one
// scenario with every update and its fix, for finding where two platforms
// part.  The database files are written into --work (default: the current
// folder).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "golden.h"

int main(int argc, char** argv) {
    std::string out, work = ".", trace;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--out" || a == "--work" || a == "--trace") && i + 1 < argc) {
            (a == "--out" ? out : a == "--work" ? work : trace) = argv[++i];
        } else if (a == "--list") {
            list = true;
        } else {
            std::fprintf(stderr, "usage: camwarn_golden [--out FILE] [--work DIR] [--trace SCENARIO] [--list]\n");
            return 2;
        }
    }
    if (list) {
        for (const golden::Scenario& s : golden::Scenarios()) std::printf("%-18s %s\n", s.name, s.what);
        return 0;
    }
    if (!trace.empty()) {
        for (const golden::Scenario& s : golden::Scenarios()) {
            if (trace == s.name) {
                std::fputs(golden::RunScenario(s, work, true).c_str(), stdout);
                return 0;
            }
        }
        std::fprintf(stderr, "camwarn_golden: no scenario '%s'\n", trace.c_str());
        return 2;
    }

    std::string text = golden::GoldenHeader();
    for (const golden::Scenario& s : golden::Scenarios()) {
        auto t0 = std::chrono::steady_clock::now();
        text += golden::RunScenario(s, work);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        if (!out.empty()) std::fprintf(stderr, "%-18s %6lld ms\n", s.name, static_cast<long long>(ms.count()));
    }
    if (out.empty()) {
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f.flush()) {
        std::fprintf(stderr, "camwarn_golden: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
