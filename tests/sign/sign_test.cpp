// The minisign-format readers and writers: round trips, a table of
// malformed files each refused with its reason, and a table of tampered
// signatures each given its verdict.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "sign/minisign.h"

using namespace camwarn::sign;

namespace {

KdfCost Cheap() {
    // The format allows any cost; the tests need no more than the least.
    return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN, crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN};
}

// Clears first, so the password ends up holding exactly the characters of text, appended one at a
// time.
void SetPassword(Password* p, const std::string& text) {
    p->Clear();
    for (char c : text) p->Append(c);
}

// Returns line n, counting from 0, without its newline; each pass of the loop moves pos just past
// the next '\n'. For "a\nb\n" and n = 1, pos becomes 2 and the result is "b". A last line with no
// newline runs to the end of text, because find then returns npos.
std::string Line(const std::string& text, int n) {
    std::size_t pos = 0;
    for (int i = 0; i < n; ++i) pos = text.find('\n', pos) + 1;
    return text.substr(pos, text.find('\n', pos) - pos);
}

// Keeps everything before line n and everything from that line's own newline onward, so the new
// line takes the old one's place between the same neighbours. For "a\nb\nc\n", n = 1 and "X", the
// result is "a\nX\nc\n". Line n must end in '\n', since substr of npos throws std::out_of_range.
std::string ReplaceLine(const std::string& text, int n, const std::string& line) {
    std::size_t pos = 0;
    for (int i = 0; i < n; ++i) pos = text.find('\n', pos) + 1;
    return text.substr(0, pos) + line + text.substr(text.find('\n', pos));
}

// base64 of raw bytes, re-encoded after an edit.
std::vector<uint8_t> Decode(const std::string& b64) {
    // Base64 never decodes to more bytes than it has characters, so a buffer the size of b64
    // always fits. It is then cut down to the decoded length len.
    std::vector<uint8_t> out(b64.size());
    size_t len = 0;
    // A decode failure is recorded as a test failure rather than thrown. The padded original
    // alphabet is the same one Encode writes.
    EXPECT_EQ(sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    out.resize(len);
    return out;
}

std::string Encode(const std::vector<uint8_t>& raw) {
    std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(), sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_ENCODED_LEN counts the NUL terminator that bin2base64 writes, so the string
    // starts one character too long; this drops that NUL.
    out.resize(out.size() - 1);
    return out;
}

// The base64 line n of text with byte i replaced.
std::string EditByte(const std::string& text, int n, std::size_t i, uint8_t value) {
    // Editing the raw bytes and re-encoding keeps the line valid base64, so the parser reaches the
    // changed byte instead of stopping at a base64 error. i must be below the decoded length.
    std::vector<uint8_t> raw = Decode(Line(text, n));
    raw[i] = value;
    return ReplaceLine(text, n, Encode(raw));
}

// Writes the two characters as bytes i and i + 1. For example, EditBytes(k.pub, 1, 0, "Ex") puts
// 'E' at byte 0 and 'x' at byte 1, which the parser then reports as signature algorithm 'Ex'. two
// needs at least two characters.
std::string EditBytes(const std::string& text, int n, std::size_t i, const char* two) {
    return EditByte(EditByte(text, n, i, static_cast<uint8_t>(two[0])), n, i + 1, static_cast<uint8_t>(two[1]));
}

// The data every Keys signs. Byte 11 holds the value 2, and the tampering test flips one bit of
// it.
const std::vector<uint8_t> kData = {'C', 'A', 'M', 'E', 'R', 'A', 'D', 'A', 'T', 'A', 1, 2, 3};

// Members initialise in declaration order, so secret exists before the public key, the secret key
// file and the signature are formatted from it. The secret key file is unencrypted because no
// password is given. The signature covers the hash of kData with the trusted comment stamp:TEST.
// Generate runs once per instance, so k and other in the tampering test hold separate keys.
struct Keys {
    SecretKey secret = SecretKey::Generate();
    std::string pub = FormatPublicKey(secret.Public());
    std::string sec = FormatSecretKey(secret, nullptr, {});
    std::string sig = FormatSignature(SignDigest(secret, HashBytes(kData.data(), kData.size()), "stamp:TEST"));
};

}  // namespace

