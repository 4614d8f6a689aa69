// Keys and detached signatures in minisign's file formats, so that the
// `minisign` command verifies what camwarn signs and camwarn verifies what
// minisign signs.  All cryptography is libsodium's: Ed25519 signatures over
// the BLAKE2b-512 hash of the file (minisign's prehashed "ED" algorithm),
// secret keys encrypted with the xor of an scrypt stream, base64 coding.
//
// Files, one item per line, lines ending in "\n" (a "\r" before it is
// ignored):
//   public key   "untrusted comment: ..."  base64("Ed" | key id[8] | public key[32])
//   secret key   "untrusted comment: ..."  base64("Ed" | kdf "Sc" or 0 0 | "B2" |
//                salt[32] | opslimit[8] | memlimit[8] |
//                xor(scrypt stream, key id[8] | secret key[64] | checksum[32]))
//                limits little-endian; checksum BLAKE2b-256("Ed" | key id | secret key)
//   signature    "untrusted comment: ..."  base64("ED" | key id[8] | signature[64])
//                "trusted comment: TEXT"   base64(signature of signature[64] | TEXT)
//
// Readers take the file's text and refuse anything else with a SignError
// whose message names the file, the line and what is wrong.  Secret key
// material lives only in objects that wipe it when destroyed.
#ifndef CAMWARN_TOOLS_SIGN_MINISIGN_H
#define CAMWARN_TOOLS_SIGN_MINISIGN_H

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace camwarn::sign {

struct SignError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using KeyId = std::array<uint8_t, 8>;
using Digest = std::array<uint8_t, 64>;  // BLAKE2b-512

// 16 upper-case hex digits, the key id as minisign prints it (the eight
// bytes read as a little-endian number).
std::string KeyIdText(const KeyId& id);

struct PublicKey {
    KeyId id{};
    std::array<uint8_t, 32> key{};
};

// A password, wiped when destroyed.  Holds at most kMaxBytes bytes and never
// reallocates, so no copy of it is left behind in freed memory.
class Password {
   public:
    static constexpr std::size_t kMaxBytes = 1023;
    Password() = default;
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;
    ~Password();
    // Appends one byte; false when full.
    bool Append(char c);
    void Clear();
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const char* data() const { return text_.data(); }
    bool operator==(const Password& other) const;

   private:
    std::array<char, kMaxBytes + 1> text_{};
    std::size_t size_ = 0;
};

struct KdfCost;
struct Signature;

// An Ed25519 key pair and its key id, wiped when destroyed.
class SecretKey {
   public:
    SecretKey() = default;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;
    ~SecretKey();

    // A new random key pair with a random key id.
    static SecretKey Generate();

    const KeyId& id() const { return id_; }
    PublicKey Public() const;

   private:
    friend class SecretKeyFile;
    friend std::string FormatSecretKey(const SecretKey&, const Password*, KdfCost, KdfCost*);
    friend Signature SignDigest(const SecretKey&, const Digest&, const std::string&);
    KeyId id_{};
    std::array<uint8_t, 64> secret_{};  // libsodium's layout: seed, then public key
};

// The cost of the password hash (scrypt) that protects a secret key.
struct KdfCost {
    uint64_t opslimit = 0;
    uint64_t memlimit = 0;
};
// minisign's own choice: about 1 GiB of memory and a few seconds.
KdfCost SensitiveCost();

// A secret key file as read, before the password is known.
class SecretKeyFile {
   public:
    // Checks the structure; for an unencrypted key also the key itself.
    static SecretKeyFile Parse(std::string_view text, const std::string& name);
    SecretKeyFile(const SecretKeyFile&) = delete;
    SecretKeyFile& operator=(const SecretKeyFile&) = delete;
    SecretKeyFile(SecretKeyFile&&) noexcept;
    ~SecretKeyFile();

    bool encrypted() const { return encrypted_; }
    KdfCost cost() const { return cost_; }
    // The key: password is ignored for an unencrypted file and required for
    // an encrypted one.  A wrong password is a SignError.
    SecretKey Open(const Password* password) const;

   private:
    SecretKeyFile() = default;
    std::string name_;
    bool encrypted_ = false;
    KdfCost cost_;
    std::array<uint8_t, 158> raw_{};
};

// The text of a public key file.
std::string FormatPublicKey(const PublicKey& key);
// The text of a secret key file; unencrypted when password is null.  When
// the machine lacks the memory for the cost, it is halved as minisign does
// (*used says what was used).  Wipe the result after writing it.
std::string FormatSecretKey(const SecretKey& key, const Password* password, KdfCost cost, KdfCost* used = nullptr);

PublicKey ParsePublicKey(std::string_view text, const std::string& name);

struct Signature {
    KeyId key_id{};
    std::array<uint8_t, 64> signature{};  // of the file's digest
    std::string untrusted_comment;
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature{};  // of signature | trusted comment
};

Signature ParseSignature(std::string_view text, const std::string& name);
std::string FormatSignature(const Signature& signature);

Digest HashBytes(const uint8_t* data, std::size_t size);

// Longest trusted comment minisign reads back.
inline constexpr std::size_t kMaxTrustedComment = 8192 - 18 - 1;

// Signs a file's digest.  The trusted comment is one line of at most
// kMaxTrustedComment bytes without NUL; SignError otherwise.
Signature SignDigest(const SecretKey& key, const Digest& digest, const std::string& trusted_comment);

enum class Outcome {
    kValid,           // made by one of the keys, for these bytes, comment intact
    kOtherKey,        // made by a key that is not among them (key ids differ)
    kInvalid,         // the key matches, the bytes do not: changed, or another file's signature
    kCommentChanged,  // file verified, but the trusted comment was altered
};

struct Verdict {
    Outcome outcome = Outcome::kInvalid;
    KeyId key_id{};      // of the signature
    std::string reason;  // one line, empty when valid
};

Verdict Verify(const Signature& signature, const std::vector<PublicKey>& trusted, const Digest& digest);
// The same for the bytes of a file (hashed here).
Verdict VerifyBytes(const Signature& signature, const std::vector<PublicKey>& trusted, const uint8_t* data,
                    std::size_t size);

// Text safe to print: control bytes but tab, and DEL, as \xNN; backslash as \\.
std::string Printable(std::string_view text);

// A key or signature file's text.  Refuses what is not a regular file and
// anything over 64 KiB (no key or signature is that long); *mode receives
// the permission bits.
std::string ReadSmallFile(const std::string& path, mode_t* mode = nullptr);

// The public keys in these files; SignError naming the file when one is
// not a minisign public key.
std::vector<PublicKey> ReadTrustedKeys(const std::vector<std::string>& paths);

// The signature in this file; SignError naming it when it is none.
Signature ReadSignature(const std::string& path);

// True when group or others may read a file of this mode.
bool ReadableByOthers(mode_t mode);

}  // namespace camwarn::sign

#endif
