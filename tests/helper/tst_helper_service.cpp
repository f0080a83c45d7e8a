// The privileged helper as a real root process: its start-up checks and exit
// statuses, who it serves, the single core slot, the checks before a core is
// launched, the frame relay in both directions and how a core is stopped.
// Clients connect as "nobody" from a forked child (helper_test_support.h).
#include "helper_test_support.h"

#include <QElapsedTimer>
#include <QTest>
#include "test_main.h"

#include <csignal>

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
    FrameCoreHelper() : signed_(bundle.sign()), helper(bundle), listening(helper.waitListening()), client(helper.socket)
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
        QTest::newRow("outside a bundle") << "loose" << 78 << "bundle_location_invalid";
        QTest::newRow("bundle unsigned") << "unsigned" << 78 << "";
        QTest::newRow("bundle signed by another key") << "other key" << 78 << "signature_rejected status=2";
        QTest::newRow("bundle of another team") << "other team" << 78 << "signature_rejected status=4";
        QTest::newRow("Info.plist changed after signing") << "plist changed" << 78 << "signature_rejected status=6";
        QTest::newRow("CFBundleVersion a number") << "version number" << 78 << "bundle_version_invalid";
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
        QCOMPARE(a.call(Request::probe), QByteArray("1\0" "7", 3));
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
        QTest::newRow("header of 0 bytes") << QByteArray("!zero");
        QTest::newRow("header above 16 MiB") << QByteArray("!huge");
        QTest::newRow("core exits") << QByteArray("!exit");
        QTest::newRow("core closes its output") << QByteArray("!close-stdout");
    }
    void coreEndings()
    {
        QFETCH(QByteArray, command);
        FrameCoreHelper f;
        QVERIFY(f.ready());
        Client &a = f.client;
        RunningHelper &helper = f.helper;
        QCOMPARE(a.call(Request::sendCore, command), QByteArray(""));
        QVERIFY(a.waitStopped());
        // Exactly one notice, no data from the rest of the output.
        QCOMPARE(a.call(Request::probe), QByteArray("1\0" "7", 3));
        QCOMPARE(a.stopped, 1);
        QVERIFY(a.data.isEmpty());
        QVERIFY(helper.stagingDirectories().isEmpty());
        QCOMPARE(a.call(Request::sendCore, "x"), QByteArray("core_unavailable"));
    }

    void stopKillsACoreThatIgnoresTerm()
    {
        FrameCoreHelper f;
        QVERIFY(f.ready());
        Client &a = f.client;
        RunningHelper &helper = f.helper;
        QCOMPARE(a.call(Request::sendCore, "!ignore-term"), QByteArray(""));
        QVERIFY(a.waitData(1));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(a.call(Request::stopCore), QByteArray(""));
        const qint64 took = timer.elapsed();
        QVERIFY2(took >= 1900 && took < 6000, qPrintable(QString::number(took)));
        QCOMPARE(a.stopped, 1);
        QVERIFY(helper.stagingDirectories().isEmpty());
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
        QCOMPARE(b.call(Request::probe), QByteArray("1\0" "7", 3)); // probes still answer
        QCOMPARE(a->call(Request::stopCore), QByteArray(""));
        // The slot stays with A while it is connected, core or not.
        QCOMPARE(b.call(Request::startCore, "7"), QByteArray("helper_in_use"));
        QCOMPARE(b.call(Request::stopCore), QByteArray(""));
        QCOMPARE(a->call(Request::startCore, "7"), QByteArray(""));
        a.reset(); // A goes away: its core stops silently, the slot is free
        bool started = false;
        for (auto deadline = std::chrono::steady_clock::now() + 10s; !started && std::chrono::steady_clock::now() < deadline;)
            started = b.call(Request::startCore, "7") == QByteArray("");
        QVERIFY(started);
        QCOMPARE(b.stopped, 0);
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
        RunningHelper helper(bundle);
        QVERIFY(helper.waitListening());
        Client a(helper.socket);
        QCOMPARE(a.call(Request::startCore, kind == u"build" ? "V7" : "v7"), code);
        QVERIFY(helper.stagingDirectories().isEmpty());
        QCOMPARE(a.stopped, 0);
        // The refused start still claimed the slot for this connection.
        Client b(helper.socket);
        QCOMPARE(b.call(Request::startCore, "v7"), QByteArray("helper_in_use"));
    }
};

QV_TEST_GUILESS_MAIN(TestHelperService)
#include "tst_helper_service.moc"
