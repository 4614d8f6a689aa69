#include "live/database_reload.h"

#include <signal.h>
#include <sys/stat.h>

#include <exception>

#include "codec/codec.h"
#include "host/attribution.h"
#include "host/error.h"

namespace camwarn::live {

namespace {

volatile sig_atomic_t g_reload = 0;

}  // namespace

LiveDatabase::LiveDatabase(std::string path, const std::vector<std::string>& trusted_keys, bool no_verify,
                           uint64_t max_bytes)
    : path_(std::move(path)),
      trusted_(sign::ReadTrustedKeys(trusted_keys)),
      policy_{"live", no_verify},
      max_bytes_(max_bytes),
      // A sealed copy: the file on disk changes what live uses only through
      // a reload, which checks it first.
      current_(Prepare()),
      engine_(load::OpenEngine(*current_)),
      attribution_(host::ReadAttributionLine(path_)) {}

LiveDatabase::~LiveDatabase() {
    if (worker_.joinable()) worker_.join();
}

namespace {

std::string MiB(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

// A file larger than the limit is refused before a byte of it is read:
// a reload must never cost more memory than the service was given for it.
std::string TooLarge(const std::string& path, uint64_t max_bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > max_bytes)
        return path + " is " + MiB(static_cast<uint64_t>(st.st_size)) + ", larger than the " + MiB(max_bytes) +
               " a database may be (max-database-mib)";
    return "";
}

}  // namespace

std::unique_ptr<load::PreparedDatabase> LiveDatabase::Prepare() const {
    if (const std::string why = TooLarge(path_, max_bytes_); !why.empty()) throw host::Error(why);
    auto db = std::make_unique<load::PreparedDatabase>(load::PrepareDatabase(path_, trusted_, policy_));
    if (db->bytes().size() > max_bytes_) throw host::Error(path_ + " grew beyond " + MiB(max_bytes_) + " while read");
    return db;
}

LiveDatabase::Candidate LiveDatabase::PrepareReload() const {
    Candidate c;
    try {
        // The old engine stays open meanwhile: preparing does not touch it.
        c.database = Prepare();
    } catch (const load::UnfitDatabase& e) {
        const std::vector<std::string>& problems = e.problems();
        c.refused =
            problems.front() +
            (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more; see camwarn info)" : "");
    } catch (const std::exception& e) {
        c.refused = e.what();
    }
    if (c.database) c.attribution = host::ReadAttributionLine(path_);
    return c;
}

bool LiveDatabase::StartReload() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reloading_) return false;
    if (worker_.joinable()) worker_.join();  // finished, and reported
    reloading_ = true;
    finished_ = false;
    worker_ = std::thread([this] {
        Candidate c = PrepareReload();
        std::lock_guard<std::mutex> done(mutex_);
        next_ = std::move(c);
        finished_ = true;
    });
    return true;
}

std::string LiveDatabase::FinishReload(host::Session* session) {
    Candidate next;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!finished_) return "";
        finished_ = false;
        reloading_ = false;
        next = std::move(next_);
    }
    const std::string keep = path_ + " not reloaded, the database in use stays: ";
    if (!next.refused.empty()) return keep + next.refused;
    // One engine per process: the old database closes before the new opens.
    engine_.Close();
    try {
        engine_ = load::OpenEngine(*next.database);
    } catch (const std::exception& e) {
        // Prepared, yet refused: back to what was in use, which opened before.
        engine_ = load::OpenEngine(*current_);
        session->EngineRestarted();
        return keep + e.what();
    }
    session->EngineRestarted();
    current_ = std::move(next.database);
    attribution_ = std::move(next.attribution);
    std::string line = "reloaded " + path_ + ": stamp " + codec::StampText(current_->header().stamp) + ", " +
                       std::to_string(current_->database().cameras.size()) + " cameras";
    if (const sign::SignatureCheck* c = current_->signature())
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
