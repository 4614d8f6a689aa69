/*
 * Reads and writes minisign public key, secret key and signature files, and signs and verifies
 * BLAKE2b-512 digests with Ed25519 through libsodium. Every parser passes the text through Lines,
 * which splits and bounds it, then decodes the base64 line into a fixed-size byte array and checks
 * its algorithm tags before copying fields out. A secret key goes from SecretKeyFile::Parse, which
 * checks structure, to Open, which decrypts it with the password-derived scrypt stream and checks
 * the checksum. FormatSecretKey builds the same layout and encrypts it. Temporary buffers of
 * decrypted key bytes are Wiped, which zeroes them on any way out of scope.
 */
#include "sign/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace camwarn::sign {

namespace {

// Pins libsodium's sizes to the literal 32s and 64s used in the offsets, arrays and memcpy calls
// below, so a build where they differ fails to compile instead of misreading a file.
static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_SECRETKEYBYTES == 64 && crypto_sign_BYTES == 64);
static_assert(crypto_pwhash_scryptsalsa208sha256_SALTBYTES == 32 && crypto_generichash_BYTES == 32);

// Both prefixes are matched byte for byte at the start of a line, so case and the space after the
// colon count.
constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";
// Longer than any line a key or signature file has; minisign's own reader
// stops at 8191 bytes.
constexpr std::size_t kMaxLine = 8192;
// Cap on a whole key or signature file in ReadSmallFile; it also sizes that function's reserve, so
// its read buffer never moves.
constexpr std::size_t kMaxFile = 64 * 1024;

// Secret key file layout (offsets into the decoded bytes).
constexpr std::size_t kSkAlg = 0, kSkKdf = 2, kSkChkAlg = 4, kSkSalt = 6, kSkOps = 38, kSkMem = 46, kSkKeyNum = 54,
                      kSkSecret = 62, kSkChk = 126, kSkSize = 158;
// 158 - 54 = 104 bytes: key id (8), secret key (64) and checksum (32), the tail the scrypt stream
// is xored over. The offsets follow from field widths: three 2-byte tags put the salt at 6, 6 + 32
// puts opslimit at 38, then 46, 54, 62, 126 and the end at 158.
constexpr std::size_t kSkEncrypted = kSkSize - kSkKeyNum;  // key id, secret key, checksum

// sodium_init returns 0, or 1 when already done, on success and a negative number only on failure,
// so calling this at the top of each entry point costs nothing after the first time.
void EnsureSodium() {
    if (sodium_init() < 0) throw SignError("libsodium cannot be initialised");
}

// Wipes a buffer when leaving the scope, whatever the way out.
template <std::size_t N>
struct Wiped {
    // Zero-initialised, so fields a caller never fills stay zero; copying is deleted so no unwiped
    // duplicate can exist.
    std::array<uint8_t, N> bytes{};
    Wiped() = default;
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    // Also runs during exception unwinding, so a throw after decryption still zeroes the plain
    // key.
    ~Wiped() { sodium_memzero(bytes.data(), N); }
    uint8_t* data() { return bytes.data(); }
};