TEST(Minisign, RoundTripsKeysAndSignatures) {
    Keys k;
    const PublicKey pub = ParsePublicKey(k.pub, "k.pub");
    EXPECT_EQ(pub.id, k.secret.id());
    EXPECT_EQ(pub.key, k.secret.Public().key);
    // The first line of a public key file names its key id exactly as KeyIdText prints it.
    EXPECT_EQ(Line(k.pub, 0), "untrusted comment: minisign public key " + KeyIdText(pub.id));

    const SecretKeyFile file = SecretKeyFile::Parse(k.sec, "k.sec");
    EXPECT_FALSE(file.encrypted());
    // An unencrypted file opens with no password.
    const SecretKey again = file.Open(nullptr);
    EXPECT_EQ(again.Public().key, pub.key);

    const Signature sig = ParseSignature(k.sig, "db.minisig");
    EXPECT_EQ(sig.trusted_comment, "stamp:TEST");
    // Formatting a parsed signature must give back the original text, byte for byte.
    EXPECT_EQ(FormatSignature(sig), k.sig);
    const Verdict v = Verify(sig, {pub}, HashBytes(kData.data(), kData.size()));
    EXPECT_EQ(v.outcome, Outcome::kValid) << v.reason;
}

TEST(Minisign, EncryptedSecretKeyNeedsItsPassword) {
    SecretKey key = SecretKey::Generate();
    Password right, wrong;
    SetPassword(&right, "correct horse");
    // wrong is right without its last character, so a prefix of the password must not open the
    // key.
    SetPassword(&wrong, "correct hors");
    KdfCost used;
    // used receives the cost that FormatSecretKey actually applied, and its memlimit must be the
    // one requested.
    const std::string text = FormatSecretKey(key, &right, Cheap(), &used);
    EXPECT_EQ(used.memlimit, Cheap().memlimit);
    const SecretKeyFile file = SecretKeyFile::Parse(text, "k.sec");
    ASSERT_TRUE(file.encrypted());
    EXPECT_EQ(file.Open(&right).Public().key, key.Public().key);
    EXPECT_EQ(file.Open(&right).id(), key.id());
    try {
        file.Open(&wrong);
        FAIL() << "a wrong password opened the key";
    } catch (const SignError& e) {
        // The message is the name passed to Parse, then ": ", then the reason.
        EXPECT_STREQ(e.what(), "k.sec: wrong password");
    }
    // An encrypted file with no password is refused as well.
    EXPECT_THROW(file.Open(nullptr), SignError);
    // The key never appears in the file in the clear.
    const std::string plain = Line(FormatSecretKey(key, nullptr, {}), 1);
    // Both lines encode the same key, and only the text past 80 base64 characters (past 60 decoded
    // bytes) is compared. That skips the tags at bytes 0 to 4 and the cost at byte 53, which
    // differ anyway. Equal tails would mean the key bytes were written unchanged.
    EXPECT_NE(Line(text, 1).substr(80), plain.substr(80));
}

TEST(Minisign, KeyIdIsPrintedAsMinisignDoes) {
    KeyId id = {0xc0, 0x40, 0x47, 0x1e, 0xcc, 0x06, 0xad, 0x6a};
    // The eight bytes are printed from last to first in upper-case hex: the last byte, 0x6a, leads
    // the text and the first byte, 0xc0, ends it.
    EXPECT_EQ(KeyIdText(id), "6AAD06CC1E4740C0");
}

