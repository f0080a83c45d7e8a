/*
 * Opens TCP connections to a target, straight or through an http or socks5 node, and runs small
 * HTTP/1.1 exchanges on top of them. dialThrough picks the dialler by the node's type,
 * measureDelay times a request over the connection it returns, and httpGet dials directly and
 * follows redirects. A timeout is turned into one absolute deadline at the start, and later steps
 * get what is left of it. Failures come back as -1 or false with a text in `err`, which must not
 * be null.
 */
#include "outbound.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace quorvel::core {

namespace {


// Closes the descriptor on every early return. release() hands it to the caller and leaves -1
// behind, so the destructor then does nothing.
struct Fd {
    int fd = -1;
    ~Fd() { if (fd >= 0) ::close(fd); }
    int release() { int f = fd; fd = -1; return f; }
};

// Never below 1, even once the deadline has passed: with 5000 as deadline and 5200 on the clock
// the result is 1, not -200. A caller that has to stop at the deadline must therefore compare the
// clock itself, as the read loop of httpGet does.
int remaining(int64_t deadline) { return int(std::max<int64_t>(1, deadline - steadyMs())); }

// Reads the three characters after the first space of the first line: "HTTP/1.1 200 OK" gives 200.
// Without a line end the whole text is taken as the line. `*status` is written only on success.
bool parseStatus(const std::string& head, int* status)
{
    auto eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    if (!startsWith(line, "HTTP/1.")) return false;
    auto sp = line.find(' ');
    if (sp == std::string::npos) return false;
    auto code = parseInt(line.substr(sp + 1, 3));
    if (!code) return false;
    *status = int(*code);
    return true;
}

// Asks the node for a CONNECT tunnel and returns a descriptor the caller owns. One deadline covers
// the dial and the wait for the answer.
int dialHttpUpstream(const Node& node, const std::string& host, uint16_t port, int64_t deadline, std::string* err,
                     std::string* early)
{
    Fd fd{dialTcp(node.server, node.port, remaining(deadline), err)};
    if (fd.fd < 0) return -1;
    std::string target = formatHostPort(host, port);
    std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    // One of the two being set is enough to send the header; the other then goes out as an empty
    // part beside the colon.
    if (!node.username.empty() || !node.password.empty())
        req += "Proxy-Authorization: Basic " + base64Encode(node.username + ":" + node.password) + "\r\n";
    req += "\r\n";
    if (!writeAll(fd.fd, req)) {
        *err = "write to http node failed";
        return -1;
    }
    std::string head, rest;
    if (!readHttpHead(fd.fd, head, rest, kHeadLimit, remaining(deadline))) {
        *err = "http node closed or timed out during CONNECT";
        return -1;
    }
    int status = 0;
    if (!parseStatus(head, &status)) {
        *err = "http node sent a malformed response";
        return -1;
    }
    // Only 200 opens the tunnel; any other status, other 2xx codes included, is a refusal.
    if (status != 200) {
        *err = "http node refused CONNECT with status " + std::to_string(status);
        return -1;
    }
    // What arrived behind the response head already belongs to the tunnelled stream and has left
    // the socket, so it must be handed on or the target's first bytes are lost.
    if (early) *early = std::move(rest);
    return fd.release();
}

const char* socksReplyText(uint8_t rep)
{
    switch (rep) {
    case 1: return "general failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return "unknown error";
    }
}

// Runs the socks5 exchange in its fixed order: greeting, optional login, request, reply. Each
// answer is read by its exact length, so bytes of the target that follow stay in the socket and no
// `early` buffer is needed.
int dialSocksUpstream(const Node& node, const std::string& host, uint16_t port, int64_t deadline, std::string* err)
{
    Fd fd{dialTcp(node.server, node.port, remaining(deadline), err)};
    if (fd.fd < 0) return -1;
    bool auth = !node.username.empty() || !node.password.empty();
    // Version 5, the number of methods, then the methods: 0 is no login, 2 is user name and
    // password. The explicit lengths are needed because the literals contain zero bytes, at which
    // a plain string conversion would stop.
    std::string greet = auth ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
    if (!writeAll(fd.fd, greet)) {
        *err = "write to socks5 node failed";
        return -1;
    }
    uint8_t r[2];
    if (!readExact(fd.fd, r, 2, remaining(deadline)) || r[0] != 5) {
        *err = "socks5 node sent a malformed greeting";
        return -1;
    }
    if (r[1] == 0x02) {
        // Each length travels in a single byte, so 255 is the most the message can express.
        if (node.username.size() > 255 || node.password.size() > 255) {
            *err = "socks5 credentials too long";
            return -1;
        }
        std::string a;
        a += '\x01';
        a += char(node.username.size());
        a += node.username;
        a += char(node.password.size());
        a += node.password;
        if (!writeAll(fd.fd, a) || !readExact(fd.fd, r, 2, remaining(deadline))) {
            *err = "socks5 node closed during authentication";
            return -1;
        }
        if (r[1] != 0) {
            *err = "socks5 node rejected the username or password";
            return -1;
        }
    } else if (r[1] != 0x00) {
        *err = "socks5 node accepts none of the offered authentication methods";
        return -1;
    }
    std::string req("\x05\x01\x00", 3);
    // An address literal is sent in binary, 4 or 16 bytes; anything else goes as a name with a
    // length byte, which leaves its lookup to the node.
    if (auto ip = IpAddr::parse(host)) {
        req += ip->v6 ? '\x04' : '\x01';
        req.append(reinterpret_cast<const char*>(ip->b.data()), ip->v6 ? 16 : 4);
    } else {
        if (host.size() > 255) {
            *err = "host name too long for socks5";
            return -1;
        }
        req += '\x03';
        req += char(host.size());
        req += host;
    }
    // High byte first: port 8080 is 0x1F90 and goes out as 1F 90.
    req += char(port >> 8);
    req += char(port & 0xff);
    if (!writeAll(fd.fd, req)) {
        *err = "write to socks5 node failed";
        return -1;
    }
    uint8_t rep[4];
    if (!readExact(fd.fd, rep, 4, remaining(deadline)) || rep[0] != 5) {
        *err = "socks5 node sent a malformed reply";
        return -1;
    }
    if (rep[1] != 0) {
        *err = std::string("socks5 node: ") + socksReplyText(rep[1]);
        return -1;
    }
    // The reply carries a bound address that is not used but must be consumed, with its two port
    // bytes, before the tunnel's data starts. Its size follows from the type: 4 for IPv4, 16 for
    // IPv6, and a length byte in front of a name.
    size_t skip = rep[3] == 1 ? 4 : rep[3] == 4 ? 16 : 0;
    if (rep[3] == 3) {
        uint8_t l;
        if (!readExact(fd.fd, &l, 1, remaining(deadline))) {
            *err = "socks5 node sent a malformed reply";
            return -1;
        }
        skip = l;
    }
    // Large enough for the longest case, a name of 255 bytes plus 2 for the port, 257 in all.
    char tmp[300];
    if (!readExact(fd.fd, tmp, skip + 2, remaining(deadline))) {
        *err = "socks5 node sent a malformed reply";
        return -1;
    }
    return fd.release();
}

}  // namespace