// Starts from byte 7, so byte 0 ends up least significant: bytes 00 00 10 00 00 00 00 00 give
// 0x100000.
uint64_t LoadLe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Inverse of LoadLe64: byte i receives bits 8i to 8i+7.
void StoreLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// libsodium's encoded length counts a trailing NUL, so the string is cut back at it: 42 bytes give
// 56 characters, 74 give 100, 158 give 212.
std::string Base64(const uint8_t* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The two tag bytes go through Printable because a damaged file can hold any bytes there.
std::string AlgorithmText(const uint8_t* a) {
    return "'" + Printable(std::string_view(reinterpret_cast<const char*>(a), 2)) + "'";
}

// The lines of a key or signature file: exactly `count` lines, then at most
// blank lines.
// The bytes that whole base64 text stands for (0 when its length cannot be).
std::size_t Base64Size(std::string_view text) {
    // Only the length and the trailing '=' signs are used, not the other characters: 56 characters
    // give 42, and 100 ending in one '=' give 75 - 1 = 74.
    if (text.empty() || text.size() % 4 != 0) return 0;
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    return text.size() / 4 * 3 - padding;
}

// What minisign writes as base64 of this many bytes on its second line.
const char* KindOfSize(std::size_t bytes) {
    // The sizes are those of the decoded second line: 2 + 8 + 32 = 42 for a public key, 2 + 8 + 64
    // = 74 for a signature, kSkSize for a secret key.
    switch (bytes) {
        case 42:
            return "public key";
        case 74:
            return "signature";
        case kSkSize:
            return "secret key";
        default:
            return nullptr;
    }
}

// Holds string_views into the caller's text, which must outlive the object. The first count lines
// are kept even when empty, and line numbers in messages count from 1. A final newline does not
// start an extra line, because pos then reaches the end and the loop stops.
class Lines {
   public:
    Lines(std::string_view text, const std::string& name, std::size_t count, const char* what) : name_(name) {
        std::size_t pos = 0, number = 0;
        while (pos < text.size()) {
            ++number;
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            // The limit is applied before a trailing '\r' is dropped, so it counts the raw line.
            if (line.size() > kMaxLine)
                throw SignError(Where(number) + "longer than " + std::to_string(kMaxLine) + " bytes: not a minisign " +
                                what);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.find('\0') != std::string_view::npos)
                throw SignError(Where(number) + "a NUL byte: not a minisign " + std::string(what));
            // Once count lines are kept, only blank lines may follow, so a third line of text in a
            // key file is refused.
            if (lines_.size() < count)
                lines_.push_back(line);
            else if (line.find_first_not_of(" \t") != std::string_view::npos)
                throw SignError(Where(number) + "unexpected text after the " + what);
            pos = end + 1;
        }
        // Empty text yields zero lines and is refused here.
        if (lines_.size() < count)
            throw SignError(name + ": truncated: " + std::to_string(lines_.size()) + " line(s), a minisign " + what +
                            " has " + std::to_string(count));
    }
    // Unchecked, but every index below count is valid because the constructor throws unless count
    // lines were kept.
    std::string_view operator[](std::size_t i) const { return lines_[i]; }
    // Takes a 1-based number, so callers holding an index pass i + 1.
    std::string Where(std::size_t number) const { return name_ + ": line " + std::to_string(number) + ": "; }

    // The text after a required prefix.
    std::string_view After(std::size_t i, const char* prefix) const {
        const std::string_view line = lines_[i];
        const std::size_t n = std::strlen(prefix);
        // A line shorter than the prefix compares unequal and is refused too.
        if (line.compare(0, n, prefix) != 0)
            throw SignError(Where(i + 1) + "expected a line starting with \"" + prefix + "\"");
        return line.substr(n);
    }

    // Decodes line i as base64 of exactly `size` bytes into out.
    void Decode(std::size_t i, uint8_t* out, std::size_t size, const char* what) const {
        const std::string_view line = lines_[i];
        std::size_t length = 0;
        const char* end = nullptr;
        // One byte of room beyond the expected size, to tell "too long" from
        // "not base64".
        std::vector<uint8_t> buf(size + 1);
        // errno is cleared so that the ERANGE tested below comes from this call; libsodium reports
        // output that would overflow the buffer as a failure with errno ERANGE.
        errno = 0;
        const int rc = sodium_base642bin(buf.data(), buf.size(), line.data(), line.size(), nullptr, &length, &end,
                                         sodium_base64_VARIANT_ORIGINAL);
        // Any other failure, or a stop before the end of the line, means the line is not base64.
        // ERANGE alone means valid characters for too many bytes, and it falls through to the size
        // message.
        const bool whole = rc == 0 && end == line.data() + line.size();
        if (!whole && !(rc != 0 && errno == ERANGE)) {
            // The buffer may already hold secret key bytes, so it is wiped on each way out.
            sodium_memzero(buf.data(), buf.size());
            throw SignError(Where(i + 1) + "not valid base64: not a minisign " + what);
        }
        if (rc != 0 || length != size) {
            sodium_memzero(buf.data(), buf.size());
            // A file of another kind (a public key given as the secret one)
            // is named for what it is.
            const char* other = i == 1 ? KindOfSize(Base64Size(line)) : nullptr;
            // Example: a public key's 56-character line read as a secret key decodes to 42 of 158
            // bytes; Base64Size gives 42 and KindOfSize 'public key', which differs from 'secret
            // key'. Only index 1 is tried, because a signature's fourth line is a bare 64-byte
            // signature.
            if (other && std::strcmp(other, what) != 0)
                throw SignError(name_ + ": this is a minisign " + other + ", not a " + what);
            // With ERANGE the decoded length is unknown, hence 'more than size'.
            throw SignError(Where(i + 1) + (rc != 0 ? "more than " + std::to_string(size) : std::to_string(length)) +
                            " bytes of base64, a minisign " + what + " has " + std::to_string(size));
        }
        std::memcpy(out, buf.data(), size);
        sodium_memzero(buf.data(), buf.size());
    }

   private:
    std::string name_;
    std::vector<std::string_view> lines_;
};

