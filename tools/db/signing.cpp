/*
 * Loads a signing key, builds the default trusted comment and writes a database's detached
 * signature beside it. LoadSecretKey reads the key file, warns when others may read it and asks
 * for a password only when the parsed file is encrypted. After a build, SignBuiltDatabase does one
 * of two things. With no key it only warns about a leftover signature. With a key it derives the
 * comment with DefaultTrustedComment and passes it, with the database bytes, to
 * WriteDatabaseSignature, which signs a hash of those bytes and writes the result atomically.
 */
#include "db/signing.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "codec/codec.h"
#include "host/attribution.h"
#include "host/error.h"
#include "host/files.h"
#include "sign/password_input.h"
#include "sign/verified_file.h"

namespace camwarn::db {

sign::SecretKey LoadSecretKey(const std::string& path, const std::string& password_file, const char* command) {
    mode_t mode = 0;
    std::string text = sign::ReadSmallFile(path, &mode);
    if (sign::ReadableByOthers(mode))
        std::fprintf(stderr, "camwarn %s: warning: %s can be read by other users (mode %03o): chmod 600 it\n", command,
                     path.c_str(), static_cast<unsigned>(mode & 0777));
    // The destructor zeroes the key file's text on every way out of this function, including an
    // exception from Parse, ReadPassword or Open. It runs after file is destroyed, since file is
    // declared later.
    struct Wipe {
        std::string& s;
        ~Wipe() { sodium_memzero(s.data(), s.size()); }
    } wipe{text};
    const sign::SecretKeyFile file = sign::SecretKeyFile::Parse(text, path);
    // An unencrypted key opens without a password, and password_file is then never read.
    if (!file.encrypted()) return file.Open(nullptr);
    sign::Password password;
    const std::string prompt = "Password for " + path + ": ";
    sign::ReadPassword(password_file, prompt.c_str(), false, &password);
    return file.Open(&password);
}

std::string DefaultTrustedComment(const std::string& db_path, const std::vector<uint8_t>& bytes) {
    // A database with any problem gets no comment and so no signature; only the checker's first
    // problem is reported.
    const codec::CheckedDatabase checked = codec::CheckDatabase(bytes);
    if (!checked.problems.empty()) throw host::Error(db_path + ": not signed: " + checked.problems.front());
    const codec::Database& db = checked.database;

    const std::string stamp = codec::StampText(db.header.stamp);
    std::time_t built = 0;
    // An empty SOURCE_DATE_EPOCH counts as unset. Otherwise it must be whole base-10 seconds with
    // nothing after the digits: "42" gives 42, while "42s", a negative value or one beyond long
    // long's range is refused.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(epoch, &end, 10);
        if (*end != '\0' || errno != 0 || v < 0) throw host::Error("SOURCE_DATE_EPOCH is not a number of seconds");
        built = static_cast<std::time_t>(v);
    } else {
        struct stat st;
        // Without the variable, the database file's modification time is used, or the current time
        // if stat fails.
        built = ::stat(db_path.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
    }
    std::tm utc{};
    gmtime_r(&built, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Only the last path component goes into the comment: "out/cams.db" gives "cams.db".
    const std::size_t slash = db_path.find_last_of('/');
    const std::string name = slash == std::string::npos ? db_path : db_path.substr(slash + 1);
    // The attribution recorded beside the database travels inside the
    // signature too, where it cannot be edited unseen.
    const std::string attribution = host::ReadAttributionLine(db_path);
    return "camwarn database\tfile:" + sign::Printable(name) + "\tstamp:" + stamp +
           "\tcameras:" + std::to_string(db.cameras.size()) + "\tbuilt:" + when +
           (attribution.empty() ? "" : "\tattribution:" + attribution);
}

std::string WriteDatabaseSignature(const std::string& db_path, const std::vector<uint8_t>& bytes,
                                   const sign::SecretKey& key, const std::string& trusted_comment) {
    // The signature covers a hash of the bytes passed in, not a fresh read of db_path, together
    // with the trusted comment.
    const sign::Signature sig = sign::SignDigest(key, sign::HashBytes(bytes.data(), bytes.size()), trusted_comment);
    const std::string text = sign::FormatSignature(sig);
    const std::string path = sign::SignaturePath(db_path);
    host::WriteFileAtomically(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
}

void SignBuiltDatabase(const std::string& db_path, const std::vector<uint8_t>& bytes, const sign::SecretKey* key,
                       bool quiet) {
    const std::string sig_path = sign::SignaturePath(db_path);
    if (key == nullptr) {
        struct stat st;
        // lstat rather than stat, so an entry left at the signature path is reported even when it
        // is a symlink whose target is gone.
        if (::lstat(sig_path.c_str(), &st) == 0)
            std::fprintf(stderr,
                         "camwarn build: warning: %s is the signature of the file replaced; sign the new one "
                         "(camwarn sign or build --sign) or remove it\n",
                         sig_path.c_str());
        return;
    }
    // The comment is built once, so the text that is signed is the same text echoed in the message
    // unless quiet.
    const std::string comment = DefaultTrustedComment(db_path, bytes);
    WriteDatabaseSignature(db_path, bytes, *key, comment);
    if (!quiet)
        std::fprintf(stderr, "camwarn build: signed %s with key %s: %s\n", sig_path.c_str(),
                     sign::KeyIdText(key->id()).c_str(), sign::Printable(comment).c_str());
}

}  // namespace camwarn::db
