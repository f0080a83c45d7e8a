// Small helpers shared by the stand-in core: text, time, addresses, sockets.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::core {

using Json = nlohmann::ordered_json;

// ---- text ---------------------------------------------------------------
std::string trim(std::string_view s);
std::string lower(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);
// Splits at top-level commas only; commas inside parentheses stay with their part.
std::vector<std::string> splitTopLevel(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view p);
bool endsWith(std::string_view s, std::string_view p);
std::string base64Encode(std::string_view in);
std::optional<std::string> base64Decode(std::string_view in);
std::optional<int64_t> parseInt(std::string_view s);

// ---- time and ids ---------------------------------------------------------
std::string isoNowUtc();
std::string isoUtc(std::chrono::system_clock::time_point tp);
std::string newUuid();
int64_t steadyMs();

// ---- files (reading and writing them: files.h) ---------------------------
std::string joinPath(const std::string& dir, const std::string& name);

// ---- addresses ----------------------------------------------------------
struct IpAddr {
    bool v6 = false;                  // false: the first 4 bytes hold an IPv4 address
    std::array<uint8_t, 16> b{};
    static std::optional<IpAddr> parse(std::string_view text);
    std::string str() const;
};

struct Cidr {
    IpAddr base;
    int bits = 0;
    static std::optional<Cidr> parse(std::string_view text);
    bool contains(const IpAddr& ip) const;
};

// ---- sockets --------------------------------------------------------------
// All calls are blocking with explicit time limits; fds are plain POSIX descriptors.
struct Endpoint {
    std::string host;
    uint16_t port = 0;
};

std::optional<Endpoint> parseHostPort(std::string_view s, uint16_t defaultPort);
std::string formatHostPort(const std::string& host, uint16_t port);

// Resolves and connects (every address in turn) within timeoutMs. Returns fd or -1.
int dialTcp(const std::string& host, uint16_t port, int timeoutMs, std::string* err);
std::vector<IpAddr> resolveHost(const std::string& host, std::string* err);
bool writeAll(int fd, const char* data, size_t len);
inline bool writeAll(int fd, std::string_view s) { return writeAll(fd, s.data(), s.size()); }
// Waits until fd is readable; false on time-out or error.
bool waitReadable(int fd, int timeoutMs);
// The most an HTTP request or response head may take, inbound or outbound.
inline constexpr size_t kHeadLimit = 64 * 1024;
// Reads until "\r\n\r\n"; the header text (without the blank line) goes to head and bytes past it to rest.
bool readHttpHead(int fd, std::string& head, std::string& rest, size_t limit, int timeoutMs);
// Reads exactly n bytes, waiting at most timeoutMs between chunks.
bool readExact(int fd, void* buf, size_t n, int timeoutMs);
void setNoDelay(int fd);
std::string peerAddress(int fd, uint16_t* port);
std::string localAddress(int fd, uint16_t* port);

struct Url {
    std::string scheme, host, path;
    uint16_t port = 0;
    static std::optional<Url> parse(std::string_view text);
};

}  // namespace quorvel::core
