// The dashboard's server on loopback, spoken to through plain sockets: what
// it answers to requests in and out of bounds, the token and its cookie,
// the status its own timer sends, and the token file.  The whole live
// service under load is dashboard_test.py's.
#include "live/dashboard_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/error.h"
#include "live/dashboard_access.h"

namespace camwarn::live {
namespace {

using Clock = std::chrono::steady_clock;

// A 64-character token, the length DashboardToken makes; the wrong tokens below are 64 'b's (right
// length, wrong value) and "aaaa" (a prefix of this one).
const std::string kToken(64, 'a');
// Answers are measured against this page: its size must equal both the Content-Length and the body
// that follows the blank line.
const std::string kPage = "<!DOCTYPE html><title>camwarn</title>";

// Failures are reported with EXPECT rather than ASSERT, so the descriptor is still returned and
// the caller goes on to read from it. The address is loopback unless a test asks from another
// address of this machine.
int Connect(int port, const char* address = "127.0.0.1") {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // htons puts the port in network byte order; the cast narrows the int that the fixture stores.
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(inet_pton(AF_INET, address, &a.sin_addr), 1) << address;
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// Sends `request` as it is and reads until the server closes, `until`
// appears, or `seconds` pass.
std::string Exchange(int port, const std::string& request, const std::string& until = "", double seconds = 5,
                     const char* address = "127.0.0.1") {
    // Each call makes a new connection, so every case is one request on its own connection.
    const int fd = Connect(port, address);
    std::size_t at = 0;
    while (at < request.size()) {
        // MSG_NOSIGNAL makes a send on a connection the server has already closed return an error,
        // instead of raising SIGPIPE and killing the test process.
        ssize_t n = send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;  // answered and closed before all of it was in
        at += static_cast<std::size_t>(n);
    }
    std::string got;
    // The double is converted through duration<double> into steady_clock ticks; for example, 1.2
    // becomes a deadline 1,200 ms from now.
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // An empty `until` reads until the server closes or the deadline passes. This is how the
    // /events stream, which does not close, is sampled for a set time.
    while (Clock::now() < end && (until.empty() || got.find(until) == std::string::npos)) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms poll timeout rechecks the deadline often even when nothing arrives; a timeout
        // or a poll error simply goes round again.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // A return of 0 means the server closed; a negative return is an error. Both end the read
        // with what has arrived so far.
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return got;
}

// This is the text before the first CRLF. When there is none, find gives npos and the whole answer
// comes back, so an empty answer yields "".
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Each test calls Start once. The server is owned by server_ and goes away with the fixture.
class Served : public ::testing::Test {
   protected:
    void Start(const std::string& token, std::vector<DashboardServer::AppFile> app = {},
               const std::string& host = "127.0.0.1") {
        // The two trailing strings come back in the status JSON as "server" and "source", as
        // StatusFromItsOwnTimer checks.
        server_ = std::make_unique<DashboardServer>(
            kPage, [](const std::string&) {}, "localhost:2947", "gpsd localhost:2947");
        // App files are registered before Start, and only when a test gives some.
        if (!app.empty()) server_->ServeApp(std::move(app));
        std::string error;
        // Port 0 lets the system pick a free port; port() reports the one chosen, so tests do not
        // collide on a fixed port.
        ASSERT_TRUE(server_->Start(host, 0, token, &error)) << error;
        port_ = server_->port();
    }
    std::unique_ptr<DashboardServer> server_;
    int port_ = 0;
};

TEST_F(Served, AnswersWithinBounds) {
    Start("");
    const std::string ok = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // 100 small extra headers should draw 431, just as four values of 8 KiB each (about 32 KiB in
    // all) do.
    std::string many_headers = ok;
    for (int i = 0; i < 100; ++i) many_headers += "X-" + std::to_string(i) + ": 1\r\n";
    std::string big_headers = ok;
    for (int i = 0; i < 4; ++i) big_headers += "X-" + std::to_string(i) + ": " + std::string(8192, 'a') + "\r\n";
    // 8 KB of ranges, each the whole page: an answer of 2,700 pages if honoured.
    std::string ranges = "bytes=0-";
    // "bytes=0-" plus 2,699 pieces of ",0-" makes 8 + 2,699 × 3 = 8,105 bytes and 2,700 ranges.
    for (int i = 1; i < 2700; ++i) ranges += ",0-";
    struct Case {
        const char* what;
        std::string request;
        const char* status;  // "": closed without an answer
    } cases[] = {
        {"the page", ok + "\r\n", "HTTP/1.1 200 OK"},
        {"HEAD", "HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200 OK"},
        {"no such page", "GET /etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"DELETE", "DELETE /events HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"POST with a body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 405"},
        {"an unknown method", "BREW / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405"},
        {"a foreign Host", "GET /events HTTP/1.1\r\nHost: cams.example.net\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        // A TLS hello: not worth an answer, only the end of the connection.
        {"not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\r\n\r\n", 12), ""},
        {"a request line without its end", "GET /" + std::string(40000, 'a'), "HTTP/1.1 414"},
        {"100 headers", many_headers + "\r\n", "HTTP/1.1 431"},
        {"4 headers of 8 KB", big_headers + "\r\n", "HTTP/1.1 431"},
        {"2,700 ranges", ok + "Range: " + ranges + "\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = Exchange(port_, c.request);
        // An empty expected status means the connection must end with no bytes written back.
        if (*c.status == '\0') {
            EXPECT_EQ(got, "");
            continue;
        }
        // rfind(prefix, 0) == 0 tests that the status line starts with the prefix, so "HTTP/1.1
        // 405" accepts any reason phrase. Every answer must also close the connection.
        EXPECT_EQ(StatusLine(got).rfind(c.status, 0), 0u) << got.substr(0, 300);
        EXPECT_NE(got.find("Connection: close"), std::string::npos) << got.substr(0, 300);
    }
    // Ranges or not, the whole page once; and its headers.
    const std::string page = Exchange(port_, ok + "Range: " + ranges + "\r\n\r\n");
    // Content-Length equals kPage.size() despite the 2,700 ranges, so the Range header has no
    // effect on the answer.
    EXPECT_NE(page.find("Content-Length: " + std::to_string(kPage.size()) + "\r\n"), std::string::npos);
    // The body runs from just past "\r\n\r\n" (hence the + 4) to the end of the answer, and must
    // be exactly one copy of the page.
    EXPECT_EQ(page.size() - page.find("\r\n\r\n") - 4, kPage.size());
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'none';"), std::string::npos);
    EXPECT_NE(page.find("X-Content-Type-Options: nosniff"), std::string::npos);
    EXPECT_NE(page.find("Cache-Control: no-store"), std::string::npos);
    // A refused method is answered with the list of allowed methods.
    EXPECT_NE(Exchange(port_, "DELETE / HTTP/1.1\r\nHost: x\r\n\r\n").find("Allow: GET, HEAD"), std::string::npos);
}

TEST_F(Served, TokenBecomesACookie) {
    Start(kToken);
    // Reading stops at the first "event: status", so a granted /events stream returns quickly.
    // Other answers end when the server closes.
    auto get = [&](const std::string& target, const std::string& cookie) {
        return Exchange(port_,
                        "GET " + target + " HTTP/1.1\r\nHost: 192.168.1.5:8080\r\n" +
                            (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n",
                        "event: status");
    };
    // Every request without the right token is refused with 401, whether it carries no token, a
    // wrong one of the right length, a short one, or a wrong cookie.
    EXPECT_EQ(StatusLine(get("/", "")), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(StatusLine(get("/events", "")), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(StatusLine(get("/?token=" + std::string(64, 'b'), "")), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(StatusLine(get("/?token=aaaa", "")), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(StatusLine(get("/", "camwarn_token=" + std::string(64, 'b'))), "HTTP/1.1 401 Unauthorized");

    // The right token in the query earns a 303 back to "/" with an HttpOnly, SameSite=Strict
    // cookie, so later requests carry it in the cookie instead.
    const std::string redirect = get("/?token=" + kToken, "");
    EXPECT_EQ(StatusLine(redirect), "HTTP/1.1 303 See Other");
    EXPECT_NE(redirect.find("Location: /\r\n"), std::string::npos) << redirect;
    EXPECT_NE(redirect.find("Set-Cookie: camwarn_token=" + kToken + "; Path=/; HttpOnly; SameSite=Strict\r\n"),
              std::string::npos)
        << redirect;

    // The cookie is found by name among other cookies.
    const std::string page = get("/", "theme=dark; camwarn_token=" + kToken);
    EXPECT_EQ(StatusLine(page), "HTTP/1.1 200 OK");
    EXPECT_NE(page.find(kPage), std::string::npos);
    const std::string stream = get("/events", "camwarn_token=" + kToken);
    EXPECT_EQ(StatusLine(stream), "HTTP/1.1 200 OK");
    EXPECT_NE(stream.find("event: status"), std::string::npos);
}

// The status comes from the server's own clock, computed as it is sent.
TEST_F(Served, StatusFromItsOwnTimer) {
    Start("");
    // This collects the data line of each status event seen within `seconds`.
    auto statuses = [&](double seconds) {
        const std::string got = Exchange(port_, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "", seconds);
        std::vector<std::string> out;
        // The needle "event: status\ndata: " is 20 characters long, hence the + 20. The value runs
        // to the next '\n', and each search resumes one past the last match.
        for (std::size_t at = got.find("event: status\ndata: "); at != std::string::npos;
             at = got.find("event: status\ndata: ", at + 1))
            out.push_back(got.substr(at + 20, got.find('\n', at + 20) - at - 20));
        return out;
    };
    std::vector<std::string> s = statuses(1.2);
    // In 1.2 s there is one status on connecting, then one every half second, at 0.5 s and 1.0 s:
    // three at least.
    ASSERT_GE(s.size(), 3u);  // on connecting, and twice a second
    // With nothing reported yet, gpsd is down, there is no position, the age is null, the mode is
    // 0 and the attribution is empty.
    EXPECT_EQ(s.back(), R"({"gpsd":"down","fix":"none","fix_age_s":null,"fix_current":false,"mode":0,)"
                        R"("server":"localhost:2947","source":"gpsd localhost:2947","attribution":""})");

    // The database's attribution, for the page's foot: sent at once (a
    // reloaded database's), so the first status a client gets has it.
    server_->Attribution("\xC2\xA9 OpenStreetMap contributors, ODbL 1.0");
    s = statuses(0.7);
    ASSERT_FALSE(s.empty());
    EXPECT_NE(s.front().find("\"attribution\":\"\xC2\xA9 OpenStreetMap contributors, ODbL 1.0\""), std::string::npos)
        << s.front();

    // A gpsd link that is up, mode 3 and a just-seen position give "3d", an age starting "0." and
    // a current position.
    server_->GpsdUp(true);
    server_->Mode(3);
    server_->FixSeen();
    s = statuses(0.7);
    ASSERT_FALSE(s.empty());
    EXPECT_NE(s.back().find(R"("gpsd":"up","fix":"3d","fix_age_s":0.)"), std::string::npos) << s.back();
    EXPECT_NE(s.back().find(R"("fix_current":true,"mode":3)"), std::string::npos) << s.back();

    server_->Mode(1);  // the receiver lost the sky
    s = statuses(0.7);
    EXPECT_NE(s.back().find(R"("fix":"none")"), std::string::npos) << s.back();
    EXPECT_NE(s.back().find(R"("fix_current":false)"), std::string::npos) << s.back();

    // After a 2.1 s wait the age starts with "2.", and the position is no longer current even
    // though the mode is 2.
    server_->Mode(2);  // back, but the last fix grows old
    server_->FixSeen();
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    s = statuses(0.7);
    EXPECT_NE(s.back().find(R"("fix":"2d","fix_age_s":2.)"), std::string::npos) << s.back();
    EXPECT_NE(s.back().find(R"("fix_current":false)"), std::string::npos) << s.back();
    // A position seen just now still gives "none" once gpsd is reported down: the link state is
    // what decides.
    server_->FixSeen();
    server_->GpsdUp(false);
    s = statuses(0.7);
    EXPECT_NE(s.back().find(R"("gpsd":"down","fix":"none")"), std::string::npos) << s.back();
    EXPECT_NE(s.back().find(R"("fix_current":false)"), std::string::npos) << s.back();
}

// The web app's files at /app/, with the dashboard's policy plus exactly
// what the app needs, and to this machine only, even with the token.
TEST_F(Served, AppToLoopbackOnly) {
    Start(kToken,
          {{"index.html", "text/html; charset=utf-8", "<title>app</title>"},
           {"camwarn-engine.wasm", "application/wasm", std::string("\0asm", 4)}},
          "0.0.0.0");
    // The cookie header is followed by the blank line that ends the request.
    const std::string cookie = "Cookie: camwarn_token=" + kToken + "\r\n\r\n";
    struct Case {
        const char* path;
        const char* status;
        const char* has;
    } cases[] = {
        {"/app/", "HTTP/1.1 200 OK", "<title>app</title>"},
        {"/app/index.html", "HTTP/1.1 200 OK", "Content-Type: text/html"},
        {"/app/camwarn-engine.wasm", "HTTP/1.1 200 OK", "Content-Type: application/wasm"},
        {"/app", "HTTP/1.1 301", "Location: /app/"},
        {"/app/sw.js", "HTTP/1.1 404", ""},
        {"/app/../app/index.html", "HTTP/1.1 404", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string got =
            Exchange(port_, std::string("GET ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie);
        EXPECT_EQ(StatusLine(got).rfind(c.status, 0), 0u) << got.substr(0, 300);
        // When `has` is "", find returns 0, so that check always passes and only the status is
        // tested.
        EXPECT_NE(got.find(c.has), std::string::npos) << got.substr(0, 300);
    }
    const std::string app = Exchange(port_, "GET /app/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie);
    // The app's policy adds inline style and script, wasm compilation, same-origin connections,
    // data: images, workers and a manifest to the dashboard's 'none' base.
    EXPECT_NE(app.find("Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; script-src "
                       "'unsafe-inline' 'wasm-unsafe-eval'; connect-src 'self'; img-src data:; worker-src 'self'; "
                       "manifest-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"),
              std::string::npos)
        << app.substr(0, 600);
    // The dashboard itself keeps its own policy.
    const std::string page = Exchange(port_, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie);
    EXPECT_EQ(page.find("wasm-unsafe-eval"), std::string::npos);
    // From another address of this machine: the dashboard, but not the app.
    const std::vector<std::string> others = ReachableAddresses("0.0.0.0");
    const auto v4 = std::find_if(others.begin(), others.end(),
                                 [](const std::string& a) { return a.find(':') == std::string::npos; });
    if (v4 == others.end()) GTEST_SKIP() << "no address beside loopback to ask from";
    const std::string request = "HTTP/1.1\r\nHost: " + *v4 + "\r\n" + cookie;
    // Asked from that address, with the right cookie, the dashboard answers 200 while /app/
    // answers 403.
    EXPECT_EQ(StatusLine(Exchange(port_, "GET / " + request, "", 5, v4->c_str())), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(Exchange(port_, "GET /app/ " + request, "", 5, v4->c_str())).rfind("HTTP/1.1 403", 0), 0u);
}

TEST(DashboardToken, MadeOnceReadableOnlyByItsOwner) {
    // The folder name is unique per process, and it is removed first so no earlier token file can
    // be reused.
    const std::filesystem::path dir = ::testing::TempDir() + "camwarn-token-" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    const std::string token = DashboardToken(dir.string());
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((dir / kTokenFile).c_str(), &st), 0);
    // Only the owner may read and write the new token file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second call reads the stored token back instead of making a new one.
    EXPECT_EQ(DashboardToken(dir.string()), token);  // the same on every start

    // Each of the following throws host::Error: a token file readable by others, contents that are
    // not a token, a folder in the token file's place, and a state folder that does not exist.
    chmod((dir / kTokenFile).c_str(), 0644);
    EXPECT_THROW(DashboardToken(dir.string()), host::Error);
    chmod((dir / kTokenFile).c_str(), 0600);
    std::ofstream(dir / kTokenFile) << "not a token\n";
    EXPECT_THROW(DashboardToken(dir.string()), host::Error);
    std::filesystem::remove(dir / kTokenFile);
    std::filesystem::create_directory(dir / kTokenFile);
    EXPECT_THROW(DashboardToken(dir.string()), host::Error);
    EXPECT_THROW(DashboardToken((dir / "missing").string()), host::Error);
    std::filesystem::remove_all(dir);
}

TEST(DashboardAccess, Loopback) {
    EXPECT_TRUE(IsLoopbackHost("127.0.0.1"));
    // Any 127.x.y.z address counts as loopback, as do ::1 and the name localhost; wildcards and
    // the empty string do not.
    EXPECT_TRUE(IsLoopbackHost("127.3.4.5"));
    EXPECT_TRUE(IsLoopbackHost("::1"));
    EXPECT_TRUE(IsLoopbackHost("localhost"));
    EXPECT_FALSE(IsLoopbackHost("0.0.0.0"));
    EXPECT_FALSE(IsLoopbackHost("::"));
    EXPECT_FALSE(IsLoopbackHost("192.168.1.5"));
    EXPECT_FALSE(IsLoopbackHost(""));
    // An address of this machine's, never the wildcard.
    for (const std::string& a : ReachableAddresses("0.0.0.0")) EXPECT_NE(a, "127.0.0.1");
    // A specific address is returned on its own, unchanged.
    EXPECT_EQ(ReachableAddresses("192.168.1.5"), std::vector<std::string>{"192.168.1.5"});
}

}  // namespace
}  // namespace camwarn::live
