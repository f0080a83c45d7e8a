/*
 * Implements shared helpers for text, time, ids, addresses and blocking socket I/O. Parsers report
 * bad input as an empty optional, and the socket helpers return -1, false or an empty string. The
 * address parsers build on one another: Url::parse hands its authority to parseHostPort, and
 * Cidr::parse relies on IpAddr::parse and parseInt. dialTcp resolves a name, tries the addresses
 * in turn and returns a blocking descriptor that the caller must close. Apart from constants, the
 * only state kept between calls is a random generator per thread.
 */
#include "util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

namespace quorvel::core {

std::string trim(std::string_view s)
{
    // The casts to unsigned char here and in the other character helpers matter: passing a
    // negative char to the ctype functions is undefined behaviour. Text of nothing but blanks ends
    // with b equal to e and gives an empty string.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::string lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<std::string> split(std::string_view s, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    // Running i up to and including s.size() treats the end as a last separator, so the final part
    // is emitted too. "a,,b" gives "a", "" and "b", and empty input gives one empty part.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            out.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::vector<std::string> splitTopLevel(std::string_view s)
{
    std::vector<std::string> out;
    // Counts the parentheses open at position i. "a(b,c),d" gives "a(b,c)" and "d", because the
    // first comma is met at depth 1. An unmatched ')' is ignored so depth cannot go negative,
    // while an unclosed '(' keeps the remainder in one part.
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || (s[i] == ',' && depth == 0)) {
            out.emplace_back(s.substr(start, i - start));
            start = i + 1;
        } else if (s[i] == '(') {
            ++depth;
        } else if (s[i] == ')' && depth > 0) {
            --depth;
        }
    }
    return out;
}

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// substr clamps the count to the length of s, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p)
{
    // The size test must come first: without it the unsigned subtraction would wrap and substr
    // would throw.
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::string_view in)
{
    std::string out;
    // Rounds up to whole groups of three bytes, four characters each: 4 input bytes give (4 + 2) /
    // 3 * 4 = 8.
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as an addition because in.size() - 2 would wrap for inputs shorter than two bytes.
    while (i + 2 < in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
        i += 3;
    }
    // One byte is left: its 8 bits are placed at the top of the 24-bit group and fill two
    // characters, the second padded with zero bits.
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Collects 6 bits per character and emits a byte once 8 are there. "TQ==" has the values 19 and
// 16, so acc is 19 * 64 + 16 = 1232 with 12 bits; shifting right by 4 gives 77, the letter M.
// Leftover bits at the end are dropped.
std::optional<std::string> base64Decode(std::string_view in)
{
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        // Padding and line breaks are skipped wherever they occur, so wrapped and unpadded text
        // both decode.
        if (c == '=' || c == '\r' || c == '\n') continue;
        const char* p = std::strchr(kB64, c);
        // strchr also finds the terminating NUL of the table, so a zero byte needs its own test to
        // be refused.
        if (!p || c == 0) {
            // The URL-safe alphabet writes '-' and '_' for the values 62 and 63; both alphabets
            // are accepted, even mixed.
            if (c == '-') p = kB64 + 62;
            else if (c == '_') p = kB64 + 63;
            else return std::nullopt;
        }
        // Older bits may shift out of the top of acc without harm, since only its lowest bits, as
        // counted by the bits variable, are still waiting for output.
        acc = (acc << 6) | uint32_t(p - kB64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xff);
        }
    }
    return out;
}

std::optional<int64_t> parseInt(std::string_view s)
{
    std::string t = trim(s);
    if (t.empty()) return std::nullopt;
    size_t i = 0;
    bool neg = false;
    if (t[0] == '-' || t[0] == '+') {
        neg = t[0] == '-';
        i = 1;
    }
    // A sign with no digits after it is not a number.
    if (i >= t.size()) return std::nullopt;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
        // Checked before multiplying, so the next step cannot overflow: the largest v let through
        // is 922337203685477579, which becomes at most 9223372036854775799. Negating such a value
        // is within range as well.
        if (v > (INT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + (t[i] - '0');
    }
    return neg ? -v : v;
}

std::string isoUtc(std::chrono::system_clock::time_point tp)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
    time_t secs = static_cast<time_t>(ms / 1000);
    // gmtime_r fills the caller's struct, so threads formatting times at once do not share a
    // buffer.
    struct tm tmv {};
    gmtime_r(&secs, &tmv);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, int(ms % 1000));
    return buf;
}

