#pragma once
// The privileged helper's socket protocol, shared by the helper program and
// our plug-in. Plain C++ on purpose: the helper links no Qt.
//
// Every message on the socket, in both directions, is
//   4 bytes  length N of what follows, unsigned little-endian (N >= 1)
//   1 byte   message type
//   N-1      body
// The peer's requests are answered in the order they were sent; core data
// and the core-stopped notice may come between replies.

#include <cstddef>
#include <cstdint>

namespace qv::helperwire {

inline constexpr const char *kServiceName = "com.quorvel.client.tun-helper";
inline constexpr const char *kProtocolVersion = "1";
inline constexpr const char *kDefaultSocketPath = "/run/com.quorvel.client.tun-helper.sock";
inline constexpr const char *kAppIdentifier = "com.quorvel.client";
inline constexpr const char *kCoreIdentifier = "QuorvelCore";

// The probe's fourth field: the one core belongs to another connection, so a
// start would be answered "helper_in_use".
inline constexpr const char *kHeldElsewhere = "in_use";

// The largest core message in either direction.
inline constexpr std::uint32_t kMaximumFrame = 16u * 1024u * 1024u;
// A socket message may carry a payload somewhat above the core's limit, so an
// oversized send is answered "core_unavailable" rather than cut off; anything
// larger ends the connection.
inline constexpr std::uint32_t kMaximumMessage = kMaximumFrame + 64u;

enum class Request : std::uint8_t {
    probe = 1,     // body empty; reply: version, NUL, build, NUL, the core's confined home,
                   // and NUL, kHeldElsewhere while another connection owns the core
    startCore = 2, // body: the expected build; reply: error code or empty
    sendCore = 3,  // body: one core message; reply: error code or empty
    stopCore = 4,  // body empty; reply empty
};

enum class Notice : std::uint8_t {
    probeReply = 0x81,
    startReply = 0x82,
    sendReply = 0x83,
    stopReply = 0x84,
    coreData = 0x91,    // one complete core message without its header
    coreStopped = 0x92, // the core of this connection has stopped
};

inline void putLength(unsigned char *out, std::uint32_t n)
{
    out[0] = static_cast<unsigned char>(n);
    out[1] = static_cast<unsigned char>(n >> 8);
    out[2] = static_cast<unsigned char>(n >> 16);
    out[3] = static_cast<unsigned char>(n >> 24);
}

inline std::uint32_t readLength(const unsigned char *in)
{
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
}

} // namespace qv::helperwire
