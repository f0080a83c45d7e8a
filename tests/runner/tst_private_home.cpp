// The real program keeps its home to its user: after a first start and after
// a start over a home an earlier build left readable by everyone, every
// folder is 0700 and every file 0600 (the database's -wal and -shm while
// they exist included), links inside the home are not followed, and files left in the
// middle of a validation are gone, as is a restore a crash cut off.
#include "file_modes.h"
#include "program_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include "test_main.h"

using namespace qv::test;

namespace {

QProcessEnvironment environmentUnder(const QString &root)
{
    QProcessEnvironment env = programEnvironment(root);
    // The hand-over socket then lives in the home as well, and is checked with it.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    return env;
}

// Every folder and file below `home` whose mode is not 0700 / 0600, links skipped.
QStringList openEntries(const QString &home)
{
    QStringList open;
    if (fileModeOf(home) != 0700)
        open << QStringLiteral("%1 %2").arg(home).arg(fileModeOf(home), 0, 8);
    QDirIterator walk(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo entry(walk.next());
        if (entry.isSymLink() || !(entry.isDir() || entry.isFile()))
            continue;
        const int mode = fileModeOf(entry.filePath());
        if (mode != (entry.isDir() ? 0700 : 0600))
            open << QStringLiteral("%1 %2").arg(entry.filePath()).arg(mode, 0, 8);
    }
    return open;
}

} // namespace

class TestPrivateHome : public QObject {
    Q_OBJECT

    mode_t m_umask = 0;

private slots:
    // The session's usual umask, which the program must not rely on.
    void initTestCase() { m_umask = ::umask(022); }
    void cleanupTestCase() { ::umask(m_umask); }

    void homeIsPrivate_data()
    {
        QTest::addColumn<bool>("oldHome");
        QTest::newRow("first start") << false;
        QTest::newRow("start over an old home") << true;
    }

    void homeIsPrivate()
    {
        QFETCH(bool, oldHome);
        QTemporaryDir root;
        const QString home = programHomeUnder(root.path());
        const QString outside = root.filePath(QStringLiteral("shared.txt"));
        // Automatic start, so the core runs and config.yaml is written.
        QJsonObject prefs;
        prefs.insert(QStringLiteral("version"), 1);
        prefs.insert(QStringLiteral("config"),
                     QStringLiteral(R"({"appSettingProps":{"disclaimerAccepted":true,"autoRun":true,"dashboardWidgets":[]}})"));
        writeFileWithMode(home + QStringLiteral("/preferences.json"), QJsonDocument(prefs).toJson(), oldHome ? 0644 : 0600);
        if (oldHome) {
            setFileMode(home, 0755);
            writeFileWithMode(home + QStringLiteral("/profiles/7.yaml"), "proxies: []\n", 0644);
            // The managed profile's configuration as a crash between its
            // write and its removal leaves it, with a validation copy.
            writeFileWithMode(home + QStringLiteral("/config.yaml"), "proxies: [{password: node-secret}]\n", 0644);
            writeFileWithMode(home + QStringLiteral("/config.yaml.v2-4f1c.tmp"), "proxies: [{password: node-secret}]\n", 0600);
            writeFileWithMode(home + QStringLiteral("/.quorvel-validate-v2-4f1c.yaml"), "proxies: [{password: node-secret}]\n", 0600);
            writeFileWithMode(home + QStringLiteral("/backup.zip"), "PK", 0664);
            // Left by a run that died while the core checked a download.
            writeFileWithMode(home + QStringLiteral("/validating/temp4711"), "proxies: [{password: hunter2}]\n", 0644);
            // Left by a run that died in the middle of a restore: the
            // archive's scratch folder, and a profile swapped in before the
            // rows were written, with the journal that lists it.
            writeFileWithMode(home + QStringLiteral("/restore/profiles/7.yaml"), "proxies: [{password: hunter2}]\n", 0600);
            writeFileWithMode(home + QStringLiteral("/profiles/8.yaml"), "proxies: [{name: restored}]\n", 0600);
            writeFileWithMode(home + QStringLiteral("/profiles/8.yaml.replaced"), "proxies: [{name: mine}]\n", 0600);
            QJsonObject journal;
            journal.insert(QStringLiteral("restoreDir"), home + QStringLiteral("/restore"));
            journal.insert(QStringLiteral("files"),
                           QJsonArray{QJsonObject{{QStringLiteral("target"), home + QStringLiteral("/profiles/8.yaml")},
                                                  {QStringLiteral("kept"), true}}});
            writeFileWithMode(home + QStringLiteral("/restore-journal.json"), QJsonDocument(journal).toJson(), 0600);
            writeFileWithMode(outside, "not the program's\n", 0644);
            QVERIFY(QFile::link(outside, home + QStringLiteral("/profiles/linked.yaml")));
        }

        QProcess quorvel;
        quorvel.setProcessEnvironment(environmentUnder(root.path()));
        quorvel.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        connect(&quorvel, &QProcess::readyRead, this, [&] { output += quorvel.readAll(); });
        quorvel.start(programPath(), {});
        QVERIFY(quorvel.waitForStarted(10000));
        auto stop = qScopeGuard([&] {
            QSignalSpy finished(&quorvel, &QProcess::finished);
            ::kill(pid_t(quorvel.processId()), SIGTERM);
            if (!finished.wait(15000))
                quorvel.kill();
        });
        // Started through to the proxy's set-up: the database, the core's
        // configuration and the hand-over socket exist by then.
        QTRY_VERIFY2_WITH_TIMEOUT(output.contains("setup ===> ") && QFile::exists(home + QStringLiteral("/database.sqlite"))
                                      && QFile::exists(home + QStringLiteral("/config.yaml")),
                                  output.constData(), 30000);

        const QStringList open = openEntries(home);
        QVERIFY2(open.isEmpty(), qPrintable(open.join(u'\n')));
        QVERIFY(QFile::exists(home + QStringLiteral("/validating")));
        QCOMPARE(QDir(home + QStringLiteral("/validating")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
        if (oldHome) {
            QVERIFY(!QFile::exists(home + QStringLiteral("/config.yaml.v2-4f1c.tmp")));
            QVERIFY(!QFile::exists(home + QStringLiteral("/.quorvel-validate-v2-4f1c.yaml")));
            QFile config(home + QStringLiteral("/config.yaml")); // this start's own
            QVERIFY(config.open(QIODevice::ReadOnly));
            QVERIFY(!config.readAll().contains("node-secret"));
            QCOMPARE(fileModeOf(outside), 0644);
            QVERIFY(QFile::exists(home + QStringLiteral("/profiles/7.yaml")));
            // The interrupted restore was undone and its leftovers are gone.
            QFile undone(home + QStringLiteral("/profiles/8.yaml"));
            QVERIFY(undone.open(QIODevice::ReadOnly));
            QCOMPARE(undone.readAll(), QByteArray("proxies: [{name: mine}]\n"));
            for (const char *gone : {"/profiles/8.yaml.replaced", "/restore", "/restore-journal.json"})
                QVERIFY2(!QFileInfo::exists(home + QLatin1String(gone)), gone);
        }
    }
};

QV_TEST_GUILESS_MAIN(TestPrivateHome)
#include "tst_private_home.moc"
