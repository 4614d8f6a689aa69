// A batch of tracks replayed on one prepared database, in this process or
// in worker processes, with every track's outcome handed back in track
// order: the one batch that `camwarn replay` and the Python package run.
//
//   BatchOptions options;
//   options.jobs = 2;                // worker processes (1: this process)
//   options.output = stdout;         // each track's text, in track order
//   MyHandler handler;               // a BatchHandler: what is made of each track
//   const host::BatchSummary s = ReplayBatch(&engine, tracks, options, &handler);
//
// A track's work is split in two: Start, Fix and Finish run where the track
// is replayed (here, or in a worker), write the track's text to the stream
// Start is given and return a payload (the HTML report's section, say);
// Emit runs in the calling process, one track after the other in track
// order, once the track's text is in the batch's output, with its outcome
// and payload.  An exception from Emit stops the batch (workers ended,
// scratch files removed) and goes to ReplayBatch's caller.
#ifndef CAMWARN_TOOLS_REPLAY_BATCH_H
#define CAMWARN_TOOLS_REPLAY_BATCH_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/event_output.h"
#include "load/load.h"
#include "replay/replayer.h"
#include "replay/track.h"

namespace camwarn::replay {

// One track of a batch: the file named name ("-" standard input), or, when
// read is set, the bytes read gives, known by name.
struct BatchTrack {
    std::string name;
    ChunkReader read;
};

// What became of one track.
struct TrackOutcome {
    ReplayStatus status = ReplayStatus::kOk;
    std::string error;                  // file and reason, when not kOk
    std::vector<std::string> warnings;  // what its reader skipped or guessed
    host::Summary summary;              // when kOk
    std::array<uint64_t, 256> announced_by_kind{};
};

// What a caller makes of each track.  With jobs > 1, Start, Fix and Finish
// run in a worker process: what they keep there is lost, so a track's
// result goes to Emit through its text and its payload.
class BatchHandler {
   public:
    virtual ~BatchHandler() = default;
    // Before track index's first fix; out is where its text goes (null when
    // the batch has no output).
    virtual void Start(std::size_t index, const std::string& name, std::FILE* out);
    // Each fix's result, in order.
    virtual void Fix(const host::FixResult& result);
    // After the track (run holds its summary and events); the payload for
    // Emit.  Text still buffered by the handler must be flushed here.
    virtual std::string Finish(std::size_t index, const ReplayRun& run, const TrackOutcome& outcome);
    // In the calling process, in track order.
    virtual void Emit(std::size_t index, const TrackOutcome& outcome, const std::string& payload) = 0;
};

struct BatchOptions {
    ReplayOptions replay;
    // Worker processes, each with its own engine (never more than tracks);
    // 1 replays in this process.  Workers read tracks with read set after
    // a fork: only readers that need no other thread of this process.
    unsigned jobs = 1;
    // Where each track's text goes, in track order; null for none.
    std::FILE* output = nullptr;
};

// Replays the tracks in turn on the engine (opened on a prepared database:
// load::OpenEngine), each on a freshly begun drive, and returns the batch's
// summary: tracks, failures and the totals of those replayed.  The engine's
// kind filter is the caller's (host::Session::SetKinds).  With jobs > 1,
// SIGINT, SIGTERM, SIGHUP and SIGPIPE end the workers, remove their
// scratch files and then end this process by that signal.  Throws Error
// when the workers' scratch folder cannot be made.
host::BatchSummary ReplayBatch(load::Engine* engine, const std::vector<BatchTrack>& tracks, const BatchOptions& options,
                               BatchHandler* handler);

}  // namespace camwarn::replay

#endif
