// Replaying a recorded track through the engine.
#ifndef CAMWARN_TOOLS_REPLAY_REPLAY_H
#define CAMWARN_TOOLS_REPLAY_REPLAY_H

#include <string>
#include <vector>

#include "host/event_output.h"
#include "host/session.h"
#include "replay/track.h"

namespace camwarn::replay {

struct ReplayRun {
    std::string source;
    std::vector<host::FixResult> results;  // one per track point, in order
    host::Summary summary;
};

// Opens the database, feeds every point of the track, writes event lines to
// writer (when not null) and closes the database again.  The kind filter is
// whatever was set before.  False with *error when the database will not
// open.
bool ReplayTrack(const std::string& db, const Track& track, const std::string& source, host::EventWriter* writer,
                 ReplayRun* run, std::string* error,
                 unsigned tolerance_kmh = host::kDefaultToleranceKmh);

// "LO-HI" or a single "K"; numbers 0..255 or kind names.
bool ParseKindRange(const std::string& text, uint8_t* lowest, uint8_t* highest);

}  // namespace camwarn::replay

#endif
