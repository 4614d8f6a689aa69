// camwarn live's reload of its database on SIGHUP, prepared beside the
// warning loop: the new file is checked first (load::Database::PrepareAgain:
// its signature when keys are trusted, the codec's checks and checksum, the
// size limit; no engine, which holds one database at a time) while the
// engine still warns from the old one, and the engine switches only when it
// passes.  Otherwise the database in use stays.
#ifndef CAMWARN_TOOLS_LIVE_DATABASE_RELOAD_H
#define CAMWARN_TOOLS_LIVE_DATABASE_RELOAD_H

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/session.h"
#include "load/load.h"

namespace camwarn::live {

class DatabaseReload {
   public:
    explicit DatabaseReload(load::Database* database) : database_(database) {}
    // Waits for a reload under way.
    ~DatabaseReload();
    DatabaseReload(const DatabaseReload&) = delete;
    DatabaseReload& operator=(const DatabaseReload&) = delete;

    // Starts reading and checking the file at the database's path anew on a
    // thread of its own, so that the warning loop goes on meanwhile with the
    // database in use.  False when a reload is under way already.
    bool Start();
    // Once the reload started has finished: switches the engine to the new
    // database when it passed (keeping the run's counters) and returns the
    // line to report, what is now in use or why the old database stays.
    // Empty while no reload has finished.
    std::string Finish(host::Session* session);

   private:
    // The next database, or why it cannot be used.
    struct Candidate {
        std::unique_ptr<load::PreparedDatabase> database;
        std::string refused;
    };
    Candidate Prepare() const;

    load::Database* database_;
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
