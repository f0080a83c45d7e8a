#include "helper/helper_service.h"

#include "platform/helper_wire.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <tuple>
#include <array>
#include <vector>
#include <algorithm>

namespace qv::helper {

namespace wire = qv::helperwire;
using Clock = std::chrono::steady_clock;

namespace {

// How long one frame may take to reach a core that stopped reading: the
// peer's own limit for a send is 5 s, and its reply must come before that.
constexpr auto kCoreWriteLimit = std::chrono::seconds(3);
constexpr int kKillDelayMs = 2000;
// A peer that stops reading our replies and core data is given up on.
constexpr int kPeerWriteLimitSeconds = 10;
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

bool writeAll(int fd, const char *data, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= std::size_t(w);
    }
    return true;
}

void removeTree(const std::string &dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    ::rmdir(dir.c_str());
}

// Executables of peers that passed their check, by file identity, so a
// large client is hashed once rather than on every connection.
struct FileKey {
    dev_t dev;
    ino_t ino;
    off_t size;
    long ctimeSec;
    long ctimeNsec;
    bool operator<(const FileKey &o) const
    {
        return std::tie(dev, ino, size, ctimeSec, ctimeNsec) < std::tie(o.dev, o.ino, o.size, o.ctimeSec, o.ctimeNsec);
    }
};
std::mutex g_peerCacheLock;
std::map<FileKey, bool> g_verifiedPeers;

void logRejected(signing::Check check)
{
    if (check != signing::Check::valid && check != signing::Check::unreadable)
        logLifecycle("signature_rejected status=" + std::to_string(int(check)));
}

} // namespace

void logLifecycle(const std::string &message)
{
    std::fprintf(stderr, "%s lifecycle: %s\n", wire::kServiceName, message.c_str());
    std::fflush(stderr);
}

