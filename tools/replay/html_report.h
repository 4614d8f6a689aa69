// The self-contained HTML report of one or more replays: the track on a
// projected map coloured by tracking state, the cameras near it, a marker per
// event and a distance chart per tracked camera.  No network: inline SVG
// and CSS only.
#ifndef CAMWARN_TOOLS_REPLAY_HTML_REPORT_H
#define CAMWARN_TOOLS_REPLAY_HTML_REPORT_H

#include <string>
#include <vector>

#include "replay/camera_file.h"
#include "replay/replay.h"

namespace camwarn::replay {

// The page as a string; tracks[i] belongs to runs[i].
std::string RenderHtmlReport(const std::vector<Camera>& cameras, const std::vector<Track>& tracks,
                             const std::vector<ReplayRun>& runs);

bool WriteHtmlReport(const std::string& path, const std::string& db, const std::vector<Track>& tracks,
                     const std::vector<ReplayRun>& runs, std::string* error);

}  // namespace camwarn::replay

#endif
