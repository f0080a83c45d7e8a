// Outbound connections: direct dials, upstream http/socks5 nodes, and the small
// HTTP client used by delay tests and provider downloads.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "util.h"

namespace quorvel::core {

// One leaf outbound. Groups resolve to one of these before anything is dialled.
struct Node {
    std::string name;
    std::string type;  // the configuration's type, lower case: direct, reject, http, socks5, ss, ...
    std::string server;
    uint16_t port = 0;
    std::string username, password;
    bool tls = false;
    bool udp = false;
    std::string provider;  // proxy provider the node came from, if any
    bool builtin = false;  // DIRECT, REJECT and friends
};

using HostsMap = std::map<std::string, std::string>;

// Applies the configuration's static hosts (exact names and "+." suffix entries).
std::string mapHost(const HostsMap& hosts, const std::string& host);

// Opens a connection to host:port through the node. Returns the fd, or -1 with err set.
// Bytes the upstream sent past its handshake are returned in early.
int dialThrough(const Node& node, const std::string& host, uint16_t port, const HostsMap& hosts, int timeoutMs,
                std::string* err, std::string* early, std::string* remoteAddr);

// Delay in milliseconds (at least 1) of an HTTP request to url through the node, or -1.
int measureDelay(const Node& node, const std::string& url, const HostsMap& hosts, int timeoutMs, std::string* err);

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// Plain-HTTP GET, direct, with a body limit. https is refused with a clear error.
bool httpGet(const std::string& url, int timeoutMs, size_t bodyLimit, HttpResponse* out, std::string* err);

}  // namespace quorvel::core
