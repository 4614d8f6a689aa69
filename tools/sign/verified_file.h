// A file checked against its detached signature (FILE.minisig) and a set
// of trusted public keys.  What is checked is bytes the caller has read
// once: a database for use is sealed first and its sealed bytes checked
// (load/load.h), so that the engine reads exactly what was verified.
#ifndef CAMWARN_TOOLS_SIGN_VERIFIED_FILE_H
#define CAMWARN_TOOLS_SIGN_VERIFIED_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "sign/minisign.h"

namespace camwarn::sign {

// FILE.minisig, where minisign and camwarn look for FILE's signature.
std::string SignaturePath(const std::string& file);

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

}  // namespace camwarn::sign

#endif
