// The database camwarn live warns from, held as a sealed copy, and its
// reload on SIGHUP: the new file is checked first (its signature when keys are trusted, then the
// codec's conformance checks and checksum, since the engine holds one
// database at a time and cannot check a second), and the engine switches
// only when it passes.  Otherwise the database in use stays.
#ifndef CAMWARN_TOOLS_LIVE_DATABASE_RELOAD_H
#define CAMWARN_TOOLS_LIVE_DATABASE_RELOAD_H

#include <memory>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "host/session.h"
#include "sign/verified_file.h"

namespace camwarn::live {

class LiveDatabase {
public:
    // Reads the trusted keys (SignError naming a bad key file).  noVerify
    // lets a database that fails the checks of camwarn info through, with a
    // warning; never one without a valid signature by a trusted key.
    LiveDatabase(std::string path, const std::vector<std::string>& trustedKeys, bool noVerify);

    // Opens the session on the database, checked as every command checks
    // one, and returns its header; with trusted keys on its verified sealed
    // copy.  Throws with the reason.
    codec::Header Open(host::Session* session);

    // Checks the file at the path anew and switches the session to it when
    // it passes, keeping the run's counters.  Returns the line to report:
    // what is now in use, or why the old database stays.
    std::string Reload(host::Session* session);

private:
    std::string path_;
    std::vector<sign::PublicKey> trusted_;
    bool no_verify_;
    std::unique_ptr<sign::EngineDatabase> current_;
};

// The SIGHUP handler: asks for a reload, which ReloadRequested answers
// once per signal.
void OnReloadSignal(int);
bool ReloadRequested();

}  // namespace camwarn::live

#endif
