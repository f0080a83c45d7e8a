#include "helper/helper_service.h"

#include "platform/helper_wire.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pwd.h>
#include <grp.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <tuple>
#include <array>
#include <vector>
#include <algorithm>
#include <atomic>
#include <deque>

namespace qv::helper {

namespace wire = qv::helperwire;
using Clock = std::chrono::steady_clock;

namespace {

// How long one frame may take to reach a core that stopped reading: the
// peer's own limit for a send is 5 s, and its reply must come before that.
constexpr auto kCoreWriteLimit = std::chrono::seconds(3);
constexpr int kKillDelayMs = 2000;
// How far ahead of the request being served the peer's socket is read: one
// whole message, so that a probe behind the largest send is seen.
constexpr std::size_t kReadAheadBytes = wire::kMaximumMessage + 4 + (64u << 10);
// Core frames up to this size are handed to the peer together, up to this
// much at a time.
constexpr std::size_t kBatchedFrameBytes = 64u << 10;
constexpr std::size_t kBatchBytes = 256u << 10;
// A peer that takes no byte of our replies and core data for this long is
// given up on; one that reads slowly is served at its pace.
constexpr int kPeerWriteLimitMs = 10000;
// After descriptors ran out, the accept loop waits this long before the next
// try instead of spinning.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// How often a connection waiting for its user's other hashing looks whether
// its peer is still there.
constexpr auto kHashTurnCheck = std::chrono::milliseconds(100);
// What TUN needs of the core, and all it gets: the device and its routes,
// and raw sockets. Not CAP_NET_BIND_SERVICE: TUN opens no listener, and
// without it no key of a configuration can make the core listen on a port
// below 1024 (see refusedForTheCore for the answer a peer gets).
constexpr int kCoreCapabilities[] = {CAP_NET_ADMIN, CAP_NET_RAW};
constexpr const char *kCoreName = "QuorvelCore";

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int openDirAt(int dirFd, const char *name)
{
    return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens "Contents/MacOS" below the bundle, following no link on the way.
int openMacOsDir(int bundleFd)
{
    const int contents = openDirAt(bundleFd, "Contents");
    if (contents < 0)
        return -1;
    const int macos = openDirAt(contents, "MacOS");
    ::close(contents);
    return macos;
}

int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

// Writes everything to the non-blocking peer socket, waiting for room while
// the peer reads; fails when it takes nothing for the write limit.
bool writeAll(int fd, const char *data, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            data += w;
            n -= std::size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, kPeerWriteLimitMs);
            if (r > 0 || (r < 0 && errno == EINTR))
                continue;
        }
        return false;
    }
    return true;
}