std::optional<std::string> verifiedBundle(const Identity &identity)
{
    const int macos = openMacOsDir(identity.bundleFd);
    if (macos < 0)
        return std::nullopt;
    const int contents = openDirAt(identity.bundleFd, "Contents");
    const auto plist = contents >= 0 ? signing::readFileAt(contents, "Info.plist") : std::nullopt;
    if (contents >= 0)
        ::close(contents);
    int exe = ::openat(macos, "Quorvel", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const auto sig = signing::readFileAt(macos, "Quorvel.sig");
    ::close(macos);
    if (exe < 0 || !plist) {
        closeFd(exe);
        return std::nullopt;
    }
    const auto check = signing::checkSignature(exe, sig, wire::kAppIdentifier, identity.team, identity.anchor, &*plist);
    ::close(exe);
    logRejected(check);
    if (check != signing::Check::valid)
        return std::nullopt;
    return plist;
}

class Session {
public:
    Session(Listener &listener, int fd, pid_t peerPid) : m_listener(listener), m_client(fd), m_peerPid(peerPid) {}
    ~Session() { closeFd(m_client); }
    void run();

private:
    bool peerIsSigned();
    bool sendToPeer(wire::Notice type, const char *body = nullptr, std::size_t n = 0);
    void reply(wire::Notice type, const std::string &code) { sendToPeer(type, code.data(), code.size()); }
    bool handleRequest(wire::Request type, const char *body, std::size_t n);
    std::string start(const std::string &expectedBuild);
    std::string launch(int execFd);
    void sendCore(const char *body, std::size_t n);
    void stop(bool notify);
    void receive(const char *data, std::size_t n);
    void finishWrite(const char *code);
    void invalidate() { stop(false); }

    Listener &m_listener;
    const Identity &id() const { return m_listener.identity(); }
    int m_client;
    pid_t m_peerPid;
    bool m_peerGone = false;

    pid_t m_process = -1;
    int m_pidfd = -1;
    int m_input = -1;
    int m_output = -1;
    int m_errorOutput = -1;
    std::string m_stagedDirectory;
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
    const std::string exe = "/proc/" + std::to_string(m_peerPid) + "/exe";
    const int fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const FileKey key{st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    {
        std::lock_guard lock(g_peerCacheLock);
        if (g_verifiedPeers.count(key)) {
            ::close(fd);
            return true;
        }
    }
    char path[4096];
    const ssize_t n = ::readlink(exe.c_str(), path, sizeof path - 1);
    std::optional<std::string> sig;
    if (n > 0) {
        path[n] = 0;
        const std::string sigPath = std::string(path) + ".sig";
        sig = signing::readFileAt(AT_FDCWD, sigPath.c_str());
    }
    const auto check = signing::checkSignature(fd, sig, wire::kAppIdentifier, id().team, id().anchor);
    ::close(fd);
    logRejected(check);
    if (check != signing::Check::valid)
        return false;
    std::lock_guard lock(g_peerCacheLock);
    g_verifiedPeers[key] = true;
    return true;
}

bool Session::sendToPeer(wire::Notice type, const char *body, std::size_t n)
{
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
    timeval limit{kPeerWriteLimitSeconds, 0};
    ::setsockopt(m_client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (!peerIsSigned())
        return; // no service for a peer we cannot vouch for
    ::fcntl(m_client, F_SETFL, ::fcntl(m_client, F_GETFL) | O_NONBLOCK);

    std::string in;
    std::vector<char> buffer(1 << 16);
    while (!m_peerGone) {
        pollfd fds[5];
        int n = 0;
        const int clientAt = n;
        // While a frame is on its way to the core the next request waits,
        // so requests keep their order; the core's output is still read.
        fds[n++] = {m_client, short(m_writing ? 0 : POLLIN), 0};
        const int outputAt = m_output >= 0 ? n : -1;
        if (m_output >= 0)
            fds[n++] = {m_output, POLLIN, 0};
        const int errorAt = m_errorOutput >= 0 ? n : -1;
        if (m_errorOutput >= 0)
            fds[n++] = {m_errorOutput, POLLIN, 0};
        const int inputAt = m_writing && m_input >= 0 ? n : -1;
        if (inputAt >= 0)
            fds[n++] = {m_input, POLLOUT, 0};
        const int pidAt = m_pidfd >= 0 ? n : -1;
        if (m_pidfd >= 0)
            fds[n++] = {m_pidfd, POLLIN, 0};
        int timeout = -1;
        if (m_writing) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_writeDeadline - Clock::now());
            timeout = int(std::max<std::int64_t>(0, left.count()));
        }
        const int ready = ::poll(fds, nfds_t(n), timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            if (m_writing && Clock::now() >= m_writeDeadline)
                finishWrite("core_write_failed");
            continue;
        }

        if (outputAt >= 0 && (fds[outputAt].revents & (POLLIN | POLLHUP | POLLERR)) && m_output >= 0) {
            const ssize_t r = ::read(m_output, buffer.data(), buffer.size());
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN))
                stop(true);
            else if (r > 0)
                receive(buffer.data(), std::size_t(r));
        }
        if (errorAt >= 0 && m_errorOutput >= 0 && (fds[errorAt].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t r = ::read(m_errorOutput, buffer.data(), buffer.size());
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN))
                closeFd(m_errorOutput); // the core's complaints are neither logged nor forwarded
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
        if (pidAt >= 0 && m_pidfd >= 0 && (fds[pidAt].revents & POLLIN))
            stop(true);

        if (fds[clientAt].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t r = ::read(m_client, buffer.data(), buffer.size());
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN))
                break;
            if (r > 0)
                in.append(buffer.data(), std::size_t(r));
        }
        // Whole requests, one at a time, never while a frame is being written.
        std::size_t at = 0;
        bool broken = false;
        while (!m_writing && !m_peerGone && in.size() - at >= 4) {
            const std::uint32_t len = wire::readLength(reinterpret_cast<const unsigned char *>(in.data() + at));
            if (len == 0 || len > wire::kMaximumMessage) {
                broken = true;
                break;
            }
            if (in.size() - at < std::size_t(len) + 4)
                break;
            const auto type = wire::Request(static_cast<unsigned char>(in[at + 4]));
            const char *body = in.data() + at + 5;
            const std::size_t size = len - 1;
            if (!handleRequest(type, body, size)) {
                broken = true;
                break;
            }
            at += 4 + len;
        }
        in.erase(0, at);
        if (broken)
            break;
    }
    // The connection is gone: its core stops silently, then the slot is free.
    invalidate();
    m_listener.release(this);
}

bool Session::handleRequest(wire::Request type, const char *body, std::size_t n)
{
    switch (type) {
    case wire::Request::probe: {
        std::string answer = std::string(wire::kProtocolVersion) + '\0' + id().build;
        reply(wire::Notice::probeReply, answer);
        return true;
    }
    case wire::Request::startCore:
        reply(wire::Notice::startReply, start(std::string(body, n)));
        return true;
    case wire::Request::sendCore:
        sendCore(body, n);
        return true;
    case wire::Request::stopCore:
        stop(true);
        sendToPeer(wire::Notice::stopReply);
        return true;
    }
    return false; // an unknown request ends the connection
}

