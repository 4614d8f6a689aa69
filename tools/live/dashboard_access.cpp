/*
 * Decides who may reach the dashboard, and at which addresses. IsLoopbackHost tells whether a
 * listen address resolves only to loopback. DashboardToken reads, or creates, a 64-hex-digit token
 * file in the state directory. ReachableAddresses expands a wildcard listen address into this
 * machine's addresses for the page's URLs. Every token read goes through ReadToken, which refuses
 * symbolic links, non-regular files, files with any group or other permission bits, and text that
 * is not exactly a token.
 */
#include "live/dashboard_access.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/error.h"
#include "host/files.h"

namespace camwarn::live {

namespace {

constexpr std::size_t kTokenBytes = 32;

bool IsLoopback(const sockaddr* sa) {
    if (sa->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
    if (sa->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
        // An IPv4-mapped address ::ffff:a.b.c.d holds the IPv4 address in its last four bytes, so
        // byte 12 is the first octet.
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return false;
}

bool IsHexToken(const std::string& t) {
    // Only lowercase hex digits are accepted, the form sodium_bin2hex writes; uppercase is
    // refused.
    if (t.size() != 2 * kTokenBytes) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The token in `path`, or "" when there is no such file.
std::string ReadToken(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link in place of the file. O_NONBLOCK stops open from waiting
    // on a FIFO, which the regular-file check below then rejects.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return "";
        throw host::Error(path + ": " + std::strerror(errno));
    }
    struct stat st {};
    // The buffer holds 66 bytes, two more than the token, so a trailing newline fits. A longer
    // file leaves extra bytes and fails IsHexToken on its size: for example, 64 digits plus two
    // newlines still leaves 65 bytes after the pop.
    std::string text(2 * kTokenBytes + 2, '\0');
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0) n = read(fd, text.data(), text.size());
    // errno is saved before close, which may overwrite it.
    const int saved = errno;
    close(fd);
    // If fstat failed, st stays zeroed and its mode is not a regular file, so this error covers
    // that case as well.
    if (!S_ISREG(st.st_mode)) throw host::Error(path + ": not a regular file");
    if ((st.st_mode & 077) != 0)
        throw host::Error(path + ": others may read or change the dashboard's token; chmod 600 it");
    if (n < 0) throw host::Error(path + ": " + std::strerror(saved));
    text.resize(static_cast<std::size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!IsHexToken(text))
        throw host::Error(path + ": not a dashboard token (64 hex digits); remove it to have a new one made");
    return text;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // An empty or unresolvable host counts as not loopback, so such a listener gets a token.
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    bool all = true;
    // Every resolved address must be loopback. A name that resolves to both a loopback and an
    // outside address counts as reachable from outside.
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) all = all && IsLoopback(a->ai_addr);
    freeaddrinfo(found);
    return all;
}

std::string DashboardToken(const std::string& dir) {
    const std::string path = dir + "/" + kTokenFile;
    std::string token = ReadToken(path);
    if (!token.empty()) return token;
    // sodium_init must succeed before randombytes_buf is used.
    if (sodium_init() < 0) throw host::Error("libsodium cannot start");
    unsigned char bytes[kTokenBytes];
    randombytes_buf(bytes, sizeof bytes);
    char hex[2 * kTokenBytes + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    // The random bytes, and below them their hex text, are wiped from the stack once they have
    // been used.
    sodium_memzero(bytes, sizeof bytes);
    host::WriteFileAtomically(path, std::string(hex) + "\n", 0600);
    sodium_memzero(hex, sizeof hex);
    // What is on disk is what later starts will use.
    return ReadToken(path);
}

std::vector<std::string> ReachableAddresses(const std::string& host) {
    const bool any4 = host == "0.0.0.0", any6 = host == "::";
    if (!any4 && !any6) return {host};
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || !(i->ifa_flags & IFF_UP) || IsLoopback(i->ifa_addr)) continue;
            char text[INET6_ADDRSTRLEN];
            // IPv4 addresses are listed for either wildcard, IPv6 addresses only for ::. Loopback
            // and down interfaces were already skipped above.
            if (i->ifa_addr->sa_family == AF_INET) {
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
                out.push_back(text);
            } else if (any6 && i->ifa_addr->sa_family == AF_INET6) {
                const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
                if (IN6_IS_ADDR_LINKLOCAL(&a)) continue;  // needs a zone a browser will not take
                inet_ntop(AF_INET6, &a, text, sizeof text);
                out.push_back(text);
            }
        }
        freeifaddrs(list);
    }
    // When nothing is found (getifaddrs failed, or only loopback is up), the wildcard itself is
    // returned so that Url still has an address to print.
    if (out.empty()) out.push_back(host);
    return out;
}

}  // namespace camwarn::live