// A process whose loader was told to bring in code of someone's choosing,
// or that someone traces, runs more than its signed executable: it is not
// served. (On Linux a same-user process cannot prove what it runs; this
// check narrows the door, the unprivileged, confined core is the wall.)
enum class PeerState { clean, tampered, unknown };
PeerState peerState(int procFd, uid_t peerUid)
{
    const auto environ = signing::readFileAt(procFd, "environ");
    const auto status = signing::readFileAt(procFd, "status");
    if (!environ || !status)
        return PeerState::unknown;
    for (std::size_t at = 0; at < environ->size();) {
        const auto end = environ->find('\0', at);
        const std::string_view entry(environ->data() + at, (end == std::string::npos ? environ->size() : end) - at);
        for (const char *name : {"LD_PRELOAD=", "LD_AUDIT=", "LD_LIBRARY_PATH="})
            if (entry.substr(0, std::strlen(name)) == name)
                return PeerState::tampered;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    // The process there now must still be the socket's user (its id may have
    // been reused since the connection was made).
    const auto uids = status->find("\nUid:");
    if (uids == std::string::npos)
        return PeerState::unknown;
    unsigned long real = 0, effective = 0;
    if (std::sscanf(status->c_str() + uids + 5, "%lu %lu", &real, &effective) != 2 || real != peerUid ||
        effective != peerUid)
        return PeerState::tampered;
    const auto tracer = status->find("\nTracerPid:");
    if (tracer == std::string::npos)
        return PeerState::unknown;
    const auto value = status->find_first_not_of(" \t", tracer + 11);
    return value != std::string::npos && (*status)[value] == '0' ? PeerState::clean : PeerState::tampered;
}

// True when a start can have the descriptors it needs (the pipes, the
// staging, the checks); a start without them is our shortage, answered as a
// failed launch rather than as a rejected signature.
bool descriptorsAvailable()
{
    constexpr int kStartDescriptors = 16;
    int fds[kStartDescriptors];
    int opened = 0;
    while (opened < kStartDescriptors && (fds[opened] = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0)
        ++opened;
    for (int i = 0; i < opened; ++i)
        ::close(fds[i]);
    return opened == kStartDescriptors;
}

// Removes directory `name` below `parentFd` with the files in it, following
// no link: the directory itself is opened without following one.
void removeTreeAt(int parentFd, const char *name)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR *d = ::fdopendir(fd)) {
            while (dirent *e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    ::unlinkat(::dirfd(d), e->d_name, 0);
            ::closedir(d);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

void removeTree(const std::string &dir) { removeTreeAt(AT_FDCWD, dir.c_str()); }

// No client of ours comes near this size (ours is a few tens of MiB); a
// peer's program above it is refused unread, so a huge or sparse file with a
// copied signature beside it costs us no hashing.
constexpr std::uint64_t kMaxPeerProgramBytes = 512ull << 20;

// The digests of programs hashed so far, one per file (device and inode),
// for the file as it was hashed: a program is hashed once whether its
// signature passed or not, so neither a large client nor a large refused
// program is read again on every connection. A change of the file changes
// its change time, and the next hash replaces the entry.
struct FileKey {
    dev_t dev;
    ino_t ino;
    off_t size;
    long ctimeSec;
    long ctimeNsec;
    long mtimeSec;
    long mtimeNsec;
    explicit FileKey(const struct stat &st)
        : dev(st.st_dev), ino(st.st_ino), size(st.st_size), ctimeSec(st.st_ctim.tv_sec), ctimeNsec(st.st_ctim.tv_nsec),
          mtimeSec(st.st_mtim.tv_sec), mtimeNsec(st.st_mtim.tv_nsec)
    {
    }
    auto tied() const { return std::tie(dev, ino, size, ctimeSec, ctimeNsec, mtimeSec, mtimeNsec); }
    bool operator==(const FileKey &o) const { return tied() == o.tied(); }
};
struct KnownDigest {
    FileKey key;
    std::string digest;
    uid_t owner;            // whose connection had it hashed
    std::uint64_t lastUsed; // a tick of g_digestTick
};
// A user's entries beyond kDigestsPerUser push out that user's least used
// one; another user's entries stay. Beyond kMaxKnownDigests in all (many
// users), the least used entry of the user holding the most goes.
constexpr std::size_t kDigestsPerUser = 16;
constexpr std::size_t kMaxKnownDigests = 4096;
std::mutex g_digestsLock;
std::map<std::pair<dev_t, ino_t>, KnownDigest> g_digests;
std::uint64_t g_digestTick = 0;

std::optional<std::string> knownDigest(const FileKey &key)
{
    std::lock_guard lock(g_digestsLock);
    const auto it = g_digests.find({key.dev, key.ino});
    if (it == g_digests.end() || !(it->second.key == key))
        return std::nullopt;
    it->second.lastUsed = ++g_digestTick;
    return it->second.digest;
}

// The least used entry of `owner`, or of anyone when none is given.
std::map<std::pair<dev_t, ino_t>, KnownDigest>::iterator leastUsedDigest(std::optional<uid_t> owner)
{
    auto oldest = g_digests.end();
    for (auto it = g_digests.begin(); it != g_digests.end(); ++it)
        if ((!owner || it->second.owner == *owner) &&
            (oldest == g_digests.end() || it->second.lastUsed < oldest->second.lastUsed))
            oldest = it;
    return oldest;
}

void rememberDigest(const FileKey &key, const std::string &digest, uid_t owner)
{
    std::lock_guard lock(g_digestsLock);
    g_digests.erase({key.dev, key.ino});
    std::map<uid_t, std::size_t> held;
    for (const auto &[file, known] : g_digests)
        ++held[known.owner];
    if (held[owner] >= kDigestsPerUser)
        g_digests.erase(leastUsedDigest(owner));
    else if (g_digests.size() >= kMaxKnownDigests)
        g_digests.erase(leastUsedDigest(
            std::max_element(held.begin(), held.end(), [](const auto &a, const auto &b) { return a.second < b.second; })->first));
    g_digests.insert_or_assign({key.dev, key.ino}, KnownDigest{key, digest, owner, ++g_digestTick});
}

// Ports below this one are the privileged ones (the kernel's default for
// ip_unprivileged_port_start).
constexpr std::int64_t kFirstUnprivilegedPort = 1024;

// The deepest nesting of arrays and objects read from a peer's message (the
// client reads nothing deeper either). Copying, comparing and writing a
// value recurse once per level: a message of 200 KB nesting 100,000 levels
// would end this process on its stack.
constexpr int kMaxJsonDepth = 256;

using Json = nlohmann::json;

// Parses JSON text as the core does (escapes decoded, a key given twice
// takes its last value), building nothing nested deeper than kMaxJsonDepth:
// such a value is left out and `tooDeep` set, while the rest of the text is
// still read (a request's id comes after its data). Malformed text gives a
// discarded value. The parser itself keeps its place in a list, not on the
// stack, whatever the depth.
Json parseBounded(const char *begin, const char *end, bool &tooDeep)
{
    tooDeep = false;
    return Json::parse(
        begin, end,
        [&tooDeep](int depth, Json::parse_event_t event, Json &) {
            const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
            if (opens && depth >= kMaxJsonDepth) {
                tooDeep = true;
                return false;
            }
            return true;
        },
        false);
}

// A member of an object, or null when it is missing (or `v` is no object).
const Json &member(const Json &v, const char *key)
{
    static const Json null;
    if (!v.is_object())
        return null;
    const auto it = v.find(key);
    return it == v.end() ? null : *it;
}

// Whether `c` is white space as the core trims it from a number's text.
bool isCoreSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// An integer written as text, read as the core reads one: white space
// around it, an optional sign, then decimal digits only. None otherwise.
std::optional<std::int64_t> integerText(std::string_view text)
{
    while (!text.empty() && isCoreSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isCoreSpace(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || v > (INT64_MAX - 9) / 10)
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

// A port as the core reads one: a number (a fraction cut off), or an
// integer written as text; none otherwise.
std::optional<std::int64_t> portValue(const Json &v)
{
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        return d >= 0 && d < 65536 ? std::optional<std::int64_t>(std::int64_t(d)) : std::nullopt;
    }
    if (v.is_string())
        return integerText(v.get_ref<const std::string &>());
    return std::nullopt;
}

// The port of a listening address ("host:port", "[::]:port", ":port").
std::optional<std::int64_t> portOfAddress(const Json &v)
{
    if (!v.is_string())
        return std::nullopt;
    const std::string_view text = v.get_ref<const std::string &>();
    const auto colon = text.rfind(':');
    return colon == std::string_view::npos ? std::nullopt : integerText(text.substr(colon + 1));
}

// The first listener of a core's settings that asks for a privileged port,
// as "<key> <port>"; empty when none does. Port 0 means "not opened".
std::string privilegedListener(const Json &settings)
{
    const auto privileged = [](std::optional<std::int64_t> port) {
        return port && *port > 0 && *port < kFirstUnprivilegedPort;
    };
    for (const char *key : {"mixed-port", "port", "socks-port", "redir-port", "tproxy-port"})
        if (const auto port = portValue(member(settings, key)); privileged(port))
            return std::string(key) + ' ' + std::to_string(*port);
    for (const char *key : {"external-controller", "external-controller-tls", "external-doh-server"})
        if (const auto port = portOfAddress(member(settings, key)); privileged(port))
            return std::string(key) + ' ' + std::to_string(*port);
    if (const auto port = portOfAddress(member(member(settings, "dns"), "listen")); privileged(port))
        return "dns.listen " + std::to_string(*port);
    if (const Json &listeners = member(settings, "listeners"); listeners.is_array())
        for (const Json &l : listeners)
            if (const auto port = portValue(member(l, "port")); privileged(port))
                return "listeners.port " + std::to_string(*port);
    return {};
}

// What the helper answers for the core instead of passing a peer's message
// on, in the core's reply form; none when the message goes to the core.
// The message is read as the core reads it (its JSON parsed, so a method
// name written with escapes is the method it names, and ports read as the
// core reads them), so that nothing refused here reaches the core:
// - a message nested deeper than kMaxJsonDepth, which no reader of ours
//   takes ("json_too_deep");
// - an `updateConfig` asking for a listener below port 1024: the core run
//   by the helper has no right to open one (the kernel refuses it). Only
//   that method carries listeners in the message itself; a configuration
//   file asking for one fails at the core's bind.
std::optional<std::string> refusedForTheCore(const char *body, std::size_t n)
{
    bool tooDeep = false;
    Json request = parseBounded(body, body + n, tooDeep);
    const Json &method = member(request, "method");
    const auto refuse = [&](const std::string &reason) {
        Json answer = Json::object();
        answer["method"] = method.is_string() ? method : Json("");
        answer["data"] = reason;
        if (request.is_object() && request.contains("id"))
            answer["id"] = std::move(request["id"]);
        else
            answer["id"] = nullptr;
        answer["code"] = -1;
        return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    const std::string tooDeepReason = "json_too_deep: the message nests deeper than " + std::to_string(kMaxJsonDepth) +
                                      " levels; the privileged helper passes no such message to the core";
    if (tooDeep)
        return refuse(tooDeepReason);
    if (!method.is_string() || method.get_ref<const std::string &>() != "updateConfig")
        return std::nullopt;
    // The settings travel as an object or as its JSON text, which the core
    // decodes a second time.
    const Json &data = member(request, "data");
    Json decoded;
    if (data.is_string()) {
        const auto &text = data.get_ref<const std::string &>();
        decoded = parseBounded(text.data(), text.data() + text.size(), tooDeep);
        if (tooDeep)
            return refuse(tooDeepReason);
    }
    const std::string asked = privilegedListener(data.is_string() ? decoded : data);
    if (asked.empty())
        return std::nullopt;
    return refuse("privileged_port_refused: " + asked +
                  " is below 1024; the core run by the privileged helper opens no port below 1024");
}

void logRejected(signing::Check check)
{
    if (check != signing::Check::valid && check != signing::Check::unreadable)
        logLifecycle("signature_rejected status=" + std::to_string(int(check)));
}

} // namespace

namespace {
// A home's POSIX ACL in the kernel's extended-attribute form (a version,
// then entries of tag, permissions and id, sorted by tag and id).
constexpr std::uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclMask = 0x10, kAclOther = 0x20;
constexpr std::uint32_t kAclNoId = 0xffffffffu;
constexpr std::uint16_t kAclAll = 7;

std::string homeAcl(std::vector<uid_t> users)
{
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    std::string acl;
    const auto put = [&acl](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl.push_back(char((v >> (8 * i)) & 0xff));
    };
    const auto entry = [&put](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    };
    put(2, 4);
    entry(kAclUserObj, kAclAll, kAclNoId);
    for (uid_t u : users)
        entry(kAclUser, kAclAll, u);
    entry(kAclGroupObj, 0, kAclNoId);
    entry(kAclMask, kAclAll, kAclNoId);
    entry(kAclOther, 0, kAclNoId);
    return acl;
}

// Who may use a home: root (its owner), its peer, and the core's user while
// that peer's core runs; nobody else, not even the peer's group (members of
// that group are other users). An ACL rather than a group because a group
// is not the peer's alone, and rather than handing every file through the
// helper because the client and its core then keep using plain files: the
// directory's default ACL gives every file made in it the same two users, so
// what the client writes (whatever its umask) the core can read, and the
// other way round. Answers false when the file system keeps no ACLs.
bool setHomeAccess(int fd, uid_t peer, std::optional<uid_t> core)
{
    std::vector<uid_t> users{peer};
    if (core)
        users.push_back(*core);
    if (::fchown(fd, 0, 0) != 0 || ::fchmod(fd, 0770) != 0)
        return false;
    const std::string access = homeAcl(users);
    if (::fsetxattr(fd, "system.posix_acl_access", access.data(), access.size(), 0) != 0)
        return false;
    if (!core)
        return true;
    // New files carry the core's entry even while the home is closed: the
    // closed directory itself keeps every core out.
    return ::fsetxattr(fd, "system.posix_acl_default", access.data(), access.size(), 0) == 0;
}
} // namespace

void closeHome(int coreHomeFd, uid_t peer)
{
    const std::string name = std::to_string(peer);
    const int fd = ::openat(coreHomeFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    setHomeAccess(fd, peer, std::nullopt);
    ::close(fd);
}

void closeHomes(int coreHomeFd)
{
    const int fd = ::dup(coreHomeFd);
    DIR *d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    while (dirent *e = ::readdir(d)) {
        char *end = nullptr;
        const unsigned long uid = std::strtoul(e->d_name, &end, 10);
        if (e->d_name[0] != '.' && end && *end == 0)
            closeHome(coreHomeFd, uid_t(uid));
    }
    ::closedir(d);
}

void removeStaleStaging(const std::string &stagingTemplate)
{
    // "<folder>/<prefix>XXXXXX": what mkdtemp made of it differs only in
    // the last six characters, letters and digits.
    constexpr std::size_t kUnique = 6;
    const auto slash = stagingTemplate.rfind('/');
    if (slash == std::string::npos || stagingTemplate.size() < slash + 1 + kUnique)
        return;
    const std::string folder = slash == 0 ? std::string("/") : stagingTemplate.substr(0, slash);
    const std::string prefix = stagingTemplate.substr(slash + 1, stagingTemplate.size() - slash - 1 - kUnique);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    int removed = 0;
    while (dirent *e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.size() != prefix.size() + kUnique || name.substr(0, prefix.size()) != prefix ||
            !std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
            continue;
        // Only a directory of root's, as a start makes it; a link or
        // anything else of that name is left alone.
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0)
            continue;
        removeTreeAt(::dirfd(d), e->d_name);
        ++removed;
    }
    ::closedir(d);
    if (removed > 0)
        logLifecycle("staging_removed count=" + std::to_string(removed), LogLevel::info);
}

void logLifecycle(const std::string &message, LogLevel level)
{
    // Standard error goes to the journal, which ranks a line by its prefix.
    std::fprintf(stderr, "<%d>%s lifecycle: %s\n", int(level), wire::kServiceName, message.c_str());
    std::fflush(stderr);
}

namespace {
// Every end of the core is logged with its cause: requested (a stop) or not,
// and its exit status or signal. What the core wrote to its error output is
// not: it can quote the user's configuration and nodes.
void logCoreExit(int status, bool requested)
{
    std::string line = requested ? "core_stopped " : "core_exited ";
    if (WIFSIGNALED(status))
        line += "signal=" + std::to_string(WTERMSIG(status));
    else
        line += "status=" + std::to_string(WEXITSTATUS(status));
    logLifecycle(line, requested ? LogLevel::info : LogLevel::warning);
}
} // namespace

// The digest of one of the bundle's own files (root's, which no peer can
// change), hashed once for the file as it is and remembered with the
// peers' programs, so a core start does not read them again.
std::optional<std::string> digestOfOwnFile(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    const FileKey key(st);
    if (auto known = knownDigest(key))
        return known;
    auto digest = signing::sha256OfFile(fd);
    struct stat after {};
    if (digest && ::fstat(fd, &after) == 0 && FileKey(after) == key)
        rememberDigest(key, *digest, 0);
    return digest;
}

std::optional<std::string> verifiedBundle(const Identity &identity, bool *plistUnreadable)
{
    const int macos = openMacOsDir(identity.bundleFd);
    if (macos < 0)
        return std::nullopt;
    const int contents = openDirAt(identity.bundleFd, "Contents");
    const auto plist = contents >= 0 ? signing::readFileAt(contents, "Info.plist") : std::nullopt;
    if (contents >= 0)
        ::close(contents);
    if (plistUnreadable)
        *plistUnreadable = !plist;
    int exe = ::openat(macos, "Quorvel", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const auto sig = signing::readFileAt(macos, "Quorvel.sig");
    ::close(macos);
    if (exe < 0 || !plist) {
        closeFd(exe);
        return std::nullopt;
    }
    const auto check = signing::checkSignatureWith([exe] { return digestOfOwnFile(exe); }, sig, wire::kAppIdentifier,
                                                   identity.team, identity.anchor, &*plist);
    ::close(exe);
    logRejected(check);
    if (check != signing::Check::valid)
        return std::nullopt;
    return plist;
}

class Session {
public:
    Session(Listener &listener, int fd, const ucred &peer, uid_t account)
        : m_listener(listener), m_client(fd), m_peerPid(peer.pid), m_peerUid(peer.uid), m_account(account)
    {
    }
    ~Session()
    {
        closeFd(m_client);
        closeFd(m_opDone[0]);
        closeFd(m_opDone[1]);
    }
    void run();

private:
    // A request that waits for its turn while a frame is written or a start
    // or stop runs; `oversized`: a send above what the core takes, whose
    // bytes were passed over.
    struct Queued {
        wire::Request type;
        std::string body;
        bool oversized = false;
    };

    bool peerIsSigned();
    bool sendToPeer(wire::Notice type, const char *body = nullptr, std::size_t n = 0);
    bool sendBytesToPeer(const std::string &messages); // whole messages, framed already
    void reply(wire::Notice type, const std::string &code) { sendToPeer(type, code.data(), code.size()); }
    [[nodiscard]] bool busy() const { return m_writing || m_opRunning; }
    bool takeRequests(std::string &in);
    bool handleRequest(wire::Request type, const char *body, std::size_t n);
    void answerProbe();
    void runBeside(std::function<void()> op);
    void opEnded();
    std::string start(const std::string &expectedBuild);
    std::string launch(int execFd, const std::string &home, uid_t uid, gid_t gid);
    std::string prepareHome(uid_t coreUid);
    void sendCore(const char *body, std::size_t n);
    void stop(bool notify);
    void receive(const char *data, std::size_t n);
    void finishWrite(const char *code);
    void invalidate() { stop(false); }

    Listener &m_listener;
    const Identity &id() const { return m_listener.identity(); }
    int m_client;
    pid_t m_peerPid;
    uid_t m_peerUid;
    uid_t m_account; // whose bounds this connection counts against (Listener::accountOf)
    // Replies and core data go out whole, one at a time: probes are answered
    // on the connection's thread while a start or stop answers on its own.
    std::mutex m_peerLock;
    std::atomic<bool> m_peerGone{false};
    bool m_claimed = false; // this connection owns the core slot
    // The connection's limits count from here, the check of its peer included.
    Clock::time_point m_accepted = Clock::now();
    Clock::time_point m_idleUntil;

    // Requests held back while busy, in order, and what they hold.
    std::deque<Queued> m_queued;
    std::size_t m_queuedBytes = 0;
    // Bytes of an oversized send still to be passed over.
    std::uint64_t m_skip = 0;

    // A start or stop running beside the connection, and the pipe that tells
    // the connection it ended.
    std::thread m_worker;
    bool m_opRunning = false;
    int m_opDone[2] = {-1, -1};

    pid_t m_process = -1;
    int m_pidfd = -1;
    int m_input = -1;
    int m_output = -1;
    int m_errorOutput = -1;
    bool m_coreEnded = false; // the core ended by itself (not asked to by a stop)
    std::string m_stagedDirectory;
    bool m_homeLent = false; // the peer's home belongs to the core's user now
    std::string m_pending; // core output not yet a whole frame
    std::size_t m_pendingOffset = 0;

    // The frame being written to the core, and when it must be through.
    std::string m_write;
    std::size_t m_written = 0;
    Clock::time_point m_writeDeadline;
    bool m_writing = false;
};

bool Session::peerIsSigned()
{
    const std::string proc = "/proc/" + std::to_string(m_peerPid);
    const int procFd = ::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return false;
    const PeerState state = peerState(procFd, m_peerUid);
    const int fd = state != PeerState::clean ? -1 : ::openat(procFd, "exe", O_RDONLY | O_CLOEXEC);
    char path[4096];
    const ssize_t n = fd < 0 ? -1 : ::readlinkat(procFd, "exe", path, sizeof path - 1);
    ::close(procFd);
    if (state == PeerState::tampered)
        logLifecycle("peer_refused pid=" + std::to_string(m_peerPid), LogLevel::warning);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (std::uint64_t(st.st_size) > kMaxPeerProgramBytes) {
        ::close(fd);
        logLifecycle("peer_refused pid=" + std::to_string(m_peerPid) + " reason=program_too_large", LogLevel::warning);
        return false;
    }
    const FileKey key(st);
    std::optional<std::string> sig;
    if (n > 0) {
        path[n] = 0;
        const std::string sigPath = std::string(path) + ".sig";
        sig = signing::readFileAt(AT_FDCWD, sigPath.c_str());
    }
    // Hashing runs on the connection's time and only while its peer is
    // there; a program that grows past the bound meanwhile is not read on.
    const char *stopped = nullptr;
    const auto deadline = m_accepted + std::chrono::seconds(id().idleLimitSeconds);
    const auto keepGoing = [&](std::uint64_t hashed) {
        pollfd p{m_client, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            stopped = "peer_left";
        else if (m_listener.stopping())
            stopped = "helper_stopping";
        else if (Clock::now() >= deadline)
            stopped = "time_limit";
        else if (hashed > kMaxPeerProgramBytes)
            stopped = "program_too_large";
        return stopped == nullptr;
    };
    // A program already hashed is not read again; one that is, is hashed
    // after this user's other hashing and paid from this user's budget.
    const auto digestOfProgram = [&]() -> std::optional<std::string> {
        if (auto known = knownDigest(key))
            return known;
        if (!m_listener.waitHashTurn(m_account, [&] { return keepGoing(0); }))
            return std::nullopt;
        if (auto known = knownDigest(key)) {
            m_listener.endHashTurn(m_account, 0);
            return known;
        }
        const std::uint64_t charged = std::uint64_t(st.st_size);
        if (!m_listener.chargeHash(m_account, charged)) {
            m_listener.endHashTurn(m_account, 0);
            stopped = "hash_budget";
            return std::nullopt;
        }
        // A program that grows meanwhile is read no further than it was paid for.
        std::uint64_t hashed = 0;
        auto digest = signing::sha256OfFile(fd, [&](std::uint64_t done) {
            hashed = std::min(done, charged);
            if (done > charged)
                stopped = "program_changed";
            return done <= charged && keepGoing(done);
        });
        m_listener.endHashTurn(m_account, charged > hashed ? charged - hashed : 0);
        // Remembered only for the file as it still is.
        struct stat after {};
        if (digest && ::fstat(fd, &after) == 0 && FileKey(after) == key)
            rememberDigest(key, *digest, m_account);
        return digest;
    };
    const auto check = signing::checkSignatureWith(digestOfProgram, sig, wire::kAppIdentifier, id().team, id().anchor);
    ::close(fd);
    if (stopped)
        logLifecycle("peer_refused pid=" + std::to_string(m_peerPid) + " reason=" + stopped, LogLevel::warning);
    logRejected(check);
    return check == signing::Check::valid;
}

bool Session::sendBytesToPeer(const std::string &messages)
{
    std::lock_guard lock(m_peerLock);
    if (m_peerGone)
        return false;
    if (writeAll(m_client, messages.data(), messages.size()))
        return true;
    m_peerGone = true;
    return false;
}

bool Session::sendToPeer(wire::Notice type, const char *body, std::size_t n)
{
    std::lock_guard lock(m_peerLock);
    if (m_peerGone)
        return false;
    unsigned char header[5];
    wire::putLength(header, std::uint32_t(n + 1));
    header[4] = static_cast<unsigned char>(type);
    if (writeAll(m_client, reinterpret_cast<const char *>(header), sizeof header) && (n == 0 || writeAll(m_client, body, n)))
        return true;
    m_peerGone = true;
    return false;
}

void Session::run()
{
    if (!peerIsSigned())
        return; // no service for a peer we cannot vouch for
    ::fcntl(m_client, F_SETFL, ::fcntl(m_client, F_GETFL) | O_NONBLOCK);

    std::string in;
    std::vector<char> buffer(1 << 16);
    m_idleUntil = m_accepted + std::chrono::seconds(id().idleLimitSeconds);
    while (!m_peerGone && !m_listener.stopping()) {
        pollfd fds[7];
        int n = 0;
        // The peer's socket is read while busy too, so that a probe is
        // answered at once; other requests wait their turn, and no further
        // ahead than one whole message is read for them.
        const bool readAhead = !busy() || in.size() + m_queuedBytes < kReadAheadBytes;
        const int clientAt = n;
        fds[n++] = {m_client, short(readAhead ? POLLIN : 0), 0};
        const int opAt = m_opRunning ? n : -1;
        if (m_opRunning)
            fds[n++] = {m_opDone[0], POLLIN, 0};
        // While a start or stop runs, the core's descriptors are its own.
        const bool coreFds = !m_opRunning;
        const int outputAt = coreFds && m_output >= 0 ? n : -1;
        if (outputAt >= 0)
            fds[n++] = {m_output, POLLIN, 0};
        const int errorAt = coreFds && m_errorOutput >= 0 ? n : -1;
        if (errorAt >= 0)
            fds[n++] = {m_errorOutput, POLLIN, 0};
        const int inputAt = coreFds && m_writing && m_input >= 0 ? n : -1;
        if (inputAt >= 0)
            fds[n++] = {m_input, POLLOUT, 0};
        const int pidAt = coreFds && m_pidfd >= 0 ? n : -1;
        if (pidAt >= 0)
            fds[n++] = {m_pidfd, POLLIN, 0};
        // The service ending ends the connection (the loop's condition).
        fds[n++] = {m_listener.stoppingFd(), POLLIN, 0};
        int timeout = -1;
        if (m_writing) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_writeDeadline - Clock::now());
            timeout = int(std::max<std::int64_t>(0, left.count()));
        }
        // A connection that never took the core is closed once idle; the
        // owner keeps its connection as long as it likes.
        const bool mayIdleOut = !m_opRunning && !m_claimed && m_process < 0;
        if (mayIdleOut) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_idleUntil - Clock::now());
            const int idleMs = int(std::max<std::int64_t>(0, left.count()));
            timeout = timeout < 0 ? idleMs : std::min(timeout, idleMs);
        }
        const int ready = ::poll(fds, nfds_t(n), timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            if (opAt >= 0 && (fds[opAt].revents & POLLIN))
                opEnded();
            if (outputAt >= 0 && (fds[outputAt].revents & (POLLIN | POLLHUP | POLLERR)) && m_output >= 0) {
                const ssize_t r = ::read(m_output, buffer.data(), buffer.size());
                if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
                    m_coreEnded = true;
                    stop(true);
                } else if (r > 0) {
                    receive(buffer.data(), std::size_t(r));
                }
            }
            if (errorAt >= 0 && m_errorOutput >= 0 && (fds[errorAt].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t r = ::read(m_errorOutput, buffer.data(), buffer.size());
                if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN))
                    closeFd(m_errorOutput);
                // Anything read is dropped: the core's error output is neither
                // logged nor forwarded.
            }
            if (inputAt >= 0 && m_writing && m_input >= 0 && (fds[inputAt].revents & (POLLOUT | POLLERR | POLLHUP))) {
                const ssize_t w = ::write(m_input, m_write.data() + m_written, m_write.size() - m_written);
                if (w > 0) {
                    m_written += std::size_t(w);
                    if (m_written == m_write.size())
                        finishWrite(nullptr);
                } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
                    finishWrite("core_write_failed");
                }
            }
            if (pidAt >= 0 && m_pidfd >= 0 && (fds[pidAt].revents & POLLIN)) {
                m_coreEnded = true;
                stop(true);
            }
            if (fds[clientAt].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t r = ::read(m_client, buffer.data(), buffer.size());
                if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN))
                    break;
                if (r > 0)
                    in.append(buffer.data(), std::size_t(r));
            }
        }
        // The limits are looked at after every poll, whatever it reported: a
        // core that writes without pause keeps the poll ready, and must not
        // keep a send waiting past its deadline (nor trickled bytes a
        // connection past its idle limit).
        if (m_writing && Clock::now() >= m_writeDeadline)
            finishWrite("core_write_failed");
        if (mayIdleOut && Clock::now() >= m_idleUntil)
            break;
        if (!takeRequests(in))
            break;
    }
    // The connection is gone (or the service ends): a start or stop under
    // way ends first, then its core stops silently, then the slot is free.
    if (m_worker.joinable())
        m_worker.join();
    m_opRunning = false;
    invalidate();
    m_listener.release(this);
}