// BLAKE2b-256 over the plain algorithm tag, key id and secret key at their layout offsets, so raw
// must already be decrypted. The checksum field itself is not hashed, which lets FormatSecretKey
// write the result straight into raw. The state is wiped because it has absorbed secret bytes.
void ComputeChecksum(const uint8_t* raw, uint8_t out[32]) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 32);
    crypto_generichash_update(&state, raw + kSkAlg, 2);
    crypto_generichash_update(&state, raw + kSkKeyNum, 8);
    crypto_generichash_update(&state, raw + kSkSecret, 64);
    crypto_generichash_final(&state, out, 32);
    sodium_memzero(&state, sizeof state);
}

// The secret key's second half is its public key: derive it again from the
// seed, so that a damaged key is caught here and not by every verifier.
bool KeyPairConsistent(const uint8_t* secret) {
    Wiped<64> again;
    uint8_t pk[32];
    // libsodium's 64-byte secret key is the 32-byte seed followed by the public key. Regenerating
    // the key pair from the seed and comparing the result with bytes 32 to 63 catches damage to
    // either half, and sodium_memcmp compares in constant time.
    crypto_sign_seed_keypair(pk, again.data(), secret);
    return sodium_memcmp(pk, secret + 32, 32) == 0;
}

// The scrypt stream that encrypts a secret key; false when the machine
// cannot afford the cost.
bool KdfStream(uint8_t* out, const Password& password, const uint8_t* salt, KdfCost cost) {
    // Fills kSkEncrypted bytes, exactly the span xored in Open and FormatSecretKey; any nonzero
    // return counts as false.
    return crypto_pwhash_scryptsalsa208sha256(out, kSkEncrypted, password.data(), password.size(), salt, cost.opslimit,
                                              static_cast<size_t>(cost.memlimit)) == 0;
}

}  // namespace

// Emits bytes from index 7 down to 0, two hex digits each: id bytes 01 00 00 00 00 00 00 02 give
// 0200000000000001.
std::string KeyIdText(const KeyId& id) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 7; i >= 0; --i) {
        s += kHex[id[static_cast<std::size_t>(i)] >> 4];
        s += kHex[id[static_cast<std::size_t>(i)] & 15];
    }
    return s;
}

// Doubling the backslash keeps the escapes unambiguous, since a literal backslash before 'x' in
// the input can never read as an escape. Bytes 0x80 and above pass through unchanged. Example: ESC
// (0x1b) becomes \x1b.
std::string Printable(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += ch;
        }
    }
    return out;
}

// --- Password -----------------------------------------------------------

Password::~Password() { Clear(); }

bool Password::Append(char c) {
    // The array has one byte beyond kMaxBytes that Append never writes. Callers keep reading after
    // false so they can report an overlong password.
    if (size_ >= kMaxBytes) return false;
    text_[size_++] = c;
    return true;
}