// The name is lowered before the lookup, so the map's keys must be lower case to match. One
// mapping is applied; its result is not looked up again.
std::string mapHost(const HostsMap& hosts, const std::string& host)
{
    if (hosts.empty()) return host;
    std::string h = lower(host);
    if (auto it = hosts.find(h); it != hosts.end()) return it->second;
    // Goes from the longest suffix to the shortest: "a.b.example.com" tries "+.b.example.com",
    // "+.example.com" and "+.com", and the first hit wins.
    for (size_t dot = h.find('.'); dot != std::string::npos; dot = h.find('.', dot + 1)) {
        if (auto it = hosts.find("+" + h.substr(dot)); it != hosts.end()) return it->second;
    }
    // A "+." entry also covers the bare domain: "example.com" can match "+.example.com" here,
    // which the loop cannot build because it starts after the first label.
    if (auto it = hosts.find("+." + h); it != hosts.end()) return it->second;
    return host;
}

// The caller owns the returned descriptor. `early` is filled only for http nodes, and both it and
// `remoteAddr` may be null.
int dialThrough(const Node& node, const std::string& host, uint16_t port, const HostsMap& hosts, int timeoutMs,
                std::string* err, std::string* early, std::string* remoteAddr)
{
    int64_t deadline = steadyMs() + timeoutMs;
    const std::string& t = node.type;
    int fd = -1;
    if (t == "direct") {
        // Static hosts apply to direct dials alone; a node gets the name as requested and resolves
        // it its own way.
        fd = dialTcp(mapHost(hosts, host), port, timeoutMs, err);
    } else if (t == "reject" || t == "reject-drop") {
        *err = "rejected by " + node.name;
        return -1;
    } else if (t == "http" || t == "socks5") {
        if (node.tls) {
            *err = "node " + node.name + ": tls towards " + t + " nodes is not supported by this core";
            return -1;
        }
        fd = t == "http" ? dialHttpUpstream(node, host, port, deadline, err, early)
                         : dialSocksUpstream(node, host, port, deadline, err);
    } else {
        *err = "node " + node.name + ": type " + t + " is not supported by this core, cannot dial";
        return -1;
    }
    // This is the peer of our own socket: the target for a direct dial, but the node's address
    // when one is in between.
    if (fd >= 0 && remoteAddr) {
        uint16_t p = 0;
        std::string a = peerAddress(fd, &p);
        *remoteAddr = a.empty() ? "" : a;
    }
    return fd;
}

