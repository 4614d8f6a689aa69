// The minisign-format readers on any text: a public key, a secret key (its
// structure, and the key itself when unencrypted) and a signature, each
// refused with a SignError or read.  What reads back is written again and
// must read the same, and a read signature goes through verification.
#include <cstdint>
#include <string>
#include <string_view>

#include "scratch.h"
#include "sign/minisign.h"

using namespace camwarn::sign;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const SecretKey key = SecretKey::Generate();
    try {
        const PublicKey pub = ParsePublicKey(text, "fuzz.pub");
        const PublicKey again = ParsePublicKey(FormatPublicKey(pub), "again.pub");
        if (again.id != pub.id || again.key != pub.key) fuzz::Fail("sign_fuzzer", "public key does not read back");
    } catch (const SignError&) {
    }
    try {
        const SecretKeyFile file = SecretKeyFile::Parse(text, "fuzz.sec");
        // An encrypted key would cost a password hash of up to 1 GiB.
        if (!file.encrypted()) file.Open(nullptr).Public();
    } catch (const SignError&) {
    }
    try {
        const Signature sig = ParseSignature(text, "fuzz.minisig");
        const Signature again = ParseSignature(FormatSignature(sig), "again.minisig");
        if (again.key_id != sig.key_id || again.signature != sig.signature ||
            again.trusted_comment != sig.trusted_comment || again.global_signature != sig.global_signature)
            fuzz::Fail("sign_fuzzer", "signature does not read back");
        const Digest digest = HashBytes(data, size);
        PublicKey trusted = key.Public();
        if (Verify(sig, {trusted}, digest).outcome == Outcome::kValid) fuzz::Fail("sign_fuzzer", "forged signature");
        trusted.id = sig.key_id;
        Verify(sig, {trusted}, digest);
    } catch (const SignError&) {
    }
    return 0;
}