std::string isoNowUtc() { return isoUtc(std::chrono::system_clock::now()); }

std::string newUuid()
{
    // Each thread seeds its own generator on first use, so ids are made without a lock.
    thread_local std::mt19937_64 rng{std::random_device{}() ^ uint64_t(steadyMs())};
    uint64_t a = rng(), b = rng();
    // The low 16 bits of a print as the third group; its top four bits are set to 4, the version
    // number of a random UUID.
    a = (a & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
    // The top two bits of b become binary 10, the standard UUID variant, so the fourth group
    // starts with 8, 9, a or b.
    b = (b & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", unsigned(a >> 32), unsigned((a >> 16) & 0xffff),
                  unsigned(a & 0xffff), unsigned(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffULL));
    return buf;
}

// Milliseconds on a monotonic clock that changes to the system time do not move. Use it for
// deadlines and intervals; the value says nothing about the date.
int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string joinPath(const std::string& dir, const std::string& name)
{
    if (name.empty()) return dir;
    // An absolute name stands on its own and ignores dir.
    if (name[0] == '/' || dir.empty()) return name;
    return (std::filesystem::path(dir) / name).string();
}

std::optional<IpAddr> IpAddr::parse(std::string_view text)
{
    // inet_pton needs NUL-terminated text, which a string_view does not promise, hence the copy.
    // One pair of brackets around the address is accepted, as in "[::1]".
    std::string t(text);
    if (t.size() > 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
    IpAddr ip;
    in_addr a4{};
    if (inet_pton(AF_INET, t.c_str(), &a4) == 1) {
        std::memcpy(ip.b.data(), &a4, 4);
        return ip;
    }
    in6_addr a6{};
    if (inet_pton(AF_INET6, t.c_str(), &a6) == 1) {
        // IPv4-mapped addresses count as IPv4 so that IPv4 rules see them.
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(&a6, mapped, 12) == 0) {
            std::memcpy(ip.b.data(), reinterpret_cast<uint8_t*>(&a6) + 12, 4);
            return ip;
        }
        ip.v6 = true;
        std::memcpy(ip.b.data(), &a6, 16);
        return ip;
    }
    return std::nullopt;
}

std::string IpAddr::str() const
{
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, b.data(), buf, sizeof buf);
    return buf;
}

std::optional<Cidr> Cidr::parse(std::string_view text)
{
    std::string t = trim(text);
    auto slash = t.find('/');
    auto ip = IpAddr::parse(slash == std::string::npos ? t : t.substr(0, slash));
    if (!ip) return std::nullopt;
    // The limit follows the family of the parsed address, and text without a slash gets the full
    // length, so it matches that single address only.
    int max = ip->v6 ? 128 : 32;
    int bits = max;
    if (slash != std::string::npos) {
        auto v = parseInt(t.substr(slash + 1));
        if (!v || *v < 0 || *v > max) return std::nullopt;
        bits = int(*v);
    }
    return Cidr{*ip, bits};
}

bool Cidr::contains(const IpAddr& ip) const
{
    if (ip.v6 != base.v6) return false;
    int full = bits / 8, rest = bits % 8;
    if (std::memcmp(ip.b.data(), base.b.data(), size_t(full)) != 0) return false;
    // Besides saving work, this return keeps a /128 from reading b[16], one past the array.
    if (rest == 0) return true;
    uint8_t mask = uint8_t(0xff << (8 - rest));
    return (ip.b[size_t(full)] & mask) == (base.b[size_t(full)] & mask);
}