// The clock starts before the dial, so connecting and the node's handshake count. Any well-formed
// status line counts as an answer, whatever its code.
int measureDelay(const Node& node, const std::string& url, const HostsMap& hosts, int timeoutMs, std::string* err)
{
    auto u = Url::parse(url);
    if (!u || (u->scheme != "http" && u->scheme != "https")) {
        *err = "unsupported test url " + url;
        return -1;
    }
    int64_t start = steadyMs();
    int64_t deadline = start + timeoutMs;
    std::string early;
    Fd fd{dialThrough(node, u->host, u->port, hosts, timeoutMs, err, &early, nullptr)};
    if (fd.fd < 0) return -1;
    if (u->scheme == "https") {
        // No TLS here: the delay of an https URL is the time to open the tunnel to its host.
        return int(std::max<int64_t>(1, steadyMs() - start));
    }
    std::string hostHeader = u->port == 80 ? u->host : formatHostPort(u->host, u->port);
    std::string req = "GET " + u->path + " HTTP/1.1\r\nHost: " + hostHeader +
                      "\r\nUser-Agent: QuorvelCore\r\nConnection: close\r\n\r\n";
    if (!writeAll(fd.fd, req)) {
        *err = "write failed";
        return -1;
    }
    // Starts with what the http node already passed on; if that holds a full line, nothing more is
    // read.
    std::string buf = early;
    char tmp[4096];
    // The first line is enough; the rest of the response is left unread and goes with the socket.
    while (buf.find("\r\n") == std::string::npos) {
        int left = int(deadline - steadyMs());
        if (left <= 0 || !waitReadable(fd.fd, left)) {
            *err = "timeout";
            return -1;
        }
        ssize_t n = ::recv(fd.fd, tmp, sizeof tmp, 0);
        if (n <= 0) {
            *err = "connection closed before a response";
            return -1;
        }
        buf.append(tmp, size_t(n));
        if (buf.size() > kHeadLimit) break;
    }
    int status = 0;
    if (!parseStatus(buf, &status)) {
        *err = "malformed response";
        return -1;
    }
    return int(std::max<int64_t>(1, steadyMs() - start));
}