void Password::Clear() {
    // Wipes the whole array, not only the first size_ bytes.
    sodium_memzero(text_.data(), text_.size());
    size_ = 0;
}

bool Password::operator==(const Password& other) const {
    // Lengths are compared openly and contents with the constant-time sodium_memcmp; the size_ ==
    // 0 branch skips the compare for two empty passwords.
    return size_ == other.size_ && (size_ == 0 || sodium_memcmp(text_.data(), other.text_.data(), size_) == 0);
}

// --- Secret keys --------------------------------------------------------

SecretKey::SecretKey(SecretKey&& other) noexcept : id_(other.id_), secret_(other.secret_) {
    // The source's secret is zeroed so only the destination holds the key; the source's id is left
    // as it was.
    sodium_memzero(other.secret_.data(), other.secret_.size());
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    // Without this check a self-move would zero the key it keeps.
    if (this != &other) {
        id_ = other.id_;
        secret_ = other.secret_;
        sodium_memzero(other.secret_.data(), other.secret_.size());
    }
    return *this;
}

SecretKey::~SecretKey() { sodium_memzero(secret_.data(), secret_.size()); }

SecretKey SecretKey::Generate() {
    EnsureSodium();
    SecretKey k;
    uint8_t pk[32];
    // crypto_sign_keypair writes the seed and public key into the 64-byte secret. The separate pk
    // is discarded because Public reads the same 32 bytes from secret_'s second half. The key id
    // is random, not derived from the key.
    crypto_sign_keypair(pk, k.secret_.data());
    randombytes_buf(k.id_.data(), k.id_.size());
    return k;
}

PublicKey SecretKey::Public() const {
    PublicKey p;
    p.id = id_;
    // Bytes 32 to 63 of libsodium's secret key are the public key.
    std::memcpy(p.key.data(), secret_.data() + 32, 32);
    return p;
}

KdfCost SensitiveCost() {
    // Also the upper bound Parse accepts for a file's scrypt cost.
    return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE,
            crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE};
}

SecretKeyFile::SecretKeyFile(SecretKeyFile&& other) noexcept
    : name_(std::move(other.name_)), encrypted_(other.encrypted_), cost_(other.cost_), raw_(other.raw_) {
    // The source's raw bytes are wiped after copying, so only the new object holds them.
    sodium_memzero(other.raw_.data(), other.raw_.size());
}

SecretKeyFile::~SecretKeyFile() { sodium_memzero(raw_.data(), raw_.size()); }

