#include "sign/verified_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace camwarn::sign {

namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string SignaturePath(const std::string& file) { return file + ".minisig"; }

std::vector<PublicKey> ReadTrustedKeys(const std::vector<std::string>& paths) {
    std::vector<PublicKey> keys;
    for (const std::string& p : paths) keys.push_back(ParsePublicKey(ReadSmallFile(p), p));
    return keys;
}

const char* StatusName(SignatureStatus status) {
    switch (status) {
        case SignatureStatus::kValid:
            return "valid";
        case SignatureStatus::kMissing:
            return "missing";
        case SignatureStatus::kMalformed:
            return "malformed";
        case SignatureStatus::kOtherKey:
            return "other key";
        case SignatureStatus::kInvalid:
            return "invalid";
        case SignatureStatus::kCommentChanged:
            return "comment changed";
    }
    return "";
}

SignatureCheck CheckSignature(const std::vector<uint8_t>& bytes, const std::string& signature_path,
                              const std::vector<PublicKey>& trusted) {
    SignatureCheck c;
    c.signature_path = signature_path;
    struct stat st;
    if (::stat(signature_path.c_str(), &st) != 0 && errno == ENOENT) {
        c.status = SignatureStatus::kMissing;
        c.reason = signature_path + ": no signature";
        return c;
    }
    Signature sig;
    try {
        sig = ParseSignature(ReadSmallFile(signature_path), signature_path);
    } catch (const SignError& e) {
        c.status = SignatureStatus::kMalformed;
        c.reason = e.what();
        return c;
    }
    c.have_signature = true;
    c.key_id = sig.key_id;
    c.trusted_comment = sig.trusted_comment;
    const Verdict v = Verify(sig, trusted, HashBytes(bytes.data(), bytes.size()));
    switch (v.outcome) {
        case Outcome::kValid:
            c.status = SignatureStatus::kValid;
            return c;
        case Outcome::kOtherKey:
            c.status = SignatureStatus::kOtherKey;
            break;
        case Outcome::kInvalid:
            c.status = SignatureStatus::kInvalid;
            break;
        case Outcome::kCommentChanged:
            c.status = SignatureStatus::kCommentChanged;
            break;
    }
    c.reason = signature_path + ": " + v.reason;
    return c;
}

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
    if (in < 0) throw SignError(Errno(path));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } in_closer{in};
    struct stat st;
    if (::fstat(in, &st) != 0) throw SignError(Errno(path));
    if (!S_ISREG(st.st_mode)) throw SignError(path + ": not a regular file");
    std::vector<uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) bytes.resize(done + 65536);  // grown since fstat
        const ssize_t n = ::read(in, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SignError(Errno(path));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return Seal(bytes, path);
}

SealedFile SealedFile::Seal(const std::vector<uint8_t>& bytes, const std::string& name) {
    SealedFile f;
    f.fd_ = ::memfd_create("camwarn-database", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (f.fd_ < 0) throw SignError(Errno(name + ": cannot create a sealed copy (memfd_create)"));
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t w = ::write(f.fd_, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw SignError(Errno(name + ": copy into memory"));
        done += static_cast<std::size_t>(w);
    }
    if (::fcntl(f.fd_, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        throw SignError(Errno(name + ": cannot seal the copy in memory"));
    // What is verified is what the engine will read: the sealed copy.
    struct stat sealed;
    if (::fstat(f.fd_, &sealed) != 0) throw SignError(Errno(name));
    f.bytes_.resize(static_cast<std::size_t>(sealed.st_size));
    for (std::size_t done = 0; done < f.bytes_.size();) {
        const ssize_t n = ::pread(f.fd_, f.bytes_.data() + done, f.bytes_.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw SignError(Errno(name + ": read back the sealed copy"));
        done += static_cast<std::size_t>(n);
    }
    f.path_ = "/proc/self/fd/" + std::to_string(f.fd_);
    return f;
}

VerifiedFile LoadVerified(const std::string& path, const std::vector<PublicKey>& trusted) {
    VerifiedFile v{SealedFile::Copy(path), {}};
    v.check = CheckSignature(v.sealed.bytes(), SignaturePath(path), trusted);
    if (v.check.status != SignatureStatus::kValid) throw SignError(path + ": refused: " + v.check.reason);
    return v;
}

}  // namespace camwarn::sign
