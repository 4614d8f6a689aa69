#include "load/load.h"

#include <cstdio>
#include <utility>

#include "camwarn/camwarn.h"
#include "host/files.h"
#include "host/session.h"
#include "host/text.h"

namespace camwarn::load {

namespace {

std::string UnfitText(const std::string& name, const std::string& problem) {
    return name + ": not a camwarn database fit for use: " + problem;
}

// A database that fails the checks: refused, or with no_verify used after a
// warning.
void Refuse(const PreparedDatabase& db, const std::vector<std::string>& problems) {
    if (!db.policy().no_verify) throw UnfitDatabase(db.name(), problems, db.header().magic_ok);
    std::fprintf(stderr, "camwarn %s: warning: %s; used anyway (--no-verify)\n", db.policy().command.c_str(),
                 UnfitText(db.name(), problems.front()).c_str());
}

constexpr char kEngineMismatch[] = "checksum: the engine's verify reports a mismatch";
constexpr char kEngineRefused[] = "the engine refused to open the file";

}  // namespace

UnfitDatabase::UnfitDatabase(const std::string& name, const std::vector<std::string>& problems, bool magic)
    : host::Error(UnfitText(name, problems.front()) +
                  " (camwarn info lists every problem; --no-verify uses it anyway)"),
      problems_(problems),
      magic_(magic) {}

PreparedDatabase PrepareDatabase(const std::string& path, const std::vector<sign::PublicKey>& trusted_keys,
                                 const Policy& policy) {
    PreparedDatabase db;
    db.policy_ = policy;
    db.name_ = host::InputName(path);
    try {
        // The one read of the file: everything below, the engine included,
        // reads the sealed copy, whatever becomes of the file meanwhile.
        // A report reads standard input and pipes too, as streams.
        db.sealed_ = std::make_unique<sign::SealedFile>(
            policy.describe ? sign::SealedFile::Seal(host::ReadFileBytes(path), db.name_)
                            : sign::SealedFile::Copy(path));
        if (!trusted_keys.empty()) {
            db.signature_ = std::make_unique<sign::SignatureCheck>(
                sign::CheckSignature(db.bytes(), sign::SignaturePath(path), trusted_keys));
            if (!policy.describe && db.signature_->status != sign::SignatureStatus::kValid)
                throw host::Error(path + ": refused: " + db.signature_->reason);
        }
    } catch (const sign::SignError& e) {
        throw host::Error(e.what());
    }
    db.database_ = codec::ParseDatabase(db.bytes());
    db.problems_ = codec::ConformanceProblems(db.bytes(), db.database_);
    if (db.database_.tables_in_file && db.database_.table_xor != db.header().checksum) {
        db.problems_.push_back("checksum: the tables do not match the header's checksum");
        db.checksum_mismatch_ = true;
    }
    if (!policy.describe && !db.problems_.empty()) Refuse(db, db.problems_);
    return db;
}

Engine::Engine(Engine&& other) noexcept
    : path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      open_(std::exchange(other.open_, false)),
      verify_(other.verify_),
      drives_(other.drives_) {}

Engine& Engine::operator=(Engine&& other) noexcept {
    if (this != &other) {
        Close();
        path_ = std::move(other.path_);
        name_ = std::move(other.name_);
        open_ = std::exchange(other.open_, false);
        verify_ = other.verify_;
        drives_ = other.drives_;
    }
    return *this;
}

// The engine's one open call.
bool Engine::OpenOn() {
    std::u16string wide;
    static_assert(sizeof(char16_t) == sizeof(uint16_t), "UTF-16 unit");
    if (!host::Utf8ToUtf16(path_, &wide) || camwarn_open(reinterpret_cast<const uint16_t*>(wide.c_str())) != 1) {
        camwarn_close();  // a rejected file stays held until close
        return false;
    }
    open_ = true;
    drives_ = 0;
    return true;
}

void Engine::Close() {
    if (open_) camwarn_close();
    open_ = false;
}

void Engine::Restart() {
    Close();
    // The copy opened before and cannot have changed.
    if (!OpenOn()) throw host::Error(name_ + ": the engine no longer opens its sealed copy");
}

void Engine::BeginDrive() {
    if (drives_ > 0) Restart();
    ++drives_;
}

Engine OpenEngine(const PreparedDatabase& db) {
    Engine engine;
    engine.path_ = db.sealed_->path();
    engine.name_ = db.name();
    if (!engine.OpenOn()) {
        if (db.policy().describe) return engine;
        // Refused by the codec's checks already, unless no_verify let it by.
        throw host::Error(db.name() + ": not a camwarn database (no " CAMWARN_MAGIC " header) or cannot be opened");
    }
    engine.verify_ = camwarn_verify();
    if (engine.verify_ != 1 && !db.policy().describe && db.problems().empty()) {
        // The codec found the tables sound and the engine does not.
        if (!db.policy().no_verify) engine.Close();
        Refuse(db, {kEngineMismatch});
    }
    return engine;
}

std::vector<std::string> ReportedProblems(const PreparedDatabase& db, const Engine& engine) {
    std::vector<std::string> problems = db.problems();
    if (engine.verify() == 1) return problems;
    if (db.checksum_mismatch_) problems.pop_back();
    problems.push_back(engine.verify() == 0 ? kEngineMismatch : kEngineRefused);
    return problems;
}

}  // namespace camwarn::load
