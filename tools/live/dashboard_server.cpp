/*
 * Serves the dashboard over libmicrohttpd, with Impl holding every piece of shared state. Publish
 * and the status timer append SSE frames to a sequence-numbered ring and notify a condition
 * variable; the timer thread wakes on it and resumes suspended streams, whose Read callback copies
 * out the frames after its own sequence number. A connection callback records each socket and when
 * it was accepted, so the timer can shut down requests that are still unanswered at the deadline.
 * ServeApp must come before Start; Start builds the responses, binds and launches the timer; Stop
 * joins the timer, resumes every stream, stops the daemon and frees the responses.
 */
#include "live/dashboard_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace camwarn::live {

namespace {

using Clock = std::chrono::steady_clock;

// The page loads nothing from anywhere: inline style and script, the
// stream from its own origin, and no frames around it.
constexpr char kPageSecurity[] =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; connect-src 'self'; "
    "img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// The web app is the same page with the engine as WebAssembly, a service
// worker and a manifest, all from its own origin, and nothing more.
constexpr char kAppSecurity[] =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline' 'wasm-unsafe-eval'; "
    "connect-src 'self'; img-src data:; worker-src 'self'; manifest-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";
// Keys of app_responses are this prefix plus a file name; the prefix alone stands for index.html.
constexpr char kAppPrefix[] = "/app/";

// Set by the token redirect and checked on every request while a token is in force.
constexpr char kCookie[] = "camwarn_token";
constexpr std::size_t kStreamChunk = 4096;       // what one stream write hands libmicrohttpd at most
constexpr std::size_t kRefillBytes = 16 * 1024;  // what a lagging client copies out of the ring at once
// Handed to libmicrohttpd as MHD_OPTION_LISTEN_BACKLOG_SIZE.
constexpr unsigned kListenBacklog = 16;
// Set as SO_SNDBUF on each accepted socket in the connection callback.
constexpr int kSendBufferBytes = 64 * 1024;

// A client on this machine: 127.0.0.0/8, ::1, or 127.x mapped into IPv6.
bool PeerIsLoopback(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return false;
    const sockaddr* sa = info->client_addr;
    if (sa->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
    if (sa->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        // In a v4-mapped address (::ffff:a.b.c.d) the IPv4 bytes sit at 12..15, so byte 12 is the
        // first octet.
        return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
    }
    return false;
}

std::string PeerOf(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return "?";
    char text[INET6_ADDRSTRLEN] = "?";
    const sockaddr* sa = info->client_addr;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    return "?";
}

// A web page elsewhere could point a name of its own at this machine's
// address (DNS rebinding) and read the stream as its own origin; such a
// request names that host.  Browsers that came here by address name an
// address, "localhost", or the host given to --http.
bool HostAllowed(const std::string& host_header, const std::string& bound) {
    // Strips the port: "[::1]:8080" becomes "::1" and "cam.local:8080" becomes "cam.local"; a
    // bracket without its ']' leaves an empty name, which is refused.
    std::string h = host_header;
    if (!h.empty() && h[0] == '[') {
        std::size_t close = h.find(']');
        h = close == std::string::npos ? std::string() : h.substr(1, close - 1);
    } else if (std::size_t colon = h.rfind(':'); colon != std::string::npos) {
        h = h.substr(0, colon);
    }
    if (h.empty()) return false;
    unsigned char addr[sizeof(in6_addr)];
    // Any literal IPv4 or IPv6 address passes, since a rebinding page can only arrive under a
    // name.
    if (inet_pton(AF_INET, h.c_str(), addr) == 1 || inet_pton(AF_INET6, h.c_str(), addr) == 1) return true;
    auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    // Names compare case-insensitively, so "LocalHost" or the bound host in any case passes.
    return lower(h) == "localhost" || lower(h) == lower(bound);
}

// A null value (no cookie, no argument) never matches; lengths are compared first, then the bytes
// with sodium_memcmp, whose time does not depend on where they differ.
bool SameToken(const char* given, const std::string& token) {
    if (given == nullptr) return false;
    const std::size_t n = std::strlen(given);
    return n == token.size() && sodium_memcmp(given, token.data(), n) == 0;
}

// Every answer but the page's and the stream's: a line of text, and the
// connection closed after it.
MHD_Result Answer(MHD_Connection* c, unsigned status, const std::string& text,
                  const std::vector<std::pair<const char*, std::string>>& headers = {}) {
    // MUST_COPY: `text` may be a temporary, so libmicrohttpd keeps its own copy of the body.
    MHD_Response* r =
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    // MHD_NO makes libmicrohttpd close the connection without an answer.
    if (r == nullptr) return MHD_NO;
    MHD_add_response_header(r, "Content-Type", "text/plain; charset=utf-8");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "Connection", "close");
    // Extra headers such as Allow, Location, Set-Cookie or Retry-After follow the defaults.
    for (const auto& [name, value] : headers) MHD_add_response_header(r, name, value.c_str());
    MHD_Result ok = MHD_queue_response(c, status, r);
    // Queuing took its own reference, so this drops only the local one.
    MHD_destroy_response(r);
    return ok;
}

}  // namespace

