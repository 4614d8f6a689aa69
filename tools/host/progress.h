// The progress line of long work on stderr ("camwarn build: big.csv 42%"):
// drawn only when stderr is a terminal, redrawn at most 10 times a second,
// erased when the work is done.  Short work finishes before the first draw.
#ifndef CAMWARN_TOOLS_HOST_PROGRESS_H
#define CAMWARN_TOOLS_HOST_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace camwarn::host {

class Progress {
   public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::milliseconds(100);

    // Draws "<prefix> <stage> NN%" on stderr when enabled and stderr is a
    // terminal; otherwise does nothing.
    Progress(std::string prefix, bool enabled);
    // Draws on out, whatever it is, with the time from now (for tests).
    Progress(std::string prefix, std::FILE* out, std::function<Clock::time_point()> now);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // done of total bytes (total 0: unknown, the line shows what was read).
    void Show(std::string_view stage, uint64_t done, uint64_t total);
    // Erases the line, so that a message can follow on a clean line.
    void Clear();
    bool enabled() const { return out_ != nullptr; }
    int draws() const { return draws_; }

   private:
    std::string prefix_;
    std::FILE* out_ = nullptr;
    std::function<Clock::time_point()> now_;
    Clock::time_point last_{};
    int draws_ = 0;
    bool shown_ = false;
};

}  // namespace camwarn::host

#endif