SecretKeyFile SecretKeyFile::Parse(std::string_view text, const std::string& name) {
    EnsureSodium();
    // Checks run in this order: line count and prefix, a decoded length of 158, the 'Ed' and 'B2'
    // tags, then the kdf tag. An encrypted key's checksum cannot be checked until Open has the
    // password, so only its scrypt cost is bounded here.
    const Lines lines(text, name, 2, "secret key");
    // The returned comment is not kept; the call only enforces the prefix.
    lines.After(0, kUntrustedPrefix);
    SecretKeyFile f;
    f.name_ = name;
    lines.Decode(1, f.raw_.data(), kSkSize, "secret key");
    const uint8_t* r = f.raw_.data();
    if (std::memcmp(r + kSkAlg, "Ed", 2) != 0)
        throw SignError(lines.Where(2) + "signature algorithm " + AlgorithmText(r + kSkAlg) +
                        ", minisign keys are 'Ed' (Ed25519)");
    if (std::memcmp(r + kSkChkAlg, "B2", 2) != 0)
        throw SignError(lines.Where(2) + "checksum algorithm " + AlgorithmText(r + kSkChkAlg) +
                        ", minisign keys use 'B2' (BLAKE2b)");
    static const uint8_t kNone[2] = {0, 0};
    // Kdf tag 'Sc' marks the tail from the key id on as encrypted, and two zero bytes mark it as
    // plain; anything else is refused.
    if (std::memcmp(r + kSkKdf, "Sc", 2) == 0) {
        f.encrypted_ = true;
        f.cost_ = {LoadLe64(r + kSkOps), LoadLe64(r + kSkMem)};
        // Anything above minisign's choice would only serve to exhaust
        // this machine before the password is even checked.
        const KdfCost most = SensitiveCost();
        // Each limit must lie between libsodium's minimum and SensitiveCost's value, checked
        // separately.
        if (f.cost_.opslimit < crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN ||
            f.cost_.memlimit < crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN || f.cost_.opslimit > most.opslimit ||
            f.cost_.memlimit > most.memlimit)
            throw SignError(lines.Where(2) + "scrypt cost (opslimit " + std::to_string(f.cost_.opslimit) +
                            ", memlimit " + std::to_string(f.cost_.memlimit) + ") outside what minisign writes");
    } else if (std::memcmp(r + kSkKdf, kNone, 2) == 0) {
        // minisign leaves the checksum of an unencrypted key zero; camwarn
        // writes it.  Either way the key must be whole.
        static const uint8_t kZero[32] = {};
        uint8_t chk[32];
        ComputeChecksum(r, chk);
        const bool zero = std::memcmp(r + kSkChk, kZero, 32) == 0;
        // A zero checksum is accepted for minisign's unencrypted keys, but the key pair is checked
        // in every case, so a zeroed checksum cannot hide a damaged key.
        if ((!zero && sodium_memcmp(chk, r + kSkChk, 32) != 0) || !KeyPairConsistent(r + kSkSecret))
            throw SignError(name + ": the secret key is damaged (its checksum or key pair does not match)");
    } else {
        throw SignError(lines.Where(2) + "key derivation " + AlgorithmText(r + kSkKdf) +
                        ", minisign keys use 'Sc' (scrypt) or none");
    }
    return f;
}

SecretKey SecretKeyFile::Open(const Password* password) const {
    EnsureSodium();
    // Decrypts a copy, so raw_ stays encrypted and Open, being const, can be called again after a
    // wrong password.
    Wiped<kSkSize> plain;
    std::memcpy(plain.data(), raw_.data(), kSkSize);
    if (encrypted_) {
        if (password == nullptr) throw SignError(name_ + ": the secret key is encrypted and no password was given");
        Wiped<kSkEncrypted> stream;
        // Uses the cost stored in the file, the one FormatSecretKey found workable. The message
        // turns bytes into MiB with >> 20: 1073741824 gives 1024.
        if (!KdfStream(stream.data(), *password, raw_.data() + kSkSalt, cost_))
            throw SignError(name_ + ": the password hash needs " + std::to_string(cost_.memlimit >> 20) +
                            " MiB of memory, which this machine cannot give");
        // Xoring with the same stream that encrypted the tail restores the key id, secret key and
        // checksum at offsets 54 to 157.
        for (std::size_t i = 0; i < kSkEncrypted; ++i) plain.bytes[kSkKeyNum + i] ^= stream.bytes[i];
        uint8_t chk[32];
        ComputeChecksum(plain.data(), chk);
        // A wrong password yields a different stream, so the recomputed checksum does not match
        // the decrypted one; this is the only password check.
        if (sodium_memcmp(chk, plain.data() + kSkChk, 32) != 0) throw SignError(name_ + ": wrong password");
        if (!KeyPairConsistent(plain.data() + kSkSecret))
            throw SignError(name_ + ": the secret key is damaged (its key pair does not match)");
    }
    // For an unencrypted file, plain is raw_ as Parse already checked it.
    SecretKey k;
    std::memcpy(k.id_.data(), plain.data() + kSkKeyNum, 8);
    std::memcpy(k.secret_.data(), plain.data() + kSkSecret, 64);
    return k;
}

