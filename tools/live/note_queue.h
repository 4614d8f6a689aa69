// Notes for the operator on standard error (gpsd lost, a client refused, a
// reload done), from the warning loop and the server's threads alike.
//
// Standard error may be a pipe that nobody reads (a pager, a stalled log
// reader): a write to it can block for ever.  So nobody writes it directly.
// Add() puts a line on a bounded queue and returns at once, never waiting
// for the file; one writer thread of its own writes the lines out.  When the
// queue is full a line is dropped and counted, and the count is said on the
// stream before the next line that gets through (and at the end).
#ifndef CAMWARN_TOOLS_LIVE_NOTE_QUEUE_H
#define CAMWARN_TOOLS_LIVE_NOTE_QUEUE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace camwarn::live {

class NoteQueue {
   public:
    static constexpr std::size_t kCapacity = 256;       // lines waiting at most
    static constexpr std::size_t kMaxLineBytes = 1024;  // longer lines are cut

    // Writes to `fd` (standard error by default), each line after `prefix`.
    explicit NoteQueue(int fd = 2, std::string prefix = "camwarn live: ");
    // Writes what is queued if the file takes it within kCloseWait, else
    // leaves the writer to it: the process may end while a write waits.
    ~NoteQueue();
    NoteQueue(const NoteQueue&) = delete;
    NoteQueue& operator=(const NoteQueue&) = delete;

    static constexpr std::chrono::milliseconds kCloseWait{500};

    // Queues one line (no newline); never blocks on the file, and takes a
    // lock that is only ever held to move lines in and out of the queue.
    void Add(const std::string& line);
    // Waits up to `within` for every line queued so far to be written;
    // false when the file did not take them in time.
    bool Flush(std::chrono::milliseconds within);
    // Lines dropped so far because the queue was full.
    uint64_t dropped() const;

   private:
    struct Shared;
    std::shared_ptr<Shared> shared_;  // also held by the writer thread
};

}  // namespace camwarn::live

#endif