TEST(Minisign, MalformedFilesAreRefusedWithTheirReason) {
    Keys k;
    // 10 MiB is far past the 8192-byte line limit the messages name. It checks that a huge line is
    // refused, and not quoted back in the message.
    const std::string long_line(10 * 1024 * 1024, 'A');
    struct Case {
        const char* what;
        char reader;  // p public key, s secret key, g signature
        std::string text;
        const char* message;  // expected part of the message
    };
    // Each text is a valid file with one change, so the expected reason is the only fault. Offsets
    // into the decoded base64 line are 0 for the signature algorithm, 2 for the key derivation and
    // 4 for the checksum. Flipping byte 70 must be caught as damage, and byte 53 is read as the
    // scrypt cost once the derivation tag is set to "Sc".
    const Case cases[] = {
        {"public key: empty file", 'p', "", "truncated: 0 line(s), a minisign public key has 2"},
        {"public key: truncated to its comment", 'p', Line(k.pub, 0) + "\n", "truncated: 1 line(s)"},
        {"public key: base64 cut short", 'p', ReplaceLine(k.pub, 1, Line(k.pub, 1).substr(0, 41)), "not valid base64"},
        {"public key: not base64", 'p', ReplaceLine(k.pub, 1, "RWT!" + Line(k.pub, 1).substr(4)),
         "line 2: not valid base64"},
        {"public key: base64 of too few bytes", 'p', ReplaceLine(k.pub, 1, Encode(std::vector<uint8_t>(30, 7))),
         "line 2: 30 bytes of base64, a minisign public key has 42"},
        {"public key: base64 of too many bytes", 'p', ReplaceLine(k.pub, 1, Encode(std::vector<uint8_t>(60, 7))),
         "more than 42 bytes"},
        {"public key: wrong algorithm", 'p', EditBytes(k.pub, 1, 0, "Ex"), "signature algorithm 'Ex'"},
        {"public key: no comment line", 'p', Line(k.pub, 1) + "\n" + Line(k.pub, 1) + "\n",
         "line 1: expected a line starting with \"untrusted comment: \""},
        {"public key: 10 MB line", 'p', Line(k.pub, 0) + "\n" + long_line + "\n", "line 2: longer than 8192 bytes"},
        {"public key: text after the key", 'p', k.pub + "\nmore\n", "line 4: unexpected text after the public key"},
        {"public key: a NUL byte", 'p', ReplaceLine(k.pub, 0, std::string("untrusted comment: \0x", 21)), "NUL"},
        {"secret key: truncated", 's', Line(k.sec, 0) + "\n", "truncated"},
        {"secret key: not base64", 's', ReplaceLine(k.sec, 1, "%%%%"), "not valid base64"},
        {"secret key: wrong algorithm", 's', EditBytes(k.sec, 1, 0, "ED"), "signature algorithm 'ED'"},
        {"secret key: unknown key derivation", 's', EditBytes(k.sec, 1, 2, "Ar"), "key derivation 'Ar'"},
        {"secret key: unknown checksum", 's', EditBytes(k.sec, 1, 4, "S2"), "checksum algorithm 'S2'"},
        {"secret key: damaged key", 's', EditByte(k.sec, 1, 70, static_cast<uint8_t>(Decode(Line(k.sec, 1))[70] ^ 1)),
         "the secret key is damaged"},
        {"secret key: absurd scrypt cost", 's', EditByte(EditBytes(k.sec, 1, 2, "Sc"), 1, 53, 0x7f), "scrypt cost"},
        {"secret key: 10 MB line", 's', long_line, "line 1: longer than 8192 bytes"},
        {"signature: truncated to three lines", 'g', k.sig.substr(0, k.sig.rfind('\n', k.sig.size() - 2) + 1),
         "truncated: 3 line(s), a minisign signature has 4"},
        {"signature: not base64", 'g', ReplaceLine(k.sig, 1, "RUQ=" + Line(k.sig, 1)), "line 2: not valid base64"},
        {"signature: legacy algorithm", 'g', EditBytes(k.sig, 1, 0, "Ed"), "legacy signature"},
        {"signature: unknown algorithm", 'g', EditBytes(k.sig, 1, 0, "XY"), "signature algorithm 'XY'"},
        {"signature: trusted comment without its prefix", 'g', ReplaceLine(k.sig, 2, "stamp:TEST"),
         "line 3: expected a line starting with \"trusted comment: \""},
        {"signature: comment signature not base64", 'g', ReplaceLine(k.sig, 3, "#"), "line 4: not valid base64"},
        {"signature: comment signature short", 'g', ReplaceLine(k.sig, 3, Encode(std::vector<uint8_t>(63, 1))),
         "line 4: 63 bytes of base64, a minisign comment signature has 64"},
        {"signature: 10 MB trusted comment", 'g', ReplaceLine(k.sig, 2, "trusted comment: " + long_line),
         "line 3: longer than 8192 bytes"},
        {"signature: trusted comment past minisign's limit", 'g',
         ReplaceLine(k.sig, 2, "trusted comment: " + std::string(8174, 'x')), "trusted comment longer than 8173"},
        {"signature: a public key instead", 'g', k.pub, "truncated: 2 line(s)"},
        // A key of the other kind is named for what it is.
        {"secret key: a public key instead", 's', k.pub, "this is a minisign public key, not a secret key"},
        {"public key: a secret key instead", 'p', k.sec, "this is a minisign secret key, not a public key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // Only the reader named by the case runs; if it returns without throwing, the case
            // fails as accepted.
            if (c.reader == 'p') ParsePublicKey(c.text, "F");
            if (c.reader == 's') SecretKeyFile::Parse(c.text, "F");
            if (c.reader == 'g') ParseSignature(c.text, "F");
            ADD_FAILURE() << "accepted";
        } catch (const SignError& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
            // rfind starting at position 0 can match only at the start, so this checks that the
            // message begins with the file name "F: ".
            EXPECT_EQ(m.rfind("F: ", 0), 0u) << m;
            // Messages stay under 300 characters, so neither the 10 MB lines nor other long input
            // is echoed whole.
            EXPECT_LT(m.size(), 300u) << "the message quotes the input";
        }
    }
}

