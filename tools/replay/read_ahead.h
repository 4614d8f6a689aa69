// Reading a long track on a second thread, ahead of the replay: the file is
// parsed there while the calling thread reads its chunks ahead and feeds
// the engine, so a replay takes about as long as the slower of the two
// halves rather than their sum.
//
//   TrackInfo info;
//   std::string error;
//   bool ok = ReadTrackAhead("drive.nmea", [&](const TrackPoint& p) { ... }, &info, &error);
//
// Same answers as ReadTrack(path, ...) (replay/track.h): the sink sees the
// same fixes in the same order, on the calling thread, and info and *error
// are the same.  A regular file shorter than kReadAheadMinBytes is read on
// the calling thread: for a short track, starting a thread costs more than
// it saves, and batches of many short tracks stay one thread each.  What is
// in flight is a few fixed chunks and batches, so memory stays flat.  When the
// sink throws, the reading stops and the exception reaches the caller.
#ifndef CAMWARN_TOOLS_REPLAY_READ_AHEAD_H
#define CAMWARN_TOOLS_REPLAY_READ_AHEAD_H

#include <cstdint>
#include <string>

#include "replay/track.h"

namespace camwarn::replay {

constexpr uint64_t kReadAheadMinBytes = 1 << 20;

bool ReadTrackAhead(const std::string& path, const FixSink& sink, TrackInfo* info, std::string* error);

}  // namespace camwarn::replay

#endif