// Whole requests, in the order they came. While a frame is being written or
// a start or stop runs, a probe is answered at once and the others wait in
// `m_queued`. False when the connection is to end.
bool Session::takeRequests(std::string &in)
{
    const auto active = [this] { m_idleUntil = Clock::now() + std::chrono::seconds(id().idleLimitSeconds); };
    while (!busy() && !m_queued.empty() && !m_peerGone) {
        Queued q = std::move(m_queued.front());
        m_queued.pop_front();
        m_queuedBytes -= q.body.size() + sizeof(Queued);
        if (q.oversized)
            reply(wire::Notice::sendReply, "core_unavailable");
        else if (!handleRequest(q.type, q.body.data(), q.body.size()))
            return false;
    }
    std::size_t at = 0;
    while (!m_peerGone) {
        if (m_skip > 0) {
            const std::size_t passed = std::size_t(std::min<std::uint64_t>(m_skip, in.size() - at));
            at += passed;
            m_skip -= passed;
            if (m_skip > 0)
                break;
            continue;
        }
        if (in.size() - at < 4)
            break;
        const std::uint32_t len = wire::readLength(reinterpret_cast<const unsigned char *>(in.data() + at));
        if (len == 0)
            return false;
        if (in.size() - at < 5)
            break;
        const auto type = wire::Request(static_cast<unsigned char>(in[at + 4]));
        if (len > wire::kMaximumMessage) {
            // A send above what the core takes is refused, not a broken
            // connection: its bytes are passed over as they come and the
            // core keeps running. Any other request that long is no request.
            if (type != wire::Request::sendCore)
                return false;
            m_skip = len - 1;
            at += 5;
            if (busy()) {
                m_queued.push_back(Queued{type, {}, true});
                m_queuedBytes += sizeof(Queued);
            } else
                reply(wire::Notice::sendReply, "core_unavailable");
            active();
            continue;
        }
        if (in.size() - at < std::size_t(len) + 4)
            break;
        const char *body = in.data() + at + 5;
        const std::size_t size = len - 1;
        if (!busy()) {
            if (!handleRequest(type, body, size))
                return false;
        } else if (type == wire::Request::probe) {
            answerProbe();
        } else {
            // Counted with what holding it costs, so that many small
            // requests are bounded as one large one is.
            m_queued.push_back(Queued{type, std::string(body, size)});
            m_queuedBytes += size + sizeof(Queued);
        }
        // Only whole requests count as activity: a byte now and then
        // does not keep a connection.
        active();
        at += 4 + len;
    }
    in.erase(0, at);
    return true;
}