std::string FormatSecretKey(const SecretKey& key, const Password* password, KdfCost cost, KdfCost* used) {
    EnsureSodium();
    // Zero-initialised, so an unencrypted key keeps the kdf tag 0 0 and a zero salt and zero
    // limits.
    Wiped<kSkSize> raw;
    uint8_t* r = raw.data();
    std::memcpy(r + kSkAlg, "Ed", 2);
    std::memcpy(r + kSkChkAlg, "B2", 2);
    std::memcpy(r + kSkKeyNum, key.id_.data(), 8);
    std::memcpy(r + kSkSecret, key.secret_.data(), 64);
    // The checksum is taken over the plain bytes before encryption, matching what Open recomputes
    // after decrypting.
    ComputeChecksum(r, r + kSkChk);
    KdfCost done{};
    if (password != nullptr) {
        std::memcpy(r + kSkKdf, "Sc", 2);
        // A fresh salt each time, so the same key and password give a different file.
        randombytes_buf(r + kSkSalt, 32);
        Wiped<kSkEncrypted> stream;
        done = cost;
        // Starting from the requested cost, each failure halves both limits. The loop gives up
        // once either limit drops below libsodium's minimum.
        while (!KdfStream(stream.data(), *password, r + kSkSalt, done)) {
            done.opslimit /= 2;
            done.memlimit /= 2;
            if (done.opslimit < crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN ||
                done.memlimit < crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN)
                throw SignError("not enough memory for the password hash that protects the secret key");
        }
        // The stored limits are the ones that succeeded, since Open derives the stream again from
        // them.
        StoreLe64(r + kSkOps, done.opslimit);
        StoreLe64(r + kSkMem, done.memlimit);
        // Encrypts the key id, secret key and checksum; the tags, salt and limits stay readable.
        for (std::size_t i = 0; i < kSkEncrypted; ++i) r[kSkKeyNum + i] ^= stream.bytes[i];
    }
    // For an unencrypted key done stays zero, so *used reports {0, 0}.
    if (used) *used = done;
    std::string text = std::string(kUntrustedPrefix) +
                       (password ? "minisign encrypted secret key\n" : "minisign unencrypted secret key\n");
    text.reserve(text.size() + 220);  // no reallocation leaves a copy of the key behind
    // The 212 base64 characters and the newline fit within the 220 bytes reserved.
    text += Base64(r, kSkSize);
    text += '\n';
    return text;
}

// --- Public keys --------------------------------------------------------

std::string FormatPublicKey(const PublicKey& key) {
    EnsureSodium();
    // 42 bytes: 'Ed', the key id at 2 and the public key at 10; the comment line repeats the key
    // id in minisign's hex form.
    uint8_t raw[42];
    std::memcpy(raw, "Ed", 2);
    std::memcpy(raw + 2, key.id.data(), 8);
    std::memcpy(raw + 10, key.key.data(), 32);
    return std::string(kUntrustedPrefix) + "minisign public key " + KeyIdText(key.id) + "\n" + Base64(raw, 42) + "\n";
}

PublicKey ParsePublicKey(std::string_view text, const std::string& name) {
    EnsureSodium();
    const Lines lines(text, name, 2, "public key");
    lines.After(0, kUntrustedPrefix);
    uint8_t raw[42];
    lines.Decode(1, raw, 42, "public key");
    if (std::memcmp(raw, "Ed", 2) != 0)
        throw SignError(lines.Where(2) + "signature algorithm " + AlgorithmText(raw) +
                        ", minisign keys are 'Ed' (Ed25519)");
    // Only the length and the 'Ed' tag are checked; the 32 key bytes are taken as they are.
    PublicKey k;
    std::memcpy(k.id.data(), raw + 2, 8);
    std::memcpy(k.key.data(), raw + 10, 32);
    return k;
}

// --- Signatures ---------------------------------------------------------

