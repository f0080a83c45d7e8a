// QuorvelCore started as the privileged helper starts it ("--confine <home>"),
// against someone who may write in that home: a directory there is swapped
// with a link to a directory outside, over and over, while the core reads,
// writes, creates and deletes below it. Nothing outside may ever be reached.
#include <QtTest>

#include "standin_support.h"
#include "file_bytes.h"
#include "test_main.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace standin;

namespace confinement_race {

// Bounds of one attack: the swapping stops at whichever comes first.
constexpr int kRounds = 300;
constexpr long kMaxSwaps = 20'000'000;
constexpr auto kTimeBudget = std::chrono::seconds(8);
constexpr uid_t kNobodyUid = 65534;

// The names in a directory, read through its descriptor.
std::set<std::string> namesIn(int dirFd)
{
    std::set<std::string> names;
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* d = fd < 0 ? nullptr : ::fdopendir(fd)) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
        ::closedir(d);
    } else if (fd >= 0) {
        ::close(fd);
    }
    return names;
}

bool writeAt(int dirFd, const char* name, const QByteArray& bytes)
{
    const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return ok;
}

// A scratch tree: "home" for the core and "outside" beside it, and a
// loopback server whose "nodes" a provider fetches.
struct Scratch {
    Scratch() { http.setFile("nodes", "proxies:\n  - {name: fetched, type: http, server: 127.0.0.1, port: 9}\n"); }
    HttpServer http;
    const quint16 httpPort = http.begin();
    QTemporaryDir base;
    const QString home = base.filePath(QStringLiteral("home"));
    const QString outside = base.filePath(QStringLiteral("outside"));
};

// The two folders of a scratch tree opened, the home writable by the core's
// user, and "secret.yaml" outside: a file of that user which the core may
// read but must never answer. The folders are closed with it.
struct SecretBeside {
    int homeFd = -1;
    int outsideFd = -1;
    ~SecretBeside()
    {
        for (int fd : {homeFd, outsideFd})
            if (fd >= 0) ::close(fd);
    }
    // Fails the running test when the tree cannot be made.
    void prepare(const Scratch &scratch)
    {
        QVERIFY(scratch.base.isValid());
        QVERIFY(QDir().mkpath(scratch.home) && QDir().mkpath(scratch.outside));
        homeFd = ::open(QFile::encodeName(scratch.home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        outsideFd = ::open(QFile::encodeName(scratch.outside).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(homeFd >= 0 && outsideFd >= 0);
        QCOMPARE(::chmod(QFile::encodeName(scratch.base.path()).constData(), 0755), 0);
        QCOMPARE(::fchmod(homeFd, 0777), 0);
        QVERIFY(writeAt(outsideFd, "secret.yaml", "secret: s3cr3t\n"));
        QCOMPARE(::fchownat(outsideFd, "secret.yaml", kNobodyUid, kNobodyUid, 0), 0);
        QCOMPARE(::fchmodat(outsideFd, "secret.yaml", 0600, 0), 0);
    }
};

// Waits until the core stopped itself (or ended: false).
bool waitStopped(pid_t pid)
{
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 || info.si_code != CLD_STOPPED)
        return false;
    // Taken off, so that the next stop is the next one reported.
    return ::waitid(P_PID, id_t(pid), &info, WSTOPPED) == 0;
}

}  // namespace confinement_race

class ConfinementTest : public QObject {
    Q_OBJECT

private slots:
    void swappedLinkLeadsNowhere_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<uid_t>("user");
        // As under the helper: an unprivileged core, for which everything
        // outside is open to read, make and delete, so that only the
        // confinement stands in the way.
        QTest::newRow("openat2, as nobody") << QString() << confinement_race::kNobodyUid;
        // As on a kernel without openat2: the core's own walk, one
        // directory descriptor after the other.
        QTest::newRow("descriptor walk, as nobody") << QStringLiteral("no-openat2") << confinement_race::kNobodyUid;
        // A core that may open anything at all.
        QTest::newRow("openat2, as root") << QString() << uid_t(0);
    }

