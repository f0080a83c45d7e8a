#pragma once
// Our stand-in for the platform's code signatures: beside each signed
// executable X lies "X.sig", a small text that binds the SHA-256 of X, its
// signing identifier and the maker's team, signed with Ed25519 by the key
// whose public half is built into the helper. A bundle is signed through its
// main executable, "Contents/MacOS/Quorvel", whose signature also binds the
// bytes of "Contents/Info.plist".
//
// Checks work on open files: the caller opens what it will use once, and the
// same descriptor is hashed, copied and executed, so nothing can be swapped
// between the check and the use.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qv::signing {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSecretKeyBytes = 64;
using PublicKey = std::array<unsigned char, kPublicKeyBytes>;

// Outcomes of a check. `unreadable`: the code or its signature file could
// not be opened or read whole, or the caller stopped the hashing (nothing to
// log); the others are rejections of a signature that was there, logged with
// their number.
enum class Check : int {
    valid = 0,
    unreadable = -1,
    malformed = 1,
    badSignature = 2,
    wrongIdentifier = 3,
    wrongTeam = 4,
    digestMismatch = 5,
    resourceMismatch = 6,
};

struct Signature {
    std::string identifier;
    std::string team;
    std::string sha256;         // lower-case hex of the executable
    std::string infoPlistSha256; // bundles only
    std::string signature;      // hex of the Ed25519 signature
};

// The text the signature covers.
[[nodiscard]] std::string signedText(const Signature &s);
[[nodiscard]] std::string signatureFileText(const Signature &s);
[[nodiscard]] std::optional<Signature> parseSignature(const std::string &text);

[[nodiscard]] std::string toHex(const unsigned char *data, std::size_t n);
[[nodiscard]] std::optional<std::string> fromHex(const std::string &hex);

// Asked before each chunk is hashed, with the bytes hashed so far: false
// stops the hashing.
using KeepHashing = std::function<bool(std::uint64_t hashed)>;

// SHA-256 of everything readable from `fd` (read from offset 0 with pread;
// the file position is left alone). None when a read fails or `keepGoing`
// stopped it.
// `alsoTo`, when given, is handed every piece hashed, in order; false from it
// stops the hashing (no digest).
using HashedBytes = std::function<bool(const unsigned char *bytes, std::size_t n)>;
[[nodiscard]] std::optional<std::string> sha256OfFile(int fd, const KeepHashing &keepGoing = {},
                                                      const HashedBytes &alsoTo = {});
[[nodiscard]] std::string sha256OfBytes(const std::string &bytes);

// Reads a whole small file below `dirFd` without following a symbolic link
// in its last component and without waiting on a FIFO or device. None when
// it cannot be opened or read, is not a regular file, or exceeds `limit`.
[[nodiscard]] std::optional<std::string> readFileAt(int dirFd, const char *name, std::size_t limit = 1u << 20);

// Checks the open executable `codeFd` against the signature text, for the
// identifier and team given; `infoPlist` (when given) must match the bound
// Info.plist digest. The executable is hashed only once the signature text
// itself has passed, and only while `keepGoing` agrees.
[[nodiscard]] Check checkSignature(int codeFd, const std::optional<std::string> &signatureText,
                                   const std::string &identifier, const std::string &team, const PublicKey &anchor,
                                   const std::string *infoPlist = nullptr, const KeepHashing &keepGoing = {});

// The same with the executable's digest coming from `digestOfCode` (none:
// it could not be had), asked only once the signature text has passed.
using DigestOf = std::function<std::optional<std::string>()>;
[[nodiscard]] Check checkSignatureWith(const DigestOf &digestOfCode, const std::optional<std::string> &signatureText,
                                       const std::string &identifier, const std::string &team, const PublicKey &anchor,
                                       const std::string *infoPlist = nullptr);

// Signs: the secret key is 64 bytes (libsodium's Ed25519 form).
[[nodiscard]] std::optional<Signature> sign(int codeFd, const std::string &identifier, const std::string &team,
                                            const std::string &secretKey, const std::string *infoPlist = nullptr);

} // namespace qv::signing
