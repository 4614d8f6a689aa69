// Interoperability with the minisign command, both ways: keys and
// signatures minisign writes are read and verified here, and minisign
// reads and verifies what this library writes.
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "sign/minisign.h"

using namespace camwarn::sign;

namespace {

class MinisignInterop : public ::testing::Test {
   protected:
    void SetUp() override {
        std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/camwarn-sign-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        Write("data.db", "CAMERADATA and some records");
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs minisign in the folder; its output goes to out.txt.
    int Minisign(const std::string& args, const std::string& input = "") const {
        const std::string cmd =
            "cd '" + dir_ + "' && printf '%s' '" + input + "' | " MINISIGN " " + args + " > out.txt 2>&1";
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    Digest DataDigest() const {
        const std::string d = Read("data.db");
        return HashBytes(reinterpret_cast<const uint8_t*>(d.data()), d.size());
    }

    std::string dir_;
};

}  // namespace

TEST_F(MinisignInterop, VerifiesWhatMinisignSigns) {
    ASSERT_EQ(Minisign("-G -W -p m.pub -s m.sec"), 0) << Read("out.txt");
    ASSERT_EQ(Minisign("-S -s m.sec -m data.db -t 'stamp:PA25 cameras:12'"), 0) << Read("out.txt");
    const PublicKey pub = ParsePublicKey(Read("m.pub"), "m.pub");
    const Signature sig = ParseSignature(Read("data.db.minisig"), "data.db.minisig");
    EXPECT_EQ(sig.trusted_comment, "stamp:PA25 cameras:12");
    const Verdict v = Verify(sig, {pub}, DataDigest());
    EXPECT_EQ(v.outcome, Outcome::kValid) << v.reason;
    // minisign's unencrypted secret key opens here, and is the same pair.
    const SecretKey sec = SecretKeyFile::Parse(Read("m.sec"), "m.sec").Open(nullptr);
    EXPECT_EQ(sec.Public().key, pub.key);
    EXPECT_EQ(sec.id(), pub.id);
    // minisign prints the id as a number, without leading zeros (one key in 16).
    const std::string id = KeyIdText(pub.id);
    EXPECT_NE(Read("m.pub").find(id.substr(std::min(id.find_first_not_of('0'), id.size() - 1))), std::string::npos);
}

TEST_F(MinisignInterop, MinisignVerifiesWhatCamwarnSigns) {
    const SecretKey key = SecretKey::Generate();
    Write("c.pub", FormatPublicKey(key.Public()));
    Write("data.db.minisig", FormatSignature(SignDigest(key, DataDigest(), "camwarn test\tcomment")));
    ASSERT_EQ(Minisign("-V -p c.pub -m data.db"), 0) << Read("out.txt");
    EXPECT_NE(Read("out.txt").find("Trusted comment: camwarn test\tcomment"), std::string::npos) << Read("out.txt");
    // A changed file fails there too.
    Write("data.db", "CAMERADATA and some records!");
    EXPECT_EQ(Minisign("-V -p c.pub -m data.db"), 1) << Read("out.txt");
}

TEST_F(MinisignInterop, MinisignSignsWithCamwarnKeys) {
    const SecretKey key = SecretKey::Generate();
    Password password;
    for (char c : std::string("pass phrase")) password.Append(c);
    // minisign takes the cost from the file; the least keeps the test fast.
    const KdfCost cheap{crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN,
                        crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN};
    Write("c.pub", FormatPublicKey(key.Public()));
    Write("plain.sec", FormatSecretKey(key, nullptr, {}));
    Write("locked.sec", FormatSecretKey(key, &password, cheap));
    for (const char* sec : {"plain.sec", "locked.sec"}) {
        SCOPED_TRACE(sec);
        std::remove(Path("data.db.minisig").c_str());
        ASSERT_EQ(Minisign(std::string("-S -s ") + sec + " -m data.db -t signed-by-minisign", "pass phrase\n"), 0)
            << Read("out.txt");
        const Verdict v = Verify(ParseSignature(Read("data.db.minisig"), "sig"), {key.Public()}, DataDigest());
        EXPECT_EQ(v.outcome, Outcome::kValid) << v.reason;
    }
    // And a wrong password is refused by minisign as here.
    EXPECT_NE(Minisign("-S -s locked.sec -m data.db", "wrong\n"), 0);
}
