#include "live/database_reload.h"

#include <signal.h>

#include <cstdio>
#include <exception>

#include "codec/codec.h"
#include "host/database.h"

namespace camwarn::live {

namespace {

volatile sig_atomic_t g_reload = 0;

// "stamp XXXX, N cameras" of the database the engine now holds.
std::string Describe(const std::vector<uint8_t>& bytes) {
    const codec::Database db = codec::ParseDatabase(bytes);
    std::string stamp;
    for (uint8_t c : db.header.stamp) stamp += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    return "stamp " + stamp + ", " + std::to_string(db.cameras.size()) + " cameras";
}

}  // namespace

LiveDatabase::LiveDatabase(std::string path, const std::vector<std::string>& trustedKeys, bool noVerify)
    : path_(std::move(path)), trusted_(sign::ReadTrustedKeys(trustedKeys)), no_verify_(noVerify) {}

codec::Header LiveDatabase::Open(host::Session* session) {
    // Always a sealed copy: the file on disk changes what live uses only
    // through a reload, which checks it first.
    current_ = std::make_unique<sign::EngineDatabase>(path_, trusted_, true);
    const codec::Header header = tool::CheckDatabase("live", current_->path(), no_verify_, path_);
    session->Open(current_->path());
    return header;
}

std::string LiveDatabase::Reload(host::Session* session) {
    const std::string keep = path_ + " not reloaded, the database in use stays: ";
    std::unique_ptr<sign::EngineDatabase> next;
    try {
        // Sealed even without trusted keys: the bytes checked are the bytes used.
        next = std::make_unique<sign::EngineDatabase>(path_, trusted_, true);
    } catch (const std::exception& e) {
        return keep + e.what();
    }
    const std::vector<std::string> problems = codec::ConformanceProblemsWithChecksum(*next->bytes());
    std::string used_anyway;
    if (!problems.empty()) {
        const std::string what = problems.front() + (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) +
                                                                               " more; see camwarn info)"
                                                                         : "");
        if (!no_verify_) return keep + what;
        used_anyway = "; warning: " + what + ", used anyway (--no-verify)";
    }
    try {
        session->Reopen(next->path());
    } catch (const std::exception& e) {
        // Checked, yet refused: back to what was in use, which opened before.
        session->Reopen(current_->path());
        return keep + e.what();
    }
    current_ = std::move(next);
    std::string line = "reloaded " + path_ + ": " + Describe(*current_->bytes());
    if (const sign::SignatureCheck* c = current_->check())
        line += ", signed by key " + sign::KeyIdText(c->keyId) + ": " + sign::Printable(c->trustedComment);
    return line + used_anyway;
}

void OnReloadSignal(int) { g_reload = 1; }

bool ReloadRequested() {
    if (!g_reload) return false;
    g_reload = 0;
    return true;
}

}  // namespace camwarn::live
