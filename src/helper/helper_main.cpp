// com.quorvel.client.tun-helper: runs the proxy core as root for TUN mode.
// Started by systemd on demand of its socket (or by registration where
// systemd does not run); serves the client over the socket until stopped.
//
// Exit statuses: 77 not started as root; 78 the enclosing bundle is not
// where it must be, not validly signed, or has no text CFBundleVersion, or the
// core's home directory is not root's alone.
//
// Options (from whoever starts us as root, never from a peer):
//   --socket PATH       where to listen (without socket activation)
//   --staging-dir DIR   where the core's checked copy is staged ("/run")
//   --core-user NAME    the unprivileged user the core runs as ("quorvel-core")
//   --core-home DIR     the root of the cores' confined homes ("/var/lib/quorvel-tun")
//   --idle-limit SECS   how long a connection without the core may stay idle (30)
//   --hash-budget MIB   how much of peers' programs one user's connections may
//                       have hashed at once, back in full after 5 minutes (512)

#include "helper/helper_anchor.h"
#include "helper/helper_service.h"
#include "platform/helper_wire.h"

#include <sodium.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace qv::helper;

namespace {

std::string parentOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The text of CFBundleVersion in an XML property list; none when it is
// missing or not a <string>.
std::optional<std::string> bundleVersion(const std::string &plist)
{
    const std::string key = "<key>CFBundleVersion</key>";
    auto at = plist.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    at += key.size();
    while (at < plist.size() && std::strchr(" \t\r\n", plist[at]))
        ++at;
    if (plist.compare(at, 8, "<string>") != 0)
        return std::nullopt;
    at += 8;
    const auto end = plist.find("</string>", at);
    if (end == std::string::npos)
        return std::nullopt;
    std::string raw = plist.substr(at, end - at);
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        static const std::pair<const char *, char> entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'},
                                                                 {"&quot;", '"'}, {"&apos;", '\''}};
        bool replaced = false;
        for (const auto &[name, c] : entities)
            if (raw.compare(i, std::strlen(name), name) == 0) {
                text.push_back(c);
                i += std::strlen(name) - 1;
                replaced = true;
                break;
            }
        if (!replaced)
            text.push_back(raw[i]);
    }
    return text;
}