// All of the server's state, shared by the caller's thread, the timer thread and libmicrohttpd's
// thread; each group of fields has its own mutex.
struct DashboardServer::Impl {
    std::string page;
    std::function<void(const std::string&)> note;
    std::string server, source;  // gpsd, as the status names it
    mutable std::mutex attribution_mutex;
    std::string attribution;  // the database's, for the page's footer
    std::string host;         // as given to Start
    std::string token;        // empty: no token asked for
    MHD_Daemon* daemon = nullptr;
    // One persistent response reused for every GET of /; built in Start, freed in Stop.
    MHD_Response* page_response = nullptr;
    // These files own the bytes that the persistent app responses point into, so they must outlive
    // those responses.
    std::vector<AppFile> app_files;
    std::unordered_map<std::string, MHD_Response*> app_responses;  // by path
    // The port actually bound, which differs from the one asked for when that was 0.
    int port = 0;

    // The receiver, as the warning loop last said; read by the status timer.
    std::atomic<bool> gpsd_up{false};
    std::atomic<int> mode{0};
    std::atomic<int64_t> last_fix_ns{-1};  // steady clock; -1: none yet
    // Set under `mutex` in Stop so the timer's wait predicate cannot miss it; also checked by Read
    // and OpenStream.
    std::atomic<bool> stopping{false};

    // The ring: Publish and the status timer append, stream clients copy out.
    // Held for copies only.
    mutable std::mutex mutex;
    // Notified by Push and Stop; only the timer thread waits on it.
    std::condition_variable changed;
    std::deque<std::string> frames;  // the last kBacklog messages, oldest first
    // With kBacklog 1024, after 1500 pushes next_seq is 1500, first_seq 476, and the frame
    // numbered k is frames[k - first_seq].
    uint64_t first_seq = 0;          // sequence number of frames.front()
    uint64_t next_seq = 0;           // sequence number of the next message
    std::string status;              // the latest status message
    std::deque<std::string> recent;  // the last kReplayed event lines, as replay messages
    std::string last;                // the last line, as a replay message, unless it is an event
    // Stream clients now open: raised in OpenStream, lowered in StreamEnded, never above
    // kMaxStreams.
    std::size_t streams = 0;

    // One per /events client, owned by its response: deleted in StreamEnded when libmicrohttpd
    // frees the response.
    struct Stream {
        Impl* d = nullptr;
        MHD_Connection* connection = nullptr;
        std::string peer;
        // Sequence number of the next ring frame this client should get.
        uint64_t next = 0;
        // False until the first Read hands it the retry line, the status and the replays.
        bool greeted = false;
        std::string pending;   // copied out of the ring, not yet handed on
        std::size_t sent = 0;  // of pending
        Clock::time_point last_write = Clock::now();
        bool dropped = false;  // said why already
    };

    // Streams waiting for news, suspended in libmicrohttpd.
    std::mutex suspend_mutex;
    // Read adds a stream just before suspending it; ResumeAll resumes and clears the set, so each
    // suspend is matched by one resume.
    std::unordered_set<Stream*> suspended;

    // Every open connection, for the request deadline.
    struct Connection {
        // -1 when libmicrohttpd gives no socket.
        int fd = -1;
        Clock::time_point accepted;
        bool streaming = false;  // an accepted stream: no deadline
        // Already shut down, so CutLate leaves it alone.
        bool cut = false;
    };
    std::mutex connections_mutex;
    // Added when libmicrohttpd reports a connection started and removed on its close notice.
    std::unordered_map<MHD_Connection*, Connection> connections;

