// The dashboard's HTTP side: one page at / and a Server-Sent Events stream
// at /events, served by cpp-httplib from its own threads while the main
// loop goes on reading gpsd.
//
// The server is read-only: GET and HEAD of / and /events; any other known
// method gets 405, a Host header naming neither an address, localhost nor
// the host it was started with 403 (DNS rebinding), a request httplib cannot parse (an unknown method, a
// header line over 8 KiB) 400 and the connection closed.  At most
// kMaxStreams clients hold the stream at once; one more gets 503.  A client
// that stops reading is dropped once it is kBacklog messages behind or a
// write has waited kWriteTimeoutSeconds, so memory stays bounded whatever
// the clients do.
#ifndef CAMWARN_TOOLS_LIVE_DASHBOARD_SERVER_H
#define CAMWARN_TOOLS_LIVE_DASHBOARD_SERVER_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace camwarn::live {

class DashboardServer {
public:
    static constexpr std::size_t kMaxStreams = 16;
    static constexpr std::size_t kBacklog = 1024;       // messages kept for clients that lag
    static constexpr int kWriteTimeoutSeconds = 5;
    static constexpr int kKeepaliveSeconds = 10;         // a comment line when nothing else was sent
    static constexpr std::size_t kReplayed = 20;

    // `page` is served at /; `note` receives one-line notes for the
    // operator (a client dropped or refused), from the server's threads.
    DashboardServer(std::string page, std::function<void(const std::string&)> note);
    ~DashboardServer();
    DashboardServer(const DashboardServer&) = delete;
    DashboardServer& operator=(const DashboardServer&) = delete;

    // Binds host:port (port 0: any free port) and serves from a thread of
    // its own.  False with a reason when the address cannot be bound.
    bool Start(const std::string& host, int port, std::string* error);
    // The bound port, once started.
    int port() const;
    // Ends every stream and stops serving; also done by the destructor.
    void Stop();

    // An unnamed SSE message: one JSON object, the same as a jsonl line.
    // A new client first gets the latest status, then the last kReplayed
    // event lines and the last line again as "replay" messages, from which
    // a page that connects mid-drive rebuilds the tracked camera at once.
    void Publish(const std::string& json, bool is_event);
    // A "status" message (gpsd and the receiver's state), sent to every
    // client and kept for new ones.
    void SetStatus(const std::string& json);

    // Clients on the stream now.
    std::size_t streams() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace camwarn::live

#endif