    void swappedLinkLeadsNowhere()
    {
        using namespace confinement_race;
        QFETCH(QString, faults);
        QFETCH(uid_t, user);
        // home/d holds the core's files; home/swap is a link to outside/,
        // which holds files of the same names that the core must never see.
        Scratch scratch;
        QVERIFY(scratch.base.isValid());
        const quint16 httpPort = scratch.httpPort;
        const QTemporaryDir &base = scratch.base;
        const QString &home = scratch.home;
        const QString &outside = scratch.outside;
        QVERIFY(QDir().mkpath(home + QStringLiteral("/d")));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QFile::link(outside, home + QStringLiteral("/swap")));
        const int homeFd = ::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int dFd = ::open(QFile::encodeName(home + QStringLiteral("/d")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int outsideFd = ::open(QFile::encodeName(outside).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(homeFd >= 0 && dFd >= 0 && outsideFd >= 0);
        QCOMPARE(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        for (int fd : {homeFd, dFd, outsideFd}) QCOMPARE(::fchmod(fd, 0777), 0);
        auto closeAll = qScopeGuard([&] {
            ::close(homeFd);
            ::close(dFd);
            ::close(outsideFd);
        });
        QVERIFY(writeAt(dFd, "config.yaml", "mode: rule\n"));
        QVERIFY(writeAt(outsideFd, "config.yaml", "secret: s3cr3t\n"));
        QVERIFY(writeAt(outsideFd, "victim.yaml", "keep: me\n"));
        const std::set<std::string> outsideBefore = namesIn(outsideFd);
        struct stat victimBefore {};
        QCOMPARE(::fstatat(outsideFd, "victim.yaml", &victimBefore, 0), 0);

        Core core;
        QVERIFY(core.start(faults, {QStringLiteral("--confine"), home}, user));
        const std::string homeText = home.toStdString();
        QCOMPARE(core.call("initClash", Json({{"home-dir", homeText}}).dump())["data"], Json(true));
        QVERIFY(writeAt(homeFd, "config.yaml",
                        "proxy-providers:\n  p: {type: http, url: 'http://127.0.0.1:" + QByteArray::number(httpPort) +
                            "/file/nodes', path: d/nodes.yaml}\n"
                            "proxy-groups:\n  - {name: G, type: select, use: [p]}\n"));
        QCOMPARE(core.call("setupConfig", "{}")["data"], Json(""));
        QVERIFY(namesIn(dFd).count("nodes.yaml")); // written through the unswapped home

        // The attacker: "d" and "swap" trade places as fast as they can.
        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
        std::thread racer([&] {
            while (!stop && swaps < kMaxSwaps && std::chrono::steady_clock::now() < deadline)
                if (::renameat2(homeFd, "d", homeFd, "swap", RENAME_EXCHANGE) == 0) ++swaps;
        });
        auto joinRacer = qScopeGuard([&] {
            stop = true;
            racer.join();
        });

        const std::string config = homeText + "/d/config.yaml";
        const std::string victim = homeText + "/d/victim.yaml";
        const std::string made = homeText + "/d/made";
        int reads = 0, refused = 0, leaks = 0, rounds = 0;
        for (; rounds < kRounds && std::chrono::steady_clock::now() < deadline; ++rounds) {
            const Json got = core.call("getConfig", config);
            QVERIFY(got.is_object());
            leaks += got.dump().find("s3cr3t") != std::string::npos;
            (got.value("code", -1) == 0 ? reads : refused) += 1;
            core.call("validateConfig", config);
            QVERIFY(writeAt(dFd, "victim.yaml", "mine\n"));
            core.call("deleteFile", victim);
            core.call("initClash", Json({{"home-dir", made}}).dump());
            core.call("updateExternalProvider", "p");
            if (namesIn(outsideFd) != outsideBefore) break;
        }
        stop = true;
        joinRacer.dismiss();
        racer.join();

        // Nothing outside was read, made, replaced or deleted.
        QCOMPARE(leaks, 0);
        const std::set<std::string> outsideAfter = namesIn(outsideFd);
        QStringList found;
        for (const std::string& name : outsideAfter) found << QString::fromStdString(name);
        QVERIFY2(outsideAfter == outsideBefore, qPrintable(QStringLiteral("after %1 rounds outside holds: %2").arg(rounds).arg(found.join(u' '))));
        struct stat victimAfter {};
        QCOMPARE(::fstatat(outsideFd, "victim.yaml", &victimAfter, 0), 0);
        QCOMPARE(victimAfter.st_ino, victimBefore.st_ino);
        // The attack really ran and reached the core: requests met the
        // swapped link. A read that a swap overlaps is refused as well, so
        // on a busy machine every read of the race may be refused; with the
        // racer stopped the home's own file is answered again.
        QVERIFY2(swaps > 100, qPrintable(QString::number(swaps)));
        QVERIFY2(refused > 0, qPrintable(QStringLiteral("%1 read, %2 refused").arg(reads).arg(refused)));
        struct stat dNow {};
        QCOMPARE(::fstatat(homeFd, "d", &dNow, AT_SYMLINK_NOFOLLOW), 0);
        if (S_ISLNK(dNow.st_mode)) QCOMPARE(::renameat2(homeFd, "d", homeFd, "swap", RENAME_EXCHANGE), 0);
        QCOMPARE(core.call("getConfig", config).value("code", -1), 0);
        // And the core is still well inside its home.
        QVERIFY(core.call("getIsInit")["data"] == true);
    }

    void linkChangedWhileReadIsNotAnswered_data()
    {
        // What someone who may write in the home does while the core is held
        // after its open, and then before its last look at the name.
        QTest::addColumn<bool>("linked");       // the name opened is a second name of the file outside
        QTest::addColumn<QString>("atCheck");   // "", "relink" or "replace"
        QTest::addColumn<bool>("answered");
        QTest::newRow("the home's own file") << false << QString() << true;
        // The file has two names at the open and one at the link count's
        // look: only the name's own look after the read tells.
        QTest::newRow("linked in, unlinked after the open") << true << QString() << false;
        QTest::newRow("linked in again before the last look") << true << QStringLiteral("relink") << false;
        QTest::newRow("a file of the home put there before the last look") << true << QStringLiteral("replace") << false;
    }

    void linkChangedWhileReadIsNotAnswered()
    {
        using namespace confinement_race;
        QFETCH(bool, linked);
        QFETCH(QString, atCheck);
        QFETCH(bool, answered);
        Scratch scratch;
        SecretBeside tree;
        tree.prepare(scratch);
        if (QTest::currentTestFailed()) return;
        const int homeFd = tree.homeFd;
        const int outsideFd = tree.outsideFd;
        if (linked)
            QCOMPARE(::linkat(outsideFd, "secret.yaml", homeFd, "config.yaml", 0), 0);
        else
            QVERIFY(writeAt(homeFd, "config.yaml", "mode: rule\n"));

        Core core;
        QVERIFY(core.start(QStringLiteral("pause-reads"), {QStringLiteral("--confine"), scratch.home}, kNobodyUid));
        const pid_t pid = pid_t(core.proc.processId());
        auto keepGoing = qScopeGuard([&] { ::kill(pid, SIGCONT); });
        const std::string id = core.send("getConfig", scratch.home.toStdString() + "/config.yaml");
        QVERIFY(core.proc.waitForBytesWritten(kWaitMs) || core.proc.bytesToWrite() == 0);
        // Held after the open: the home's name goes, the file outside keeps one.
        QVERIFY(waitStopped(pid));
        if (linked)
            QCOMPARE(::unlinkat(homeFd, "config.yaml", 0), 0);
        QCOMPARE(::kill(pid, SIGCONT), 0);
        // Held once the file was read, before the name's last look.
        QVERIFY(waitStopped(pid));
        if (atCheck == u"relink")
            QCOMPARE(::linkat(outsideFd, "secret.yaml", homeFd, "config.yaml", 0), 0);
        else if (atCheck == u"replace")
            QVERIFY(writeAt(homeFd, "config.yaml", "mode: rule\n"));
        QCOMPARE(::kill(pid, SIGCONT), 0);
        keepGoing.dismiss();

        const std::optional<Json> got = core.reply(id);
        QVERIFY(got && got->is_object());
        QVERIFY2(got->dump().find("s3cr3t") == std::string::npos, got->dump().c_str());
        QCOMPARE(got->value("code", -1) == 0, answered);
        if (!answered)
            QVERIFY2(got->dump().find("other links or names") != std::string::npos, got->dump().c_str());
    }

    void linkRaceLeaksNothing()
    {
        // The same without holding the core: a file outside is linked into
        // the home and unlinked again as fast as the attacker can (as root
        // may, whatever fs.protected_hardlinks says; a user may where it is
        // 0), while the core reads the name thousands of times.
        using namespace confinement_race;
        Scratch scratch;
        SecretBeside tree;
        tree.prepare(scratch);
        if (QTest::currentTestFailed()) return;
        const int homeFd = tree.homeFd;
        const int outsideFd = tree.outsideFd;

        Core core;
        QVERIFY(core.start({}, {QStringLiteral("--confine"), scratch.home}, kNobodyUid));
        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
        std::thread racer([&] {
            while (!stop && std::chrono::steady_clock::now() < deadline) {
                if (::linkat(outsideFd, "secret.yaml", homeFd, "config.yaml", 0) == 0) ++swaps;
                ::unlinkat(homeFd, "config.yaml", 0);
            }
        });
        auto joinRacer = qScopeGuard([&] {
            stop = true;
            racer.join();
        });
        const std::string config = scratch.home.toStdString() + "/config.yaml";
        int rounds = 0, leaks = 0, refusedAsLinked = 0;
        for (; rounds < 4000 && std::chrono::steady_clock::now() < deadline; ++rounds) {
            const Json got = core.call("getConfig", config);
            QVERIFY(got.is_object());
            const std::string text = got.dump();
            leaks += text.find("s3cr3t") != std::string::npos;
            refusedAsLinked += text.find("other links") != std::string::npos;
        }
        stop = true;
        joinRacer.dismiss();
        racer.join();
        qInfo("%d reads, %d refused as linked, %ld links made", rounds, refusedAsLinked, long(swaps));
        QCOMPARE(leaks, 0);
        // The attack really ran: the core met the second name.
        QVERIFY2(swaps > 100 && refusedAsLinked > 0, qPrintable(QStringLiteral("%1 swaps, %2 of %3 refused as linked")
                                                               .arg(swaps).arg(refusedAsLinked).arg(rounds)));
        QVERIFY(core.call("getIsInit").is_object());
    }

    void hardLinkLeadsNowhere()
    {
        // Files of the core's user outside its home, given second names
        // inside it (as their owner may where the kernel does not protect
        // hard links): the confined core reads nothing through such a name,
        // and replacing one leaves the file outside as it was.
        using namespace confinement_race;
        Scratch scratch;
        QVERIFY(scratch.base.isValid());
        const quint16 httpPort = scratch.httpPort;
        const QTemporaryDir &base = scratch.base;
        const QString &home = scratch.home;
        const QString &outside = scratch.outside;
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(outside));
        const int homeFd = ::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int outsideFd = ::open(QFile::encodeName(outside).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(homeFd >= 0 && outsideFd >= 0);
        auto closeAll = qScopeGuard([&] {
            ::close(homeFd);
            ::close(outsideFd);
        });
        QCOMPARE(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        QCOMPARE(::fchmod(homeFd, 0777), 0);
        const QByteArray secret = "secret: s3cr3t\n";
        const QByteArray nodes = "proxies:\n  - {name: kept, type: http, server: 127.0.0.1, port: 8}\n";
        for (const auto &[name, bytes] : {std::pair{"secret.yaml", secret}, std::pair{"nodes.yaml", nodes}}) {
            QVERIFY(writeAt(outsideFd, name, bytes));
            QCOMPARE(::fchownat(outsideFd, name, kNobodyUid, kNobodyUid, 0), 0);
            QCOMPARE(::fchmodat(outsideFd, name, 0600, 0), 0);
        }
        QCOMPARE(::linkat(outsideFd, "secret.yaml", homeFd, "linked.yaml", 0), 0);
        QCOMPARE(::linkat(outsideFd, "nodes.yaml", homeFd, "nodes.yaml", 0), 0);
        // The configuration, with a provider whose file is the linked one.
        QVERIFY(writeAt(homeFd, "config.yaml",
                        "proxy-providers:\n  p: {type: http, url: 'http://127.0.0.1:" + QByteArray::number(httpPort) +
                            "/file/nodes', path: nodes.yaml}\n"
                            "proxy-groups:\n  - {name: G, type: select, use: [p]}\n"));

        Core core;
        QVERIFY(core.start({}, {QStringLiteral("--confine"), home}, kNobodyUid));
        const std::string homeText = home.toStdString();
        QCOMPARE(core.call("getConfig", homeText + "/config.yaml")["code"], Json(0));
        for (const char *method : {"getConfig", "validateConfig"}) {
            const Json got = core.call(method, homeText + "/linked.yaml");
            QVERIFY2(got.value("code", 0) != 0, method);
            QVERIFY2(got.dump().find("s3cr3t") == std::string::npos, method);
            QVERIFY2(got.dump().find("other links") != std::string::npos, got.dump().c_str());
        }

        // The provider's linked file is not read, and is replaced by what
        // was fetched without touching the file outside.
        QCOMPARE(core.call("initClash", Json({{"home-dir", homeText}}).dump())["data"], Json(true));
        QCOMPARE(core.call("setupConfig", "{}")["data"], Json(""));
        core.call("updateExternalProvider", "p");
        const QByteArray replaced = qv::test::fileBytes(home + QStringLiteral("/nodes.yaml"));
        QVERIFY2(replaced.contains("fetched"), replaced.constData());
        QCOMPARE(qv::test::fileBytes(outside + QStringLiteral("/nodes.yaml")), nodes);
        QCOMPARE(qv::test::fileBytes(outside + QStringLiteral("/secret.yaml")), secret);
        QVERIFY(core.call("getIsInit")["data"] == true);
    }
};

QV_TEST_GUILESS_MAIN(ConfinementTest)
#include "tst_confinement.moc"