std::string Session::start(const std::string &expectedBuild)
{
    if (!m_listener.claim(this))
        return "helper_in_use";
    stop(false);
    if (expectedBuild != id().build)
        return "helper_version_mismatch";

    // The core is opened once, without following a link anywhere below the
    // bundle; that one open file is checked, copied and nothing else.
    const int macos = openMacOsDir(id().bundleFd);
    int core = macos >= 0 ? ::openat(macos, kCoreName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    const bool linked = core < 0 && errno == ELOOP;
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
    const auto check = signing::checkSignature(core, coreSig, wire::kCoreIdentifier, id().team, id().anchor);
    logRejected(check);
    if (check != signing::Check::valid)
        return "core_signature_rejected";
    struct stat st {};
    if (::fstat(core, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 022))
        return "core_permissions_rejected";

    std::string templ = id().stagingTemplate;
    if (!::mkdtemp(templ.data()))
        return "core_staging_failed";
    m_stagedDirectory = templ;
    const int staged = ::open(m_stagedDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int copy = staged >= 0 ? ::openat(staged, kCoreName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700) : -1;
    bool copied = copy >= 0;
    std::vector<char> buffer(1 << 16);
    for (off_t offset = 0; copied;) {
        const ssize_t r = ::pread(core, buffer.data(), buffer.size(), offset);
        if (r == 0)
            break;
        if (r < 0) {
            copied = errno == EINTR;
            continue;
        }
        offset += r;
        for (ssize_t done = 0; copied && done < r;) {
            const ssize_t w = ::write(copy, buffer.data() + done, std::size_t(r - done));
            if (w < 0 && errno == EINTR)
                continue;
            copied = w > 0;
            done += std::max<ssize_t>(w, 0);
        }
    }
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
    const bool secured = execFd >= 0 && ::fstat(execFd, &cs) == 0 && S_ISREG(cs.st_mode) && ::fchown(execFd, 0, 0) == 0 &&
                         ::fchmod(execFd, 0500) == 0;
    const auto copyCheck = secured ? signing::checkSignature(execFd, coreSig, wire::kCoreIdentifier, id().team, id().anchor)
                                   : signing::Check::unreadable;
    logRejected(copyCheck);
    if (copyCheck != signing::Check::valid) {
        closeFd(execFd);
        stop(false);
        return "core_signature_rejected";
    }
    std::string result = launch(execFd);
    ::close(execFd);
    return result;
}

std::string Session::launch(int execFd)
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
    char *const argv[] = {const_cast<char *>(argv0.c_str()), const_cast<char *>("--stdio"), nullptr};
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
        if (::chdir("/") == 0) {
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
    for (;;) {
        const std::size_t available = m_pending.size() - m_pendingOffset;
        if (available < 4)
            break;
        const auto *head = reinterpret_cast<const unsigned char *>(m_pending.data() + m_pendingOffset);
        const std::uint32_t len = wire::readLength(head);
        if (len == 0 || len > wire::kMaximumFrame) {
            stop(true);
            return;
        }
        if (available < std::size_t(len) + 4)
            break;
        if (!sendToPeer(wire::Notice::coreData, m_pending.data() + m_pendingOffset + 4, len)) {
            invalidate(); // delivery failed: the core stops without a notice
            return;
        }
        m_pendingOffset += 4 + len;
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
    const bool failedWrite = m_writing;
    m_writing = false;
    m_write.clear();
    if (process > 0) {
        int pidfd = m_pidfd;
        pollfd p{pidfd, POLLIN, 0};
        const bool running = pidfd < 0 || ::poll(&p, 1, 0) == 0;
        if (running) {
            ::kill(process, SIGTERM);
            // The kill delay bounds the wait: a core that ignores SIGTERM is
            // killed 2 s after the stop began.
            const auto deadline = Clock::now() + std::chrono::milliseconds(kKillDelayMs);
            bool exited = false;
            while (pidfd >= 0 && !exited) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    break;
                const int r = ::poll(&p, 1, int(left));
                exited = r > 0;
            }
            if (!exited)
                ::kill(process, SIGKILL);
        }
        ::waitpid(process, nullptr, 0);
    }
    closeFd(m_pidfd);
    if (!m_stagedDirectory.empty()) {
        removeTree(m_stagedDirectory);
        m_stagedDirectory.clear();
    }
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

void Listener::release(Session *session)
{
    std::lock_guard lock(m_activeLock);
    if (m_active == session)
        m_active = nullptr;
}

void Listener::serve(int listenFd)
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            logLifecycle("accept_failed errno=" + std::to_string(errno));
            ::_exit(1);
        }
        ucred peer{};
        socklen_t len = sizeof peer;
        // Root peers are never served.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid == 0 || peer.pid <= 0) {
            ::close(fd);
            continue;
        }
        std::thread([this, fd, pid = peer.pid] {
            Session session(*this, fd, pid);
            session.run();
        }).detach();
    }
}

} // namespace qv::helper
