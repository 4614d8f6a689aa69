#include "load/load.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "camwarn/camwarn.h"
#include "host/attribution.h"
#include "host/files.h"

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

std::string MiB(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

// A file larger than the limit is refused before a byte of it is read: a
// reload must never cost more memory than the service was given for it.
void CheckSize(const std::string& path, const Policy& policy) {
    struct stat st {};
    if (policy.max_bytes == 0 || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (static_cast<uint64_t>(st.st_size) > policy.max_bytes)
        throw host::Error(path + " is " + MiB(static_cast<uint64_t>(st.st_size)) + ", larger than the " +
                          MiB(policy.max_bytes) + " a database may be (" + policy.max_bytes_setting + ")");
}

constexpr char kEngineMismatch[] = "checksum: the engine's verify reports a mismatch";
constexpr char kEngineRefused[] = "the engine refused to open the file";

}  // namespace

SealedFile::SealedFile(SealedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), bytes_(std::move(other.bytes_)) {}

SealedFile& SealedFile::operator=(SealedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

SealedFile::~SealedFile() {
    if (fd_ >= 0) ::close(fd_);
}

SealedFile SealedFile::Copy(const std::string& path) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0) throw host::SystemError(path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } in_closer{in};
    struct stat st;
    if (::fstat(in, &st) != 0) throw host::SystemError(path);
    if (!S_ISREG(st.st_mode)) throw host::Error(path + ": not a regular file");
    std::vector<uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) bytes.resize(done + 65536);  // grown since fstat
        const ssize_t n = ::read(in, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw host::SystemError(path);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return Seal(std::move(bytes), path);
}

SealedFile SealedFile::Seal(std::vector<uint8_t> bytes, const std::string& name) {
    SealedFile f;
    f.fd_ = ::memfd_create("camwarn-database", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (f.fd_ < 0) throw host::SystemError(name, "cannot create a sealed copy (memfd_create)");
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t w = ::write(f.fd_, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw host::SystemError(name, "copy into memory");
        done += static_cast<std::size_t>(w);
    }
    if (::fcntl(f.fd_, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        throw host::SystemError(name, "cannot seal the copy in memory");
    // The copy is this process's own until sealed (no other process holds
    // its descriptor), so the bytes written are the bytes sealed: they are
    // kept rather than read back.
    f.bytes_ = std::move(bytes);
    f.path_ = "/proc/self/fd/" + std::to_string(f.fd_);
    return f;
}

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
    CheckSize(path, policy);
    // The one read of the file: everything below, the engine included,
    // reads the sealed copy, whatever becomes of the file meanwhile.  A
    // report reads standard input and pipes too, as streams.
    db.sealed_ = std::make_unique<SealedFile>(policy.describe ? SealedFile::Seal(host::ReadFileBytes(path), db.name_)
                                                              : SealedFile::Copy(path));
    const std::vector<uint8_t>& bytes = db.sealed_->bytes();
    if (policy.max_bytes != 0 && bytes.size() > policy.max_bytes)
        throw host::Error(path + " grew beyond " + MiB(policy.max_bytes) + " while read");
    if (!trusted_keys.empty()) {
        db.signature_ = std::make_unique<sign::SignatureCheck>(
            sign::CheckSignature(bytes, sign::SignaturePath(path), trusted_keys));
        if (!policy.describe && db.signature_->status != sign::SignatureStatus::kValid)
            throw host::Error(path + ": refused: " + db.signature_->reason);
    }
    db.checked_ = codec::CheckDatabase(bytes);
    if (!policy.describe && !db.problems().empty()) Refuse(db, db.problems());
    db.attribution_ = host::ReadAttributionLine(path);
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
    static_assert(sizeof(char16_t) == sizeof(uint16_t), "UTF-16 unit");
    if (camwarn_open(reinterpret_cast<const uint16_t*>(path_.c_str())) != 1) {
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
    const std::string& sealed = db.sealed_->path();
    engine.path_.assign(sealed.begin(), sealed.end());  // ASCII: each character one UTF-16 unit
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
    if (db.checked_.checksum_mismatch) problems.pop_back();
    problems.push_back(engine.verify() == 0 ? kEngineMismatch : kEngineRefused);
    return problems;
}

Database::Database(std::string path, std::vector<sign::PublicKey> trusted_keys, const Policy& policy)
    : path_(std::move(path)),
      trusted_keys_(std::move(trusted_keys)),
      prepared_(PrepareDatabase(path_, trusted_keys_, policy)),
      engine_(OpenEngine(prepared_)) {}

PreparedDatabase Database::PrepareAgain() const { return PrepareDatabase(path_, trusted_keys_, prepared_.policy()); }

void Database::Replace(PreparedDatabase next) {
    engine_.Close();
    try {
        engine_ = OpenEngine(next);
    } catch (...) {
        // Prepared, yet refused: back to the one in use, which opened before.
        engine_ = OpenEngine(prepared_);
        throw;
    }
    prepared_ = std::move(next);
}

}  // namespace camwarn::load
