// The home as its user's alone: an old home with open modes tightened at
// start (links left alone), files being validated and core configurations
// left by a crash swept, the database with
// its -wal and -shm private whatever the umask, and the checks that decide
// whether a directory may be trusted.
#include "storage/app_database.h"
#include "storage/private_files.h"

#include "coro_test.h"
#include "file_modes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

namespace {

int modeOf(const QString &path) { return fileModeOf(path); }
void write(const QString &path, int mode) { writeFileWithMode(path, "secret: token\n", mode); }
void makeDir(const QString &path, int mode) { makeDirWithMode(path, mode); }

} // namespace

class TestPrivateFiles : public QObject {
    Q_OBJECT

    mode_t m_umask = 0;

private slots:
    // What a session usually has: new files readable by everyone.
    void init() { m_umask = ::umask(022); }
    void cleanup() { ::umask(m_umask); }

    void oldHomeIsTightenedAtStart()
    {
        QTemporaryDir dir;
        const QString home = dir.filePath(QStringLiteral("home"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        makeDir(home, 0755);
        write(home + QStringLiteral("/preferences.json"), 0644);
        write(home + QStringLiteral("/database.sqlite"), 0640);
        write(home + QStringLiteral("/config.yaml"), 0664);
        write(home + QStringLiteral("/profiles/7.yaml"), 0644);
        write(home + QStringLiteral("/profiles/providers/p.yaml"), 0604);
        makeDir(home + QStringLiteral("/profiles"), 0775);
        makeDir(home + QStringLiteral("/scripts"), 0755);
        write(home + QStringLiteral("/validating/temp123"), 0644);
        // Links inside the home lead to what is not the program's to change.
        write(outside + QStringLiteral("/shared.yaml"), 0644);
        makeDir(outside, 0755);
        QVERIFY(QFile::link(outside + QStringLiteral("/shared.yaml"), home + QStringLiteral("/linked.yaml")));
        QVERIFY(QFile::link(outside, home + QStringLiteral("/linked-dir")));
        QVERIFY(QFile::link(outside + QStringLiteral("/shared.yaml"), home + QStringLiteral("/validating/link")));

        const Result<void> secured = secureHomeAtStart(home, home + QStringLiteral("/validating"));
        QVERIFY2(secured.isSuccess(), qPrintable(secured.message));

        QDirIterator walk(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        int checked = 0;
        while (walk.hasNext()) {
            const QFileInfo entry(walk.next());
            if (entry.isSymLink())
                continue;
            QCOMPARE(modeOf(entry.filePath()), entry.isDir() ? 0700 : 0600);
            ++checked;
        }
        QCOMPARE(checked, 8); // 4 directories (validating kept) and 4 files: config.yaml is a leftover
        QCOMPARE(modeOf(home), 0700);
        QCOMPARE(QDir(home + QStringLiteral("/validating")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                      | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(modeOf(outside), 0755);
        QCOMPARE(modeOf(outside + QStringLiteral("/shared.yaml")), 0644);
    }

    // A crash between writing the core's configuration and removing it
    // leaves node secrets in plain text; the next start takes them away and
    // keeps everything else.
    void coreConfigLeftoversGoAtStart()
    {
        QTemporaryDir dir;
        const QString home = dir.filePath(QStringLiteral("home"));
        const QStringList leftovers{QStringLiteral("config.yaml"), QStringLiteral("config.yaml.v3-0a1b.tmp"),
                                    QStringLiteral("config.yaml.rollback-v3-0a1b.tmp"), QStringLiteral("config.yaml.Xq2Zt1"),
                                    QStringLiteral(".quorvel-validate-v3-0a1b.yaml")};
        const QStringList kept{QStringLiteral("preferences.json"), QStringLiteral("database.sqlite"),
                               QStringLiteral("profiles/-1.yaml"), QStringLiteral("profiles/config.yaml"),
                               QStringLiteral("my-config.yaml")};
        for (const QString &name : leftovers + kept)
            write(home + u'/' + name, 0600);
        write(dir.filePath(QStringLiteral("elsewhere.yaml")), 0600);
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere.yaml")), home + QStringLiteral("/config.yaml.link")));

        const Result<void> secured = secureHomeAtStart(home, home + QStringLiteral("/validating"));
        QVERIFY2(secured.isSuccess(), qPrintable(secured.message));
        for (const QString &name : leftovers + QStringList{QStringLiteral("config.yaml.link")})
            QVERIFY2(!QFileInfo(home + u'/' + name).exists() && !QFileInfo(home + u'/' + name).isSymLink(), qPrintable(name));
        for (const QString &name : kept)
            QVERIFY2(QFile::exists(home + u'/' + name), qPrintable(name));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("elsewhere.yaml")))); // a link's target is not ours
    }

    void databaseIsPrivate()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("home/database.sqlite"));
        AppDatabase db(path);
        QCOMPARE(runTask(db.userVersion()), qint64(1));
        QCOMPARE(modeOf(path), 0600);
        runTask(db.close());

        // A database an earlier build left open to others (with the -wal and
        // -shm files of its WAL journal) is closed up.
        setFileMode(path, 0644);
        for (const QString &file : {path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
            writeFileWithMode(file, QByteArray(), 0644);
        QCOMPARE(runTask(db.userVersion()), qint64(1));
        for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
            QCOMPARE(modeOf(file), 0600);
    }

    void privateFileRefusesALink()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        write(target, 0644);
        const QString link = dir.filePath(QStringLiteral("database.sqlite"));
        QVERIFY(QFile::link(target, link));
        QVERIFY(!ensurePrivateFile(link).isSuccess());
        QCOMPARE(modeOf(target), 0644);
    }

    void trustedDirectories_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("trusted");

        QTest::newRow("private directory") << QStringLiteral("0700") << true;
        QTest::newRow("group may list it") << QStringLiteral("0750") << false;
        QTest::newRow("anyone may enter") << QStringLiteral("0711") << false;
        QTest::newRow("another user's") << QStringLiteral("foreign") << false;
        QTest::newRow("a link to a private directory") << QStringLiteral("link") << false;
        QTest::newRow("a file") << QStringLiteral("file") << false;
        QTest::newRow("missing") << QStringLiteral("missing") << false;
    }

    void trustedDirectories()
    {
        QFETCH(QString, kind);
        QFETCH(bool, trusted);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sockets"));
        uint owner = currentUserId();
        if (kind.startsWith(u'0')) {
            makeDir(path, kind.toInt(nullptr, 8));
        } else if (kind == u"foreign") {
            makeDir(path, 0700);
            owner += 1000; // this account stands in for the stranger
        } else if (kind == u"link") {
            makeDir(dir.filePath(QStringLiteral("real")), 0700);
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), path));
        } else if (kind == u"file") {
            write(path, 0600);
        }
        QCOMPARE(checkPrivateDir(path, owner).isSuccess(), trusted);
    }
};

QV_TEST_GUILESS_MAIN(TestPrivateFiles)
#include "tst_private_files.moc"
