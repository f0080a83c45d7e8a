#pragma once
// The privileged helper as it runs for real: a signed bundle made by
// quorvel-sign in a temporary directory (with the helper, a core and an
// Info.plist), the helper started from it as root, and clients that connect
// from a forked child running as "nobody" (the helper serves no root peer)
// and hand the connected socket back to this process.

#include "platform/helper_wire.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <functional>
#include <optional>

namespace qv::test {

namespace wire = qv::helperwire;

inline QString binPath(const QString &name) { return QDir(qEnvironmentVariable("QUORVEL_BIN_DIR")).filePath(name); }
inline QString signingKey() { return qEnvironmentVariable("QUORVEL_SIGNING_KEY"); }
inline QString signingTeam() { return qEnvironmentVariable("QUORVEL_SIGNING_TEAM"); }
inline constexpr uid_t kNobody = 65534;

// The unprivileged user the helper runs cores as; made once on this machine
// (a system user without a login) when it is missing, as the installer does.
inline constexpr const char *kCoreUser = "quorvel-core";
inline bool ensureCoreUser()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (::getpwnam(kCoreUser))
            return true;
        // Tests run side by side: a second useradd may find the user made
        // or the user database locked; look again.
        QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                                       QStringLiteral("--home-dir"), QStringLiteral("/nonexistent"),
                                                       QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                                                       QString::fromLatin1(kCoreUser)});
        QTest::qWait(50 * attempt);
    }
    return ::getpwnam(kCoreUser) != nullptr;
}

inline bool runSign(const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(binPath(QStringLiteral("quorvel-sign")), arguments);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline QByteArray plist(const QByteArray &versionElement)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>com.quorvel.client</string>\n"
           "\t<key>CFBundleVersion</key>\n\t" + versionElement + "\n</dict>\n</plist>\n";
}

