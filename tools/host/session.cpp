#include "host/session.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "camwarn/format.h"
#include "host/error.h"

namespace camwarn::host {

const char* EventName(EventType type) {
    switch (type) {
        case EventType::kAnnounce: return "announce";
        case EventType::kNear: return "near";
        case EventType::kPassed: return "passed";
        case EventType::kNone: break;
    }
    return "";
}

double Summary::DurationSeconds() const {
    if (!first.known() || !last.known()) return 0;
    double d = last.seconds - first.seconds;
    if (!first.has_date && d < 0) d += 86400;  // time of day across midnight
    return d > 0 ? d : 0;
}

bool Utf8ToUtf16(const std::string& in, std::u16string* out) {
    out->clear();
    std::size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        uint32_t cp;
        int extra;
        if (b < 0x80) { cp = b; extra = 0; }
        else if ((b & 0xE0) == 0xC0) { cp = b & 0x1Fu; extra = 1; }
        else if ((b & 0xF0) == 0xE0) { cp = b & 0x0Fu; extra = 2; }
        else if ((b & 0xF8) == 0xF0) { cp = b & 0x07u; extra = 3; }
        else return false;
        if (static_cast<std::size_t>(extra) >= in.size() - i) return false;  // truncated
        for (int k = 1; k <= extra; ++k) {
            auto c = static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

void Session::Open(const std::string& path) {
    Close();
    summary_ = Summary{};
    tracking_ = false;
    kind_ = -1;
    overspeed_.Reset();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw tool::SystemError(path);
    if (!S_ISREG(st.st_mode)) throw tool::Error(path + ": not a regular file");
    std::u16string wide;
    if (!Utf8ToUtf16(path, &wide)) throw tool::Error(path + ": path is not valid UTF-8");
    static_assert(sizeof(char16_t) == sizeof(uint16_t), "UTF-16 unit");
    if (camwarn_open(reinterpret_cast<const uint16_t*>(wide.c_str())) != 1) {
        camwarn_close();  // a rejected file stays held until close
        throw tool::Error(path + ": not a camwarn database (no " CAMWARN_MAGIC " header) or cannot be opened");
    }
    open_ = true;
}

void Session::Close() {
    if (open_) camwarn_close();
    open_ = false;
    tracking_ = false;
}

void Session::SetKinds(uint8_t lowest, uint8_t highest) { camwarn_set_kinds(lowest, highest); }

FixResult Session::Feed(const PositionFix& fix, const Timestamp& time) {
    FixResult r;
    r.time = time;
    r.fix = fix;
    ++summary_.fixes;
    if (time.known()) {
        if (!summary_.first.known()) summary_.first = time;
        summary_.last = time;
    }
    if (!open_) return r;
    r.report = camwarn_update(&fix);
    if (fix.valid != 1) return r;
    ++summary_.valid;

    const AlertReport& rep = r.report;
    const unsigned code = rep.event & 0xFFu;
    if (rep.tracking == 1) {
        if (!tracking_) kind_ = -1;  // a new camera
        speed_limit_ = rep.speedLimit;
        distance_ = rep.distance;
    } else if (!tracking_) {
        // Ended on its first tracked fix: nothing known but the event.
        kind_ = -1;
        speed_limit_ = 0;
        distance_ = rep.distance;
    }
    if (code == CAMWARN_EVENT_NEAR) {
        r.event = EventType::kNear;
        ++summary_.near;
    } else if (code == CAMWARN_EVENT_PASSED) {
        r.event = EventType::kPassed;
        ++summary_.passed;
    } else if (code != CAMWARN_EVENT_NONE) {
        r.event = EventType::kAnnounce;
        kind_ = static_cast<int>(code);
        ++summary_.announced;
    }
    r.kind = kind_;
    r.speed_limit = speed_limit_;
    r.distance = distance_;
    if (tracking_ && rep.tracking == 0 && r.event == EventType::kNone) {
        r.dropped = true;
        ++summary_.dropped;
    }
    tracking_ = rep.tracking == 1;
    r.speed_event = overspeed_.Feed(rep, fix.speed);
    return r;
}

}  // namespace camwarn::host