Signature ParseSignature(std::string_view text, const std::string& name) {
    EnsureSodium();
    // Exactly four lines: untrusted comment, base64 of 74 bytes, trusted comment, and base64 of
    // the 64-byte comment signature.
    const Lines lines(text, name, 4, "signature");
    Signature s;
    s.untrusted_comment = std::string(lines.After(0, kUntrustedPrefix));
    uint8_t raw[74];
    lines.Decode(1, raw, 74, "signature");
    // 'Ed' is tested first, so a legacy signature gets its own message instead of the generic
    // wrong-algorithm one.
    if (std::memcmp(raw, "Ed", 2) == 0)
        throw SignError(lines.Where(2) +
                        "a legacy signature of the whole file ('Ed'); only prehashed signatures ('ED') are accepted");
    if (std::memcmp(raw, "ED", 2) != 0)
        throw SignError(lines.Where(2) + "signature algorithm " + AlgorithmText(raw) +
                        ", minisign signatures are 'ED' (Ed25519 of the BLAKE2b-512 hash)");
    std::memcpy(s.key_id.data(), raw + 2, 8);
    std::memcpy(s.signature.data(), raw + 10, 64);
    s.trusted_comment = std::string(lines.After(2, kTrustedPrefix));
    // Lines allows 8192 bytes, which after the 17-byte prefix still leaves 8175, so the narrower
    // kMaxTrustedComment is checked here.
    if (s.trusted_comment.size() > kMaxTrustedComment)
        throw SignError(lines.Where(3) + "trusted comment longer than " + std::to_string(kMaxTrustedComment) +
                        " bytes");
    // Decoded at index 3, so Decode does not try to name another file kind for it.
    lines.Decode(3, s.global_signature.data(), 64, "comment signature");
    return s;
}

std::string FormatSignature(const Signature& s) {
    EnsureSodium();
    // Writes the four lines in the order ParseSignature reads them, always with the prehashed 'ED'
    // tag.
    uint8_t raw[74];
    std::memcpy(raw, "ED", 2);
    std::memcpy(raw + 2, s.key_id.data(), 8);
    std::memcpy(raw + 10, s.signature.data(), 64);
    return std::string(kUntrustedPrefix) + s.untrusted_comment + "\n" + Base64(raw, 74) + "\n" + kTrustedPrefix +
           s.trusted_comment + "\n" + Base64(s.global_signature.data(), 64) + "\n";
}

Digest HashBytes(const uint8_t* data, std::size_t size) {
    EnsureSodium();
    Digest d;
    // Unkeyed BLAKE2b with a 64-byte output, the prehash that SignDigest signs and Verify checks.
    crypto_generichash(d.data(), d.size(), data, size, nullptr, 0);
    return d;
}