std::optional<Endpoint> parseHostPort(std::string_view s, uint16_t defaultPort)
{
    std::string t = trim(s);
    if (t.empty()) return std::nullopt;
    Endpoint ep;
    std::string portText;
    if (t[0] == '[') {
        auto close = t.find(']');
        if (close == std::string::npos) return std::nullopt;
        ep.host = t.substr(1, close - 1);
        if (close + 1 < t.size()) {
            if (t[close + 1] != ':') return std::nullopt;
            portText = t.substr(close + 2);
        }
    } else {
        auto colon = t.rfind(':');
        // Only a single colon separates a port. "::1" has several, so the whole text is the host.
        if (colon != std::string::npos && t.find(':') == colon) {
            ep.host = t.substr(0, colon);
            portText = t.substr(colon + 1);
        } else {
            ep.host = t;  // a bare IPv6 literal or a host without port
        }
    }
    // Both "host" and "host:" take the default port.
    if (portText.empty()) {
        ep.port = defaultPort;
    } else {
        auto p = parseInt(portText);
        if (!p || *p <= 0 || *p > 65535) return std::nullopt;
        ep.port = uint16_t(*p);
    }
    // With a defaultPort of 0, text without a port is refused here, which makes the port
    // mandatory.
    if (ep.host.empty() || ep.port == 0) return std::nullopt;
    return ep;
}

