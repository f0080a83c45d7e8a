/*
 * Signs a code file and checks such signatures, using a short text of "key value" lines closed by
 * an Ed25519 signature. Signing hashes the open file, builds the text from the identifier, team
 * and digests, and signs exactly that text. Checking parses the text, rebuilds the signed part
 * from the parsed fields, verifies it against the caller's public key, and only then compares the
 * names and digests. Both directions build the text with the same function, so a change to its
 * layout invalidates existing signatures.
 */
#include "helper/code_signature.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace qv::signing {

namespace {
constexpr const char *kFormat = "quorvel-code-signature-1";

// Accepts lower case only, because digests are later compared as strings with the output of toHex.
bool isHexDigest(const std::string &s)
{
    if (s.size() != 64)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Allows 1 to 128 characters from '!' to '~'. With no space or line break in a value, an
// identifier or team cannot add a line of its own to the signed text.
bool isPlainWord(const std::string &s)
{
    if (s.empty() || s.size() > 128)
        return false;
    for (char c : s)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}
} // namespace

std::string toHex(const unsigned char *data, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Takes both letter cases and gives nullopt for an odd length or a foreign character; an empty
// input gives an empty string, not a failure.
std::optional<std::string> fromHex(const std::string &hex)
{
    if (hex.size() % 2)
        return std::nullopt;
    std::string out(hex.size() / 2, '\0');
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = nibble(hex[2 * i]);
        const int lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // For example "4f" gives hi 4 and lo 15, so 4 * 16 + 15 = 79.
        out[i] = char(hi << 4 | lo);
    }
    return out;
}

// The order and spelling here are what gets signed, and parseSignature expects the same order. The
// property list line appears only when there is a digest for it.
std::string signedText(const Signature &s)
{
    std::string text = std::string("format ") + kFormat + "\nidentifier " + s.identifier + "\nteam " + s.team +
                       "\nsha256 " + s.sha256 + "\n";
    if (!s.infoPlistSha256.empty())
        text += "info-plist-sha256 " + s.infoPlistSha256 + "\n";
    return text;
}

std::string signatureFileText(const Signature &s) { return signedText(s) + "signature " + s.signature + "\n"; }

std::optional<Signature> parseSignature(const std::string &text)
{
    Signature s;
    std::istringstream in(text);
    std::string line;
    int index = 0;
    bool done = false;
    while (std::getline(in, line)) {
        if (done)
            return std::nullopt; // nothing may follow the signature
        const auto space = line.find(' ');
        if (space == std::string::npos)
            return std::nullopt;
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        if (index == 0 && !(key == "format" && value == kFormat))
            return std::nullopt;
        if (index == 1 && key == "identifier" && isPlainWord(value))
            s.identifier = value;
        else if (index == 2 && key == "team" && isPlainWord(value))
            s.team = value;
        else if (index == 3 && key == "sha256" && isHexDigest(value))
            s.sha256 = value;
        else if (index == 4 && key == "info-plist-sha256" && isHexDigest(value))
            s.infoPlistSha256 = value;
        else if (index >= 4 && key == "signature" && value.size() == 2 * crypto_sign_BYTES) {
            // Only the length is checked here; characters that are not hex digits come out later
            // as badSignature.
            s.signature = value;
            done = true;
        } else if (index != 0)
            return std::nullopt;
        ++index;
    }
    if (!done)
        return std::nullopt;
    return s;
}

// Reads with pread from offset 0, so the descriptor's own position neither matters nor moves. The
// descriptor stays open for the caller.
std::optional<std::string> sha256OfFile(int fd, const KeepHashing &keepGoing, const HashedBytes &alsoTo)
{
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        // Asked before each read, including the one that finds the end, with the number of bytes
        // hashed so far. Refusing gives nullopt, never the digest of a part.
        if (keepGoing && !keepGoing(std::uint64_t(offset)))
            return std::nullopt;
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        crypto_hash_sha256_update(&state, buffer.data(), std::size_t(n));
        if (alsoTo && !alsoTo(buffer.data(), std::size_t(n)))
            return std::nullopt;
        offset += n;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return toHex(digest, sizeof digest);
}

std::string sha256OfBytes(const std::string &bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    return toHex(digest, sizeof digest);
}

std::optional<std::string> readFileAt(int dirFd, const char *name, std::size_t limit)
{
    // Whoever can write beside the file may have put a FIFO, a device or a
    // link there: the open must not wait, and only a regular file of bounded
    // size is read.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uintmax_t(st.st_size) > limit) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // The size is checked again while reading, since the file can grow after fstat. A file of
        // exactly `limit` bytes is still accepted.
        if (n < 0 || out.size() + std::size_t(n) > limit) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return out;
}

Check checkSignature(int codeFd, const std::optional<std::string> &signatureText, const std::string &identifier,
                     const std::string &team, const PublicKey &anchor, const std::string *infoPlist,
                     const KeepHashing &keepGoing)
{
    if (codeFd < 0)
        return Check::unreadable;
    // Hashing is passed as a callback, so a signature that fails earlier costs no read of the code
    // file.
    return checkSignatureWith([&] { return sha256OfFile(codeFd, keepGoing); }, signatureText, identifier, team, anchor,
                              infoPlist);
}

Check checkSignatureWith(const DigestOf &digestOfCode, const std::optional<std::string> &signatureText,
                         const std::string &identifier, const std::string &team, const PublicKey &anchor,
                         const std::string *infoPlist)
{
    if (!signatureText)
        return Check::unreadable;
    const auto parsed = parseSignature(*signatureText);
    if (!parsed)
        return Check::malformed;
    const auto raw = fromHex(parsed->signature);
    const std::string text = signedText(*parsed);
    // The verify call takes no signature length; parseSignature has ensured 128 hex digits, hence
    // the 64 bytes it reads.
    if (!raw || crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(raw->data()),
                                            reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                                            anchor.data()) != 0)
        return Check::badSignature;
    // From here on the fields are known to be signed by the anchor's key, so a mismatch means a
    // genuine signature for something else.
    if (parsed->identifier != identifier)
        return Check::wrongIdentifier;
    if (parsed->team != team)
        return Check::wrongTeam;
    const auto digest = digestOfCode();
    if (!digest)
        return Check::unreadable;
    if (*digest != parsed->sha256)
        return Check::digestMismatch;
    // Without `infoPlist` a signed property list digest is not compared. With it, a signature
    // lacking that line fails, as an empty string never equals a digest.
    if (infoPlist && parsed->infoPlistSha256 != sha256OfBytes(*infoPlist))
        return Check::resourceMismatch;
    return Check::valid;
}

std::optional<Signature> sign(int codeFd, const std::string &identifier, const std::string &team,
                              const std::string &secretKey, const std::string *infoPlist)
{
    // The key length must be checked first because crypto_sign_detached reads the key without
    // being told its size. The names must pass the same test as in parseSignature, or the result
    // could not be parsed back.
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES || !isPlainWord(identifier) || !isPlainWord(team))
        return std::nullopt;
    const auto digest = sha256OfFile(codeFd);
    if (!digest)
        return std::nullopt;
    Signature s;
    s.identifier = identifier;
    s.team = team;
    s.sha256 = *digest;
    if (infoPlist)
        s.infoPlistSha256 = sha256OfBytes(*infoPlist);
    const std::string text = signedText(s);
    unsigned char raw[crypto_sign_BYTES];
    crypto_sign_detached(raw, nullptr, reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                         reinterpret_cast<const unsigned char *>(secretKey.data()));
    s.signature = toHex(raw, sizeof raw);
    return s;
}

} // namespace qv::signing