Signature SignDigest(const SecretKey& key, const Digest& digest, const std::string& trusted_comment) {
    EnsureSodium();
    // The explicit length 3 keeps the NUL in the set, where a plain literal would end before it. A
    // line break in the comment would split its line, and the file would no longer parse.
    if (trusted_comment.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw SignError("the trusted comment must be one line without NUL bytes");
    if (trusted_comment.size() > kMaxTrustedComment)
        throw SignError("the trusted comment is longer than " + std::to_string(kMaxTrustedComment) + " bytes");
    Signature s;
    s.key_id = key.id_;
    s.untrusted_comment = "signature from minisign secret key " + KeyIdText(key.id_);
    s.trusted_comment = trusted_comment;
    // The first signature covers only the 64-byte digest. The second covers that signature
    // followed by the trusted comment, which binds the comment to this signature.
    crypto_sign_detached(s.signature.data(), nullptr, digest.data(), digest.size(), key.secret_.data());
    std::vector<uint8_t> signed_comment(s.signature.begin(), s.signature.end());
    signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
    crypto_sign_detached(s.global_signature.data(), nullptr, signed_comment.data(), signed_comment.size(),
                         key.secret_.data());
    // A signature that would not verify must never be written.
    if (Verify(s, {key.Public()}, digest).outcome != Outcome::kValid)
        throw SignError("the new signature does not verify (damaged secret key?)");
    return s;
}

Verdict Verify(const Signature& s, const std::vector<PublicKey>& trusted, const Digest& digest) {
    EnsureSodium();
    Verdict v;
    v.key_id = s.key_id;
    // A key id is 8 bytes anyone can choose: two trusted keys may share one,
    // so every key with the signature's id is tried, and the best verdict
    // among them counts (valid, then an edited comment, then invalid).
    bool any_key = false;
    bool comment_changed = false;
    // Built once, since every candidate key checks the same signature-plus-comment bytes.
    std::vector<uint8_t> signed_comment(s.signature.begin(), s.signature.end());
    signed_comment.insert(signed_comment.end(), s.trusted_comment.begin(), s.trusted_comment.end());
    for (const PublicKey& key : trusted) {
        if (key.id != s.key_id) continue;
        any_key = true;
        // A file signature that fails under this key moves on to the next key, so another key with
        // the same id may still succeed. If none does and none reached the comment check, the
        // outcome is kInvalid.
        if (crypto_sign_verify_detached(s.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
            continue;
        if (crypto_sign_verify_detached(s.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                        key.key.data()) != 0) {
            comment_changed = true;
            continue;
        }
        v.outcome = Outcome::kValid;
        return v;
    }
    // Example: with trusted empty, the reason says 'trusted keys: ' followed by an empty list.
    if (!any_key) {
        v.outcome = Outcome::kOtherKey;
        std::string ids;
        for (const PublicKey& k : trusted) ids += (ids.empty() ? "" : ", ") + KeyIdText(k.id);
        v.reason = "signed by key " + KeyIdText(s.key_id) + ", which is not a trusted key (" +
                   (trusted.size() == 1 ? "trusted: " : "trusted keys: ") + ids + ")";
        return v;
    }
    if (comment_changed) {
        v.outcome = Outcome::kCommentChanged;
        v.reason = "the trusted comment was changed after signing";
        return v;
    }
    // Reached only when some key had the id but none verified the file signature.
    v.outcome = Outcome::kInvalid;
    v.reason = "the signature by key " + KeyIdText(s.key_id) +
               " does not match the file: the file was changed after signing, or the signature is another file's";
    return v;
}

Verdict VerifyBytes(const Signature& s, const std::vector<PublicKey>& trusted, const uint8_t* data, std::size_t size) {
    return Verify(s, trusted, HashBytes(data, size));
}

// --- Files --------------------------------------------------------------

std::vector<PublicKey> ReadTrustedKeys(const std::vector<std::string>& paths) {
    std::vector<PublicKey> keys;
    // The first file that fails throws, so no partial list is returned; order and duplicates are
    // kept.
    for (const std::string& p : paths) keys.push_back(ParsePublicKey(ReadSmallFile(p), p));
    return keys;
}

Signature ReadSignature(const std::string& path) { return ParseSignature(ReadSmallFile(path), path); }

std::string ReadSmallFile(const std::string& path, mode_t* mode) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before the regular-file check.
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw SignError(path + ": " + std::strerror(errno));
    // Closes the descriptor on every exit, including each throw below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    // fstat on the open descriptor checks the very file that is then read.
    if (::fstat(fd, &st) != 0) throw SignError(path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw SignError(path + ": not a regular file");
    // Checked up front and again while reading, because the file can grow between fstat and the
    // reads.
    if (static_cast<uint64_t>(st.st_size) > kMaxFile)
        throw SignError(path + ": " + std::to_string(st.st_size) +
                        " bytes, larger than any minisign key or signature (at most " + std::to_string(kMaxFile) + ")");
    // 07777 keeps the permission bits together with the setuid, setgid and sticky bits.
    if (mode) *mode = st.st_mode & 07777;
    std::string text;
    text.reserve(kMaxFile + 1);  // never reallocated: a secret key leaves no copy behind
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // An interrupted read is retried; other errors throw after the partial chunk is wiped.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            sodium_memzero(buf, sizeof buf);
            throw SignError(path + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > kMaxFile) {
            sodium_memzero(buf, sizeof buf);
            // What was read so far may be a secret key, so it is wiped before the throw.
            sodium_memzero(text.data(), text.size());
            throw SignError(path + ": grew past " + std::to_string(kMaxFile) + " bytes while being read");
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    sodium_memzero(buf, sizeof buf);
    return text;
}

// 0600 gives false, while 0640 (S_IRGRP) or 0604 (S_IROTH) give true; owner and execute bits do
// not count.
bool ReadableByOthers(mode_t mode) { return (mode & (S_IRGRP | S_IROTH)) != 0; }

}  // namespace camwarn::sign