// A signed application layout: <dir>/Quorvel.app with Contents/Info.plist,
// Contents/MacOS/{Quorvel,QuorvelCore} and the helper in
// Contents/Library/LaunchServices. The directory is left readable to all
// so a client that is not root can reach the socket inside it.
struct TestBundle {
    explicit TestBundle(const QString &core = binPath(QStringLiteral("QuorvelCore")),
                        const QByteArray &version = "<string>7</string>")
    {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        QDir().mkpath(app + QStringLiteral("/Contents/MacOS"));
        QDir().mkpath(app + QStringLiteral("/Contents/Library/LaunchServices"));
        write(QStringLiteral("Contents/Info.plist"), plist(version));
        write(QStringLiteral("Contents/MacOS/Quorvel"), "the client stands here\n");
        if (!core.isEmpty())
            QFile::copy(core, corePath());
        QFile::copy(binPath(QStringLiteral("com.quorvel.client.tun-helper")), helperPath());
        ::chmod(QFile::encodeName(helperPath()).constData(), 0755);
    }
    void write(const QString &relative, const QByteArray &bytes) const
    {
        QFile f(app + u'/' + relative);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    [[nodiscard]] bool sign(const QString &key = signingKey(), const QString &team = signingTeam()) const
    {
        return runSign({QStringLiteral("sign-bundle"), key, team, app});
    }
    [[nodiscard]] QString corePath() const { return app + QStringLiteral("/Contents/MacOS/QuorvelCore"); }
    [[nodiscard]] QString helperPath() const
    {
        return app + QStringLiteral("/Contents/Library/LaunchServices/com.quorvel.client.tun-helper");
    }
    [[nodiscard]] QString socketPath() const { return dir.filePath(QStringLiteral("helper.sock")); }

    QTemporaryDir dir;
    QString app = dir.filePath(QStringLiteral("Quorvel.app"));
};

// The helper running from a bundle until the end of the test.
struct RunningHelper {
    // `wrapper`, when given, is a program with its arguments that runs the
    // helper (a tracer, say).
    explicit RunningHelper(const TestBundle &bundle, const QString &program = {}, const QStringList &extra = {},
                           const QStringList &wrapper = {})
    {
        socket = bundle.socketPath();
        // Its log (standard error) is read by the tests; its output is shown.
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        staging = bundle.dir.filePath(QStringLiteral("staging"));
        coreHome = bundle.dir.filePath(QStringLiteral("core-home"));
        QDir().mkpath(staging);
        userReady = ensureCoreUser();
        const QString helperProgram = program.isEmpty() ? bundle.helperPath() : program;
        const QStringList arguments = QStringList{QStringLiteral("--socket"), socket, QStringLiteral("--staging-dir"),
                                                  staging, QStringLiteral("--core-user"), QString::fromLatin1(kCoreUser),
                                                  QStringLiteral("--core-home"), coreHome} +
            extra;
        wrapped = !wrapper.isEmpty();
        if (!wrapped)
            process.start(helperProgram, arguments);
        else
            process.start(wrapper.first(), wrapper.mid(1) + QStringList{helperProgram} + arguments);
    }
    ~RunningHelper()
    {
        // A tracer that dies lets its tracee run on: end the helper itself first.
        if (wrapped) {
            const qint64 tracer = process.processId();
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(tracer));
            if (tracer > 0 && children.open(QIODevice::ReadOnly))
                for (const QByteArray &pid : children.readAll().split(' '))
                    if (pid.trimmed().toInt() > 0)
                        ::kill(pid_t(pid.trimmed().toInt()), SIGKILL);
        }
        process.kill();
        process.waitForFinished(5000);
    }
    // The probe's answer on a connection of `uid`: version, build and the
    // directory its core is confined to, and "in_use" while another
    // connection owns the core.
    [[nodiscard]] QByteArray probeAnswer(const QByteArray &build = "7", uid_t uid = kNobody,
                                         bool heldElsewhere = false) const
    {
        return QByteArray("1") + '\0' + build + '\0' + QFile::encodeName(coreHome) + '/' + QByteArray::number(uid) +
               (heldElsewhere ? QByteArray(1, '\0') + "in_use" : QByteArray());
    }
    [[nodiscard]] bool waitListening()
    {
        if (!userReady)
            return false;
        // The socket can appear before this process has handled the start
        // notice, while the state still reads Starting: wait for both.
        return QTest::qWaitFor(
                   [&] {
                       return process.state() == QProcess::NotRunning ||
                              (process.state() == QProcess::Running && QFileInfo(socket).exists());
                   },
                   10000) &&
               process.state() == QProcess::Running;
    }
    // Everything the helper logged so far.
    [[nodiscard]] QString log()
    {
        logged += QString::fromLocal8Bit(process.readAllStandardError());
        return logged;
    }
    // Staging directories of this helper's cores that still exist.
    [[nodiscard]] QStringList stagingDirectories() const
    {
        return QDir(staging).entryList({QStringLiteral("quorvel-tun.*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    QProcess process;
    bool wrapped = false;
    QString socket;
    QString staging;
    QString coreHome;
    bool userReady = false;
    QString logged;
};

inline bool writeAllTo(int fd, const char *data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

inline bool sendMessage(int fd, quint8 type, const QByteArray &body = {})
{
    QByteArray m(5, 0);
    wire::putLength(reinterpret_cast<unsigned char *>(m.data()), quint32(body.size() + 1));
    m[4] = char(type);
    m += body;
    return writeAllTo(fd, m.constData(), size_t(m.size()));
}
inline bool sendRequest(int fd, wire::Request type, const QByteArray &body = {})
{
    return sendMessage(fd, quint8(type), body);
}

inline bool readExactly(int fd, char *out, size_t n, std::chrono::steady_clock::time_point deadline)
{
    while (n > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        const ssize_t r = ::read(fd, out, n);
        if (r <= 0)
            return false;
        out += r;
        n -= size_t(r);
    }
    return true;
}

struct Message {
    quint8 type = 0;
    QByteArray body;
};

// The next message from the helper; none when the connection closed or the
// limit passed first.
inline std::optional<Message> readMessage(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    unsigned char h[4];
    if (!readExactly(fd, reinterpret_cast<char *>(h), 4, deadline))
        return std::nullopt;
    const quint32 n = wire::readLength(h);
    if (n == 0)
        return std::nullopt;
    QByteArray rest(qsizetype(n), Qt::Uninitialized);
    if (!readExactly(fd, rest.data(), n, deadline))
        return std::nullopt;
    return Message{quint8(rest[0]), rest.mid(1)};
}

// Connects to the helper from a child running as `uid` (group `gid`, else
// the group of the same number) and answers the connected socket (the child
// probed once, so the helper has accepted and checked it), or -1 when the
// helper did not serve it.
inline int connectAs(const QString &socketPath, uid_t uid = kNobody, std::optional<gid_t> group = std::nullopt)
{
    const gid_t gid = group.value_or(gid_t(uid));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    const QByteArray path = QFile::encodeName(socketPath);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only plain system calls here: the parent's threads did not come along.
        // A helper that refuses us may close the socket before we write.
        ::signal(SIGPIPE, SIG_IGN);
        ::close(pair[0]);
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            ::_exit(3);
        const char probe[5] = {1, 0, 0, 0, char(wire::Request::probe)};
        if (::write(fd, probe, 5) != 5)
            ::_exit(4);
        unsigned char h[4];
        size_t got = 0;
        while (got < 4) {
            const ssize_t r = ::read(fd, h + got, 4 - got);
            if (r <= 0)
                ::_exit(5);
            got += size_t(r);
        }
        size_t left = wire::readLength(h);
        char sink[256];
        while (left > 0) {
            const ssize_t r = ::read(fd, sink, left < sizeof sink ? left : sizeof sink);
            if (r <= 0)
                ::_exit(6);
            left -= size_t(r);
        }
        char one = 1;
        iovec iov{&one, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        ::_exit(::sendmsg(pair[1], &msg, 0) == 1 ? 0 : 7);
    }
    ::close(pair[1]);
    int received = -1;
    pollfd p{pair[0], POLLIN, 0};
    if (pid > 0 && ::poll(&p, 1, 30000) > 0) {
        char one = 0;
        iovec iov{&one, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(pair[0], &msg, MSG_CMSG_CLOEXEC) == 1)
            if (cmsghdr *c = CMSG_FIRSTHDR(&msg); c && c->cmsg_type == SCM_RIGHTS)
                std::memcpy(&received, CMSG_DATA(c), sizeof received);
    }
    ::close(pair[0]);
    if (pid > 0) {
        ::kill(pid, SIGKILL); // a child stuck on a silent helper goes too
        ::waitpid(pid, nullptr, 0);
    }
    return received;
}

// A raw client connection, closed at the end of the scope.
struct Client {
    explicit Client(const QString &socketPath, uid_t uid = kNobody, std::optional<gid_t> gid = std::nullopt)
        : fd(connectAs(socketPath, uid, gid))
    {
    }
    ~Client() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Sends a request and answers the body of its reply; core data and
    // stop notices on the way are collected.
    std::optional<QByteArray> call(wire::Request type, const QByteArray &body = {},
                                   std::chrono::milliseconds limit = std::chrono::seconds(15))
    {
        if (!sendRequest(fd, type, body))
            return std::nullopt;
        return replyTo(type, limit);
    }
    std::optional<QByteArray> replyTo(wire::Request type, std::chrono::milliseconds limit = std::chrono::seconds(15))
    {
        for (;;) {
            auto m = readMessage(fd, limit);
            if (!m)
                return std::nullopt;
            if (m->type == quint8(wire::Notice::coreData))
                data << m->body;
            else if (m->type == quint8(wire::Notice::coreStopped))
                ++stopped;
            else if (m->type == quint8(type) + 0x80)
                return m->body;
        }
    }
    // Reads core data and stop notices until `done` holds; false when the
    // connection ended or the limit passed first.
    bool readUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto m = left.count() > 0 ? readMessage(fd, left) : std::nullopt;
            if (!m)
                return false;
            if (m->type == quint8(wire::Notice::coreData))
                data << m->body;
            else if (m->type == quint8(wire::Notice::coreStopped))
                ++stopped;
        }
        return true;
    }
    bool waitData(qsizetype n) { return readUntil([&] { return data.size() >= n; }); }
    bool waitStopped() { return readUntil([&] { return stopped > 0; }); }
    // True when the helper closed the connection within the limit.
    bool closedByHelper(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char c;
        return !readExactly(fd, &c, 1, deadline) && std::chrono::steady_clock::now() < deadline;
    }

    int fd;
    QList<QByteArray> data;
    int stopped = 0;
};

} // namespace qv::test