    // Runs RunTimer; started last in Start, joined first in Stop.
    std::thread timer;

    void Push(std::string frame) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(std::move(frame));
            ++next_seq;
            // Dropping the oldest frame keeps at most kBacklog and advances first_seq, so a stream
            // whose `next` falls below it has lost frames.
            if (frames.size() > kBacklog) {
                frames.pop_front();
                ++first_seq;
            }
        }
        // Notified after the lock is released, so the woken timer does not block straight away on
        // `mutex`.
        changed.notify_all();
    }

    std::string StatusJson() const {
        const bool up = gpsd_up.load();
        // The mode is reported as 0 whenever gpsd is down, whatever was last set.
        const int m = up ? mode.load() : 0;
        const int64_t fix_ns = last_fix_ns.load();
        nlohmann::ordered_json j;
        j["gpsd"] = up ? "up" : "down";
        j["fix"] = m == 3 ? "3d" : m == 2 ? "2d" : "none";
        double age = -1;
        if (fix_ns >= 0) {
            // last_fix_ns holds steady-clock nanoseconds since that clock's epoch, so this
            // difference is the fix's age in seconds.
            age = std::chrono::duration<double>(Clock::now().time_since_epoch() - std::chrono::nanoseconds(fix_ns))
                      .count();
            // One decimal: an age of 1.26 s becomes 12.6, rounds to 13 and is sent as 1.3.
            j["fix_age_s"] = std::round(age * 10) / 10;
        } else {
            j["fix_age_s"] = nullptr;
        }
        // With gpsd up and mode 3, an age of 1.8 s is current and 2.1 s is not; mode 1 or no fix
        // yet is never current.
        j["fix_current"] = up && m >= 2 && fix_ns >= 0 && age <= kFixCurrentSeconds;
        j["mode"] = m;
        j["server"] = server;
        j["source"] = source;
        {
            std::lock_guard<std::mutex> lock(attribution_mutex);
            j["attribution"] = attribution;
        }
        return j.dump();
    }

    // Kept as the latest status for greeting new clients and pushed into the ring for those
    // already connected.
    void SendStatus() {
        std::string frame = "event: status\ndata: " + StatusJson() + "\n\n";
        {
            std::lock_guard<std::mutex> lock(mutex);
            status = frame;
        }
        Push(std::move(frame));
    }

    // Each resumed stream gets its Read called again, which sends news or suspends it once more.
    void ResumeAll() {
        std::lock_guard<std::mutex> lock(suspend_mutex);
        for (Stream* s : suspended) MHD_resume_connection(s->connection);
        suspended.clear();
    }

    // A connection still without its answer after kRequestSeconds is shut
    // down; libmicrohttpd then sees it fail and closes it.  Its socket stays
    // open until libmicrohttpd's close notice, which takes this lock.
    void CutLate() {
        // A connection accepted before this instant has had more than kRequestSeconds.
        const Clock::time_point limit = Clock::now() - std::chrono::seconds(kRequestSeconds);
        std::lock_guard<std::mutex> lock(connections_mutex);
        for (auto& [c, conn] : connections) {
            if (conn.streaming || conn.cut || conn.accepted > limit) continue;
            // Only shut down, not closed: the descriptor belongs to libmicrohttpd.
            shutdown(conn.fd, SHUT_RDWR);
            conn.cut = true;
        }
    }

    // The server's clock: the status, waking the streams for news, and the
    // request deadline.
    void RunTimer() {
        // kStatusSeconds (0.5) converted to the steady clock's ticks.
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kStatusSeconds));
        Clock::time_point next_tick = Clock::now();
        uint64_t seen = 0;
        while (!stopping) {
            if (Clock::now() >= next_tick) {
                SendStatus();
                CutLate();
                // Adding the period keeps a steady cadence; when the loop has fallen a whole
                // period behind, the next tick is set from now so missed ticks are not fired in a
                // burst.
                next_tick += period;
                if (next_tick < Clock::now()) next_tick = Clock::now() + period;
            }
            // Every wake-up resumes the waiting streams, whether for a new frame or a tick, so
            // keepalives go out on time too.
            ResumeAll();
            std::unique_lock<std::mutex> lock(mutex);
            // Wakes at the next tick, on stop, or as soon as a frame arrived since the last wake;
            // `seen` then catches up so the same frames do not wake it again.
            changed.wait_until(lock, next_tick, [&] { return stopping || next_seq != seen; });
            seen = next_seq;
        }
    }

    // libmicrohttpd asks for more of a stream; 0 after suspending it when
    // there is no news (the timer resumes it).
    ssize_t Read(Stream* s, char* buf, std::size_t max) {
        if (stopping) return MHD_CONTENT_READER_END_OF_STREAM;
        // A new batch is taken only once the previous one has been handed on whole; otherwise the
        // rest of it goes out below.
        if (s->sent == s->pending.size()) {
            s->pending.clear();
            s->sent = 0;
            bool lagged = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!s->greeted) {
                    // EventSource retries after this many milliseconds by itself.
                    s->pending = "retry: 2000\n\n" + status;
                    // The greeting is the latest status, the recent event lines, then the last
                    // line; `next` starts at next_seq, so frames already in the ring are not sent
                    // as well.
                    for (const std::string& r : recent) s->pending += r;
                    s->pending += last;
                    s->next = next_seq;
                    s->greeted = true;
                } else if (s->next < first_seq) {
                    lagged = true;
                } else {
                    // Copies until the client is caught up or the batch reaches kRefillBytes; the
                    // last frame may carry it past that size.
                    while (s->next < next_seq && s->pending.size() < kRefillBytes)
                        s->pending += frames[s->next++ - first_seq];
                }
            }
            if (lagged) {
                // Marked so StreamEnded does not note this client a second time.
                s->dropped = true;
                note("dashboard client " + s->peer + " dropped: it stopped reading");
                return MHD_CONTENT_READER_END_WITH_ERROR;
            }
            // A comment when there was no news: a vanished client is
            // noticed, and proxies keep the connection.
            if (s->pending.empty() &&
                std::chrono::duration<double>(Clock::now() - s->last_write).count() >= kKeepaliveSeconds)
                s->pending = ":\n\n";
            // `stopping` is checked again under suspend_mutex: Stop's ResumeAll takes the same
            // lock, so a stream either sees `stopping` here or is already in the set when
            // ResumeAll resumes it.
            if (s->pending.empty()) {
                std::lock_guard<std::mutex> lock(suspend_mutex);
                if (stopping) return MHD_CONTENT_READER_END_OF_STREAM;
                suspended.insert(s);
                MHD_suspend_connection(s->connection);
                return 0;
            }
        }
        // No more than libmicrohttpd asked for: with 6000 bytes pending and max 4096, this call
        // gives 4096 and the next 1904.
        const std::size_t n = std::min(max, s->pending.size() - s->sent);
        std::memcpy(buf, s->pending.data() + s->sent, n);
        s->sent += n;
        s->last_write = Clock::now();
        return static_cast<ssize_t>(n);
    }

    // Called by libmicrohttpd when the stream's response is freed, or by OpenStream when it could
    // not be made; removing the stream from the set first keeps ResumeAll from touching it after
    // the delete.
    void StreamEnded(Stream* s) {
        {
            std::lock_guard<std::mutex> lock(suspend_mutex);
            suspended.erase(s);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            --streams;
        }
        if (!s->dropped && !stopping) note("dashboard client " + s->peer + " dropped: it stopped reading or went away");
        delete s;
    }

    MHD_Result OpenStream(MHD_Connection* c) {
        const std::string peer = PeerOf(c);
        bool full = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The slot is taken under the lock that also guards `stopping`, so no stream opens
            // once Stop has begun.
            if (streams >= kMaxStreams || stopping)
                full = true;
            else
                ++streams;
        }
        if (full) {
            note("dashboard client " + peer + " refused: " + std::to_string(kMaxStreams) + " clients already");
            return Answer(c, MHD_HTTP_SERVICE_UNAVAILABLE,
                          "503 Service Unavailable: " + std::to_string(kMaxStreams) + " dashboard clients already\n",
                          {{"Retry-After", "10"}});
        }
        // From here the stream belongs to the response; its free callback runs StreamEnded.
        auto* s = new Impl::Stream;
        s->d = this;
        s->connection = c;
        s->peer = peer;
        MHD_Response* r = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, kStreamChunk,
            [](void* cls, uint64_t, char* buf, std::size_t max) {
                auto* st = static_cast<Impl::Stream*>(cls);
                return st->d->Read(st, buf, max);
            },
            s,
            [](void* cls) {
                auto* st = static_cast<Impl::Stream*>(cls);
                st->d->StreamEnded(st);
            });
        if (r == nullptr) {
            // Gives the slot back and deletes the stream; this also notes the client as dropped
            // unless stopping.
            StreamEnded(s);
            return MHD_NO;
        }
        MHD_add_response_header(r, "Content-Type", "text/event-stream");
        MHD_add_response_header(r, "Cache-Control", "no-store");
        MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(r, "Connection", "close");
        {
            std::lock_guard<std::mutex> lock(connections_mutex);
            auto it = connections.find(c);
            // A stream lives long, so CutLate must never shut it down.
            if (it != connections.end()) it->second.streaming = true;
        }
        MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
        // The response, and the stream with it, live on until libmicrohttpd finishes the
        // connection.
        MHD_destroy_response(r);
        return ok;
    }

    // Checks run in order: method, header count, Host, token, then the route; the token is checked
    // before any route, so /events and /app need it as well.
    MHD_Result Handle(MHD_Connection* c, const char* url, const char* method) {
        const std::string m = method;
        if (m != "GET" && m != "HEAD")
            return Answer(c, MHD_HTTP_METHOD_NOT_ALLOWED, "405 Method Not Allowed: this server is read-only\n",
                          {{"Allow", "GET, HEAD"}});
        // With a null iterator libmicrohttpd only counts the values.
        if (MHD_get_connection_values(c, MHD_HEADER_KIND, nullptr, nullptr) > static_cast<int>(kMaxHeaders))
            return Answer(c, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                          "431 Request Header Fields Too Large: at most " + std::to_string(kMaxHeaders) + " headers\n");
        const char* host_header = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        // A request without Host (HTTP/1.0) is not refused here.
        if (host_header != nullptr && !HostAllowed(host_header, host))
            return Answer(c, MHD_HTTP_FORBIDDEN, "403 Forbidden: ask for this page by its address\n");
        const std::string path = url;
        if (!token.empty()) {
            // The token argument counts only on /; on any other path it is ignored and the cookie
            // decides.
            const char* given = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "token");
            if (path == "/" && given != nullptr) {
                if (!SameToken(given, token))
                    return Answer(c, MHD_HTTP_UNAUTHORIZED,
                                  "401 Unauthorized: this is not the token camwarn live printed\n");
                // The token moves into a cookie the page's scripts cannot
                // read, and out of the address bar and the history.
                return Answer(
                    c, MHD_HTTP_SEE_OTHER, "303 See Other: /\n",
                    {{"Location", "/"},
                     {"Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict"},
                     {"Referrer-Policy", "no-referrer"}});
            }
            // A missing cookie gives null, which never matches, so 401.
            if (!SameToken(MHD_lookup_connection_value(c, MHD_COOKIE_KIND, kCookie), token))
                return Answer(c, MHD_HTTP_UNAUTHORIZED,
                              "401 Unauthorized: open the address with the token that camwarn live printed\n");
        }
        // The shared page response is queued again for each request.
        if (path == "/") return MHD_queue_response(c, MHD_HTTP_OK, page_response);
        // The app's paths exist only when files were given; otherwise they end in 404.
        if (!app_responses.empty() && (path == "/app" || path.rfind(kAppPrefix, 0) == 0)) {
            if (!PeerIsLoopback(c))
                return Answer(c, MHD_HTTP_FORBIDDEN,
                              "403 Forbidden: the web app is served to this machine only; put it on an HTTPS host\n");
            if (path == "/app")
                return Answer(c, MHD_HTTP_MOVED_PERMANENTLY, "301 Moved: /app/\n", {{"Location", "/app/"}});
            // "/app/" serves "/app/index.html"; an unknown name under /app/ falls through and ends
            // in 404.
            auto it = app_responses.find(path == kAppPrefix ? std::string(kAppPrefix) + "index.html" : path);
            if (it != app_responses.end()) return MHD_queue_response(c, MHD_HTTP_OK, it->second);
        }
        if (path == "/events") {
            // HEAD answers with headers only: no stream is opened and no slot is taken.
            if (m == "HEAD") return Answer(c, MHD_HTTP_OK, "", {{"Content-Type", "text/event-stream"}});
            return OpenStream(c);
        }
        return Answer(c, MHD_HTTP_NOT_FOUND, "404 Not Found\n");
    }
};