void Session::answerProbe()
{
    std::string answer = std::string(wire::kProtocolVersion) + '\0' + id().build + '\0' + id().coreHome + '/' +
                         std::to_string(m_peerUid);
    // Whether a start would find the core taken: a user's page shows it.
    if (m_listener.heldByOther(this))
        answer += std::string(1, '\0') + wire::kHeldElsewhere;
    reply(wire::Notice::probeReply, answer);
}

bool Session::handleRequest(wire::Request type, const char *body, std::size_t n)
{
    switch (type) {
    case wire::Request::probe:
        answerProbe();
        return true;
    case wire::Request::startCore:
        runBeside([this, build = std::string(body, n)] { reply(wire::Notice::startReply, start(build)); });
        return true;
    case wire::Request::sendCore:
        sendCore(body, n);
        return true;
    case wire::Request::stopCore:
        runBeside([this] {
            stop(true);
            sendToPeer(wire::Notice::stopReply);
        });
        return true;
    }
    return false; // an unknown request ends the connection
}

// A start or a stop takes its time (the core is checked and copied; a core
// that ignores SIGTERM has 2 s): it runs on a thread of its own while this
// connection answers probes. Nothing else of the session runs meanwhile.
void Session::runBeside(std::function<void()> op)
{
    // The pipe is made for the first start or stop: connections that only
    // probe hold one descriptor.
    if (m_opDone[0] < 0 && ::pipe2(m_opDone, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_opDone[0] = m_opDone[1] = -1;
        op(); // no descriptor to spare: the work runs here, the probe waits for it
        return;
    }
    m_opRunning = true;
    try {
        m_worker = std::thread([this, op] {
            op();
            const char done = 1;
            (void)!::write(m_opDone[1], &done, 1);
        });
    } catch (const std::system_error &) {
        // No thread to spare: the work runs here, the probe waits for it.
        op();
        m_opRunning = false;
    }
}

void Session::opEnded()
{
    char done[16];
    while (::read(m_opDone[0], done, sizeof done) > 0) {
    }
    if (m_worker.joinable())
        m_worker.join();
    m_opRunning = false;
}

std::string Session::start(const std::string &expectedBuild)
{
    if (!m_listener.claim(this))
        return "helper_in_use";
    m_claimed = true;
    stop(false);
    if (expectedBuild != id().build)
        return "helper_version_mismatch";
    if (!descriptorsAvailable())
        return "core_launch_failed";

    // The core is opened once, without following a link anywhere below the
    // bundle; that one open file is checked, copied and nothing else.
    const int macos = openMacOsDir(id().bundleFd);
    const bool outOfFiles = macos < 0 && (errno == EMFILE || errno == ENFILE);
    int core = macos >= 0 ? ::openat(macos, kCoreName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    const bool linked = core < 0 && errno == ELOOP;
    // No descriptor left is our shortage, not a fault of the core.
    if (outOfFiles || (core < 0 && (errno == EMFILE || errno == ENFILE))) {
        closeFd(core);
        if (macos >= 0)
            ::close(macos);
        return "core_launch_failed";
    }
    const auto coreSig = macos >= 0 ? signing::readFileAt(macos, "QuorvelCore.sig") : std::nullopt;
    if (macos >= 0)
        ::close(macos);
    struct Closer {
        int &fd;
        ~Closer() { closeFd(fd); }
    } closeCore{core};
    if (linked)
        return "core_signature_rejected";
    if (!verifiedBundle(id()))
        return "core_signature_rejected";
    const auto check =
        signing::checkSignatureWith([core] { return digestOfOwnFile(core); }, coreSig, wire::kCoreIdentifier, id().team, id().anchor);
    logRejected(check);
    if (check != signing::Check::valid)
        return "core_signature_rejected";
    struct stat st {};
    if (::fstat(core, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 022))
        return "core_permissions_rejected";

    // The user the core runs as; root never.
    passwd pw{};
    passwd *found = nullptr;
    std::vector<char> pwBuffer(16384);
    if (::getpwnam_r(id().coreUser.c_str(), &pw, pwBuffer.data(), pwBuffer.size(), &found) != 0 || !found ||
        pw.pw_uid == 0 || pw.pw_gid == 0) {
        logLifecycle("core_user_missing user=" + id().coreUser);
        return "core_launch_failed";
    }
    const uid_t coreUid = pw.pw_uid;
    const gid_t coreGid = pw.pw_gid;

    std::string templ = id().stagingTemplate;
    if (!::mkdtemp(templ.data()))
        return "core_staging_failed";
    m_stagedDirectory = templ;
    const int staged = ::open(m_stagedDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int copy = staged >= 0 ? ::openat(staged, kCoreName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700) : -1;
    // The core is read once more, hashed as it is copied: what the copy
    // holds is what its check below is given, read from no one's file.
    std::optional<std::string> copiedDigest;
    if (copy >= 0)
        copiedDigest = signing::sha256OfFile(core, {}, [copy](const unsigned char *bytes, std::size_t n) {
            for (std::size_t done = 0; done < n;) {
                const ssize_t w = ::write(copy, bytes + done, n - done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return false;
                done += std::size_t(w);
            }
            return true;
        });
    // The file written, so that the one opened again below is known to be it.
    struct stat written {};
    bool copied = copiedDigest.has_value() && ::fstat(copy, &written) == 0;
    if (copy >= 0 && ::close(copy) != 0)
        copied = false;
    if (!copied) {
        if (staged >= 0)
            ::close(staged);
        stop(false);
        return "core_staging_failed";
    }
    // The copy is opened once more for reading; that descriptor is secured,
    // checked and executed.
    int execFd = ::openat(staged, kCoreName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(staged);
    struct stat cs {};
    // Root's file, which only the core's group may run.
    const bool secured = execFd >= 0 && ::fstat(execFd, &cs) == 0 && S_ISREG(cs.st_mode) &&
                         ::fchown(execFd, 0, coreGid) == 0 && ::fchmod(execFd, 0550) == 0;
    const auto copyCheck =
        secured && cs.st_dev == written.st_dev && cs.st_ino == written.st_ino
            ? signing::checkSignatureWith([&] { return copiedDigest; }, coreSig, wire::kCoreIdentifier, id().team, id().anchor)
            : signing::Check::unreadable;
    logRejected(copyCheck);
    if (copyCheck != signing::Check::valid) {
        closeFd(execFd);
        stop(false);
        return "core_signature_rejected";
    }
    // The peer's home is lent to the core's user only now that the core is
    // staged: a start that fails before leaves it the peer's alone.
    const std::string home = prepareHome(coreUid);
    if (home.empty()) {
        closeFd(execFd);
        stop(false); // gives the home back and removes the staged copy
        return "core_staging_failed";
    }
    std::string result = launch(execFd, home, coreUid, coreGid);
    ::close(execFd);
    return result;
}

// The core's confined home for this peer: <coreHome>/<peer uid>, root's,
// open to the peer and (until this core stops) the core's user only (the
// client writes the configuration there, reads what the core wrote).
// Answers its path, or nothing when it cannot be made so.
std::string Session::prepareHome(uid_t coreUid)
{
    const std::string name = std::to_string(m_peerUid);
    if (::mkdirat(id().coreHomeFd, name.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    const int fd = ::openat(id().coreHomeFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    m_homeLent = true;
    const bool ok = setHomeAccess(fd, m_peerUid, coreUid);
    const int error = errno;
    ::close(fd);
    if (!ok) {
        logLifecycle("core_home_failed errno=" + std::to_string(error));
    }
    return ok ? id().coreHome + "/" + name : std::string();
}

std::string Session::launch(int execFd, const std::string &home, uid_t uid, gid_t gid)
{
    int in[2], out[2], err[2], status[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return stop(true), "core_launch_failed";
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return stop(true), "core_launch_failed";
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return stop(true), "core_launch_failed";
    }
    if (::pipe2(status, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        return stop(true), "core_launch_failed";
    }
    m_input = in[1];
    m_output = out[0];
    m_errorOutput = err[0];
    const std::string argv0 = m_stagedDirectory + "/" + kCoreName;
    char *const argv[] = {const_cast<char *>(argv0.c_str()), const_cast<char *>("--stdio"),
                          const_cast<char *>("--confine"), const_cast<char *>(home.c_str()), nullptr};
    __user_cap_header_struct capHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    for (int cap : kCoreCapabilities) {
        caps[0].effective |= 1u << cap;
        caps[0].permitted |= 1u << cap;
        caps[0].inheritable |= 1u << cap;
    }
    char *const envp[] = {const_cast<char *>("PATH=/usr/bin:/bin:/usr/sbin:/sbin"), nullptr};

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here: other threads may hold locks.
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        const int keepA = std::min(execFd, status[1]);
        const int keepB = std::max(execFd, status[1]);
        if (keepA > 3)
            ::syscall(SYS_close_range, 3u, unsigned(keepA - 1), 0u);
        if (keepB > keepA + 1)
            ::syscall(SYS_close_range, unsigned(keepA + 1), unsigned(keepB - 1), 0u);
        ::syscall(SYS_close_range, unsigned(keepB + 1), ~0u, 0u);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // Become the core's user, keeping only the TUN capabilities (as
        // ambient ones, so they survive the exec) and never gaining more.
        bool dropped = true;
        for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
            bool keep = false;
            for (int k : kCoreCapabilities)
                keep = keep || k == cap;
            if (!keep && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL)
                dropped = false;
        }
        dropped = dropped && ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                  ::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) == 0 && ::setresuid(uid, uid, uid) == 0 &&
                  ::syscall(SYS_capset, &capHeader, caps) == 0;
        for (int cap : kCoreCapabilities)
            dropped = dropped && ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) == 0;
        dropped = dropped && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::getuid() == uid && ::geteuid() == uid;
        if (dropped && ::chdir("/") == 0) {
            // A script needs its descriptor open across the exec.
            ::fcntl(execFd, F_SETFD, 0);
            ::fexecve(execFd, argv, envp);
        }
        const int e = errno;
        (void)!::write(status[1], &e, sizeof e);
        ::_exit(127);
    }
    for (int fd : {in[0], out[1], err[1], status[1]})
        ::close(fd);
    if (pid < 0) {
        ::close(status[0]);
        stop(true);
        return "core_launch_failed";
    }
    int childErrno = 0;
    ssize_t r;
    do
        r = ::read(status[0], &childErrno, sizeof childErrno);
    while (r < 0 && errno == EINTR);
    ::close(status[0]);
    if (r > 0) {
        ::waitpid(pid, nullptr, 0);
        stop(true); // no process yet, so no notice
        return "core_launch_failed";
    }
    m_process = pid;
    m_pidfd = pidfdOpen(pid);
    ::fcntl(m_input, F_SETFL, ::fcntl(m_input, F_GETFL) | O_NONBLOCK);
    return {};
}

void Session::sendCore(const char *body, std::size_t n)
{
    const bool running = m_process > 0 && (m_pidfd < 0 || ::poll(std::array<pollfd, 1>{{{m_pidfd, POLLIN, 0}}}.data(), 1, 0) == 0);
    if (!running || m_input < 0 || n == 0 || n > wire::kMaximumFrame) {
        reply(wire::Notice::sendReply, "core_unavailable");
        return;
    }
    // A message the core must not see (too deep, or a listener below port
    // 1024) is answered for the core, as the core answers a request it
    // refuses.
    if (const auto refusal = refusedForTheCore(body, n)) {
        reply(wire::Notice::sendReply, "");
        sendToPeer(wire::Notice::coreData, refusal->data(), refusal->size());
        return;
    }
    // Header and payload in one buffer, written as one piece in order; the
    // pipe is non-blocking and the write has a deadline, so a core that
    // stops reading is stopped rather than holding this session.
    m_write.assign(4, '\0');
    wire::putLength(reinterpret_cast<unsigned char *>(m_write.data()), std::uint32_t(n));
    m_write.append(body, n);
    m_written = 0;
    m_writing = true;
    m_writeDeadline = Clock::now() + kCoreWriteLimit;
    const ssize_t w = ::write(m_input, m_write.data(), m_write.size());
    if (w > 0)
        m_written = std::size_t(w);
    if (m_written == m_write.size())
        finishWrite(nullptr);
    else if (w < 0 && errno != EAGAIN && errno != EINTR)
        finishWrite("core_write_failed");
}

void Session::finishWrite(const char *code)
{
    if (!m_writing)
        return;
    m_writing = false;
    m_write.clear();
    m_write.shrink_to_fit();
    if (code)
        stop(true); // the peer hears coreStopped before the failed reply
    reply(wire::Notice::sendReply, code ? code : "");
}

void Session::receive(const char *data, std::size_t n)
{
    m_pending.append(data, n);
    // Small frames go to the peer together, in as few writes as they fill: a
    // core that writes many small frames costs two writes a frame otherwise.
    std::string batch;
    const auto flush = [&] {
        const bool sent = batch.empty() || sendBytesToPeer(batch);
        batch.clear();
        return sent;
    };
    bool delivered = true;
    for (;;) {
        const std::size_t available = m_pending.size() - m_pendingOffset;
        if (available < 4)
            break;
        const auto *head = reinterpret_cast<const unsigned char *>(m_pending.data() + m_pendingOffset);
        const std::uint32_t len = wire::readLength(head);
        if (len == 0 || len > wire::kMaximumFrame) {
            if (flush())
                stop(true); // the frames before it went out first
            else
                invalidate();
            return;
        }
        if (available < std::size_t(len) + 4)
            break;
        const char *payload = m_pending.data() + m_pendingOffset + 4;
        if (len <= kBatchedFrameBytes) {
            unsigned char notice[5];
            wire::putLength(notice, len + 1);
            notice[4] = static_cast<unsigned char>(wire::Notice::coreData);
            batch.append(reinterpret_cast<const char *>(notice), sizeof notice);
            batch.append(payload, len);
            delivered = batch.size() < kBatchBytes || flush();
        } else {
            delivered = flush() && sendToPeer(wire::Notice::coreData, payload, len);
        }
        if (!delivered)
            break;
        m_pendingOffset += 4 + len;
    }
    if (!delivered || !flush()) {
        invalidate(); // delivery failed: the core stops without a notice
        return;
    }
    // Compact once the consumed front is the larger part.
    if (m_pendingOffset > 0 && m_pendingOffset * 2 >= m_pending.size()) {
        m_pending.erase(0, m_pendingOffset);
        m_pendingOffset = 0;
    }
}

void Session::stop(bool notify)
{
    const pid_t process = m_process;
    m_process = -1;
    closeFd(m_input);
    closeFd(m_output);
    closeFd(m_errorOutput);
    m_pending.clear();
    m_pendingOffset = 0;
    // (A start or stop on its own thread finds no write under way: it
    // leaves the flag alone, which the connection's thread reads.)
    const bool failedWrite = m_writing;
    if (failedWrite) {
        m_writing = false;
        m_write.clear();
    }
    if (process > 0) {
        int pidfd = m_pidfd;
        pollfd p{pidfd, POLLIN, 0};
        const bool running = pidfd < 0 || ::poll(&p, 1, 0) == 0;
        int status = 0;
        bool reaped = false;
        if (running) {
            ::kill(process, SIGTERM);
            // The kill delay bounds the wait: a core that ignores SIGTERM is
            // killed 2 s after the stop began. A kernel without pidfd_open
            // gets the same grace: its exit is asked of waitpid in short steps.
            const auto deadline = Clock::now() + std::chrono::milliseconds(kKillDelayMs);
            bool exited = false;
            while (!exited) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    break;
                if (pidfd >= 0) {
                    exited = ::poll(&p, 1, int(left)) > 0;
                    continue;
                }
                const pid_t waited = ::waitpid(process, &status, WNOHANG);
                if (waited == process) {
                    exited = reaped = true;
                } else if (waited < 0 && errno != EINTR) {
                    exited = true;
                } else {
                    ::poll(nullptr, 0, int(std::min<long long>(left, 10)));
                }
            }
            if (!exited)
                ::kill(process, SIGKILL);
        }
        if (!reaped)
            ::waitpid(process, &status, 0);
        logCoreExit(status, !m_coreEnded);
    }
    m_coreEnded = false;
    closeFd(m_pidfd);
    if (!m_stagedDirectory.empty()) {
        removeTree(m_stagedDirectory);
        m_stagedDirectory.clear();
    }
    // The core is gone: its user gives the home back, so the next core
    // (another peer's) cannot reach it.
    if (std::exchange(m_homeLent, false))
        closeHome(id().coreHomeFd, m_peerUid);
    if (notify && process > 0)
        sendToPeer(wire::Notice::coreStopped);
    if (failedWrite && notify)
        reply(wire::Notice::sendReply, "core_write_failed");
}

bool Listener::claim(Session *session)
{
    std::lock_guard lock(m_activeLock);
    if (m_active && m_active != session)
        return false;
    m_active = session;
    return true;
}

bool Listener::heldByOther(const Session *session)
{
    std::lock_guard lock(m_activeLock);
    return m_active && m_active != session;
}

void Listener::release(Session *session)
{
    std::lock_guard lock(m_activeLock);
    if (m_active == session)
        m_active = nullptr;
}

bool Listener::waitHashTurn(uid_t uid, const std::function<bool()> &stillWanted)
{
    std::unique_lock lock(m_budgetLock);
    while (m_hashing.count(uid)) {
        m_hashEnded.wait_for(lock, kHashTurnCheck);
        if (!stillWanted())
            return false;
    }
    m_hashing.insert(uid);
    return true;
}

bool Listener::chargeHash(uid_t uid, std::uint64_t bytes)
{
    std::lock_guard lock(m_budgetLock);
    return m_hashBudget.take(uid, bytes, Clock::now());
}

void Listener::endHashTurn(uid_t uid, std::uint64_t unused)
{
    {
        std::lock_guard lock(m_budgetLock);
        if (unused > 0)
            m_hashBudget.giveBack(uid, unused, Clock::now());
        m_hashing.erase(uid);
    }
    m_hashEnded.notify_all();
}

bool Listener::admit(uid_t uid)
{
    std::lock_guard lock(m_sessionsLock);
    const auto it = m_sessionsOf.find(uid);
    const int mine = it == m_sessionsOf.end() ? 0 : it->second;
    // A user's first connection may take any free place; the others leave a
    // quarter free, so that users holding many cannot keep a new one out.
    const int room = mine == 0 ? m_identity.maxSessions : m_identity.maxSessions - m_identity.maxSessions / 4;
    if (m_sessions >= room || mine >= m_identity.maxSessionsPerUser)
        return false;
    // Connections beyond the user's rate are closed before they cost a thread.
    if (!m_connections.take(uid, 1, Clock::now()))
        return false;
    ++m_sessions;
    ++m_sessionsOf[uid];
    return true;
}

void Listener::letGo(uid_t uid)
{
    {
        std::lock_guard lock(m_sessionsLock);
        --m_sessions;
        if (--m_sessionsOf[uid] <= 0)
            m_sessionsOf.erase(uid);
    }
    m_sessionsEnded.notify_all();
}

Listener::Listener(Identity identity) : m_identity(std::move(identity))
{
    // Without the pipe a connection could not hear that the service ends:
    // the helper cannot serve then.
    if (::pipe2(m_stoppingPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        logLifecycle("stop_pipe_failed errno=" + std::to_string(errno));
        ::_exit(1);
    }
}

bool Listener::stopServing(std::chrono::milliseconds limit)
{
    m_stopping = true;
    // Never read: it stays readable for every connection's poll.
    const char stop = 1;
    (void)!::write(m_stoppingPipe[1], &stop, 1);
    std::unique_lock lock(m_sessionsLock);
    return m_sessionsEnded.wait_for(lock, limit, [this] { return m_sessions == 0; });
}

void Listener::serve(int listenFd)
{
    // Kept for the moment descriptors run out: closing it lets us take the
    // waiting connection off the queue and drop it, instead of the listener
    // reporting it ready again at once.
    int reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE) {
                closeFd(reserve);
                const int dropped = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (dropped >= 0)
                    ::close(dropped);
                reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                std::this_thread::sleep_for(kAcceptBackoff);
                continue;
            }
            logLifecycle("accept_failed errno=" + std::to_string(errno));
            ::_exit(1);
        }
        // A service that is ending takes nobody new.
        if (m_stopping) {
            ::close(fd);
            continue;
        }
        ucred peer{};
        socklen_t len = sizeof peer;
        // Root peers are never served; nor is a user beyond the bounds,
        // which a uid of a user's subordinate range shares with that user.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid == 0 || peer.pid <= 0) {
            ::close(fd);
            continue;
        }
        const std::optional<uid_t> owner = accountOf(peer.uid);
        if (!owner || !admit(*owner)) {
            ::close(fd);
            continue;
        }
        const uid_t account = *owner;
        try {
            std::thread([this, fd, peer, account] {
                {
                    Session session(*this, fd, peer, account);
                    session.run();
                }
                letGo(account);
            }).detach();
        } catch (const std::system_error &) {
            ::close(fd);
            letGo(account);
        }
    }
}

} // namespace qv::helper
