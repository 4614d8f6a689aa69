// The batch as a library function: the same outcomes, text and payloads in
// track order in this process and in worker processes, and a caller's
// exception that stops a batch of workers leaves neither a worker nor a
// scratch file behind.
#include "replay/batch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_db.h"

namespace camwarn::replay {
namespace {

// The name carries the process id, so test runs side by side write separate databases.
// SetUpTestSuite writes this file once for the suite, and TearDownTestSuite removes it.
const std::string kDb = "batch_test." + std::to_string(::getpid()) + ".db";
// The trailing slash lets a track's file name be appended directly.
const std::string kTracks = std::string(CAMWARN_DATA_DIR) + "/tracks/";

// Returns the whole file as raw bytes. Binary mode keeps line endings untranslated, so the NMEA
// text matches the file byte for byte.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A reader over bytes held in memory, as the Python package hands over a
// file object's.
ChunkReader Bytes(const std::string& bytes) {
    // The offset sits behind a shared_ptr, so every copy of the returned callable advances one
    // shared position. Each call copies at most size bytes from the offset and returns how many it
    // copied. With 10 bytes and size 4, calls give 4, 4, 2, then 0 once the bytes are used up.
    auto at = std::make_shared<std::size_t>(0);
    return [bytes, at](char* buf, std::size_t size) -> long {
        const std::size_t n = std::min(size, bytes.size() - *at);
        std::memcpy(buf, bytes.data() + *at, n);
        *at += n;
        return static_cast<long>(n);
    };
}

// One Emit call as it was recorded. Equality over every field lets a whole sequence from one job
// count be compared with another.
struct Emitted {
    std::size_t index;
    ReplayStatus status;
    uint64_t fixes;
    std::size_t warnings;
    std::string payload;
    bool operator==(const Emitted& o) const {
        return index == o.index && status == o.status && fixes == o.fixes && warnings == o.warnings &&
               payload == o.payload;
    }
};

// Writes a line per event to the track's text and hands its event count on
// as the payload; Emit keeps what it is given, and throws at throw_at.
class Recording : public BatchHandler {
   public:
    // With SIZE_MAX as the default, no track index reaches it, so nothing throws.
    explicit Recording(std::size_t throw_at = SIZE_MAX) : throw_at_(throw_at) {}
    // Keeps the batch's FILE so that the Fix calls that follow write into the same track text.
    void Start(std::size_t index, const std::string& name, std::FILE* out) override {
        out_ = out;
        std::fprintf(out_, "track %zu %s\n", index, name.c_str());
    }
    // Only fixes that carry an event add a line; plain fixes leave the text as it is.
    void Fix(const host::FixResult& r) override {
        if (r.event != host::EventType::kNone) std::fprintf(out_, "event %d\n", static_cast<int>(r.event));
    }
    // The payload is just the event count as text. Two tracks replaying the same drive therefore
    // give equal payloads.
    std::string Finish(std::size_t, const ReplayRun& run, const TrackOutcome&) override {
        return std::to_string(run.events.size()) + " events";
    }
    // The throw comes before the record is kept, so emitted holds only the indexes handed over
    // before throw_at.
    void Emit(std::size_t index, const TrackOutcome& o, const std::string& payload) override {
        if (index == throw_at_) throw std::runtime_error("stop");
        emitted.push_back({index, o.status, o.summary.fixes, o.warnings.size(), payload});
    }
    std::vector<Emitted> emitted;

