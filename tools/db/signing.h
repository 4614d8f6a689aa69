// Signing databases for the commands that make them (sign, build --sign)
// and reporting their signatures (info): one place for the secret key's
// loading, the default trusted comment and where a signature is written.
#ifndef CAMWARN_TOOLS_DB_SIGNING_H
#define CAMWARN_TOOLS_DB_SIGNING_H

#include <cstdint>
#include <string>
#include <vector>

#include "sign/minisign.h"

namespace camwarn::db {

// The secret key in path, opened.  Asks for the password when the key is
// encrypted (first line of password_file, "-" standard input, else the
// terminal); warns on stderr, as "camwarn <command>: warning: ...", when
// others may read the file.
sign::SecretKey LoadSecretKey(const std::string& path, const std::string& password_file, const char* command);

// "camwarn database<TAB>file:NAME<TAB>stamp:XXXX<TAB>cameras:N<TAB>built:TIME",
// then "<TAB>attribution:TEXT" when DB.attribution records one:
// the stamp as text when printable (else hex:XXXXXXXX), the build time in
// UTC from SOURCE_DATE_EPOCH when set (reproducible builds), else the
// file's modification time.  Throws when the bytes are not a conforming
// database, which is never signed.
std::string DefaultTrustedComment(const std::string& db_path, const std::vector<uint8_t>& bytes);

// Signs a database's bytes and writes DB.minisig atomically; returns its path.
std::string WriteDatabaseSignature(const std::string& db_path, const std::vector<uint8_t>& bytes,
                                   const sign::SecretKey& key, const std::string& trusted_comment);

// After a build has written db_path: signs it when key is given, else warns
// when an older DB.minisig lies beside it, which no longer matches.
void SignBuiltDatabase(const std::string& db_path, const std::vector<uint8_t>& bytes, const sign::SecretKey* key,
                       bool quiet);

}  // namespace camwarn::db

#endif