// An unchanged text returns early and sends no extra status.
void DashboardServer::Attribution(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(impl_->attribution_mutex);
        if (impl_->attribution == text) return;
        impl_->attribution = text;
    }
    // At once, not at the next tick: a client that connects now gets the
    // last status sent, which would still name the database before.
    if (impl_->daemon != nullptr) impl_->SendStatus();
}

// Only stores its arguments; nothing is bound until Start.
DashboardServer::DashboardServer(std::string page, std::function<void(const std::string&)> note, std::string server,
                                 std::string source)
    : impl_(new Impl) {
    impl_->page = std::move(page);
    impl_->note = std::move(note);
    impl_->server = std::move(server);
    impl_->source = std::move(source);
}

// Stop copes with a server never started: no timer to join, no daemon, no responses.
DashboardServer::~DashboardServer() { Stop(); }

// Must come before Start, which builds the app's responses from these files.
void DashboardServer::ServeApp(std::vector<AppFile> files) { impl_->app_files = std::move(files); }

bool DashboardServer::Start(const std::string& host, int port, const std::string& token, std::string* error) {
    Impl* d = impl_.get();
    d->host = host;
    d->token = token;
    // sodium_memcmp is used only when a token is set, so libsodium is started only then.
    if (!token.empty() && sodium_init() < 0) {
        *error = "libsodium cannot start";
        return false;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE makes an empty host the wildcard address; AI_NUMERICSERV takes the port as a
    // number without a service lookup.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port_text = std::to_string(port);
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port_text.c_str(), &hints, &found) != 0 || !found) {
        *error = "cannot listen on " + host + ": not an address of this machine";
        return false;
    }
    sockaddr_storage where{};
    // Only the first address found is bound; it carries the port.
    std::memcpy(&where, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);

    // PERSISTENT: the response points into d->page without copying, so the page must stay as it is
    // until Stop frees the response.
    d->page_response =
        MHD_create_response_from_buffer(d->page.size(), const_cast<char*>(d->page.data()), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(d->page_response, "Content-Type", "text/html; charset=utf-8");
    MHD_add_response_header(d->page_response, "Content-Security-Policy", kPageSecurity);
    MHD_add_response_header(d->page_response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(d->page_response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(d->page_response, "Cache-Control", "no-store");
    MHD_add_response_header(d->page_response, "Connection", "close");
    for (const AppFile& f : d->app_files) {
        MHD_Response* r =
            MHD_create_response_from_buffer(f.bytes.size(), const_cast<char*>(f.bytes.data()), MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(r, "Content-Type", f.content_type.c_str());
        MHD_add_response_header(r, "Content-Security-Policy", kAppSecurity);
        MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
        // Asked again every time: the service worker keeps the copy for offline use.
        MHD_add_response_header(r, "Cache-Control", "no-cache");
        MHD_add_response_header(r, "Connection", "close");
        // Keyed by full path, as "/app/index.html" for a file named index.html.
        d->app_responses[kAppPrefix + f.name] = r;
    }

    // One internal thread polls with epoll; suspend and resume are needed for streams that wait
    // for news.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    // An IPv6 socket also takes IPv4 clients, so binding :: serves both.
    if (where.ss_family == AF_INET6) flags |= MHD_USE_DUAL_STACK;
    MHD_AccessHandlerCallback handler = [](void* cls, MHD_Connection* c, const char* url, const char* method,
                                           const char*, const char*, std::size_t*,
                                           void**) { return static_cast<Impl*>(cls)->Handle(c, url, method); };
    MHD_NotifyConnectionCallback notify = [](void* cls, MHD_Connection* c, void**,
                                             MHD_ConnectionNotificationCode code) {
        Impl* self = static_cast<Impl*>(cls);
        std::lock_guard<std::mutex> lock(self->connections_mutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            Impl::Connection conn;
            conn.fd = info != nullptr ? info->connect_fd : -1;
            conn.accepted = Clock::now();
            // A connection without a socket is marked streaming, so CutLate skips it.
            conn.streaming = conn.fd < 0;  // nothing to cut
            // A small kernel buffer towards the client: one that stops
            // reading fills it soon, and then stays behind in the ring.
            int bytes = kSendBufferBytes;
            if (conn.fd >= 0) setsockopt(conn.fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
            self->connections[c] = conn;
        } else {
            self->connections.erase(c);
        }
    };
    d->daemon = MHD_start_daemon(flags, static_cast<uint16_t>(port), nullptr, nullptr, handler, d, MHD_OPTION_SOCK_ADDR,
                                 reinterpret_cast<sockaddr*>(&where), MHD_OPTION_CONNECTION_LIMIT,
                                 static_cast<unsigned>(kMaxConnections), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                                 static_cast<std::size_t>(kConnectionMemory), MHD_OPTION_CONNECTION_TIMEOUT,
                                 static_cast<unsigned>(kIdleSeconds), MHD_OPTION_LISTEN_BACKLOG_SIZE, kListenBacklog,
                                 MHD_OPTION_NOTIFY_CONNECTION, notify, d, MHD_OPTION_END);
    // On failure the responses are freed and the map cleared, leaving nothing for Stop to free
    // twice.
    if (d->daemon == nullptr) {
        MHD_destroy_response(d->page_response);
        d->page_response = nullptr;
        for (auto& [path, r] : d->app_responses) MHD_destroy_response(r);
        d->app_responses.clear();
        *error =
            "cannot listen on " + host + " port " + port_text + " (address in use, or not an address of this machine)";
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_BIND_PORT);
    // The port really bound, for a caller that asked for 0.
    d->port = info != nullptr ? info->port : port;
    // A status exists before the timer starts, so the first client is greeted with one.
    d->SendStatus();
    d->timer = std::thread([d] { d->RunTimer(); });
    return true;
}

int DashboardServer::port() const { return impl_->port; }

void DashboardServer::Stop() {
    Impl* d = impl_.get();
    {
        // Set under `mutex` so the timer, waiting on `changed` with that lock, sees it on its next
        // check.
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->changed.notify_all();
    // With the timer joined nothing else resumes streams, so the ResumeAll below is the last.
    if (d->timer.joinable()) d->timer.join();
    // libmicrohttpd stops only with no connection suspended; a stream that
    // is resumed now sees `stopping` and ends.
    d->ResumeAll();
    if (d->daemon != nullptr) {
        MHD_stop_daemon(d->daemon);
        d->daemon = nullptr;
    }
    // After Stop, a second call or the destructor finds nothing left to free.
    if (d->page_response != nullptr) {
        MHD_destroy_response(d->page_response);
        d->page_response = nullptr;
    }
    for (auto& [path, r] : d->app_responses) MHD_destroy_response(r);
    d->app_responses.clear();
}

void DashboardServer::Publish(const std::string& json, bool is_event) {
    // Besides the live frame, a replay copy is kept for clients that connect later.
    std::string replay = "event: replay\ndata: " + json + "\n\n";
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Events join `recent`, at most kReplayed of them, and clear `last`; another line replaces
        // `last`, so the greeting ends with the newest line of either kind.
        if (is_event) {
            impl_->recent.push_back(std::move(replay));
            if (impl_->recent.size() > kReplayed) impl_->recent.pop_front();
            impl_->last.clear();
        } else {
            impl_->last = std::move(replay);
        }
    }
    // The live frame goes into the ring for clients already connected.
    impl_->Push("data: " + json + "\n\n");
}

// Atomics only, no lock: the warning loop never waits on the server.
void DashboardServer::GpsdUp(bool up) { impl_->gpsd_up = up; }

void DashboardServer::Mode(int mode) { impl_->mode = mode; }

void DashboardServer::FixSeen() {
    // Steady-clock nanoseconds since that clock's epoch, the form StatusJson subtracts from now.
    impl_->last_fix_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::size_t DashboardServer::streams() const {
    // Taken under `mutex`, which guards the count.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->streams;
}

}  // namespace camwarn::live
