// Opening a database for use: the one way every command and the Python
// package take, in two steps.
//
//   const load::PreparedDatabase db = load::PrepareDatabase(path, trusted_keys, {"replay", no_verify});
//   load::Engine engine = load::OpenEngine(db);
//
// PrepareDatabase reads the file once, into a sealed memory copy that nobody
// can change any more (SealedFile below), checks those bytes' signature with
// the trusted keys and runs the codec's checks on them, checksum included.
// It does not touch the engine, so a reload can prepare the next database
// while the engine still warns from the one in use.  OpenEngine opens the
// process's one engine on the sealed copy and has it verify the tables: the
// engine reads the copy there, and only from it afterwards.
//
// Database holds the two for a command that keeps a database in use (replay,
// live, info, the Python Engine), and swaps in a new copy of its file that
// was prepared beside it (live's reload):
//
//   load::Database db(path, trusted_keys, {"live", no_verify});
//   load::PreparedDatabase next = db.PrepareAgain();  // on a thread of its own
//   db.Replace(std::move(next));                      // the engine moves to it
#ifndef CAMWARN_TOOLS_LOAD_LOAD_H
#define CAMWARN_TOOLS_LOAD_LOAD_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "host/error.h"
#include "sign/verified_file.h"

namespace camwarn::load {

// What a caller does with a database that fails the checks.
struct Policy {
    std::string command;     // warnings read "camwarn <command>: warning: ..."
    bool no_verify = false;  // use it anyway, with a warning (never one without a valid signature)
    bool describe = false;  // keep every problem for a report and refuse nothing (camwarn info); - reads standard input
    // A file larger than this is refused before it is read (0: any size);
    // the refusal names the setting that says so.
    uint64_t max_bytes = 0;
    std::string max_bytes_setting{};
};

// A database that fails the checks: "<name>: not a camwarn database fit for
// use: <first problem> (camwarn info lists every problem; --no-verify uses
// it anyway)".  The parts for callers that say it otherwise.
class UnfitDatabase : public host::Error {
   public:
    UnfitDatabase(const std::string& name, const std::vector<std::string>& problems, bool magic);
    const std::vector<std::string>& problems() const { return problems_; }
    bool magic() const { return magic_; }  // false: not a camwarn database at all

   private:
    std::vector<std::string> problems_;
    bool magic_;
};

// A file's bytes in a sealed memory copy (a Linux memfd with write, grow and
// shrink sealed), open for as long as this object lives.  It closes the gap
// between checking a file and using it: the engine reads records from its
// file long after the host has checked it, so it is given a copy that nobody
// can change any more, and what is checked is exactly what was sealed.
class SealedFile {
   public:
    // Reads the regular file at path, once, into a new sealed memfd.  Error
    // naming path on failure.
    static SealedFile Copy(const std::string& path);
    // Bytes already read (standard input, which cannot be read again) in a
    // new sealed memfd.  Error naming name on failure.
    static SealedFile Seal(std::vector<uint8_t> bytes, const std::string& name);
    SealedFile(SealedFile&& other) noexcept;
    SealedFile& operator=(SealedFile&& other) noexcept;
    SealedFile(const SealedFile&) = delete;
    SealedFile& operator=(const SealedFile&) = delete;
    ~SealedFile();

    // A path that opens the sealed copy (/proc/self/fd/N, ASCII).
    const std::string& path() const { return path_; }
    // The bytes sealed: those the copy holds for good.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

   private:
    SealedFile() = default;
    int fd_ = -1;
    std::string path_;
    std::vector<uint8_t> bytes_;
};

class Engine;

class PreparedDatabase {
   public:
    // The file as its user named it ("standard input" for -).
    const std::string& name() const { return name_; }
    // The sealed copy's bytes and what they decode to.
    const std::vector<uint8_t>& bytes() const { return sealed_->bytes(); }
    const codec::Database& database() const { return checked_.database; }
    const codec::Header& header() const { return checked_.database.header; }
    // The codec's conformance problems, then a checksum that does not match
    // the tables; empty for a database fit for use.
    const std::vector<std::string>& problems() const { return checked_.problems; }
    // The signature check; null without trusted keys.
    const sign::SignatureCheck* signature() const { return signature_.get(); }
    const Policy& policy() const { return policy_; }
    // What its sources ask to be shown with it (host/attribution.h), as one
    // line read beside the file; empty when none is recorded.
    const std::string& attribution() const { return attribution_; }