// `*out` is assigned only on success, from a local response, so a failed call leaves it as it was.
bool httpGet(const std::string& url, int timeoutMs, size_t bodyLimit, HttpResponse* out, std::string* err)
{
    std::string current = url;
    int64_t deadline = steadyMs() + timeoutMs;
    // Four requests at most, so three redirects are followed; a fourth ends in "too many
    // redirects". All hops share the one deadline.
    for (int hop = 0; hop < 4; ++hop) {
        auto u = Url::parse(current);
        if (!u) {
            *err = "invalid url " + current;
            return false;
        }
        if (u->scheme != "http") {
            *err = "only plain http downloads are supported by this core: " + current;
            return false;
        }
        Fd fd{dialTcp(u->host, u->port, remaining(deadline), err)};
        if (fd.fd < 0) return false;
        std::string hostHeader = u->port == 80 ? u->host : formatHostPort(u->host, u->port);
        std::string req = "GET " + u->path + " HTTP/1.1\r\nHost: " + hostHeader +
                          "\r\nUser-Agent: QuorvelCore\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
        std::string head, body;
        if (!writeAll(fd.fd, req) || !readHttpHead(fd.fd, head, body, kHeadLimit, remaining(deadline))) {
            *err = "no response from " + u->host;
            return false;
        }
        HttpResponse r;
        if (!parseStatus(head, &r.status)) {
            *err = "malformed response from " + u->host;
            return false;
        }
        for (auto& line : split(head, '\n')) {
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            r.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        }
        // A redirect without a Location header falls through and is returned as an ordinary
        // response.
        if (r.status >= 300 && r.status < 400 && r.headers.count("location")) {
            current = r.headers["location"];
            continue;
        }
        // -1 means no usable Content-Length: the body then ends with the last chunk or when the
        // peer closes.
        int64_t length = -1;
        if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
            auto v = parseInt(it->second);
            if (v && *v >= 0) length = *v;
        }
        // operator[] creates the entry when the header is missing, so a successful result always
        // holds a "transfer-encoding" key, possibly empty.
        bool chunked = lower(r.headers["transfer-encoding"]).find("chunked") != std::string::npos;
        char tmp[65536];
        while (length < 0 || int64_t(body.size()) < length) {
            if (chunked && body.find("\r\n0\r\n") != std::string::npos) break;
            if (chunked && startsWith(body, "0\r\n")) break;
            if (body.size() > bodyLimit + 64) {
                *err = "response from " + u->host + " is too large";
                return false;
            }
            // remaining() never reaches zero, so the clock is compared as well; without that a
            // steady trickle of bytes could carry the loop past the deadline.
            if (!waitReadable(fd.fd, remaining(deadline)) || steadyMs() >= deadline) {
                *err = "timeout reading from " + u->host;
                return false;
            }
            ssize_t n = ::recv(fd.fd, tmp, sizeof tmp, 0);
            if (n <= 0) break;
            body.append(tmp, size_t(n));
        }
        if (length >= 0) {
            if (int64_t(body.size()) < length) {
                *err = "short response from " + u->host;
                return false;
            }
            // Drops bytes received beyond the announced length.
            body.resize(size_t(length));
        } else if (chunked) {
            // Each round reads a hexadecimal size line, copies the data and skips the line end
            // behind it. For "4\r\nWiki\r\n0\r\n\r\n" the size line ends at 1, the data starts at
            // 3 and the next size line is at 1+2+4+2 = 9, where the zero stops the loop.
            std::string decoded;
            size_t pos = 0;
            while (true) {
                auto eol = body.find("\r\n", pos);
                if (eol == std::string::npos) break;
                // Parsing stops at the first character that is no hexadecimal digit, so a chunk
                // extension is ignored: "1a;x" gives 26.
                size_t size = std::strtoul(body.substr(pos, eol - pos).c_str(), nullptr, 16);
                if (size == 0 || eol + 2 + size > body.size()) break;
                decoded.append(body, eol + 2, size);
                pos = eol + 2 + size + 2;
            }
            body = std::move(decoded);
        }
        if (body.size() > bodyLimit) {
            *err = "response from " + u->host + " is too large";
            return false;
        }
        r.body = std::move(body);
        *out = std::move(r);
        return true;
    }
    *err = "too many redirects";
    return false;
}

}  // namespace quorvel::core
