#include "live/dashboard_server.h"

#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace camwarn::live {

namespace {

// The page loads nothing from anywhere: inline style and script, the
// stream from its own origin, and no frames around it.
constexpr char kPageSecurity[] =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; connect-src 'self'; "
    "img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Threads beyond the streams' own: the page, refusals and bad requests are
// answered while every stream is taken.
constexpr std::size_t kSpareThreads = 8;

// Small kernel buffers towards the clients: a client that stops reading
// fills them soon, and the write timeout drops it.
constexpr int kSendBufferBytes = 64 * 1024;

std::string Peer(const httplib::Request& req) { return req.remote_addr + ":" + std::to_string(req.remote_port); }

// A web page elsewhere could point a name of its own at this machine's
// address (DNS rebinding) and read the stream as its own origin; such a
// request names that host.  Browsers that came here by address name an
// address, "localhost", or the host given to --http.
bool HostAllowed(const std::string& host_header, const std::string& bound) {
    std::string h = host_header;
    if (!h.empty() && h[0] == '[') {
        std::size_t close = h.find(']');
        h = close == std::string::npos ? std::string() : h.substr(1, close - 1);
    } else if (std::size_t colon = h.rfind(':'); colon != std::string::npos) {
        h = h.substr(0, colon);
    }
    if (h.empty()) return false;
    unsigned char addr[sizeof(in6_addr)];
    if (inet_pton(AF_INET, h.c_str(), addr) == 1 || inet_pton(AF_INET6, h.c_str(), addr) == 1) return true;
    auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    return lower(h) == "localhost" || lower(h) == lower(bound);
}

}  // namespace

struct DashboardServer::Impl {
    std::string page;
    std::function<void(const std::string&)> note;
    std::string host;  // as given to Start
    httplib::Server http;
    std::thread listener;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> frames;  // the last kBacklog messages, oldest first
    uint64_t first_seq = 0;          // sequence number of frames.front()
    uint64_t next_seq = 0;           // sequence number of the next message
    std::string status;              // the latest status message
    std::deque<std::string> recent;  // the last kReplayed event lines, as replay messages
    std::string last;                // the last line, as a replay message, unless it is an event
    std::size_t streams = 0;
    bool stopping = false;

    struct Stream {
        std::string peer;
        uint64_t next = 0;
        bool greeted = false;
    };

    void Push(std::string frame) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(std::move(frame));
            ++next_seq;
            if (frames.size() > kBacklog) {
                frames.pop_front();
                ++first_seq;
            }
        }
        changed.notify_all();
    }

    // httplib calls this again and again while it returns true; each call
    // waits for news and writes everything the client has not had yet.
    bool Pump(Stream& s, httplib::DataSink& sink) {
        std::string out;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!s.greeted) {
                // EventSource retries after this many milliseconds by itself.
                out = "retry: 2000\n\n" + status;
                for (const std::string& r : recent) out += r;
                out += last;
                s.next = next_seq;
                s.greeted = true;
            } else {
                changed.wait_for(lock, std::chrono::seconds(kKeepaliveSeconds),
                                 [&] { return stopping || next_seq > s.next; });
                if (stopping) {
                    lock.unlock();
                    sink.done();
                    return true;
                }
                if (s.next < first_seq) {
                    lock.unlock();
                    note("dashboard client " + s.peer + " dropped: it stopped reading");
                    return false;
                }
                for (uint64_t i = s.next; i < next_seq; ++i) out += frames[i - first_seq];
                s.next = next_seq;
                // A comment when there was no news: a vanished client is
                // noticed, and proxies keep the connection.
                if (out.empty()) out = ":\n\n";
            }
        }
        if (!sink.write(out.data(), out.size())) {
            note("dashboard client " + s.peer + " dropped: it stopped reading or went away");
            return false;
        }
        return true;
    }
};