std::string formatHostPort(const std::string& host, uint16_t port)
{
    // A colon in the host means an IPv6 literal; the brackets let parseHostPort tell it from the
    // port again.
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

std::vector<IpAddr> resolveHost(const std::string& host, std::string* err)
{
    // Address literals return here without a resolver lookup.
    if (auto ip = IpAddr::parse(host)) return {*ip};
    addrinfo hints{};
    // Without a socket type getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
        if (err) *err = "resolve " + host + ": " + gai_strerror(rc);
        return {};
    }
    std::vector<IpAddr> out;
    for (auto* p = res; p; p = p->ai_next) {
        IpAddr ip;
        if (p->ai_family == AF_INET) {
            std::memcpy(ip.b.data(), &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, 4);
        } else if (p->ai_family == AF_INET6) {
            ip.v6 = true;
            std::memcpy(ip.b.data(), &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        bool dup = false;
        // Duplicates are dropped while the resolver's order is kept, as dialTcp tries the
        // addresses in that order.
        for (auto& o : out) dup = dup || (o.v6 == ip.v6 && o.b == ip.b);
        if (!dup) out.push_back(ip);
    }
    freeaddrinfo(res);
    if (out.empty() && err) *err = "resolve " + host + ": no address";
    return out;
}

// Connects to one address without blocking, so that poll can limit the wait, and hands back a
// blocking descriptor. On each failure after the socket is opened the descriptor is closed before
// -1 is returned.
static int connectOne(const IpAddr& ip, uint16_t port, int timeoutMs, std::string* err)
{
    sockaddr_storage ss{};
    socklen_t len;
    if (ip.v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        std::memcpy(&a->sin6_addr, ip.b.data(), 16);
        len = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        std::memcpy(&a->sin_addr, ip.b.data(), 4);
        len = sizeof(sockaddr_in);
    }
    int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (err) *err = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
    if (rc != 0 && errno != EINPROGRESS) {
        if (err) *err = "connect " + formatHostPort(ip.str(), port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (rc != 0) {
        pollfd p{fd, POLLOUT, 0};
        int pr;
        do pr = ::poll(&p, 1, timeoutMs);
        while (pr < 0 && errno == EINTR);
        if (pr <= 0) {
            if (err) *err = "connect " + formatHostPort(ip.str(), port) + ": i/o timeout";
            ::close(fd);
            return -1;
        }
        // poll reports the socket writable after a failed connect too; SO_ERROR tells whether the
        // connection was made.
        int soerr = 0;
        socklen_t sl = sizeof soerr;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl);
        if (soerr != 0) {
            if (err) *err = "connect " + formatHostPort(ip.str(), port) + ": " + std::strerror(soerr);
            ::close(fd);
            return -1;
        }
    }
    // The other helpers expect a blocking descriptor: on a non-blocking one, writeAll would return
    // false as soon as the send buffer is full.
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    setNoDelay(fd);
    return fd;
}

// Success is told by the return value alone: err may still hold the failure of an earlier address
// when a later one connected.
int dialTcp(const std::string& host, uint16_t port, int timeoutMs, std::string* err)
{
    auto ips = resolveHost(host, err);
    int64_t deadline = steadyMs() + timeoutMs;
    for (auto& ip : ips) {
        // The addresses share one deadline: with 5000 ms, a first attempt that takes 3000 leaves
        // 2000 for the next. A negative value must not reach poll, which would then wait without
        // limit.
        int left = int(deadline - steadyMs());
        if (left <= 0) {
            if (err) *err = "connect " + formatHostPort(host, port) + ": i/o timeout";
            break;
        }
        int fd = connectOne(ip, port, left, err);
        if (fd >= 0) return fd;
    }
    return -1;
}

bool writeAll(int fd, const char* data, size_t len)
{
    while (len > 0) {
        // send may take only part of the data, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process. After false, part of the data may already be sent.
        ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= size_t(n);
    }
    return true;
}

bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    int rc;
    do rc = ::poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    // A hang-up or socket error also counts as ready; the recv that follows reports it.
    return rc > 0;
}

// Bytes received past the blank line are gone from the socket, so the caller must use rest before
// reading more from fd. On false, head and rest are left as they were.
bool readHttpHead(int fd, std::string& head, std::string& rest, size_t limit, int timeoutMs)
{
    std::string buf;
    char tmp[4096];
    while (true) {
        auto pos = buf.find("\r\n\r\n");
        if (pos != std::string::npos) {
            head = buf.substr(0, pos);
            rest = buf.substr(pos + 4);
            return true;
        }
        // Checked between reads and after the search for the blank line, so buf can pass the limit
        // by up to one chunk of 4096 bytes.
        if (buf.size() > limit) return false;
        if (!waitReadable(fd, timeoutMs)) return false;
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf.append(tmp, size_t(n));
    }
}

bool readExact(int fd, void* buf, size_t n, int timeoutMs)
{
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        if (!waitReadable(fd, timeoutMs)) return false;
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        // Zero means the peer closed the connection before n bytes came; buf may then be partly
        // filled.
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

void setNoDelay(int fd)
{
    // Turns off Nagle's algorithm, so small writes go out without waiting for earlier data to be
    // acknowledged.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

static std::string sockName(const sockaddr_storage& ss, uint16_t* port)
{
    IpAddr ip;
    if (ss.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        char buf[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
        if (port) *port = ntohs(a->sin6_port);
        if (auto p = IpAddr::parse(buf)) return p->str();
        return buf;
    }
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    if (port) *port = ntohs(a->sin_port);
    return buf;
}

std::string peerAddress(int fd, uint16_t* port)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // On failure the result is empty and *port stays untouched.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
    return sockName(ss, port);
}

std::string localAddress(int fd, uint16_t* port)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
    return sockName(ss, port);
}

std::optional<Url> Url::parse(std::string_view text)
{
    std::string t = trim(text);
    auto sep = t.find("://");
    if (sep == std::string::npos) return std::nullopt;
    Url u;
    u.scheme = lower(t.substr(0, sep));
    std::string rest = t.substr(sep + 3);
    // The authority ends at the first of these characters, so an '@' or ':' later in the path or
    // query cannot be taken for part of the host.
    auto slash = rest.find_first_of("/?#");
    std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
    u.path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (!u.path.empty() && u.path[0] != '/') u.path = "/" + u.path;
    if (auto hash = u.path.find('#'); hash != std::string::npos) u.path.resize(hash);
    // Drops user information. The last '@' counts, so one inside the password does not end up in
    // the host.
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    // Schemes other than https, whatever they are, default to port 80.
    uint16_t def = u.scheme == "https" ? 443 : 80;
    auto ep = parseHostPort(authority, def);
    if (!ep) return std::nullopt;
    u.host = ep->host;
    u.port = ep->port;
    return u;
}

}  // namespace quorvel::core
