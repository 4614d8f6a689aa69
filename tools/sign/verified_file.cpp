/*
 * Checks a byte buffer against a detached signature file and names the result. CheckSignature
 * first separates an absent signature file from other cases, then parses it with ReadSignature,
 * keeps its key id and trusted comment, and maps VerifyBytes's outcome onto SignatureStatus,
 * giving every non-valid result a one-line reason.
 */
#include "sign/verified_file.h"

#include <sys/stat.h>

#include <cerrno>

namespace camwarn::sign {

std::string SignaturePath(const std::string& file) { return file + ".minisig"; }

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
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "";
}

SignatureCheck CheckSignature(const std::vector<uint8_t>& bytes, const std::string& signature_path,
                              const std::vector<PublicKey>& trusted) {
    SignatureCheck c;
    c.signature_path = signature_path;
    struct stat st;
    // Only ENOENT counts as missing; any other stat failure falls through to ReadSignature.
    if (::stat(signature_path.c_str(), &st) != 0 && errno == ENOENT) {
        c.status = SignatureStatus::kMissing;
        c.reason = signature_path + ": no signature";
        return c;
    }
    Signature sig;
    try {
        sig = ReadSignature(signature_path);
    } catch (const SignError& e) {
        c.status = SignatureStatus::kMalformed;
        c.reason = e.what();
        return c;
    }
    // Filled before verifying, so key_id and trusted_comment are also set for the other-key,
    // invalid and comment-changed results.
    c.have_signature = true;
    c.key_id = sig.key_id;
    c.trusted_comment = sig.trusted_comment;
    const Verdict v = VerifyBytes(sig, trusted, bytes.data(), bytes.size());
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
    // The reason is prefixed with the signature path, so the resulting line names the file.
    c.reason = signature_path + ": " + v.reason;
    return c;
}

}  // namespace camwarn::sign
