#include "live/note_queue.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace camwarn::live {

struct NoteQueue::Shared {
    int fd;
    std::string prefix;
    std::mutex mutex;
    std::condition_variable wake;     // the writer: news or the end
    std::condition_variable written;  // Flush: the writer has caught up
    std::deque<std::string> lines;
    uint64_t queued = 0;        // lines ever queued
    uint64_t done = 0;          // lines ever written (or given up on)
    uint64_t dropped = 0;       // lines ever dropped
    uint64_t dropped_said = 0;  // of which the stream has been told
    bool closing = false;

    // The whole of text, unless the file fails (a closed stderr): notes are
    // not worth ending the run for.
    void WriteAll(const std::string& text) const {
        std::size_t at = 0;
        while (at < text.size()) {
            const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return closing || !lines.empty() || dropped > dropped_said; });
            if (lines.empty() && dropped == dropped_said && closing) return;
            // Lines are only dropped while the queue is full, so the lines
            // queued now came before the drops: the count follows them.
            std::string out;
            const std::size_t taken = lines.size();
            for (std::string& l : lines) out += l;
            lines.clear();
            if (dropped > dropped_said) {
                out += prefix + std::to_string(dropped - dropped_said) +
                       " notes dropped: standard error was not keeping up\n";
                dropped_said = dropped;
            }
            lock.unlock();
            WriteAll(out);
            lock.lock();
            done += taken;
            written.notify_all();
        }
    }
};

NoteQueue::NoteQueue(int fd, std::string prefix) : shared_(std::make_shared<Shared>()) {
    shared_->fd = fd;
    shared_->prefix = std::move(prefix);
    std::thread([s = shared_] { s->Run(); }).detach();
}

NoteQueue::~NoteQueue() {
    Flush(kCloseWait);
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->closing = true;
    }
    shared_->wake.notify_all();
}

void NoteQueue::Add(const std::string& line) {
    std::string text = shared_->prefix;
    text.append(line, 0, kMaxLineBytes);
    if (line.size() > kMaxLineBytes) text += "...";
    text += '\n';
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->lines.size() >= kCapacity) {
            ++shared_->dropped;
            return;
        }
        shared_->lines.push_back(std::move(text));
        ++shared_->queued;
    }
    shared_->wake.notify_one();
}

bool NoteQueue::Flush(std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    const uint64_t target = shared_->queued;
    return shared_->written.wait_for(
        lock, within, [&] { return shared_->done >= target && shared_->dropped_said == shared_->dropped; });
}

uint64_t NoteQueue::dropped() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->dropped;
}

}  // namespace camwarn::live
