// A file checked against its detached signature (FILE.minisig) and a set
// of trusted public keys, and the sealed in-memory copy that closes the gap
// between checking a file and using it: the engine reads records from its
// file long after the host has checked it, so it is given a copy that
// nobody can change any more (Linux memfd with write, grow and shrink
// sealed), and what is verified is that copy's bytes.
#ifndef CAMWARN_TOOLS_SIGN_VERIFIED_FILE_H
#define CAMWARN_TOOLS_SIGN_VERIFIED_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "sign/minisign.h"

namespace camwarn::sign {

// FILE.minisig, where minisign and camwarn look for FILE's signature.
std::string SignaturePath(const std::string& file);

// The public keys in these files; SignError naming the file when one is
// not a minisign public key.
std::vector<PublicKey> ReadTrustedKeys(const std::vector<std::string>& paths);

enum class SignatureStatus {
    kValid,
    kMissing,         // no signature file
    kMalformed,       // a signature file that is not a minisign signature
    kOtherKey,        // signed, by a key that is not trusted (key ids differ)
    kInvalid,         // the signature does not match these bytes
    kCommentChanged,  // the trusted comment was edited after signing
};

// "valid", "missing", "malformed", "other key", "invalid", "comment changed".
const char* StatusName(SignatureStatus status);

struct SignatureCheck {
    SignatureStatus status = SignatureStatus::kMissing;
    std::string signature_path;
    std::string reason;           // one line naming the signature file; empty when valid
    std::string trusted_comment;  // as signed (check status before trusting it)
    bool have_signature = false;  // the signature file was read
    KeyId key_id{};               // of the signature, when read
};

// Checks bytes against the signature in signature_path.
SignatureCheck CheckSignature(const std::vector<uint8_t>& bytes, const std::string& signature_path,
                              const std::vector<PublicKey>& trusted);

// A file's bytes in a sealed memfd, open for as long as this object lives.
class SealedFile {
   public:
    // Reads the regular file at path into a new sealed memfd.  SignError
    // naming path on failure.
    static SealedFile Copy(const std::string& path);
    // Bytes already read (standard input, which cannot be read again) in a
    // new sealed memfd.  SignError naming name on failure.
    static SealedFile Seal(const std::vector<uint8_t>& bytes, const std::string& name);
    SealedFile(SealedFile&& other) noexcept;
    SealedFile& operator=(SealedFile&& other) noexcept;
    SealedFile(const SealedFile&) = delete;
    SealedFile& operator=(const SealedFile&) = delete;
    ~SealedFile();

    // A path that opens the sealed copy (/proc/self/fd/N).
    const std::string& path() const { return path_; }
    // The sealed copy's bytes, read back from it after sealing.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

   private:
    SealedFile() = default;
    int fd_ = -1;
    std::string path_;
    std::vector<uint8_t> bytes_;
};

// A sealed copy of path whose bytes carry a valid signature by one of the
// trusted keys.  SignError "path: reason" otherwise.
struct VerifiedFile {
    SealedFile sealed;
    SignatureCheck check;
};
VerifiedFile LoadVerified(const std::string& path, const std::vector<PublicKey>& trusted);

}  // namespace camwarn::sign

#endif