   private:
    std::size_t throw_at_;
    std::FILE* out_ = nullptr;
};

// Each test gets a fresh scratch directory with TMPDIR pointed at it, so temporary files made
// during a run land where the test can check that none are left.
class Batch : public ::testing::Test {
   protected:
    static void SetUpTestSuite() { test::WriteParisDatabase(kDb); }
    static void TearDownTestSuite() { std::remove(kDb.c_str()); }
    // The overwrite flag of 1 replaces any TMPDIR the process inherited.
    void SetUp() override {
        scratch_ = std::filesystem::temp_directory_path() / ("batch_test." + std::to_string(::getpid()));
        std::filesystem::create_directories(scratch_);
        ::setenv("TMPDIR", scratch_.c_str(), 1);
    }
    // TMPDIR is unset rather than restored, and the directory is removed together with anything
    // still in it.
    void TearDown() override {
        ::unsetenv("TMPDIR");
        std::filesystem::remove_all(scratch_);
    }
    // Five tracks: the GPX drive, a file that does not exist (index 1, the expected track error),
    // the NMEA drive from memory, its first half cut mid-way, and the same drive from its file.
    // Entries with an empty reader are named by a path under the data directory.
    std::vector<BatchTrack> Tracks() const {
        const std::string nmea = ReadFile(kTracks + "fr-paris-2005-07-27-cetus.derived.nmea");
        return {
            {kTracks + "fr-paris-2005-07-27-cetus.gpx", {}},
            {kTracks + "missing.nmea", {}},
            {"memory.nmea", Bytes(nmea)},
            {"half.nmea", Bytes(nmea.substr(0, nmea.size() / 2))},
            {kTracks + "fr-paris-2005-07-27-cetus.derived.nmea", {}},
        };
    }
    // Replays the tracks with jobs processes; the batch's text in *text.
    host::BatchSummary Run(unsigned jobs, Recording* handler, std::string* text) {
        // Each call prepares and opens its own engine, so no two runs share one.
        const load::PreparedDatabase db = load::PrepareDatabase(kDb, {}, {"test"});
        load::Engine engine = load::OpenEngine(db);
        // The batch's text goes to an anonymous temporary file that is read back whole after the
        // run.
        std::FILE* out = std::tmpfile();
        BatchOptions options;
        options.jobs = jobs;
        options.output = out;
        const std::vector<BatchTrack> tracks = Tracks();
        host::BatchSummary batch;
        // If ReplayBatch throws, the temporary file is closed before the exception passes on to
        // the test.
        try {
            batch = ReplayBatch(&engine, tracks, options, handler);
        } catch (...) {
            std::fclose(out);
            throw;
        }
        // Flushing first makes ftell report the full length and makes all the bytes readable after
        // the rewind.
        std::fflush(out);
        text->assign(static_cast<std::size_t>(std::ftell(out)), '\0');
        std::rewind(out);
        EXPECT_EQ(std::fread(text->data(), 1, text->size(), out), text->size());
        std::fclose(out);
        return batch;
    }
    std::filesystem::path scratch_;
};

// The single-process run is the reference: emits in index order 0 to 4, with the missing file as
// the one failure. Each job count must then give the same emits, text and totals.
TEST_F(Batch, WorkersEmitWhatOneProcessEmitsInTrackOrder) {
    Recording one;
    std::string one_text;
    const host::BatchSummary one_batch = Run(1, &one, &one_text);
    ASSERT_EQ(one.emitted.size(), 5u);
    for (std::size_t i = 0; i < one.emitted.size(); ++i) EXPECT_EQ(one.emitted[i].index, i);
    EXPECT_EQ(one.emitted[1].status, ReplayStatus::kTrackError);
    EXPECT_EQ(one.emitted[2].fixes, 1937u);
    EXPECT_EQ(one.emitted[2].payload, one.emitted[4].payload);  // the same drive from memory and from its file
    EXPECT_EQ(one_batch.tracks, 5u);
    EXPECT_EQ(one_batch.failed, 1u);
    // The full drive is counted three times (GPX, memory, file), plus the fixes of the half track;
    // the missing file adds none.
    EXPECT_EQ(one_batch.total.fixes, 1937u * 3 + one.emitted[3].fixes);
    EXPECT_NE(one_text.find("track 4 "), std::string::npos);

    // With 5 tracks, 2 and 3 jobs mean fewer workers than tracks, and 8 means more.
    for (unsigned jobs : {2u, 3u, 8u}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        Recording workers;
        std::string text;
        const host::BatchSummary batch = Run(jobs, &workers, &text);
        EXPECT_EQ(workers.emitted, one.emitted);
        EXPECT_EQ(text, one_text);
        EXPECT_EQ(batch.tracks, one_batch.tracks);
        EXPECT_EQ(batch.failed, one_batch.failed);
        EXPECT_EQ(batch.total.fixes, one_batch.total.fixes);
        EXPECT_EQ(batch.total.passed, one_batch.total.passed);
        // Checked after each job count, so leftovers from one run are caught before the next run
        // starts.
        EXPECT_TRUE(std::filesystem::is_empty(scratch_));
    }
}

// With two workers, Emit throws at index 2. Run must pass the exception on after indexes 0 and 1
// were emitted.
TEST_F(Batch, AnExceptionFromEmitEndsTheWorkersAndTheirScratchFiles) {
    Recording stopping(2);
    std::string text;
    EXPECT_THROW(Run(2, &stopping, &text), std::runtime_error);
    EXPECT_EQ(stopping.emitted.size(), 2u);
    EXPECT_TRUE(std::filesystem::is_empty(scratch_));
    // Every worker has been waited for.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace camwarn::replay