DashboardServer::DashboardServer(std::string page, std::function<void(const std::string&)> note)
    : impl_(new Impl) {
    impl_->page = std::move(page);
    impl_->note = std::move(note);
    Impl* d = impl_.get();
    httplib::Server& http = d->http;

    http.new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + kSpareThreads); };
    http.set_read_timeout(5, 0);
    http.set_write_timeout(kWriteTimeoutSeconds, 0);
    // One request per connection: an answer to a malformed or refused
    // request always ends its connection, and nothing a client sends after
    // it (the body of a refused POST) is read as a request.  The page is a
    // single request and EventSource opens its own connection anyway.
    http.set_keep_alive_max_count(1);
    http.set_payload_max_length(4096);
    http.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Accepted connections inherit these from the listener: a small
        // send buffer, and a send that gives up after the write timeout (a
        // blocking send of a whole chunk would otherwise wait for as long as
        // the client does not read, holding its thread).
        int bytes = kSendBufferBytes;
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        timeval timeout{kWriteTimeoutSeconds, 0};
        setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    });

    // Read-only: nothing but GET and HEAD is routed.
    http.set_pre_routing_handler([d](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "GET" && req.method != "HEAD") {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            res.set_content("405 Method Not Allowed: this server is read-only\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Host") && !HostAllowed(req.get_header_value("Host"), d->host)) {
            res.status = 403;
            res.set_content("403 Forbidden: ask for this page by its address\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    http.Get("/", [d](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Security-Policy", kPageSecurity);
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        res.set_content(d->page, "text/html; charset=utf-8");
    });

    http.Get("/events", [d](const httplib::Request& req, httplib::Response& res) {
        auto stream = std::make_shared<Impl::Stream>();
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            if (d->streams >= kMaxStreams || d->stopping) {
                res.status = 503;
                res.set_header("Retry-After", "10");
                res.set_content("503 Service Unavailable: " + std::to_string(kMaxStreams) +
                                    " dashboard clients already\n",
                                "text/plain");
                d->note("dashboard client " + Peer(req) + " refused: " + std::to_string(kMaxStreams) +
                        " clients already");
                return;
            }
            ++d->streams;
        }
        stream->peer = Peer(req);
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_chunked_content_provider(
            "text/event-stream",
            [d, stream](std::size_t, httplib::DataSink& sink) { return d->Pump(*stream, sink); },
            [d](bool) {
                std::lock_guard<std::mutex> lock(d->mutex);
                --d->streams;
            });
    });

    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty() || res.status < 400) return;
        res.set_content("HTTP error " + std::to_string(res.status) + "\n", "text/plain");
    });
}

DashboardServer::~DashboardServer() { Stop(); }

bool DashboardServer::Start(const std::string& host, int port, std::string* error) {
    Impl* d = impl_.get();
    d->host = host;
    if (port == 0) {
        d->port = d->http.bind_to_any_port(host);
        if (d->port <= 0) {
            *error = "cannot listen on " + host + " (any port)";
            return false;
        }
    } else if (!d->http.bind_to_port(host, port)) {
        *error = "cannot listen on " + host + " port " + std::to_string(port) +
                 " (address in use, or not an address of this machine)";
        return false;
    } else {
        d->port = port;
    }
    d->listener = std::thread([d] { d->http.listen_after_bind(); });
    return true;
}

int DashboardServer::port() const { return impl_->port; }

void DashboardServer::Stop() {
    Impl* d = impl_.get();
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->changed.notify_all();
    d->http.stop();
    if (d->listener.joinable()) d->listener.join();
}

void DashboardServer::Publish(const std::string& json, bool is_event) {
    std::string replay = "event: replay\ndata: " + json + "\n\n";
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (is_event) {
            impl_->recent.push_back(std::move(replay));
            if (impl_->recent.size() > kReplayed) impl_->recent.pop_front();
            impl_->last.clear();
        } else {
            impl_->last = std::move(replay);
        }
    }
    impl_->Push("data: " + json + "\n\n");
}

void DashboardServer::SetStatus(const std::string& json) {
    std::string frame = "event: status\ndata: " + json + "\n\n";
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->status = frame;
    }
    impl_->Push(std::move(frame));
}

std::size_t DashboardServer::streams() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->streams;
}

}  // namespace camwarn::live
