#include "replay/read_ahead.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace camwarn::replay {

namespace {

// Fixes travel in batches, so that the two threads meet once every couple
// of thousand fixes: waking the other thread costs a system call (batches
// of 512 spent 4% of a run on it).  A batch is about 150 KiB, and kSlots of
// them are in flight.
constexpr std::size_t kBatch = 2048;
constexpr std::size_t kSlots = 4;
// The file's bytes travel the other way, read by the engine's thread: the
// kernel's copy of the file is a sixth of the reading thread's work, which
// is the larger half.  kChunks chunks, enough to last the reading thread
// while the engine's thread works through a batch.
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kChunks = 4;

// Unwinds the reading thread when the caller has stopped.
struct Stopped {};

// What the two threads share: the file's chunks, read by the engine's
// thread (at chunk_tail_) and parsed by the reading thread (at
// chunk_head_); and kSlots batches of fixes, filled by the reading thread
// (at tail_) and fed to the engine by the engine's thread (at head_).
class Pipeline {
   public:
    explicit Pipeline(int fd) : fd_(fd) {
        for (Slot& s : slots_) s.points.reserve(kBatch);
        for (auto& c : chunks_) c.reset(new char[kChunk]);
    }

    // --- The reading thread ---

    // Up to size bytes of the file (a ChunkReader): 0 at its end, -1 with
    // errno set when reading it failed.
    long Read(char* buf, std::size_t size) {
        if (pos_ == len_) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (holding_) {
                ++chunk_head_;  // done with it: the engine's thread may read into it
                holding_ = false;
                engine_.notify_one();
            }
            reader_.wait(lock, [this] { return stopped_ || chunk_head_ < chunk_tail_ || read_done_; });
            if (stopped_) throw Stopped{};
            if (chunk_head_ == chunk_tail_) {
                if (read_errno_ == 0) return 0;
                errno = read_errno_;
                return -1;
            }
            holding_ = true;
            chunk_ = chunks_[chunk_head_ % kChunks].get();
            len_ = lens_[chunk_head_ % kChunks];
            pos_ = 0;
        }
        const std::size_t n = std::min(size, len_ - pos_);
        std::memcpy(buf, chunk_ + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }

    // The next batch to fill (empty); waits while every slot is full.
    std::vector<TrackPoint>* Empty() {
        std::unique_lock<std::mutex> lock(mutex_);
        reader_.wait(lock, [this] { return stopped_ || tail_ - head_ < kSlots; });
        if (stopped_) throw Stopped{};
        return &slots_[tail_ % kSlots].points;
    }
    void Publish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++tail_;
        }
        engine_.notify_one();
    }
    // The reading is over: its outcome, for the engine's thread once it has
    // taken every batch.
    void Finish(bool ok, std::exception_ptr failure) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
            ok_ = ok;
            failure_ = std::move(failure);
        }
        engine_.notify_one();
    }

    // --- The engine's thread ---

    // The next full batch, reading the file ahead while there is room for a
    // chunk; null once the reading is over and every batch has been taken.
    std::vector<TrackPoint>* Full() {
        for (;;) {
            while (ReadChunk()) {
            }
            std::unique_lock<std::mutex> lock(mutex_);
            engine_.wait(lock, [this] { return head_ < tail_ || finished_ || ChunkRoom(); });
            if (head_ < tail_) return &slots_[head_ % kSlots].points;
            if (finished_) return nullptr;
        }
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[head_ % kSlots].points.clear();
            ++head_;
        }
        reader_.notify_one();
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        reader_.notify_one();
    }
    // After Full() gave null.
    bool ok() const { return ok_; }
    const std::exception_ptr& failure() const { return failure_; }

   private:
    // Under mutex_: a chunk can be read, and the file has more.
    bool ChunkRoom() const { return !read_done_ && chunk_tail_ - chunk_head_ < kChunks; }

    // Reads the next chunk when there is room for it; false when there was
    // none.  A short chunk is the file's end (ReadFull reads to the end).
    bool ReadChunk() {
        std::size_t slot = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ChunkRoom()) return false;
            slot = chunk_tail_ % kChunks;
        }
        const long n = ReadFull(fd_, chunks_[slot].get(), kChunk);
        const int failure = n < 0 ? errno : 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (n > 0) {
                lens_[slot] = static_cast<std::size_t>(n);
                ++chunk_tail_;
            }
            if (n < static_cast<long>(kChunk)) {
                read_done_ = true;
                read_errno_ = failure;
            }
        }
        reader_.notify_one();
        return true;
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable engine_, reader_;  // the engine's thread and the reading thread wait on these
    std::array<std::unique_ptr<char[]>, kChunks> chunks_;
    std::array<std::size_t, kChunks> lens_{};
    std::size_t chunk_head_ = 0, chunk_tail_ = 0;
    bool read_done_ = false;
    int read_errno_ = 0;
    // The reading thread's own: the chunk it is parsing.
    bool holding_ = false;
    const char* chunk_ = nullptr;
    std::size_t len_ = 0, pos_ = 0;
    // Each batch's bookkeeping on a cache line of its own, away from the
    // rest: the reading thread writes the one it fills at every fix.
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
    *info = TrackInfo{};
    const int fd = OpenTrack(path, error);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    Pipeline pipeline(fd);
    std::thread reader([&pipeline, &path, info, error] {
        ::pthread_setname_np(::pthread_self(), "camwarn-read");  // for top and perf
        std::vector<TrackPoint>* filling = nullptr;
        const FixSink batch = [&pipeline, &filling](const TrackPoint& p) {
            if (!filling) filling = pipeline.Empty();
            filling->push_back(p);
            if (filling->size() == kBatch) {
                pipeline.Publish();
                filling = nullptr;
            }
        };
        try {
            const bool ok = ReadTrack(
                path, [&pipeline](char* buf, std::size_t size) { return pipeline.Read(buf, size); }, batch, info,
                error);
            if (filling) pipeline.Publish();
            pipeline.Finish(ok, nullptr);
        } catch (const Stopped&) {
            pipeline.Finish(false, nullptr);
        } catch (...) {
            pipeline.Finish(false, std::current_exception());
        }
    });
    // Whatever way this thread leaves, the reader stops and is joined first.
    struct Joiner {
        Pipeline& pipeline;
        std::thread& reader;
        ~Joiner() {
            pipeline.Stop();
            reader.join();
        }
    } joiner{pipeline, reader};
    while (std::vector<TrackPoint>* b = pipeline.Full()) {
        for (const TrackPoint& p : *b) sink(p);
        pipeline.Release();
    }
    if (pipeline.failure()) std::rethrow_exception(pipeline.failure());
    return pipeline.ok();
}

}  // namespace camwarn::replay
