// The database camwarn live warns from, held as a prepared sealed copy, and
// its reload on SIGHUP, prepared beside the warning loop: the new file is
// checked first (its signature when keys are trusted, the codec's checks and
// checksum; no engine, which holds one database at a time) while the engine
// still warns from the old one, and the engine switches only when it passes.
// Otherwise the database in use stays.
#ifndef CAMWARN_TOOLS_LIVE_DATABASE_RELOAD_H
#define CAMWARN_TOOLS_LIVE_DATABASE_RELOAD_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "host/session.h"
#include "load/load.h"
#include "sign/verified_file.h"

namespace camwarn::live {

class LiveDatabase {
   public:
    // Databases larger than this are refused unless the settings say more.
    static constexpr unsigned kDefaultMaxMiB = 64;

    // Reads the trusted keys (SignError naming a bad key file), then the
    // database, checked as every command checks one, and opens the engine
    // on it; throws with the reason.  no_verify lets a database that fails
    // the checks of camwarn info through, with a warning; never one without
    // a valid signature by a trusted key.  A file larger than max_bytes is
    // refused before it is read.
    LiveDatabase(std::string path, const std::vector<std::string>& trusted_keys, bool no_verify,
                 uint64_t max_bytes = uint64_t{kDefaultMaxMiB} << 20);
    // Waits for a reload under way.
    ~LiveDatabase();
    LiveDatabase(const LiveDatabase&) = delete;
    LiveDatabase& operator=(const LiveDatabase&) = delete;

    // The database in use.
    const load::PreparedDatabase& database() const { return *current_; }

    // Starts reading and checking the file at the path anew on a thread of
    // its own, so that the warning loop goes on meanwhile with the database
    // in use.  False when a reload is under way already.
    bool StartReload();
    // Once the reload started has finished: switches the engine to the new
    // database when it passed (keeping the run's counters) and returns the
    // line to report, what is now in use or why the old database stays.
    // Empty while no reload has finished.
    std::string FinishReload(host::Session* session);

    // What the database in use asks to be shown (host/attribution.h): its
    // DB.attribution as read with it, so a reload refused leaves the text
    // of the database that stays.  Empty when none is recorded.
    const std::string& attribution() const { return attribution_; }

   private:
    // The file at the path prepared (load::PrepareDatabase) within the size
    // limit; throws Error with the reason.  No engine involved, so a reload
    // runs it beside the warning loop.
    std::unique_ptr<load::PreparedDatabase> Prepare() const;
    // The same for a reload: the refusal as a line to report.
    struct Candidate {
        std::unique_ptr<load::PreparedDatabase> database;
        std::string attribution;
        std::string refused;  // why it cannot be used
    };
    Candidate PrepareReload() const;

    std::string path_;
    std::vector<sign::PublicKey> trusted_;
    load::Policy policy_;
    uint64_t max_bytes_;
    std::unique_ptr<load::PreparedDatabase> current_;
    load::Engine engine_;
    std::string attribution_;  // current_'s

    std::thread worker_;
    std::mutex mutex_;
    bool reloading_ = false;
    bool finished_ = false;
    Candidate next_;
};

// The SIGHUP handler: asks for a reload, which ReloadRequested answers
// once per signal.
void OnReloadSignal(int);
bool ReloadRequested();

}  // namespace camwarn::live

#endif