int listenSocket(const char *path)
{
    // Socket activation: systemd hands us the listening socket as fd 3.
    const char *pid = std::getenv("LISTEN_PID");
    const char *fds = std::getenv("LISTEN_FDS");
    if (pid && fds && std::atol(pid) == long(::getpid()) && std::atoi(fds) >= 1) {
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
        return 3;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || std::strlen(path) >= sizeof addr.sun_path)
        return -1;
    std::strcpy(addr.sun_path, path);
    struct stat st {};
    if (::lstat(path, &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(path);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return -1;
    // Anyone may knock; the peer checks decide who is served.
    ::chmod(path, 0666);
    if (::listen(fd, 16) != 0)
        return -1;
    return fd;
}

// How long a stop (SIGTERM, SIGINT) waits for the connections to end: a
// start under way finishes first, then its core has its 2 s after SIGTERM.
// Well within what systemd gives a service to stop (90 s).
constexpr auto kStopLimit = std::chrono::seconds(10);

// Takes SIGTERM or SIGINT (blocked in every thread, so only here) and stops
// as the connections' own ends do: each running core is stopped, its staged
// copy removed and its home closed to the core's user. Then the process
// ends by that signal, as it would have without this.
void stopOnSignal(Listener &listener, sigset_t signals)
{
    int taken = 0;
    while (::sigwait(&signals, &taken) != 0) {
    }
    logLifecycle("stopping signal=" + std::to_string(taken), LogLevel::info);
    if (!listener.stopServing(kStopLimit))
        logLifecycle("stopped_before_connections_ended", LogLevel::warning);
    ::signal(taken, SIG_DFL);
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    ::raise(taken);
    ::_exit(128 + taken);
}

} // namespace

int main(int argc, char **argv)
{
    if (::geteuid() != 0)
        return 77;
    // Descriptors 0-2 exist, so nothing we open later lands on them.
    for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) < 0)
            ::open("/dev/null", O_RDWR);
    ::signal(SIGPIPE, SIG_IGN);
    // Before any thread starts, so every thread inherits the mask: a stop
    // is taken by stopOnSignal alone. (A core is started with no signal
    // blocked.)
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    if (sodium_init() < 0)
        return 78;

    // Both come from whoever starts us as root (the unit, the installer),
    // never from a peer.
    const char *socketPath = qv::helperwire::kDefaultSocketPath;
    std::string stagingDir = "/run";
    Identity identity;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--socket") == 0)
            socketPath = argv[++i];
        else if (std::strcmp(argv[i], "--staging-dir") == 0)
            stagingDir = argv[++i];
        else if (std::strcmp(argv[i], "--core-user") == 0)
            identity.coreUser = argv[++i];
        else if (std::strcmp(argv[i], "--core-home") == 0)
            identity.coreHome = argv[++i];
        else if (std::strcmp(argv[i], "--idle-limit") == 0)
            identity.idleLimitSeconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--subuid-file") == 0)
            identity.subordinateUids = argv[++i];
        else if (std::strcmp(argv[i], "--hash-budget") == 0)
            identity.hashBudgetBytes = std::uint64_t(std::max(1, std::atoi(argv[++i]))) << 20;
    }
    // Every connection holds a few descriptors: take what the system allows.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Connections are bounded so that they never take the descriptors the
    // owner's core needs: each holds up to 4 while its peer is checked, and
    // 32 stay for the core's start, its pipes and the listener.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        identity.maxSessions = int(std::clamp<rlim_t>(files.rlim_cur > 32 ? (files.rlim_cur - 32) / 4 : 1, 1,
                                                      rlim_t(identity.maxSessions)));

    char resolved[PATH_MAX];
    if (!::realpath("/proc/self/exe", resolved))
        return 78;
    std::string bundle = resolved;
    for (int i = 0; i < 4; ++i)
        bundle = parentOf(bundle);
    if (bundle.size() < 4 || bundle.compare(bundle.size() - 4, 4, ".app") != 0) {
        logLifecycle("bundle_location_invalid");
        return 78;
    }

    identity.bundlePath = bundle;
    identity.bundleFd = ::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::memcpy(identity.anchor.data(), qv::helper::kAnchorPublicKey, identity.anchor.size());
    identity.team = qv::helper::kSigningTeam;
    identity.stagingTemplate = stagingDir + "/quorvel-tun.XXXXXX";
    if (identity.bundleFd < 0)
        return 78;
    bool plistUnreadable = false;
    const auto plist = verifiedBundle(identity, &plistUnreadable);
    if (!plist) {
        // Without its Info.plist the bundle has no build to answer.
        if (plistUnreadable)
            logLifecycle("bundle_version_invalid");
        return 78;
    }
    const auto build = bundleVersion(*plist);
    if (!build) {
        logLifecycle("bundle_version_invalid");
        return 78;
    }
    identity.build = *build;
    // With a budget smaller than the client, a connection for which the
    // client must be hashed is refused.
    struct stat client {};
    if (::fstatat(identity.bundleFd, "Contents/MacOS/Quorvel", &client, AT_SYMLINK_NOFOLLOW) == 0 &&
        std::uint64_t(client.st_size) > identity.hashBudgetBytes)
        logLifecycle("hash_budget_below_client budget=" + std::to_string(identity.hashBudgetBytes) +
                         " client=" + std::to_string(client.st_size),
                     LogLevel::warning);

    // The cores' homes live below a directory that is root's alone, so no
    // user can swap a home for a link between our checks and the core's use.
    // Users pass through it to their homes but cannot list it (which uids
    // have used the helper is no one else's business).
    constexpr mode_t kCoreHomeRootMode = 0711;
    ::mkdir(identity.coreHome.c_str(), kCoreHomeRootMode);
    identity.coreHomeFd = ::open(identity.coreHome.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat home {};
    if (identity.coreHomeFd < 0 || ::fstat(identity.coreHomeFd, &home) != 0 || home.st_uid != 0 ||
        (home.st_mode & 022) != 0 || identity.coreHome.empty() || identity.coreHome[0] != '/') {
        logLifecycle("core_home_invalid");
        return 78;
    }
    // One made by an earlier build is brought to the same mode.
    if ((home.st_mode & 07777) != kCoreHomeRootMode && ::fchmod(identity.coreHomeFd, kCoreHomeRootMode) != 0) {
        logLifecycle("core_home_invalid");
        return 78;
    }
    // What a run killed before it could clean up: no core of ours runs yet,
    // so every home lent to the core's user and every staged copy is stale.
    closeHomes(identity.coreHomeFd);
    removeStaleStaging(identity.stagingTemplate);

    const int listenFd = listenSocket(socketPath);
    if (listenFd < 0) {
        logLifecycle("listen_failed");
        return 1;
    }
    Listener listener(std::move(identity));
    std::thread(stopOnSignal, std::ref(listener), stopSignals).detach();
    listener.serve(listenFd);
}
