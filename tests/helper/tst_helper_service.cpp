// The privileged helper as a real root process: its start-up checks and exit
// statuses, who it serves, the single core slot, the checks before a core is
// launched, the frame relay in both directions and how a core is stopped.
// Clients connect as "nobody" from a forked child (helper_test_support.h).
#include "helper_test_support.h"

#include <QElapsedTimer>
#include <QTest>
#include "test_main.h"

#include "model/json.h"
#include "file_bytes.h"
#include "helper/user_budget.h"

#include <QMap>
#include <QStandardPaths>

#include <csignal>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/xattr.h>

using namespace qv::test;
using namespace std::chrono_literals;
using Request = qv::helperwire::Request;

namespace {
QString frameCore() { return binPath(QStringLiteral("helper_frame_core")); }

// Runs the helper program to its end and answers its exit status and output.
std::pair<int, QString> runToExit(const QString &program, uid_t uid = 0)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (uid != 0)
        p.setChildProcessModifier([uid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
                ::_exit(99);
        });
    p.start(program, {QStringLiteral("--socket"), QStringLiteral("/nonexistent/helper.sock")});
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return {-1, QStringLiteral("still running")};
    }
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}
// A signed bundle with the framing core, its helper running, and one client
// whose core has started.
struct FrameCoreHelper {
    // `wrapper`: a program (and its arguments) the helper runs under.
    explicit FrameCoreHelper(const QStringList &wrapper = {})
        : signed_(bundle.sign()), helper(bundle, {}, {}, wrapper), listening(helper.waitListening()),
          client(helper.socket)
    {
        started = client.call(Request::startCore, "7") == QByteArray("");
    }
    [[nodiscard]] bool ready() const { return signed_ && listening && started; }
    TestBundle bundle{frameCore()};
    bool signed_;
    RunningHelper helper;
    bool listening;
    Client client;
    bool started = false;
};

// Runs `script` (socket path as its argument) with perl at `program`, as
// `uid` with `env` added, under strace when `traced`; answers its exit
// status, or -1 when it did not end in time.
int runPerl(const QString &program, const QString &script, const QString &socket, uid_t uid,
            const QStringList &env = {}, bool traced = false)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &item : env)
        e.insert(item.section(u'=', 0, 0), item.section(u'=', 1));
    p.setProcessEnvironment(e);
    p.setChildProcessModifier([uid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(99);
    });
    const QStringList arguments{QStringLiteral("-MIO::Socket::UNIX"), QStringLiteral("-e"), script, socket};
    if (traced)
        p.start(QStringLiteral("strace"), QStringList{QStringLiteral("-o"), QStringLiteral("/dev/null"), program} + arguments);
    else
        p.start(program, arguments);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitCode();
}

// A copy of perl signed as the application: a program the helper would serve,
// which runs whatever script it is given. `sig` may be replaced afterwards.
struct SignedPerl {
    SignedPerl()
    {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        ok = QFile::copy(QStringLiteral("/usr/bin/perl"), program) &&
             ::chmod(QFile::encodeName(program).constData(), 0755) == 0 &&
             runSign({QStringLiteral("sign"), signingKey(), signingTeam(), QStringLiteral("com.quorvel.client"), program});
    }
    int run(const QString &script, const QString &socket, uid_t uid, const QStringList &env = {},
            bool traced = false) const
    {
        return runPerl(program, script, socket, uid, env, traced);
    }
    QTemporaryDir dir;
    QString program = dir.filePath(QStringLiteral("Quorvel"));
    bool ok = false;
};

// Probes once: exit 0 when the helper answered, 1 when it closed the connection.
// A refused peer may find the socket closed before it writes: that is a
// refusal too, not a death by SIGPIPE.
const QString kProbeScript = QStringLiteral("$SIG{PIPE} = 'IGNORE'; my $s = IO::Socket::UNIX->new(Peer => $ARGV[0]) or exit 3;"
                                            "syswrite($s, pack('VC', 1, 1)); exit(sysread($s, my $b, 16) ? 0 : 1);");

// The signed program grown to `size` bytes (sparse: the end reads as zeros)
// with the real program's signature file beside it: it still runs, and its
// signature passes every check but the digest, which needs all of it hashed.
struct GrownPeer {
    GrownPeer(const SignedPerl &real, qint64 size)
    {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        ok = QFile::copy(real.program, program) && QFile::copy(real.program + QStringLiteral(".sig"), program + QStringLiteral(".sig")) &&
             ::chmod(QFile::encodeName(program).constData(), 0755) == 0 &&
             ::truncate(QFile::encodeName(program).constData(), size) == 0;
    }
    QTemporaryDir dir;
    QString program = dir.filePath(QStringLiteral("Quorvel"));
    bool ok = false;
};

// True when process `pid` holds `path` open.
bool holdsOpen(qint64 pid, const QString &path)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System))
        if (QFile::symLinkTarget(fds.filePath(fd)) == path)
            return true;
    return false;
}

// Bytes process `pid` has read so far, by every read call of all its threads.
qint64 bytesRead(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/io").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// The helper's CPU time so far, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(')').last().split(' ');
    return fields.size() > 15 ? fields[12].toLongLong() + fields[13].toLongLong() : -1;
}

// The single child process of `parent` (the core under the helper).
qint64 childOf(qint64 parent)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &e : entries) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(e));
        if (e.toLongLong() > 0 && f.open(QIODevice::ReadOnly) &&
            f.readAll().split(')').last().split(' ').value(2).toLongLong() == parent)
            return e.toLongLong();
    }
    return -1;
}

QMap<QString, QString> statusOf(qint64 pid)
{
    QMap<QString, QString> out;
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (f.open(QIODevice::ReadOnly))
        for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n'))
            out.insert(line.section(u':', 0, 0), line.section(u':', 1).simplified());
    return out;
}

// Who may use a confined home: root's directory (mode 0770, no group and
// no others in its ACL), and the users its ACL names; empty when it is not so.
std::set<uid_t> homeUsers(const QString &home)
{
    const QByteArray path = QFile::encodeName(home);
    struct stat st {};
    char acl[256];
    const ssize_t n = ::getxattr(path.constData(), "system.posix_acl_access", acl, sizeof acl);
    if (::stat(path.constData(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 07777) != 0770 || n < 4)
        return {};
    std::set<uid_t> users;
    for (ssize_t at = 4; at + 8 <= n; at += 8) {
        quint16 tag, perm;
        quint32 id;
        std::memcpy(&tag, acl + at, 2);
        std::memcpy(&perm, acl + at + 2, 2);
        std::memcpy(&id, acl + at + 4, 4);
        if (tag == 0x02)
            users.insert(uid_t(id));
        else if ((tag == 0x04 || tag == 0x08 || tag == 0x20) && perm != 0)
            return {}; // a group or everyone else let in
    }
    return users;
}

// Runs `body` in a child process as `uid` with only group `gid` and the
// program's umask (077); answers what the body answers (0 or an errno).
int asUser(uid_t uid, gid_t gid, const std::function<int()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only plain system calls here: the parent's threads did not come along.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(255);
        ::umask(077);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// File operations for asUser: 0 when they worked, else the errno.
int writeText(const char *path, const char *text)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    const bool written = ::write(fd, text, std::strlen(text)) == ssize_t(std::strlen(text));
    ::close(fd);
    return written ? 0 : EIO;
}
int readable(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}
int failedWith(int result) { return result == 0 ? 0 : errno; }

// A helper whose process may hold only this many descriptors (so that it
// serves few connections at once).
QString fewFilesHelper(const TestBundle &bundle, int descriptors)
{
    const QString wrapper = bundle.dir.filePath(QStringLiteral("few-files"));
    QFile w(wrapper);
    if (!w.open(QIODevice::WriteOnly))
        return {};
    w.write("#!/bin/sh\nexec prlimit --nofile=" + QByteArray::number(descriptors) + ":" + QByteArray::number(descriptors) +
            " -- " + QFile::encodeName(bundle.helperPath()) + " \"$@\"\n");
    w.close();
    ::chmod(QFile::encodeName(wrapper).constData(), 0755);
    return wrapper;
}

// The next reply on `c` (not core data or a stop notice, which are
// collected); none when the connection ended or the limit passed first.
std::optional<Message> nextReply(Client &c, std::chrono::milliseconds limit = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto m = left.count() > 0 ? readMessage(c.fd, left) : std::nullopt;
        if (!m || (m->type != quint8(qv::helperwire::Notice::coreData) && m->type != quint8(qv::helperwire::Notice::coreStopped)))
            return m;
        if (m->type == quint8(qv::helperwire::Notice::coreStopped))
            ++c.stopped;
        else if (c.data.size() < 16)
            c.data << m->body; // a flood's first frames are enough
    }
}
quint8 replyType(Request r) { return quint8(r) | 0x80; }

// One request, written as `text` with the id `id`, to the stand-in core
// through the helper; answers its reply ({"code", "data", ...}) or null
// when none came.
qv::Json callCoreText(Client &c, const QByteArray &text, int id)
{
    if (c.call(Request::sendCore, text) != QByteArray(""))
        return nullptr;
    for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
        for (const QByteArray &frame : std::as_const(c.data)) {
            auto reply = qv::Json::parse(frame.toStdString(), nullptr, false);
            if (reply.is_object() && reply.value("id", std::string()) == std::to_string(id))
                return reply;
        }
        if (!c.readUntil([&, n = c.data.size()] { return c.data.size() > n; }, 1s) && c.stopped)
            return nullptr;
    }
    return nullptr;
}
qv::Json callCore(Client &c, const char *method, const qv::Json &data, int id)
{
    const qv::Json request = {{"method", method}, {"data", data}, {"id", std::to_string(id)}};
    return callCoreText(c, QByteArray::fromStdString(request.dump()), id);
}

