// camwarn keygen and camwarn sign: a key pair for whoever makes databases,
// and detached signatures (DB.minisig) that drivers check with the public key.
#include <sodium.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "db/signing.h"
#include "host/command_line.h"
#include "host/error.h"
#include "host/files.h"
#include "sign/minisign.h"
#include "sign/password_input.h"
#include "sign/verified_file.h"

namespace camwarn::db {

namespace {

// Help text that the keygen command shows below its usage.
const char kKeygenFooter[] = R"(
Writes a key pair in minisign's formats: the public key (KEY.pub, for every
driver: camwarn replay/live --trusted-key, camwarn info --trusted-key,
minisign -V -p KEY.pub) and the secret key (KEY.sec, mode 600, for camwarn
sign and camwarn build --sign, or minisign -S).  The secret key is encrypted
with a password (scrypt, as minisign does: about 1 GiB of memory and a few
seconds), asked twice on the terminal or read from the first line of
--password-file ("-": standard input).  --unencrypted writes it without one.
Existing key files are kept unless --force.
Exit status: 0 ok, 1 failure, 2 usage.
)";

const char kSignFooter[] = R"(
Writes DB.minisig, a minisign signature (Ed25519 over the BLAKE2b-512 hash
of the file) with a trusted comment that the signature also covers; by
default "camwarn database  file:NAME  stamp:XXXX  cameras:N  built:TIME"
(tab-separated; the build time is SOURCE_DATE_EPOCH when set, else the
file's modification time).  Only a conforming database whose checksum
matches is signed.  Check with camwarn info DB --trusted-key KEY.pub or
minisign -V -p KEY.pub -m DB.
Exit status: 0 ok, 1 failure, 2 usage.
)";

// Uses lstat, so a symbolic link counts as existing even when its target is missing; any lstat
// failure, not only a missing file, reads as absent.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

}  // namespace camwarn::db

namespace camwarn::tool {

int RunKeygen(int argc, char** argv) {
    CLI::App app{"Make a key pair for signing camera databases.", "camwarn keygen"};
    app.footer(db::kKeygenFooter);
    std::string pub_path, sec_path, password_file;
    bool unencrypted = false, force = false;
    app.add_option("-p,--public-key", pub_path, "The public key file to write.")->required();
    app.add_option("-s,--secret-key", sec_path, "The secret key file to write.")->required();
    auto* pw = app.add_option("--password-file", password_file, "Read the password from this file's first line.");
    // Passing both --unencrypted and --password-file is rejected by the parser as a usage error.
    app.add_flag("--unencrypted", unencrypted, "Write the secret key without a password.")->excludes(pw);
    app.add_flag("-f,--force", force, "Replace existing key files.");
    // A false return ends the command with exit status 0 and nothing written.
    if (!host::ParseCommandLine(app, argc, argv)) return host::kExitOk;
    if (pub_path == sec_path) throw host::UsageError("the public and secret key files must differ");
    // Both paths are checked before a key is generated or a password asked for, so an existing
    // file fails at once instead of after the slow password hashing.
    if (!force)
        for (const std::string& p : {pub_path, sec_path})
            if (db::Exists(p)) throw host::Error(p + ": exists; --force replaces it");

    const sign::SecretKey key = sign::SecretKey::Generate();
    sign::Password password;
    if (unencrypted)
        std::fprintf(stderr,
                     "camwarn keygen: warning: %s is written without a password: whoever copies it can sign "
                     "databases\n",
                     sec_path.c_str());
    else
        sign::ReadPassword(password_file, "Password for the new secret key: ", true, &password);
    sign::KdfCost used;
    // A null password makes the secret key unencrypted; used receives the hashing cost actually
    // applied, which is checked further down.
    std::string secret = sign::FormatSecretKey(key, unencrypted ? nullptr : &password, sign::SensitiveCost(), &used);
    std::vector<uint8_t> bytes(secret.begin(), secret.end());
    // The formatted key is copied to bytes and the string is zeroed at once, so only one copy of
    // the secret remains in memory.
    sodium_memzero(secret.data(), secret.size());
    // Zeroes bytes when the scope ends, including when a write below throws.
    struct Wipe {
        std::vector<uint8_t>& b;
        ~Wipe() { sodium_memzero(b.data(), b.size()); }
    } wipe{bytes};
    // The secret key is written first, with mode 600, so a failed write leaves no public key
    // without its secret.
    host::WriteFileAtomically(sec_path, bytes, 0600);
    const std::string pub = sign::FormatPublicKey(key.Public());
    host::WriteFileAtomically(pub_path, std::vector<uint8_t>(pub.begin(), pub.end()));
    // Shifting by 20 turns bytes into MiB, so a memlimit of 536870912 is reported as 512.
    if (!unencrypted && used.memlimit < sign::SensitiveCost().memlimit)
        std::fprintf(stderr,
                     "camwarn keygen: warning: this machine's memory allowed only %llu MiB for the password hash\n",
                     static_cast<unsigned long long>(used.memlimit >> 20));
    std::printf("key id       %s\npublic key   %s\nsecret key   %s (%s)\n", sign::KeyIdText(key.id()).c_str(),
                pub_path.c_str(), sec_path.c_str(), unencrypted ? "unencrypted" : "encrypted with the password");
    return host::kExitOk;
}

}  // namespace camwarn::tool

namespace camwarn::tool {

int RunSign(int argc, char** argv) {
    CLI::App app{"Sign a camera database (writes DB.minisig).", "camwarn sign"};
    app.footer(db::kSignFooter);
    std::string db_path, sec_path, password_file, comment;
    app.add_option("DB", db_path, "The database file to sign.")->required();
    app.add_option("-s,--secret-key", sec_path, "The secret key file (from camwarn keygen or minisign -G).")
        ->required();
    app.add_option("-t,--trusted-comment", comment,
                   "The trusted comment, one line (default: the file name, stamp, cameras and build time).");
    app.add_option("--password-file", password_file, "Read the key's password from this file's first line.");
    if (!host::ParseCommandLine(app, argc, argv)) return host::kExitOk;

    // The file is read once, and the same bytes are both checked and signed, so the signature
    // covers exactly what was checked.
    const std::vector<uint8_t> bytes = host::ReadFileBytes(db_path);
    // Computed even when -t is given, so a bad database is refused before any key or password is
    // touched.
    const std::string default_comment = db::DefaultTrustedComment(db_path, bytes);  // also refuses a bad database
    const sign::SecretKey key = db::LoadSecretKey(sec_path, password_file, "sign");
    // An empty -t value falls back to the default comment, the same as leaving it out.
    const std::string& trusted = comment.empty() ? default_comment : comment;
    const std::string sig_path = db::WriteDatabaseSignature(db_path, bytes, key, trusted);
    // The trusted comment is passed through Printable before it is shown on the terminal.
    std::printf("signed       %s\nsignature    %s (key id %s)\ntrusted      %s\n", db_path.c_str(), sig_path.c_str(),
                sign::KeyIdText(key.id()).c_str(), sign::Printable(trusted).c_str());
    return host::kExitOk;
}

}  // namespace camwarn::tool
