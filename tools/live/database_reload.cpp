/*
 * Reloads the database beside the warning loop. Start runs Prepare on a worker thread, which
 * builds a new prepared database from the same path without touching the one in use. The worker
 * stores that database, or the reason it was refused, under the mutex. Finish, polled from the
 * loop, takes that result once, swaps it into the database and tells the session its engine
 * restarted. A SIGHUP only sets a flag that ReloadRequested clears as it reports it, so several
 * signals between two polls count as one request.
 */
#include "live/database_reload.h"

#include <signal.h>

#include <exception>
#include <vector>

#include "codec/codec.h"
#include "sign/verified_file.h"

namespace camwarn::live {

namespace {

// Written by the signal handler, read and cleared by ReloadRequested; sig_atomic_t keeps the
// handler's write whole.
volatile sig_atomic_t g_reload = 0;

}  // namespace

DatabaseReload::~DatabaseReload() {
    // A std::thread still joinable when destroyed ends the program, and the worker's lambda uses
    // this object.
    if (worker_.joinable()) worker_.join();
}

DatabaseReload::Candidate DatabaseReload::Prepare() const {
    Candidate c;
    try {
        // The old engine stays open meanwhile: preparing does not touch it.
        c.database = std::make_unique<load::PreparedDatabase>(database_->PrepareAgain());
    } catch (const load::UnfitDatabase& e) {
        const std::vector<std::string>& problems = e.problems();
        // Example: three problems give the first one followed by " (and 2 more; see camwarn
        // info)".
        c.refused =
            problems.front() +
            (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more; see camwarn info)" : "");
    } catch (const std::exception& e) {
        c.refused = e.what();
    }
    return c;
}

bool DatabaseReload::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reloading_) return false;
    // reloading_ is false only after Finish took the result, and by then the worker has released
    // the mutex, so joining while holding it cannot wait on it.
    if (worker_.joinable()) worker_.join();  // finished, and reported
    reloading_ = true;
    finished_ = false;
    worker_ = std::thread([this] {
        Candidate c = Prepare();
        // The result and finished_ are published together, so Finish never sees one without the
        // other.
        std::lock_guard<std::mutex> done(mutex_);
        next_ = std::move(c);
        finished_ = true;
    });
    return true;
}

std::string DatabaseReload::Finish(host::Session* session) {
    Candidate next;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // reloading_ stays true here, so Start keeps refusing until this returns a line.
        if (!finished_) return "";
        finished_ = false;
        reloading_ = false;
        next = std::move(next_);
    }
    const std::string& path = database_->path();
    const std::string keep = path + " not reloaded, the database in use stays: ";
    if (!next.refused.empty()) return keep + next.refused;
    try {
        database_->Replace(std::move(*next.database));
    } catch (const std::exception& e) {
        session->EngineRestarted();
        return keep + e.what();
    }
    session->EngineRestarted();
    const load::PreparedDatabase& now = database_->prepared();
    std::string line = "reloaded " + path + ": stamp " + codec::StampText(now.header().stamp) + ", " +
                       std::to_string(now.database().cameras.size()) + " cameras";
    if (const sign::SignatureCheck* c = now.signature())
        line += ", signed by key " + sign::KeyIdText(c->key_id) + ": " + sign::Printable(c->trusted_comment);
    return line;
}

void OnReloadSignal(int) { g_reload = 1; }

bool ReloadRequested() {
    if (!g_reload) return false;
    g_reload = 0;
    return true;
}

}  // namespace camwarn::live