// A signed bundle with the stand-in core, its helper running, and one client
// whose core has started and been initialised in its confined home (request
// id 1; the next is `nextId`).
struct StandInCoreHelper {
    StandInCoreHelper()
        : signed_(bundle.sign()), helper(bundle), listening(helper.waitListening()), client(helper.socket),
          home(QFile::decodeName(helper.probeAnswer().split('\0').last()))
    {
        initialised = client.call(Request::startCore, "7") == QByteArray("") &&
            callCore(client, "initClash", qv::Json(qv::Json{{"home-dir", home.toStdString()}}.dump()), 1).value("data", false);
    }
    [[nodiscard]] bool ready() const { return signed_ && listening && initialised; }
    TestBundle bundle;
    bool signed_;
    RunningHelper helper;
    bool listening;
    Client client;
    QString home;
    bool initialised = false;
    int nextId = 2;
};
} // namespace

class TestHelperService : public QObject {
    Q_OBJECT
private slots:
    void startupRefusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("log");
        QTest::newRow("not root") << "nobody" << 77 << "";
        // Lines carry their level as journald reads it ("<3>": error).
        QTest::newRow("outside a bundle") << "loose" << 78 << "<3>com.quorvel.client.tun-helper lifecycle: bundle_location_invalid";
        QTest::newRow("bundle unsigned") << "unsigned" << 78 << "";
        QTest::newRow("bundle signed by another key") << "other key" << 78 << "signature_rejected status=2";
        QTest::newRow("bundle of another team") << "other team" << 78 << "signature_rejected status=4";
        QTest::newRow("Info.plist changed after signing") << "plist changed" << 78 << "signature_rejected status=6";
        QTest::newRow("CFBundleVersion a number") << "version number" << 78 << "bundle_version_invalid";
        QTest::newRow("Info.plist missing") << "plist missing" << 78 << "<3>com.quorvel.client.tun-helper lifecycle: bundle_version_invalid";
    }
    void startupRefusals()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, log);
        TestBundle bundle(binPath(QStringLiteral("QuorvelCore")),
                          kind == u"version number" ? "<integer>7</integer>" : "<string>7</string>");
        QString program = bundle.helperPath();
        uid_t uid = 0;
        if (kind == u"nobody") {
            QVERIFY(bundle.sign());
            uid = kNobody;
        } else if (kind == u"loose") {
            program = binPath(QStringLiteral("com.quorvel.client.tun-helper"));
        } else if (kind == u"other key") {
            const QString key = bundle.dir.filePath(QStringLiteral("other.key"));
            QVERIFY(runSign({QStringLiteral("keygen"), key}));
            QVERIFY(bundle.sign(key));
        } else if (kind == u"other team") {
            QVERIFY(bundle.sign(signingKey(), QStringLiteral("OTHERTEAM1")));
        } else if (kind == u"plist changed") {
            QVERIFY(bundle.sign());
            bundle.write(QStringLiteral("Contents/Info.plist"), plist("<string>8</string>"));
        } else if (kind == u"plist missing") {
            QVERIFY(bundle.sign());
            QVERIFY(QFile::remove(bundle.app + QStringLiteral("/Contents/Info.plist")));
        } else if (kind != u"unsigned") {
            QVERIFY(bundle.sign());
        }
        if (uid != 0) {
            // The helper must be reachable by the user it runs as.
            ::chmod(QFile::encodeName(bundle.dir.path()).constData(), 0755);
        }
        const auto [code, output] = runToExit(program, uid);
        QCOMPARE(code, status);
        if (log.isEmpty())
            QVERIFY2(!output.contains(QStringLiteral("lifecycle")), qPrintable(output));
        else
            QVERIFY2(output.contains(log), qPrintable(output));
    }

    void probeAndRelayThroughALink()
    {
        // Started through a symbolic link, the helper finds its bundle from
        // the resolved path.
        TestBundle bundle(frameCore());
        QVERIFY(bundle.sign());
        const QString link = bundle.dir.filePath(QStringLiteral("helper-link"));
        QVERIFY(QFile::link(bundle.helperPath(), link));
        RunningHelper helper(bundle, link);
        QVERIFY(helper.waitListening());

        Client a(helper.socket);
        QVERIFY(a.fd >= 0);
        QCOMPARE(a.call(Request::probe), helper.probeAnswer());
        QCOMPARE(a.call(Request::sendCore, "x"), QByteArray("core_unavailable")); // before any start
        QCOMPARE(a.call(Request::startCore, "7"), QByteArray(""));
        QCOMPARE(helper.stagingDirectories().size(), 1);

        QCOMPARE(a.call(Request::sendCore, "hello"), QByteArray(""));
        QVERIFY(a.waitData(1));
        QCOMPARE(a.data.last(), QByteArray("got 5"));
        // A frame the core writes one byte at a time arrives once, whole.
        QCOMPARE(a.call(Request::sendCore, "!bytewise slowly"), QByteArray(""));
        QVERIFY(a.waitData(2));
        QCOMPARE(a.data.last(), QByteArray("slowly"));
        // Two frames in one write arrive as two messages, in order.
        QCOMPARE(a.call(Request::sendCore, "!two"), QByteArray(""));
        QVERIFY(a.waitData(4));
        QCOMPARE(a.data.mid(2), (QList<QByteArray>{"one", "two"}));

        // The largest payload goes through; one byte more is refused and
        // the core keeps running.
        QCOMPARE(a.call(Request::sendCore, QByteArray(16 * 1024 * 1024, 'x')), QByteArray(""));
        QVERIFY(a.waitData(5));
        QCOMPARE(a.data.last(), QByteArray("got 16777216"));
        QCOMPARE(a.call(Request::sendCore, QByteArray(16 * 1024 * 1024 + 1, 'x')), QByteArray("core_unavailable"));
        // Beyond what the socket's messages carry (16 MiB + 63) too: refused,
        // the connection and its core stay.
        QCOMPARE(a.call(Request::sendCore, QByteArray(17 * 1024 * 1024, 'x')), QByteArray("core_unavailable"));
        QCOMPARE(a.call(Request::sendCore, QByteArray()), QByteArray("core_unavailable"));
        QCOMPARE(a.call(Request::sendCore, "ping"), QByteArray(""));
        QVERIFY(a.waitData(6));
        QCOMPARE(a.stopped, 0);

        // A stop notices, then replies; the staged copy is gone.
        QCOMPARE(a.call(Request::stopCore), QByteArray(""));
        QCOMPARE(a.stopped, 1);
        QVERIFY(helper.stagingDirectories().isEmpty());
        // Stopping again (no core) replies at once without a notice.
        QCOMPARE(a.call(Request::stopCore), QByteArray(""));
        QCOMPARE(a.stopped, 1);
        QCOMPARE(a.call(Request::sendCore, "late"), QByteArray("core_unavailable"));
    }

    void coreEndings_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("log"); // the helper's line about the core's end
        // With its level: a stop the helper made is news ("<6>"), a core
        // that ended by itself a warning ("<4>").
        QTest::newRow("header of 0 bytes") << QByteArray("!zero") << "<6>com.quorvel.client.tun-helper lifecycle: core_stopped signal=15\n";
        QTest::newRow("header above 16 MiB") << QByteArray("!huge") << "<6>com.quorvel.client.tun-helper lifecycle: core_stopped signal=15\n";
        // What the core wrote to its error output stays out of the log.
        QTest::newRow("core exits") << QByteArray("!exit") << "<4>com.quorvel.client.tun-helper lifecycle: core_exited status=5\n";
        QTest::newRow("core closes its output") << QByteArray("!close-stdout") << "<4>com.quorvel.client.tun-helper lifecycle: core_exited signal=15\n";
    }
    void coreEndings()
    {
        QFETCH(QByteArray, command);
        QFETCH(QString, log);
        FrameCoreHelper f;
        QVERIFY(f.ready());
        Client &a = f.client;
        RunningHelper &helper = f.helper;
        QCOMPARE(a.call(Request::sendCore, command), QByteArray(""));
        QVERIFY(a.waitStopped());
        // Exactly one notice, no data from the rest of the output.
        QCOMPARE(a.call(Request::probe), helper.probeAnswer());
        QCOMPARE(a.stopped, 1);
        QVERIFY(a.data.isEmpty());
        QVERIFY(helper.stagingDirectories().isEmpty());
        QCOMPARE(a.call(Request::sendCore, "x"), QByteArray("core_unavailable"));
        QTRY_VERIFY2(helper.log().contains(log), qPrintable(helper.log()));
        QVERIFY2(!helper.log().contains(QStringLiteral("frame core")), qPrintable(helper.log()));
    }

    void slowReaderGetsTheWholeReply()
    {
        // A reply far larger than the socket's buffers, read in small bites:
        // the helper waits for room rather than taking the full buffer for a
        // dead peer, and the core keeps running.
        FrameCoreHelper f;
        QVERIFY(f.ready());
        Client &a = f.client;
        constexpr int kSize = 6 * 1024 * 1024;
        QVERIFY(sendRequest(a.fd, Request::sendCore, "!big " + QByteArray::number(kSize)));
        QByteArray got;
        const qsizetype expected = 5 + 5 + kSize; // the send's reply and the core's frame
        char bite[4096];
        for (auto deadline = std::chrono::steady_clock::now() + 60s;
             got.size() < expected && std::chrono::steady_clock::now() < deadline;) {
            pollfd p{a.fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            const ssize_t r = ::read(a.fd, bite, sizeof bite);
            if (r <= 0)
                break;
            got.append(bite, r);
            ::usleep(500); // the slow reader
        }
        QCOMPARE(got.size(), expected);
        QCOMPARE(quint8(got[4]), quint8(qv::helperwire::Notice::sendReply));
        QCOMPARE(qv::helperwire::readLength(reinterpret_cast<const unsigned char *>(got.constData() + 5)), quint32(kSize + 1));
        QCOMPARE(quint8(got[9]), quint8(qv::helperwire::Notice::coreData));
        QVERIFY(got.endsWith(QByteArray(1024, 'b')));
        QCOMPARE(a.call(Request::sendCore, "ping"), QByteArray(""));
        QVERIFY(a.waitData(1));
        QCOMPARE(a.data.last(), QByteArray("got 4"));
        QCOMPARE(a.stopped, 0);
    }

    void hostileConnectionsLeaveRoomForThePeer()
    {
        // Hundreds of hostile connections against a helper with few
        // descriptors: signed programs whose signature file is a FIFO,
        // idle signed peers of many users, more than the helper serves at
        // once. None holds the helper: it refuses or times them out, does not
        // spin, and then starts the core for a signed peer.
        TestBundle bundle(frameCore());
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle, fewFilesHelper(bundle, 48), {QStringLiteral("--idle-limit"), QStringLiteral("2")});
        QVERIFY(helper.waitListening());
        QElapsedTimer wall;
        wall.start();
        const qint64 cpuBefore = cpuTicks(helper.process.processId());

        SignedPerl fifoPeer;
        QVERIFY(fifoPeer.ok);
        QVERIFY(QFile::remove(fifoPeer.program + QStringLiteral(".sig")));
        QCOMPARE(::mkfifo(QFile::encodeName(fifoPeer.program + QStringLiteral(".sig")).constData(), 0644), 0);
        // 150 connections at once; exit status 0 when the helper closed them all.
        QCOMPARE(fifoPeer.run(QStringLiteral("$SIG{PIPE} = 'IGNORE'; my @s; for (1..150) { my $c = IO::Socket::UNIX->new(Peer => $ARGV[0]) or next;"
                                             "syswrite($c, pack('VC', 1, 1)); push @s, $c; }"
                                             "for my $c (@s) { exit 1 if sysread($c, my $b, 16); } exit 0;"),
                              helper.socket, 20001),
                 0);

        std::vector<std::unique_ptr<Client>> idle;
        int refused = 0;
        for (uid_t uid = 21000; uid < 21200; ++uid) {
            idle.push_back(std::make_unique<Client>(helper.socket, uid));
            refused += idle.back()->fd < 0;
        }
        QVERIFY2(refused > 100, qPrintable(QString::number(refused))); // beyond the bounds: closed at once

        // The signed peer gets in once the idle ones are let go.
        std::unique_ptr<Client> peer;
        for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
            peer = std::make_unique<Client>(helper.socket, 4242);
            if (peer->fd >= 0)
                break;
        }
        QVERIFY(peer && peer->fd >= 0);
        QCOMPARE(peer->call(Request::startCore, "7"), QByteArray(""));
        QCOMPARE(peer->call(Request::sendCore, "ping"), QByteArray(""));
        QVERIFY(peer->waitData(1));
        // Idle connections that never took the core are closed; the owner is not.
        QVERIFY(idle.front()->fd < 0 || idle.front()->closedByHelper(10s));
        QVERIFY(helper.process.state() == QProcess::Running);
        const double cpuSeconds = double(cpuTicks(helper.process.processId()) - cpuBefore) / double(::sysconf(_SC_CLK_TCK));
        QVERIFY2(cpuSeconds < 0.5 * double(wall.elapsed()) / 1000.0, qPrintable(QString::number(cpuSeconds)));
        QCOMPARE(peer->call(Request::probe), helper.probeAnswer("7", 4242));
    }

    void slowBytesKeepNobodyOut()
    {
        // Eight users hold eight connections each and send a byte now and
        // then, never a whole request. They neither fill the helper (a ninth
        // user is served at once) nor stay: each is closed once the idle
        // limit has passed since its last whole request.
        TestBundle bundle(frameCore());
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle, {}, {QStringLiteral("--idle-limit"), QStringLiteral("5")});
        QVERIFY(helper.waitListening());
        std::vector<std::unique_ptr<Client>> held;
        std::vector<bool> closed;
        std::size_t open = 0;
        auto lastByte = std::chrono::steady_clock::now();
        // A byte to every connection still open; those the helper closed are
        // counted out.
        const auto trickle = [&] {
            lastByte = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < held.size(); ++i) {
                char byte = 'x';
                pollfd p{held[i]->fd, POLLIN, 0};
                if (closed[i])
                    continue;
                if ((::poll(&p, 1, 0) > 0 && ::read(p.fd, &byte, 1) <= 0) || ::send(p.fd, &byte, 1, MSG_NOSIGNAL) != 1) {
                    closed[i] = true;
                    --open;
                }
            }
        };
        for (uid_t uid = 24000; uid < 24008; ++uid) {
            for (int i = 0; i < 8; ++i) {
                held.push_back(std::make_unique<Client>(helper.socket, uid));
                QVERIFY(held.back()->fd >= 0);
                // The header of a request of 4096 bytes that never come whole.
                QVERIFY(writeAllTo(held.back()->fd, "\x00\x10\x00\x00", 4));
                closed.push_back(false);
                ++open;
                if (std::chrono::steady_clock::now() - lastByte > 500ms)
                    trickle();
            }
        }
        Client ninth(helper.socket, 24100);
        QVERIFY(ninth.fd >= 0);
        QCOMPARE(ninth.call(Request::probe), helper.probeAnswer("7", 24100));

        // Twice a second until the helper has closed them all; the ninth
        // user's whole requests keep its connection meanwhile.
        for (auto deadline = std::chrono::steady_clock::now() + 30s; open > 0 && std::chrono::steady_clock::now() < deadline;) {
            std::vector<pollfd> fds;
            for (std::size_t i = 0; i < held.size(); ++i)
                if (!closed[i])
                    fds.push_back({held[i]->fd, POLLIN, 0});
            ::poll(fds.data(), nfds_t(fds.size()), 500);
            trickle();
            QCOMPARE(ninth.call(Request::probe), helper.probeAnswer("7", 24100));
        }
        QCOMPARE(open, std::size_t(0));
    }

    void oneUserLeavesRoomForOthers()
    {
        // A helper with few descriptors serves 8 connections at once: one
        // user with many connections gets 6 of them, the rest stays for
        // other users' first connections.
        TestBundle bundle(frameCore());
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle, fewFilesHelper(bundle, 64));
        QVERIFY(helper.waitListening());
        std::vector<std::unique_ptr<Client>> many;
        int admitted = 0;
        for (int i = 0; i < 8; ++i) {
            many.push_back(std::make_unique<Client>(helper.socket, 24200));
            admitted += many.back()->fd >= 0;
        }
        QCOMPARE(admitted, 6);
        Client second(helper.socket, 24201);
        Client third(helper.socket, 24202);
        QVERIFY(second.fd >= 0 && third.fd >= 0);
        QCOMPARE(Client(helper.socket, 24203).fd, -1); // now every place is taken
    }

    void subordinateUidsCountAsTheirOwner()
    {
        // A user with a subordinate uid range (as useradd gives one and
        // newuidmap maps into the user's namespaces) connects from 90 uids
        // of that range, 8 connections each. They all count as that user:
        // it gets one user's places, and another user is served meanwhile.
        const passwd *owner = ::getpwnam("daemon");
        QVERIFY(owner && owner->pw_uid != kNobody);
        const uid_t ownerUid = owner->pw_uid;
        TestBundle bundle(frameCore());
        QVERIFY(bundle.sign());
        const QString ranges = bundle.dir.filePath(QStringLiteral("subuid"));
        {
            QFile f(ranges);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("nobody:200000:65536\ndaemon:300000:65536\n");
        }
        // Connections stay until the test lets them go, however slowly it runs.
        RunningHelper helper(bundle, {}, {QStringLiteral("--subuid-file"), ranges, QStringLiteral("--idle-limit"), QStringLiteral("300")});
        QVERIFY(helper.waitListening());
        std::vector<std::unique_ptr<Client>> flood;
        int admitted = 0;
        for (uid_t uid = 300001; uid <= 300090; ++uid)
            for (int i = 0; i < 8; ++i) {
                flood.push_back(std::make_unique<Client>(helper.socket, uid));
                if (flood.back()->fd >= 0)
                    ++admitted;
                else
                    flood.pop_back();
            }
        QCOMPARE(admitted, 8);
        // The owner's own uid shares those places: it gets none while they are held.
        QCOMPARE(Client(helper.socket, ownerUid).fd, -1);
        // Another user is served, and so is a uid of another user's range.
        Client other(helper.socket, kNobody);
        QVERIFY(other.fd >= 0);
        QCOMPARE(other.call(Request::probe), helper.probeAnswer("7", kNobody));
        QCOMPARE(other.call(Request::startCore, "7"), QByteArray(""));
        Client nested(helper.socket, 200001);
        QVERIFY(nested.fd >= 0);
        // (The core is the other user's now, which their probes tell.)
        QCOMPARE(nested.call(Request::probe), helper.probeAnswer("7", 200001, /*heldElsewhere=*/true));
        // What the flood holds is still served as the uid it runs as.
        QCOMPARE(flood.front()->call(Request::probe), helper.probeAnswer("7", 300001, /*heldElsewhere=*/true));
    }

    void sharedRangesHandNobodysPlaces()
    {
        // Two users' subordinate ranges overlap. A uid of the shared part
        // counts as neither: its connections are not served and take no
        // place of either owner, so each keeps its own places whatever the
        // other's namespaces do.
        const passwd *owner = ::getpwnam("daemon");
        QVERIFY(owner && owner->pw_uid != kNobody);
        const uid_t ownerUid = owner->pw_uid;
        TestBundle bundle(frameCore());
        QVERIFY(bundle.sign());
        const QString ranges = bundle.dir.filePath(QStringLiteral("subuid"));
        {
            QFile f(ranges);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("daemon:300000:65536\nnobody:330000:65536\n");
        }
        RunningHelper helper(bundle, {}, {QStringLiteral("--subuid-file"), ranges, QStringLiteral("--idle-limit"), QStringLiteral("300")});
        QVERIFY(helper.waitListening());
        // More than a user's places from a shared uid: none served.
        for (int i = 0; i < 9; ++i)
            QCOMPARE(Client(helper.socket, 330001).fd, -1);
        std::vector<std::unique_ptr<Client>> held;
        for (uid_t uid : {ownerUid, uid_t(300001), kNobody, uid_t(370001)}) {
            held.push_back(std::make_unique<Client>(helper.socket, uid));
            QVERIFY2(held.back()->fd >= 0, qPrintable(QString::number(uid)));
        }
        // Each owner's own range still counts as that owner: 8 places in all.
        int admitted = 2;
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<Client>(helper.socket, 300002));
            admitted += held.back()->fd >= 0;
        }
        QCOMPARE(admitted, 8);
        QCOMPARE(held.front()->call(Request::probe), helper.probeAnswer("7", ownerUid));
    }

    void homeIsOpenToThePeerAndItsCoreOnly()
    {
        // The confined home of a peer: the peer writes its configuration
        // with the program's umask and its running core reads it; a second
        // user who shares the peer's primary group can neither read, replace,
        // remove nor add a file there; once the core stops, the core's user
        // is out too.
        TestBundle bundle(frameCore());
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        constexpr uid_t kPeer = 24301;
        constexpr uid_t kNeighbour = 24302;
        constexpr gid_t kShared = 24300;
        const passwd *coreUser = ::getpwnam(kCoreUser);
        QVERIFY(coreUser);
        const uid_t coreUid = coreUser->pw_uid;
        const gid_t coreGid = coreUser->pw_gid;
        Client a(helper.socket, kPeer, kShared);
        QCOMPARE(a.call(Request::startCore, "7"), QByteArray(""));
        const QString home = helper.coreHome + QStringLiteral("/24301");
        QCOMPARE(homeUsers(home), (std::set<uid_t>{kPeer, coreUid}));
        const QByteArray config = QFile::encodeName(home + QStringLiteral("/config.yaml"));
        const QByteArray added = QFile::encodeName(home + QStringLiteral("/added.yaml"));
        const QByteArray neighbourDir = QFile::encodeName(bundle.dir.filePath(QStringLiteral("neighbour")));
        const QByteArray planted = neighbourDir + "/config.yaml";
        QCOMPARE(::mkdir(neighbourDir.constData(), 0700), 0);
        QCOMPARE(::chown(neighbourDir.constData(), kNeighbour, kShared), 0);
        QCOMPARE(asUser(kNeighbour, kShared, [&] { return writeText(planted.constData(), "mode: global\n"); }), 0);

        QCOMPARE(asUser(kPeer, kShared, [&] { return writeText(config.constData(), "mode: rule\n"); }), 0);
        QCOMPARE(asUser(coreUid, coreGid, [&] { return readable(config.constData()); }), 0);

        const std::vector<std::pair<const char *, std::function<int()>>> attempts = {
            {"read", [&] { return readable(config.constData()); }},
            {"overwrite", [&] { return writeText(config.constData(), "mode: global\n"); }},
            {"replace", [&] { return failedWith(::rename(planted.constData(), config.constData())); }},
            {"remove", [&] { return failedWith(::unlink(config.constData())); }},
            {"add", [&] { return writeText(added.constData(), "mode: global\n"); }},
        };
        for (const auto &[what, attempt] : attempts)
            QVERIFY2(asUser(kNeighbour, kShared, attempt) == EACCES, what);
        QCOMPARE(fileBytes(QFile::decodeName(config)), QByteArray("mode: rule\n"));

        QCOMPARE(a.call(Request::stopCore), QByteArray(""));
        QCOMPARE(homeUsers(home), std::set<uid_t>{kPeer});
        QCOMPARE(asUser(coreUid, coreGid, [&] { return readable(config.constData()); }), EACCES);
        QCOMPARE(asUser(kPeer, kShared, [&] { return writeText(config.constData(), "mode: direct\n"); }), 0);
        for (const auto &[what, attempt] : attempts)
            QVERIFY2(asUser(kNeighbour, kShared, attempt) == EACCES, what);
    }

    void tamperedPeersAreRefused_data()
    {
        QTest::addColumn<QString>("env");
        QTest::addColumn<qint64>("grownTo"); // the program's size when it is grown (0: as signed)
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logged");
        const QString refused = QStringLiteral("peer_refused pid=");
        QTest::newRow("as signed") << "" << qint64(0) << 0 << "";
        QTest::newRow("LD_PRELOAD") << "LD_PRELOAD=libc.so.6" << qint64(0) << 1 << refused;
        QTest::newRow("LD_LIBRARY_PATH") << "LD_LIBRARY_PATH=/tmp" << qint64(0) << 1 << refused;
        QTest::newRow("LD_AUDIT") << "LD_AUDIT=libc.so.6" << qint64(0) << 1 << refused;
        QTest::newRow("traced") << "traced" << qint64(0) << 1 << refused;
        // Would cost a minute of hashing per connection: refused unread.
        QTest::newRow("program of 16 GiB") << "" << (qint64(16) << 30) << 1 << "reason=program_too_large";
    }
    void tamperedPeersAreRefused()
    {
        // A signed program whose loader brings in someone's code is not the
        // signed program any more, nor is one grown far beyond any client
        // of ours with the real signature file beside it: no service, and
        // the helper goes on serving others.
        QFETCH(QString, env);
        QFETCH(qint64, grownTo);
        QFETCH(int, status);
        QFETCH(QString, logged);
        const bool traced = env == u"traced";
        if (traced && QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            QSKIP("strace is not installed: a traced peer cannot be made here");
        TestBundle bundle(frameCore());
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        SignedPerl peer;
        QVERIFY(peer.ok);
        std::optional<GrownPeer> grown;
        if (grownTo > 0) {
            grown.emplace(peer, grownTo);
            QVERIFY(grown->ok);
        }
        QCOMPARE(runPerl(grown ? grown->program : peer.program, kProbeScript, helper.socket, kNobody,
                         env.isEmpty() || traced ? QStringList() : QStringList{env}, traced),
                 status);
        if (!logged.isEmpty())
            QTRY_VERIFY2(helper.log().contains(logged), qPrintable(helper.log()));
        QVERIFY(!helper.log().contains(QStringLiteral("signature_rejected")));
        Client other(helper.socket);
        QCOMPARE(other.call(Request::probe), helper.probeAnswer());
    }

    void peerLeavingMidCheckFreesItsSlot()
    {
        // A peer whose program is still being hashed when it goes: the
        // hashing stops there, and its connection no longer counts. (Its
        // user may have both programs hashed.)
        TestBundle bundle(frameCore());
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle, {}, {QStringLiteral("--hash-budget"), QStringLiteral("2048")});
        QVERIFY(helper.waitListening());
        const qint64 helperPid = helper.process.processId();
        constexpr uid_t user = 4343;
        {
            Client warm(helper.socket, user); // this program is checked once, now
            QVERIFY(warm.fd >= 0);
        }
        SignedPerl real;
        QVERIFY(real.ok);
        constexpr qint64 size = qint64(500) << 20; // below the bound: hashed
        GrownPeer grown(real, size);
        QVERIFY(grown.ok);
        const qint64 readBefore = bytesRead(helperPid);

        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedChannels);
        peer.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
                ::_exit(99);
        });
        // Connects, asks, and waits on its standard input until it is killed.
        peer.start(grown.program, {QStringLiteral("-MIO::Socket::UNIX"), QStringLiteral("-e"),
                                   QStringLiteral("my $s = IO::Socket::UNIX->new(Peer => $ARGV[0]) or exit 3;"
                                                  "syswrite($s, pack('VC', 1, 1)); sysread(STDIN, my $b, 1);"),
                                   helper.socket});
        QVERIFY(peer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(helperPid, grown.program), 10000);
        // The user's other slots taken meanwhile, up to the helper's bound.
        std::vector<std::unique_ptr<Client>> held;
        while (held.size() < 100) {
            held.push_back(std::make_unique<Client>(helper.socket, user));
            if (held.back()->fd < 0)
                break;
        }
        QVERIFY(held.back()->fd < 0);
        QVERIFY2(holdsOpen(helperPid, grown.program), "the check ended before its peer left");

        peer.kill();
        QVERIFY(peer.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(!holdsOpen(helperPid, grown.program), 10000);
        const qint64 read = bytesRead(helperPid) - readBefore;
        QVERIFY2(read < size, qPrintable(QString::number(read)));
        QTRY_VERIFY(helper.log().contains(QStringLiteral("reason=peer_left")));
        Client next(helper.socket, user);
        QVERIFY(next.fd >= 0);
        QCOMPARE(next.call(Request::probe), helper.probeAnswer("7", user));
    }

    void userBudgetIsPerUserAndRefills()
    {
        // Driven by its own times: what one user took is not another's loss,
        // and it comes back at the bucket's rate, never above its size.
        using Budget = qv::helper::UserBudget;
        Budget budget(100, 10s);
        const Budget::Clock::time_point t0{};
        QVERIFY(budget.take(1, 60, t0));
        QVERIFY(!budget.take(1, 60, t0));
        QVERIFY(budget.take(2, 100, t0));
        QVERIFY(!budget.take(1, 60, t0 + 1s));
        QVERIFY(budget.take(1, 60, t0 + 2s));
        QCOMPARE(budget.left(1, t0 + 2s), std::uint64_t(0));
        budget.giveBack(1, 30, t0 + 2s);
        QCOMPARE(budget.left(1, t0 + 3s), std::uint64_t(40));
        QCOMPARE(budget.left(2, t0 + 3s), std::uint64_t(30));
        QCOMPARE(budget.left(1, t0 + 60s), std::uint64_t(100));
    }

    void refusedProgramIsHashedOnceAndAFloodCostsItsBudget()
    {
        // A program of its own with the client's signature file beside it:
        // hashed once and refused; refused again on the next connection
        // without being read. Touched before every connection (a new file
        // for the helper each time), it gets no more hashing than its
        // user's budget, while other users are served meanwhile.
        const qint64 ownBytes = QFileInfo(QCoreApplication::applicationFilePath()).size();
        const qint64 budgetMiB = std::max<qint64>(64, (ownBytes >> 20) + 2);
        const qint64 programBytes = (budgetMiB << 20) * 3 / 4; // one hash fits the budget, two do not
        TestBundle bundle(frameCore());
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle, {}, {QStringLiteral("--hash-budget"), QString::number(budgetMiB)});
        QVERIFY(helper.waitListening());
        const qint64 helperPid = helper.process.processId();
        constexpr uid_t attacker = 4545;
        constexpr uid_t others = 4600;
        {
            Client warm(helper.socket, others); // this program is checked once, now
            QVERIFY(warm.fd >= 0);
        }
        SignedPerl real;
        QVERIFY(real.ok);
        GrownPeer grown(real, programBytes);
        QVERIFY(grown.ok);
        QCOMPARE(::chown(QFile::encodeName(grown.program).constData(), attacker, attacker), 0);

        qint64 before = bytesRead(helperPid);
        QCOMPARE(runPerl(grown.program, kProbeScript, helper.socket, attacker), 1);
        QTRY_VERIFY(helper.log().contains(QStringLiteral("signature_rejected status=5")));
        QVERIFY(bytesRead(helperPid) - before >= programBytes);
        before = bytesRead(helperPid);
        QCOMPARE(runPerl(grown.program, kProbeScript, helper.socket, attacker), 1);
        QVERIFY2(bytesRead(helperPid) - before < (1 << 20), qPrintable(QString::number(bytesRead(helperPid) - before)));

        // The flood: until told to stop, touch the program, connect, ask.
        // It prints how many connections it made and how many were served.
        const QString stop = bundle.dir.filePath(QStringLiteral("stop"));
        QProcess flood;
        flood.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(attacker) != 0 || ::setuid(attacker) != 0)
                ::_exit(99);
        });
        before = bytesRead(helperPid);
        flood.start(grown.program,
                    {QStringLiteral("-MIO::Socket::UNIX"), QStringLiteral("-e"),
                     QStringLiteral("$SIG{PIPE} = 'IGNORE'; my ($n, $served) = (0, 0);"
                                    "until (-e $ARGV[1] || $n >= 5000) { $n++; utime(undef, undef, $^X) or exit 3;"
                                    "  my $s = IO::Socket::UNIX->new(Peer => $ARGV[0]) or next;"
                                    "  syswrite($s, pack('VC', 1, 1)); $served++ if sysread($s, my $b, 16); }"
                                    "print \"$n $served\\n\"; exit 0;"),
                     helper.socket, stop});
        QVERIFY(flood.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(helper.log().contains(QStringLiteral("reason=hash_budget")), 20000);
        for (uid_t uid = others + 1; uid <= others + 4; ++uid) {
            Client other(helper.socket, uid);
            QVERIFY(other.fd >= 0);
            QCOMPARE(other.call(Request::probe), helper.probeAnswer("7", uid));
        }
        putFile(stop, "");
        QVERIFY(flood.waitForFinished(30000));
        QCOMPARE(flood.exitCode(), 0);
        const QList<QByteArray> counts = flood.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(counts.size(), 2);
        QVERIFY2(counts[0].toInt() >= 8, counts[0].constData());
        QCOMPARE(counts[1], QByteArray("0"));
        // Not one more hash: the budget had a quarter of the program left.
        const qint64 read = bytesRead(helperPid) - before;
        QVERIFY2(read < programBytes / 4, qPrintable(QString::number(read)));
    }

    void oneUsersProgramsKeepAnothersClientKnown()
    {
        // One user has program after program hashed (each a copy of a signed
        // one, so each is served): beyond its share of remembered digests its
        // own least used one goes, and another user's client stays known.
        TestBundle bundle(frameCore());
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        const qint64 helperPid = helper.process.processId();
        constexpr uid_t victim = 4800;
        constexpr uid_t maker = 4801;
        {
            Client first(helper.socket, victim); // the client is hashed now, for the victim
            QVERIFY(first.fd >= 0);
        }
        SignedPerl real;
        QVERIFY(real.ok);
        std::vector<std::unique_ptr<GrownPeer>> copies;
        for (int i = 0; i < 20; ++i) {
            copies.push_back(std::make_unique<GrownPeer>(real, QFileInfo(real.program).size()));
            QVERIFY(copies.back()->ok);
            QCOMPARE(runPerl(copies.back()->program, kProbeScript, helper.socket, maker), 0);
        }
        qint64 before = bytesRead(helperPid);
        Client again(helper.socket, victim);
        QVERIFY(again.fd >= 0);
        QCOMPARE(again.call(Request::probe), helper.probeAnswer("7", victim));
        QVERIFY2(bytesRead(helperPid) - before < (1 << 20), qPrintable(QString::number(bytesRead(helperPid) - before)));
        // The maker's first program was pushed out by its own later ones.
        before = bytesRead(helperPid);
        QCOMPARE(runPerl(copies.front()->program, kProbeScript, helper.socket, maker), 0);
        QVERIFY(bytesRead(helperPid) - before >= QFileInfo(real.program).size());
    }

    void repeatedStartsReadTheCoreOnce()
    {
        // A start reads the core once, to copy it; the bundle's and the
        // core's digests are not computed again while they stay the same.
        TestBundle bundle;
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        const qint64 helperPid = helper.process.processId();
        const qint64 coreBytes = QFileInfo(bundle.corePath()).size();
        Client c(helper.socket, 4810);
        QVERIFY(c.fd >= 0);
        QCOMPARE(c.call(Request::startCore, "7"), QByteArray(""));
        QCOMPARE(c.call(Request::stopCore), QByteArray(""));
        for (int i = 0; i < 3; ++i) {
            const qint64 before = bytesRead(helperPid);
            QCOMPARE(c.call(Request::startCore, "7"), QByteArray(""));
            const qint64 read = bytesRead(helperPid) - before;
            QCOMPARE(c.call(Request::stopCore), QByteArray(""));
            QVERIFY2(read >= coreBytes && read < coreBytes + coreBytes / 2, qPrintable(QString::number(read)));
        }
    }

    void budgetBelowTheClientIsLogged()
    {
        TestBundle bundle(frameCore());
        bundle.write(QStringLiteral("Contents/MacOS/Quorvel"), QByteArray(2 << 20, 'x'));
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle, {}, {QStringLiteral("--hash-budget"), QStringLiteral("1")});
        QVERIFY(helper.waitListening());
        QTRY_VERIFY(helper.log().contains(QStringLiteral("hash_budget_below_client budget=1048576 client=2097152")));
    }

    void connectAndLeaveFloodIsClosedCheaply()
    {
        // Thousands of connections of one user that leave at once: beyond
        // the user's rate they are closed before they cost a thread, and
        // another user is served meanwhile.
        TestBundle bundle(frameCore());
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        const qint64 helperPid = helper.process.processId();
        {
            Client warm(helper.socket, 4700);
            QVERIFY(warm.fd >= 0);
        }
        SignedPerl peer;
        QVERIFY(peer.ok);
        const QString stop = bundle.dir.filePath(QStringLiteral("stop"));
        QProcess flood;
        flood.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(4701) != 0 || ::setuid(4701) != 0)
                ::_exit(99);
        });
        const qint64 cpuBefore = cpuTicks(helperPid);
        flood.start(peer.program, {QStringLiteral("-MIO::Socket::UNIX"), QStringLiteral("-e"),
                                   QStringLiteral("my $n = 0; while ($n < 6000 && ($n < 3000 || !-e $ARGV[1])) {"
                                                  "  $n++; my $s = IO::Socket::UNIX->new(Peer => $ARGV[0]); }"
                                                  "print \"$n\\n\"; exit 0;"),
                                   helper.socket, stop});
        QVERIFY(flood.waitForStarted());
        Client other(helper.socket, 4702);
        QVERIFY(other.fd >= 0);
        QCOMPARE(other.call(Request::probe), helper.probeAnswer("7", 4702));
        putFile(stop, "");
        QVERIFY(flood.waitForFinished(60000));
        const int connections = flood.readAllStandardOutput().trimmed().toInt();
        QVERIFY2(connections >= 3000, qPrintable(QString::number(connections)));
        // Served, each would cost a few hundred microseconds; closed at once,
        // a few.
        const double cpuSeconds = double(cpuTicks(helperPid) - cpuBefore) / double(::sysconf(_SC_CLK_TCK));
        qInfo("%d connections cost the helper %.2f s of CPU", connections, cpuSeconds);
        QVERIFY2(cpuSeconds < connections * 150e-6, qPrintable(QString::number(cpuSeconds)));
    }

    void coreIsUnprivilegedAndConfined()
    {
        // Whatever a peer asks of the core, it runs as the core's own user
        // with only the TUN capabilities, and no path outside its confined
        // home is read, written, made or deleted.
        TestBundle bundle;
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        Client a(helper.socket);
        QCOMPARE(a.call(Request::startCore, "7"), QByteArray(""));
        const QString home = QFile::decodeName(helper.probeAnswer().split('\0').last());

        const qint64 core = childOf(helper.process.processId());
        QVERIFY(core > 0);
        const auto status = statusOf(core);
        const QString coreUid = QString::number(::getpwnam(kCoreUser)->pw_uid);
        QCOMPARE(status.value(QStringLiteral("Uid")), QStringList(4, coreUid).join(u' '));
        // CAP_NET_ADMIN and CAP_NET_RAW; not CAP_NET_BIND_SERVICE.
        QCOMPARE(status.value(QStringLiteral("CapAmb")), QStringLiteral("0000000000003000"));
        QCOMPARE(status.value(QStringLiteral("CapEff")), QStringLiteral("0000000000003000"));
        QCOMPARE(status.value(QStringLiteral("CapBnd")), QStringLiteral("0000000000003000"));
        QCOMPARE(status.value(QStringLiteral("NoNewPrivs")), QStringLiteral("1"));
        QCOMPARE(homeUsers(home), (std::set<uid_t>{kNobody, ::getpwnam(kCoreUser)->pw_uid}));

        // Root's secrets and files beside the confined home.
        const QString outside = bundle.dir.filePath(QStringLiteral("root-only.yaml"));
        {
            QFile f(outside);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("secret: s3cr3t\n");
        }
        ::chmod(QFile::encodeName(outside).constData(), 0600);
        const QString readable = bundle.dir.filePath(QStringLiteral("readable.yaml"));
        QVERIFY(QFile::copy(outside, readable));
        ::chmod(QFile::encodeName(readable).constData(), 0644);
        QVERIFY(QFile::link(readable, home + QStringLiteral("/link.yaml")));
        QVERIFY(QFile::copy(readable, home + QStringLiteral("/own.yaml")));
        const QString made = bundle.dir.filePath(QStringLiteral("made-by-core"));

        int id = 1;
        struct Attempt {
            const char *method;
            qv::Json data;
        };
        const std::vector<Attempt> refused = {
            {"initClash", qv::Json(qv::Json{{"home-dir", made.toStdString()}}.dump())},
            {"initClash", qv::Json(qv::Json{{"home-dir", (home + QStringLiteral("/../escaped")).toStdString()}}.dump())},
            {"getConfig", outside.toStdString()},
            {"getConfig", readable.toStdString()},
            {"getConfig", (home + QStringLiteral("/link.yaml")).toStdString()},
            {"getConfig", (home + QStringLiteral("/../../readable.yaml")).toStdString()},
            {"validateConfig", readable.toStdString()},
            {"deleteFile", outside.toStdString()},
            {"deleteFile", readable.toStdString()},
        };
        for (const Attempt &attempt : refused) {
            const qv::Json reply = callCore(a, attempt.method, attempt.data, id++);
            QVERIFY2(reply.is_object(), attempt.method);
            QVERIFY2(reply.value("code", 0) == -1, reply.dump().c_str());
            QVERIFY2(reply.dump().find("s3cr3t") == std::string::npos, reply.dump().c_str());
        }
        QVERIFY(QFileInfo::exists(outside));
        QVERIFY(QFileInfo::exists(readable));
        QVERIFY(!QFileInfo::exists(made));
        QVERIFY(!QFileInfo::exists(bundle.dir.filePath(QStringLiteral("core-home/escaped"))));

        // Inside its home the core works as ever.
        const qv::Json init = callCore(a, "initClash", qv::Json(qv::Json{{"home-dir", home.toStdString()}}.dump()), id++);
        QCOMPARE(init.value("data", false), true);
        const qv::Json own = callCore(a, "getConfig", (home + QStringLiteral("/own.yaml")).toStdString(), id++);
        QVERIFY2(own.value("code", -1) == 0, own.dump().c_str());
        // A configuration may not lead the core out either: a provider file
        // outside its home is not read (its node is not listed).
        const QString nodes = bundle.dir.filePath(QStringLiteral("nodes.yaml"));
        {
            QFile list(nodes);
            QVERIFY(list.open(QIODevice::WriteOnly));
            list.write("proxies:\n  - {name: outsider, type: http, server: 127.0.0.1, port: 1}\n");
            QFile config(home + QStringLiteral("/config.yaml"));
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write("proxy-providers:\n  p:\n    type: file\n    path: " + QFile::encodeName(nodes) + "\n");
        }
        ::chmod(QFile::encodeName(nodes).constData(), 0644);
        callCore(a, "setupConfig", "{}", id++);
        const qv::Json proxies = callCore(a, "getProxies", nullptr, id++);
        QVERIFY2(proxies.value("code", -1) == 0 && proxies.dump().find("outsider") == std::string::npos, proxies.dump().c_str());
        const qv::Json gone = callCore(a, "deleteFile", (home + QStringLiteral("/own.yaml")).toStdString(), id++);
        QVERIFY2(gone.value("code", -1) == 0, gone.dump().c_str());
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/own.yaml")));

        // Once its core stops, the home is its peer's alone again, out of
        // reach of the next peer's core.
        QCOMPARE(a.call(Request::stopCore), QByteArray(""));
        QCOMPARE(homeUsers(home), std::set<uid_t>{kNobody});
    }

    // A stop gives the core 2 s after SIGTERM before SIGKILL, also on a
    // kernel without pidfd_open (strace makes the call fail with ENOSYS):
    // a core that ends on SIGTERM is not killed, one that ignores it is
    // killed once the 2 s are over.
    void stopGivesTheCoreItsGrace_data()
    {
        QTest::addColumn<bool>("withPidfd");
        QTest::addColumn<bool>("ignoresTerm");
        QTest::newRow("pidfd, core ends") << true << false;
        QTest::newRow("pidfd, core ignores SIGTERM") << true << true;
        QTest::newRow("no pidfd, core ends") << false << false;
        QTest::newRow("no pidfd, core ignores SIGTERM") << false << true;
    }
    void stopGivesTheCoreItsGrace()
    {
        QFETCH(bool, withPidfd);
        QFETCH(bool, ignoresTerm);
        QStringList wrapper;
        if (!withPidfd) {
            if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
                QSKIP("strace is not installed: a kernel without pidfd_open cannot be played here");
            wrapper = {QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                       QStringLiteral("-e"), QStringLiteral("trace=pidfd_open"), QStringLiteral("-e"),
                       QStringLiteral("inject=pidfd_open:error=ENOSYS")};
        }
        FrameCoreHelper f(wrapper);
        QVERIFY(f.ready());
        Client &a = f.client;
        RunningHelper &helper = f.helper;
        if (ignoresTerm)
            QCOMPARE(a.call(Request::sendCore, "!ignore-term"), QByteArray(""));
        else
            QCOMPARE(a.call(Request::sendCore, "hello"), QByteArray(""));
        QVERIFY(a.waitData(1));
        QElapsedTimer timer;
        timer.start();
        // A probe behind the stop is answered while the stop waits for the core.
        QVERIFY(sendRequest(a.fd, Request::stopCore));
        QVERIFY(sendRequest(a.fd, Request::probe));
        const auto first = nextReply(a);
        const auto second = nextReply(a);
        QVERIFY(first && second);
        const auto stopReply = first->type == replyType(Request::stopCore) ? first : second;
        QCOMPARE(stopReply->body, QByteArray(""));
        const qint64 took = timer.elapsed();
        if (ignoresTerm)
            QCOMPARE(first->type, replyType(Request::probe));
        QCOMPARE((first->type == replyType(Request::probe) ? first : second)->body, helper.probeAnswer());
        if (ignoresTerm)
            QVERIFY2(took >= 1900 && took < 6000, qPrintable(QString::number(took)));
        else
            QVERIFY2(took < 1900, qPrintable(QString::number(took)));
        QCOMPARE(a.stopped, 1);
        QVERIFY(helper.stagingDirectories().isEmpty());
        QTRY_VERIFY2(helper.log().contains(QStringLiteral("lifecycle: core_stopped ")), qPrintable(helper.log()));
        // Killed only when it would not end (a core that ends may see the
        // end of its input or SIGTERM first).
        QCOMPARE(helper.log().contains(QStringLiteral("lifecycle: core_stopped signal=9")), ignoresTerm);
    }

    void stuckCoreStopsOnWrite()
    {
        // A core that stops reading never holds the session: the write has a
        // limit, and the core is stopped when it runs out.
        FrameCoreHelper f;
        QVERIFY(f.ready());
        Client &a = f.client;
        RunningHelper &helper = f.helper;
        QCOMPARE(a.call(Request::sendCore, "!stall"), QByteArray(""));
        QVERIFY(a.waitData(1));
        QCOMPARE(a.call(Request::sendCore, QByteArray(4 * 1024 * 1024, 's'), 20s), QByteArray("core_write_failed"));
        QCOMPARE(a.stopped, 1); // the notice came before the reply
        QVERIFY(helper.stagingDirectories().isEmpty());
        // The session still serves.
        QCOMPARE(a.call(Request::startCore, "7"), QByteArray(""));
        QCOMPARE(a.call(Request::sendCore, "again"), QByteArray(""));
    }

    void floodingCoreMeetsTheWriteLimit()
    {
        // A core that writes without pause and reads nothing: its output
        // keeps the helper busy, yet a frame it does not take still ends at
        // the write limit, and a probe sent behind that frame is answered
        // before it.
        FrameCoreHelper f;
        QVERIFY(f.ready());
        Client &a = f.client;
        QCOMPARE(a.call(Request::sendCore, "!flood"), QByteArray(""));
        QVERIFY(a.waitData(1));
        // The frame (far more than the pipe holds) and the probe go out from
        // a thread of their own while this one reads the flood.
        std::thread writer([fd = a.fd] {
            sendRequest(fd, Request::sendCore, QByteArray(4 * 1024 * 1024, 's'));
            sendRequest(fd, Request::probe);
        });
        const auto first = nextReply(a, 30s);
        const auto second = nextReply(a, 30s);
        writer.join();
        QVERIFY(first && second);
        QCOMPARE(first->type, replyType(Request::probe));
        QCOMPARE(first->body, f.helper.probeAnswer());
        QCOMPARE(second->type, replyType(Request::sendCore));
        QCOMPARE(second->body, QByteArray("core_write_failed"));
        QCOMPARE(a.stopped, 1); // the notice came before the reply
        QVERIFY(f.helper.stagingDirectories().isEmpty());
        QCOMPARE(a.call(Request::probe), f.helper.probeAnswer());
    }

    void privilegedPortsStayClosed()
    {
        // Whatever key asks for a port below 1024, the core run by the helper
        // opens none: an updateConfig asking for one is answered with the
        // reason and never reaches the core, and a configuration file asking
        // for one fails at the bind (the core lacks the right to it).
        StandInCoreHelper f;
        QVERIFY(f.ready());
        Client &a = f.client;
        const QString &home = f.home;
        int id = f.nextId;
        const std::vector<qv::Json> asks = {
            {{"mixed-port", 81}, {"allow-lan", true}},
            {{"port", 82}},
            {{"socks-port", "83"}},
            // Spelled as the core still reads them.
            {{"mixed-port", "+81"}},
            {{"port", " 82"}},
            {{"socks-port", "83 "}},
            {{"redir-port", 84}},
            {{"tproxy-port", 85}},
            {{"external-controller", "0.0.0.0:86"}},
            {{"dns", {{"listen", "0.0.0.0:53"}}}},
            {{"listeners", qv::Json::array({{{"name", "in"}, {"type", "mixed"}, {"port", 88}}})}},
        };
        for (const qv::Json &ask : asks) {
            // The client sends the settings as JSON text; an object is refused alike.
            for (const qv::Json &data : {qv::Json(ask.dump()), ask}) {
                const qv::Json reply = callCore(a, "updateConfig", data, id++);
                QVERIFY2(reply.value("code", 0) == -1, reply.dump().c_str());
                QVERIFY2(reply.value("data", std::string()).rfind("privileged_port_refused: ", 0) == 0, reply.dump().c_str());
            }
        }
        // The method's name written with an escape is the same method to the core.
        {
            const QByteArray escaped = "{\"method\":\"update\\u0043onfig\",\"data\":\"{\\\"mixed-port\\\":81}\",\"id\":\"" +
                                       QByteArray::number(id) + "\"}";
            const qv::Json reply = callCoreText(a, escaped, id++);
            QVERIFY2(reply.value("method", std::string()) == "updateConfig" &&
                         reply.value("data", std::string()).rfind("privileged_port_refused: mixed-port 81 ", 0) == 0,
                     reply.dump().c_str());
        }
        // A configuration file is the core's to read; the kernel refuses the bind.
        {
            QFile config(home + QStringLiteral("/config.yaml"));
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write("mixed-port: 87\nallow-lan: true\n");
        }
        QVERIFY2(callCore(a, "setupConfig", "{}", id++).value("code", -1) == 0, "setupConfig");
        QFile unprivileged(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
        const bool kernelGuards = unprivileged.open(QIODevice::ReadOnly) && unprivileged.readAll().trimmed().toInt() >= 1024;
        if (kernelGuards)
            QCOMPARE(callCore(a, "startListener", nullptr, id++).value("data", true), false);
        // Nothing listens on any of those ports.
        for (quint16 port : {81, 82, 83, 84, 85, 86, 87, 88}) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
            ::close(fd);
            if (kernelGuards || port != 87)
                QVERIFY2(!connected, qPrintable(QString::number(port)));
        }
        // Ports from 1024 up are the core's as ever.
        QCOMPARE(callCore(a, "updateConfig", qv::Json(qv::Json{{"mixed-port", 1024}}.dump()), id++).value("code", -1), 0);
        QCOMPARE(a.stopped, 0);
    }

    void deepMessagesAreRefusedAndTheHelperServesOn()
    {
        // A message nesting 100,000 levels (200 KB), as a value or in the
        // JSON text of its settings, is answered by the helper itself with
        // the reason and never reaches the core; the helper and its core go
        // on serving. 256 levels in all reach the core, 257 do not.
        StandInCoreHelper f;
        QVERIFY(f.ready());
        Client &a = f.client;
        int id = f.nextId;
        // The message is one level and the settings another.
        const auto settings = [](int levels) {
            return "{\"mode\":\"rule\",\"x\":" + QByteArray(levels, '[') + QByteArray(levels, ']') + "}";
        };
        const auto asText = [](QByteArray json) { return '"' + json.replace('"', "\\\"") + '"'; };
        const struct {
            const char *what;
            QByteArray method;
            QByteArray data;
            bool refused;
        } cases[] = {
            {"100,000 levels as a value", "updateConfig", settings(100000), true},
            {"100,000 levels in the settings text", "updateConfig", asText(settings(100000)), true},
            {"100,000 levels to another method", "getProxies", settings(100000), true},
            {"256 levels in all", "updateConfig", settings(254), false},
            {"257 levels in all", "updateConfig", settings(255), true},
            {"257 levels in the settings text", "updateConfig", asText(settings(256)), true},
        };
        const std::string tooDeep = "json_too_deep: the message nests deeper than 256 levels";
        for (const auto &c : cases) {
            const int sent = id++;
            const QByteArray text = "{\"method\":\"" + c.method + "\",\"data\":" + c.data + ",\"id\":\"" +
                                    QByteArray::number(sent) + "\"}";
            const qv::Json reply = callCoreText(a, text, sent);
            QVERIFY2(reply.is_object(), c.what);
            QVERIFY2(reply.value("method", std::string()) == c.method.toStdString(), reply.dump().c_str());
            const std::string data = reply.value("data", std::string());
            QVERIFY2((reply.value("code", 0) == -1 && data.rfind(tooDeep, 0) == 0) == c.refused, reply.dump().c_str());
            QCOMPARE(a.call(Request::probe), f.helper.probeAnswer());
            QCOMPARE(callCore(a, "getIsInit", nullptr, id++).value("data", false), true);
        }
        QCOMPARE(a.stopped, 0);
        QCOMPARE(f.helper.process.state(), QProcess::Running);
    }

    void startUpTakesBackWhatAKilledRunLeft()
    {
        // A helper killed while its core ran (SIGKILL: it cleans up nothing)
        // leaves the staged copy and the peer's home lent to the core's user;
        // the next start removes the one and closes the other before it
        // serves anyone. Nothing but staging directories of root's is
        // removed, and no link is followed. The homes' root, also one an
        // earlier build made 0755, is 0711: users reach their homes through
        // it but cannot list whose homes are there.
        TestBundle bundle;
        QVERIFY(bundle.sign());
        const QString coreHome = bundle.dir.filePath(QStringLiteral("core-home"));
        const QString staging = bundle.dir.filePath(QStringLiteral("staging"));
        QVERIFY(QDir().mkpath(coreHome));
        QCOMPARE(::chmod(QFile::encodeName(coreHome).constData(), 0755), 0);
        const auto rootMode = [&] {
            struct stat st {};
            return ::stat(QFile::encodeName(coreHome).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        const QString home = coreHome + u'/' + QString::number(kNobody);
        const auto stagedCores = [&] {
            return QDir(staging).entryList({QStringLiteral("quorvel-tun.*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
        };
        uid_t coreUid = 0;
        {
            RunningHelper first(bundle);
            QVERIFY(first.waitListening());
            QCOMPARE(rootMode(), 0711);
            coreUid = ::getpwnam(kCoreUser)->pw_uid;
            Client a(first.socket);
            QCOMPARE(a.call(Request::startCore, "7"), QByteArray(""));
            QCOMPARE(homeUsers(home), (std::set<uid_t>{kNobody, coreUid}));
            const QByteArray config = QFile::encodeName(home + QStringLiteral("/config.yaml"));
            const QByteArray root = QFile::encodeName(coreHome);
            QCOMPARE(asUser(kNobody, kNobody, [&] { return writeText(config.constData(), "mode: rule\n"); }), 0);
            QCOMPARE(asUser(kNobody, kNobody, [&] {
                         const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                         return fd < 0 ? errno : (::close(fd), 0);
                     }),
                     EACCES);
            first.process.kill();
            QVERIFY(first.process.waitForFinished(5000));
        }
        QCOMPARE(stagedCores().size(), 1);
        QCOMPARE(homeUsers(home), (std::set<uid_t>{kNobody, coreUid}));

        // Beside it, what the next start must leave alone: a link of that
        // name to a folder outside, a file of that name, a folder of that
        // name that is not root's, and a folder of another name.
        const QString outside = bundle.dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QFile::copy(bundle.corePath(), outside + QStringLiteral("/QuorvelCore")));
        QVERIFY(QFile::link(outside, staging + QStringLiteral("/quorvel-tun.Link01")));
        QVERIFY(QFile::copy(bundle.corePath(), staging + QStringLiteral("/quorvel-tun.File01")));
        QVERIFY(QDir().mkpath(staging + QStringLiteral("/quorvel-tun.Nobody")));
        QCOMPARE(::chown(QFile::encodeName(staging + QStringLiteral("/quorvel-tun.Nobody")).constData(), kNobody, kNobody), 0);
        QVERIFY(QDir().mkpath(staging + QStringLiteral("/quorvel-other")));
        const QStringList kept = {QStringLiteral("quorvel-other"), QStringLiteral("quorvel-tun.File01"),
                                  QStringLiteral("quorvel-tun.Link01"), QStringLiteral("quorvel-tun.Nobody")};

        // The socket the killed helper left is bound anew.
        QFile::remove(bundle.socketPath());
        RunningHelper next(bundle);
        QVERIFY(next.waitListening());
        QCOMPARE(QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name), kept);
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/QuorvelCore")));
        QCOMPARE(homeUsers(home), std::set<uid_t>{kNobody});
        QTRY_VERIFY2(next.log().contains(QStringLiteral("lifecycle: staging_removed count=1")), qPrintable(next.log()));
        QCOMPARE(rootMode(), 0711);

        Client b(next.socket);
        QCOMPARE(b.call(Request::startCore, "7"), QByteArray(""));
        QCOMPARE(homeUsers(home), (std::set<uid_t>{kNobody, coreUid}));
    }

    // A helper stopped by SIGTERM (systemd, the installer's removal) or
    // SIGINT while its core runs stops that core as a stop request does:
    // the core gets its SIGTERM, the staged copy is removed and the peer's
    // home is closed to the core's user again. Another connection that
    // only probes does not hold the stop up. The helper then ends by the
    // signal, as before.
    void stopSignalCleansUpAsAStopDoes_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void stopSignalCleansUpAsAStopDoes()
    {
        QFETCH(int, signal);
        FrameCoreHelper f;
        QVERIFY(f.ready());
        RunningHelper &helper = f.helper;
        Client other(helper.socket);
        QCOMPARE(other.call(Request::probe), helper.probeAnswer("7", kNobody, true));
        const QString home = helper.coreHome + u'/' + QString::number(kNobody);
        const uid_t coreUid = ::getpwnam(kCoreUser)->pw_uid;
        QCOMPARE(homeUsers(home), (std::set<uid_t>{kNobody, coreUid}));
        QCOMPARE(helper.stagingDirectories().size(), 1);

        QCOMPARE(::kill(pid_t(helper.process.processId()), signal), 0);
        QVERIFY(helper.process.waitForFinished(15000));
        QCOMPARE(helper.process.exitStatus(), QProcess::CrashExit);
        QVERIFY(helper.stagingDirectories().isEmpty());
        QCOMPARE(homeUsers(home), std::set<uid_t>{kNobody});
        const QString log = helper.log();
        QVERIFY2(log.contains(QStringLiteral("lifecycle: stopping signal=%1\n").arg(signal)), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("lifecycle: core_stopped signal=15\n")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("stopped_before_connections_ended")), qPrintable(log));
    }

    void oneConnectionOwnsTheCore()
    {
        TestBundle bundle(frameCore());
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        auto a = std::make_unique<Client>(helper.socket);
        Client b(helper.socket);
        QCOMPARE(a->call(Request::startCore, "7"), QByteArray(""));
        QCOMPARE(b.call(Request::startCore, "7"), QByteArray("helper_in_use"));
        // Probes still answer, and tell B what a start would find; A's own
        // probe says nothing of it.
        QCOMPARE(b.call(Request::probe), helper.probeAnswer("7", kNobody, /*heldElsewhere=*/true));
        QCOMPARE(a->call(Request::probe), helper.probeAnswer());
        QCOMPARE(a->call(Request::stopCore), QByteArray(""));
        // The slot stays with A while it is connected, core or not.
        QCOMPARE(b.call(Request::startCore, "7"), QByteArray("helper_in_use"));
        QCOMPARE(b.call(Request::probe), helper.probeAnswer("7", kNobody, /*heldElsewhere=*/true));
        QCOMPARE(b.call(Request::stopCore), QByteArray(""));
        QCOMPARE(a->call(Request::startCore, "7"), QByteArray(""));
        a.reset(); // A goes away: its core stops silently, the slot is free
        bool started = false;
        for (auto deadline = std::chrono::steady_clock::now() + 10s; !started && std::chrono::steady_clock::now() < deadline;)
            started = b.call(Request::startCore, "7") == QByteArray("");
        QVERIFY(started);
        QCOMPARE(b.stopped, 0);
        QCOMPARE(b.call(Request::probe), helper.probeAnswer());
        QTRY_COMPARE(helper.stagingDirectories().size(), 1); // only B's
    }

    void rootAndUnsignedPeersAreRefused()
    {
        TestBundle bundle(frameCore());
        QVERIFY(bundle.sign());
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        QCOMPARE(connectAs(helper.socket, 0), -1);
        QVERIFY(connectAs(helper.socket) >= 0);

        // A peer that is not root but whose program is not signed as ours
        // (perl here) gets no answer: the helper closes the connection.
        QProcess perl;
        perl.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(99);
        });
        perl.start(QStringLiteral("/usr/bin/perl"),
                   {QStringLiteral("-MIO::Socket::UNIX"), QStringLiteral("-e"),
                    QStringLiteral("my $s = IO::Socket::UNIX->new(Peer => $ARGV[0]) or exit 3;"
                                   "syswrite($s, pack('VC', 1, 1)); exit(sysread($s, my $b, 16) ? 0 : 1);"),
                    helper.socket});
        QVERIFY(perl.waitForFinished(20000));
        QCOMPARE(perl.exitCode(), 1);
    }

    void startRefusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("code");
        QTest::newRow("build differs in case") << "build" << QByteArray("helper_version_mismatch");
        QTest::newRow("core is a link to a signed core") << "link" << QByteArray("core_signature_rejected");
        QTest::newRow("core unsigned") << "unsigned" << QByteArray("core_signature_rejected");
        QTest::newRow("core changed after signing") << "changed" << QByteArray("core_signature_rejected");
        QTest::newRow("core missing") << "missing" << QByteArray("core_signature_rejected");
        QTest::newRow("core group-writable") << "group" << QByteArray("core_permissions_rejected");
        QTest::newRow("core world-writable") << "world" << QByteArray("core_permissions_rejected");
        QTest::newRow("core not a program") << "garbage" << QByteArray("core_launch_failed");
        QTest::newRow("the core's user missing") << "no user" << QByteArray("core_launch_failed");
        QTest::newRow("staging fails") << "staging" << QByteArray("core_staging_failed");
    }
    void startRefusals()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, code);
        TestBundle bundle(frameCore(), "<string>v7</string>");
        const QByteArray core = QFile::encodeName(bundle.corePath());
        if (kind == u"garbage")
            bundle.write(QStringLiteral("Contents/MacOS/QuorvelCore"), "not a program at all\n");
        if (kind == u"link") {
            // The signed core moves elsewhere and a link takes its place.
            QVERIFY(bundle.sign());
            const QString real = bundle.dir.filePath(QStringLiteral("QuorvelCore"));
            QVERIFY(QFile::rename(bundle.corePath(), real));
            QVERIFY(QFile::rename(bundle.corePath() + ".sig", real + ".sig"));
            QVERIFY(QFile::link(real, bundle.corePath()));
            QVERIFY(QFile::copy(real + ".sig", bundle.corePath() + ".sig"));
        } else {
            QVERIFY(bundle.sign());
        }
        if (kind == u"unsigned")
            QVERIFY(QFile::remove(bundle.corePath() + ".sig"));
        if (kind == u"changed") {
            QFile f(bundle.corePath());
            QVERIFY(f.open(QIODevice::Append));
            f.write("x");
        }
        if (kind == u"missing")
            QVERIFY(QFile::remove(bundle.corePath()));
        if (kind == u"group")
            ::chmod(core.constData(), 0775);
        if (kind == u"world")
            ::chmod(core.constData(), 0757);
        QStringList extra;
        if (kind == u"no user")
            extra = {QStringLiteral("--core-user"), QStringLiteral("quorvel-no-such-user")};
        if (kind == u"staging")
            extra = {QStringLiteral("--staging-dir"), bundle.dir.filePath(QStringLiteral("no-such-dir"))};
        RunningHelper helper(bundle, {}, extra);
        QVERIFY(helper.waitListening());
        Client a(helper.socket);
        QCOMPARE(a.call(Request::startCore, kind == u"build" ? "V7" : "v7"), code);
        QVERIFY(helper.stagingDirectories().isEmpty());
        QCOMPARE(a.stopped, 0);
        // The peer's home was not left open to the core's user.
        QVERIFY(!homeUsers(helper.coreHome + QStringLiteral("/%1").arg(kNobody)).count(::getpwnam(kCoreUser)->pw_uid));
        // The refused start still claimed the slot for this connection.
        Client b(helper.socket);
        QCOMPARE(b.call(Request::startCore, "v7"), QByteArray("helper_in_use"));
    }
};

QV_TEST_GUILESS_MAIN(TestHelperService)
#include "tst_helper_service.moc"
