// The self-contained HTML report of one or more replays: the track on a
// projected map coloured by tracking state, the cameras near it, a marker per
// event and a card per tracked camera (close-up, distance chart, passes).
// No network and no script: inline SVG and CSS only.
#ifndef CAMWARN_TOOLS_REPLAY_HTML_REPORT_H
#define CAMWARN_TOOLS_REPLAY_HTML_REPORT_H

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/codec.h"
#include "host/files.h"
#include "replay/replayer.h"
#include "replay/report_recorder.h"
#include "replay/report_roads.h"

namespace camwarn::replay {

using codec::Camera;

// A camera of the database with its place in the camera table (the engine's
// camera index).
struct TableCamera {
    int32_t index = 0;
    Camera camera;
};

// One track's part of the page (index: its place in the page), from its
// run and what a ReportRecorder recorded of it; roads: drawn under its maps.
std::string RenderHtmlSection(const std::vector<TableCamera>& cameras, const ReplayRun& run,
                              const RecordedTrack& recorded, std::size_t index,
                              const std::vector<RoadsFile>& roads = {});

// Writes the page a track at a time, so that a batch need not be held in
// memory: through an AtomicFile (host/files.h), renamed over path by Finish;
// nothing is left behind when the run fails or is interrupted.
class HtmlReportWriter {
   public:
    HtmlReportWriter() = default;
    HtmlReportWriter(const HtmlReportWriter&) = delete;
    HtmlReportWriter& operator=(const HtmlReportWriter&) = delete;
    // Takes the database's cameras and starts the page.  These throw Error
    // when the report cannot be written.
    void Open(const std::string& path, const codec::Database& db, const host::DatabaseFacts& facts);
    // index: the track's place among those given (the section's id).
    void Add(const ReplayRun& run, const RecordedTrack& recorded, std::size_t index);
    // A section rendered elsewhere (a worker process).
    void Append(std::string_view section);
    const std::vector<TableCamera>& cameras() const { return cameras_; }
    // Roads drawn under every map of the sections added from now on.
    void SetRoads(std::vector<RoadsFile> roads) { roads_ = std::move(roads); }
    const std::vector<RoadsFile>& roads() const { return roads_; }
    void Finish();

   private:
    std::string path_;
    bool to_stdout_ = false;
    std::unique_ptr<host::AtomicFile> out_;
    std::vector<TableCamera> cameras_;
    std::vector<RoadsFile> roads_;
};

}  // namespace camwarn::replay

#endif