   private:
    friend PreparedDatabase PrepareDatabase(const std::string&, const std::vector<sign::PublicKey>&, const Policy&);
    friend std::vector<std::string> ReportedProblems(const PreparedDatabase&, const Engine&);
    friend Engine OpenEngine(const PreparedDatabase& db);
    PreparedDatabase() = default;
    std::string name_;
    Policy policy_;
    std::unique_ptr<SealedFile> sealed_;
    codec::CheckedDatabase checked_;
    std::unique_ptr<sign::SignatureCheck> signature_;
    std::string attribution_;
};

// Seals a copy of the file at path, checks its signature when keys are
// trusted, runs the codec's checks on it and reads the attribution beside
// it.  Throws Error naming the file when it cannot be read or is larger than
// the policy allows or, unless the policy describes, when the signature is
// not valid; UnfitDatabase when the checks fail, unless the policy lets it
// through (no_verify warns on stderr, describe keeps the problems).
PreparedDatabase PrepareDatabase(const std::string& path, const std::vector<sign::PublicKey>& trusted_keys,
                                 const Policy& policy);

// The process's one engine, open on a prepared database's sealed copy;
// closed when this object goes.  The sealed copy stays readable as long as
// the PreparedDatabase lives.
class Engine {
   public:
    Engine() = default;
    Engine(Engine&& other) noexcept;
    Engine& operator=(Engine&& other) noexcept;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() { Close(); }

    bool is_open() const { return open_; }
    // The engine's verify at open: 1 the tables match the checksum, 0 not,
    // -1 the engine refused the file (with a describing policy only).
    int verify() const { return verify_; }

    // Each drive starts with no camera tracked: the first after the open as
    // it is, every later one on a restarted engine.
    void BeginDrive();
    // Closes and opens the engine on the same copy: no tracking, and a file
    // position of its own (a worker process after fork).
    void Restart();
    void Close();

   private:
    friend Engine OpenEngine(const PreparedDatabase& db);
    bool OpenOn();
    std::u16string path_;  // the sealed copy, as the engine takes paths
    std::string name_;
    bool open_ = false;
    int verify_ = -1;
    uint64_t drives_ = 0;
};

// Opens the engine on the prepared copy and runs its verify, once.  A file
// the engine refuses, or whose tables it finds do not match, is refused as
// PrepareDatabase refuses (no_verify: a warning; describe: verify() says it).
Engine OpenEngine(const PreparedDatabase& db);

// The problems of a database for a report, the engine's verdict on the
// checksum in place of the codec's when the engine has verified it.
std::vector<std::string> ReportedProblems(const PreparedDatabase& db, const Engine& engine);

// A database in use: the file at a path prepared (PrepareDatabase) and the
// engine open on it (OpenEngine), for as long as this object lives.
class Database {
   public:
    // Throws as PrepareDatabase and OpenEngine do.
    Database(std::string path, std::vector<sign::PublicKey> trusted_keys, const Policy& policy);

    const std::string& path() const { return path_; }
    const PreparedDatabase& prepared() const { return prepared_; }
    Engine& engine() { return engine_; }
    const Engine& engine() const { return engine_; }

    // The file at the path prepared anew, with the same keys and policy.
    // The engine stays on the database in use meanwhile, so this may run on
    // a thread of its own while the engine is in use.
    PreparedDatabase PrepareAgain() const;
    // The engine moves to next, which becomes the database in use; the old
    // one closes first (one engine per process).  When the engine refuses
    // next, it opens on the database in use again and this throws why.
    // Either way the engine tracks nothing afterwards.
    void Replace(PreparedDatabase next);

   private:
    std::string path_;
    std::vector<sign::PublicKey> trusted_keys_;
    PreparedDatabase prepared_;  // outlives engine_, which reads its sealed copy
    Engine engine_;
};

}  // namespace camwarn::load

#endif