TEST(Minisign, CarriageReturnsAndTrailingBlankLinesAreAccepted) {
    Keys k;
    std::string crlf;
    // Every '\n' becomes "\r\n", and two empty lines follow. The trusted comment must still parse
    // as stamp:TEST, with no '\r' left on it.
    for (char c : k.sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(ParseSignature(crlf + "\n\n", "s").trusted_comment, "stamp:TEST");
}

TEST(Minisign, TamperedSignaturesGetTheirVerdict) {
    Keys k, other;
    const PublicKey pub = ParsePublicKey(k.pub, "k.pub");
    const PublicKey other_pub = ParsePublicKey(other.pub, "o.pub");
    std::vector<uint8_t> changed = kData;
    // Flips bit 4 of byte 11, so the value 2 becomes 0x12; every other byte stays the same.
    changed[11] ^= 0x10;
    const std::vector<uint8_t> other_data = {'x'};
    const std::string other_file_sig =
        FormatSignature(SignDigest(k.secret, HashBytes(other_data.data(), other_data.size()), "stamp:TEST"));
    Signature foreign = ParseSignature(other.sig, "o.minisig");
    // other's signature now carries pub's key id. A trusted key matches the id, but the signature
    // bytes came from a different key, so the verdict must be invalid and not another key.
    foreign.key_id = pub.id;
    const std::string relabelled = FormatSignature(foreign);
    // A second trusted key that claims the first one's key id: whichever
    // order they are given in, the key that made the signature is tried.
    PublicKey same_id = other_pub;
    // same_id holds other's key bytes under pub's id.
    same_id.id = pub.id;
    struct Case {
        const char* what;
        std::string sig;
        std::vector<PublicKey> keys;
        std::vector<uint8_t> data;
        Outcome outcome;
        const char* reason;
    };
    // kOtherKey means no trusted key has the signature's id. kInvalid means a key with that id
    // exists but the data signature fails under each one. kCommentChanged means the data signature
    // holds but the comment's signature does not, as the edited-comment and flipped-byte cases
    // show.
    const Case cases[] = {
        {"intact", k.sig, {pub}, kData, Outcome::kValid, ""},
        {"intact, second of two trusted keys", k.sig, {other_pub, pub}, kData, Outcome::kValid, ""},
        {"another key", k.sig, {other_pub}, kData, Outcome::kOtherKey, "which is not a trusted key"},
        {"two trusted keys with its key id, the signer's first", k.sig, {pub, same_id}, kData, Outcome::kValid, ""},
        {"two trusted keys with its key id, the signer's last", k.sig, {same_id, pub}, kData, Outcome::kValid, ""},
        {"two trusted keys with its key id, neither the signer",
         k.sig,
         {same_id, same_id},
         kData,
         Outcome::kInvalid,
         "does not match the file"},
        {"comment edited, two trusted keys with its key id",
         ReplaceLine(k.sig, 2, "trusted comment: stamp:TESU"),
         {same_id, pub},
         kData,
         Outcome::kCommentChanged,
         "trusted comment was changed"},
        {"another key's signature, key id edited to the trusted one",
         relabelled,
         {pub},
         kData,
         Outcome::kInvalid,
         "does not match the file"},
        {"one byte of the data changed", k.sig, {pub}, changed, Outcome::kInvalid, "does not match the file"},
        {"the signature of another file", other_file_sig, {pub}, kData, Outcome::kInvalid, "does not match the file"},
        {"trusted comment edited",
         ReplaceLine(k.sig, 2, "trusted comment: stamp:TESU"),
         {pub},
         kData,
         Outcome::kCommentChanged,
         "trusted comment was changed"},
        {"signature byte flipped",
         EditByte(k.sig, 1, 20, static_cast<uint8_t>(Decode(Line(k.sig, 1))[20] ^ 4)),
         {pub},
         kData,
         Outcome::kInvalid,
         "does not match"},
        {"comment signature byte flipped",
         EditByte(k.sig, 3, 5, static_cast<uint8_t>(Decode(Line(k.sig, 3))[5] ^ 4)),
         {pub},
         kData,
         Outcome::kCommentChanged,
         "trusted comment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Verdict v = Verify(ParseSignature(c.sig, "s"), c.keys, HashBytes(c.data.data(), c.data.size()));
        EXPECT_EQ(v.outcome, c.outcome) << v.reason;
        // An empty expected reason is found in any string, so valid cases check only the outcome.
        EXPECT_NE(v.reason.find(c.reason), std::string::npos) << v.reason;
    }
}

TEST(Minisign, TrustedCommentMustBeOneLine) {
    SecretKey key = SecretKey::Generate();
    const Digest d = HashBytes(kData.data(), kData.size());
    // A newline or NUL byte is refused, since the comment has to fit on one line of the file.
    EXPECT_THROW(SignDigest(key, d, "two\nlines"), SignError);
    EXPECT_THROW(SignDigest(key, d, std::string("nul\0byte", 8)), SignError);
    // The limit is inclusive: kMaxTrustedComment characters sign, and one more throws.
    EXPECT_THROW(SignDigest(key, d, std::string(kMaxTrustedComment + 1, 'x')), SignError);
    EXPECT_NO_THROW(SignDigest(key, d, std::string(kMaxTrustedComment, 'x')));
}

TEST(Minisign, PrintableEscapesControlBytes) {
    // Tab passes through unchanged. ESC, DEL and newline become \x with two lower-case hex digits,
    // and a backslash is doubled, so an escape in the output cannot be confused with a literal
    // backslash from the input.
    EXPECT_EQ(Printable("ok\t\x1b[2J\\ \x7f\n"), "ok\t\\x1b[2J\\\\ \\x7f\\x0a");
}
