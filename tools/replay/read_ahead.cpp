#include "replay/read_ahead.h"

#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace camwarn::replay {

namespace {

// Fixes travel in batches, so that the two threads meet once every couple
// of thousand fixes: the engine's thread is the quicker one and waits for
// each batch, and waking it costs a system call on the reader's side (a
// quarter of the waking that batches of 512 cost).  A batch is about 150
// KiB, and kSlots of them are in flight.
constexpr std::size_t kBatch = 2048;
constexpr std::size_t kSlots = 4;

// Unwinds the reading thread when the caller has stopped.
struct Stopped {};

// A ring of kSlots batches: the reading thread fills the one at tail_, the
// calling thread empties the one at head_.
class BatchRing {
   public:
    BatchRing() {
        for (Slot& s : slots_) s.points.reserve(kBatch);
    }

    // The next batch to fill (empty); waits while every slot is full.
    std::vector<TrackPoint>* Empty() {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return stopped_ || tail_ - head_ < kSlots; });
        if (stopped_) throw Stopped{};
        return &slots_[tail_ % kSlots].points;
    }
    void Publish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++tail_;
        }
        ready_.notify_one();
    }
    // The reading is over: its outcome, for the caller once it has taken
    // every batch.
    void Finish(bool ok, std::exception_ptr failure) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
            ok_ = ok;
            failure_ = std::move(failure);
        }
        ready_.notify_one();
    }

    // The next full batch; null once the reading is over and every batch
    // has been taken.
    std::vector<TrackPoint>* Full() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return head_ < tail_ || finished_; });
        return head_ < tail_ ? &slots_[head_ % kSlots].points : nullptr;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[head_ % kSlots].points.clear();
            ++head_;
        }
        room_.notify_one();
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        room_.notify_one();
    }
    // After Full() gave null.
    bool ok() const { return ok_; }
    const std::exception_ptr& failure() const { return failure_; }

   private:
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    // Each batch's bookkeeping on a cache line of its own, away from the
    // counters: the reader writes the one it fills at every fix.
    struct alignas(64) Slot {
        std::vector<TrackPoint> points;
    };
    std::array<Slot, kSlots> slots_;
    std::size_t head_ = 0, tail_ = 0;
    bool stopped_ = false, finished_ = false, ok_ = false;
    std::exception_ptr failure_;
};

}  // namespace

bool ReadTrackAhead(const std::string& path, const FixSink& sink, TrackInfo* info, std::string* error) {
    // Standard input and other streams too: a stream may stall, and a caller
    // that stops must not wait on it.
    struct stat st {};
    if (path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) < kReadAheadMinBytes)
        return ReadTrack(path, sink, info, error);

    BatchRing ring;
    std::thread reader([&ring, &path, info, error] {
        std::vector<TrackPoint>* filling = nullptr;
        const FixSink batch = [&ring, &filling](const TrackPoint& p) {
            if (!filling) filling = ring.Empty();
            filling->push_back(p);
            if (filling->size() == kBatch) {
                ring.Publish();
                filling = nullptr;
            }
        };
        try {
            const bool ok = ReadTrack(path, batch, info, error);
            if (filling) ring.Publish();
            ring.Finish(ok, nullptr);
        } catch (const Stopped&) {
            ring.Finish(false, nullptr);
        } catch (...) {
            ring.Finish(false, std::current_exception());
        }
    });
    // Whatever way this thread leaves, the reader stops and is joined first.
    struct Joiner {
        BatchRing& ring;
        std::thread& reader;
        ~Joiner() {
            ring.Stop();
            reader.join();
        }
    } joiner{ring, reader};
    while (std::vector<TrackPoint>* b = ring.Full()) {
        for (const TrackPoint& p : *b) sink(p);
        ring.Release();
    }
    if (ring.failure()) std::rethrow_exception(ring.failure());
    return ring.ok();
}

}  // namespace camwarn::replay
