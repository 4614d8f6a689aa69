// The dashboard's HTTP side: one page at / and a Server-Sent Events stream
// at /events, served by libmicrohttpd from one thread of its own (epoll),
// while the warning loop goes on reading gpsd.
//
// What a client can cost is bounded whatever it sends:
// - at most kMaxConnections connections at once, those still sending their
//   request included; more wait in a short listen queue;
// - kConnectionMemory bytes per connection for the request line and headers
//   together (a longer request line gets 414, more headers 431), and at most
//   kMaxHeaders header lines (431);
// - a request must be complete and answered within kRequestSeconds of its
//   connection being accepted (a client that trickles its request is cut
//   off), and a connection idle for kIdleSeconds is closed;
// - one request per connection; Range is not honoured (the page is always
//   200 and whole);
// - at most kMaxStreams clients on /events (one more gets 503); each has its
//   own place in a ring of the last kBacklog messages and is dropped when it
//   falls further behind, so the warning loop never waits for a client.
// Read-only: GET and HEAD of / and /events (and of the web app's files
// under /app/ when given, from loopback only: 403 from elsewhere); any other method gets 405, a
// Host header naming neither an address, localhost nor the host the server
// was started with 403 (DNS rebinding), a request that is not HTTP 400.
//
// With a token (a server listening beyond loopback), every request needs
// the cookie camwarn_token=TOKEN; GET /?token=TOKEN sets it (HttpOnly,
// SameSite=Strict) and redirects to /, so the token leaves the address bar
// and the history.  Anything else gets 401.  Tokens are compared in
// constant time.
//
// The stream (the status contract the page relies on):
//   data: {...}            one jsonl line per fix, as --format jsonl --all
//   event: replay          on connecting: the last kReplayed event lines and
//                          the last line, to rebuild the tracked camera
//   event: status          from the server's own timer every kStatusSeconds
//                          (and first on connecting), computed when sent:
//     "gpsd": "up"|"down", "fix": "3d"|"2d"|"none", "fix_age_s": seconds
//     since the last valid fix (one decimal) or null, "fix_current": false
//     whenever gpsd is down, the mode is below 2 or the last fix is more
//     than kFixCurrentSeconds old (or there was none), "mode": gpsd's TPV
//     mode (0 while down), "server" and "source" as in the event lines.
//   ":" comment lines      when nothing else went out for kKeepaliveSeconds.
// A page that hears nothing for a few seconds knows the stream is dead.
//
// Nothing is written to a socket, stdout or stderr while holding a lock
// that Publish or the receiver setters take: they only append to the ring
// and flip atomics.  Notes for the operator (a client refused or dropped)
// go to the `note` callback from the server's threads, outside every lock.
#ifndef CAMWARN_TOOLS_LIVE_DASHBOARD_SERVER_H
#define CAMWARN_TOOLS_LIVE_DASHBOARD_SERVER_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace camwarn::live {

class DashboardServer {
   public:
    static constexpr std::size_t kMaxStreams = 16;
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr std::size_t kConnectionMemory = 16 * 1024;
    static constexpr std::size_t kMaxHeaders = 64;
    static constexpr int kRequestSeconds = 10;
    static constexpr int kIdleSeconds = 10;
    static constexpr std::size_t kBacklog = 1024;  // messages kept for clients that lag
    static constexpr double kStatusSeconds = 0.5;
    static constexpr double kKeepaliveSeconds = 1.0;
    static constexpr double kFixCurrentSeconds = 2.0;
    static constexpr std::size_t kReplayed = 20;

    // `page` is served at /; `note` receives one-line notes for the
    // operator (a client dropped or refused), from the server's threads.
    // `server` and `source` name gpsd in the status messages.
    DashboardServer(std::string page, std::function<void(const std::string&)> note, std::string server = "",
                    std::string source = "");
    ~DashboardServer();
    DashboardServer(const DashboardServer&) = delete;
    DashboardServer& operator=(const DashboardServer&) = delete;

    // A file of the web app (web/app in a WebAssembly build), served at
    // /app/NAME (index.html also at /app/) to this machine only: the app
    // needs a secure context, which a browser gives http only on loopback.
    struct AppFile {
        std::string name;
        std::string content_type;
        std::string bytes;
    };
    // Before Start.  The app's pages get the dashboard's policy plus what
    // the app needs: WebAssembly, its service worker and its manifest.
    void ServeApp(std::vector<AppFile> files);

    // Binds host:port (port 0: any free port) and serves.  A non-empty
    // `token` is required of every client.  False with a reason when the
    // address cannot be bound.
    bool Start(const std::string& host, int port, const std::string& token, std::string* error);
    // The bound port, once started.
    int port() const;
    // Ends every stream and stops serving; also done by the destructor.
    void Stop();

    // An unnamed SSE message: one JSON object, the same as a jsonl line.
    // A new client first gets the latest status, then the last kReplayed
    // event lines and the last line again as "replay" messages.
    void Publish(const std::string& json, bool is_event);

    // The receiver's state, from the warning loop; the status timer reads it.
    void GpsdUp(bool up);
    void Mode(int mode);  // every TPV's mode (0 not seen, 1 no fix, 2 2D, 3 3D)
    // What the database's sources ask to be shown, in every status; empty:
    // none recorded.  A change is sent to the clients at once.
    void Attribution(const std::string& text);
    void FixSeen();  // a valid fix, now

    // Clients on the stream now.
    std::size_t streams() const;

   private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace camwarn::live

#endif
