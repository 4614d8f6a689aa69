/*
 * Draws and erases a one-line progress meter on a stream. The constructors choose the stream and
 * the clock, and Show redraws at most once per kInterval. Clear, which the destructor also runs,
 * wipes the line only when something was drawn.
 */
#include "host/progress.h"

#include <unistd.h>

#include <utility>

namespace camwarn::host {

Progress::Progress(std::string prefix, bool enabled) : prefix_(std::move(prefix)) {
    // Leaving out_ null turns Show into a no-op. shown_ then stays false, so Clear does nothing
    // too.
    if (!enabled || !isatty(STDERR_FILENO)) return;
    out_ = stderr;
    now_ = [] { return Clock::now(); };
    last_ = now_();
}

Progress::Progress(std::string prefix, std::FILE* out, std::function<Clock::time_point()> now)
    : prefix_(std::move(prefix)), out_(out), now_(std::move(now)) {
    last_ = now_();
}

Progress::~Progress() { Clear(); }

void Progress::Show(std::string_view stage, uint64_t done, uint64_t total) {
    if (!out_) return;
    const Clock::time_point now = now_();
    // last_ is first set in the constructor, so work that finishes within kInterval of
    // construction never draws.
    if (now - last_ < kInterval) return;
    last_ = now;
    const std::string what = prefix_ + (stage.empty() ? "" : " " + std::string(stage));
    // Example: done 450 of total 1000 shows " 45%". With total 0, done 3145728 bytes is shifted
    // right by 20 and shows "3 MB".
    if (total > 0)
        std::fprintf(out_, "\r%s %3u%%\033[K", what.c_str(), static_cast<unsigned>(done * 100 / total));
    else
        std::fprintf(out_, "\r%s %llu MB\033[K", what.c_str(), static_cast<unsigned long long>(done >> 20));
    std::fflush(out_);
    ++draws_;
    shown_ = true;
}

void Progress::Clear() {
    if (!shown_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    shown_ = false;
}

}  // namespace camwarn::host
