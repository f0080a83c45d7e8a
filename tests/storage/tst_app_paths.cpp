/*
 * Checks how AppPaths lays out the files of a home directory and which of them it reports as
 * unused. The tests build it from AppDirs, mostly placed under one temporary directory, and
 * compare the resulting paths, the error texts and the refusal of ids that would lead out of their
 * folder. The last test creates real files and runs the asynchronous listing to its end with
 * runTask.
 */
#include "storage/app_paths.h"

#include "coro_test.h"
#include "model/profile.h"
#include "model/util_error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using qv::test::runTask;

class TestAppPaths : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Creates an empty file along with its missing parent folders. A failed check in here ends
    // only this helper, though the test is still marked as failed.
    static void touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private slots:
    void layout()
    {
        const AppPaths paths(AppDirs::under(m_dir.path()));
        const QString home = m_dir.filePath(QStringLiteral("home"));
        QCOMPARE(paths.homeDirPath(), home);
        QCOMPARE(paths.databaseFilePath(), home + "/database.sqlite");
        QCOMPARE(paths.preferencesFilePath(), home + "/preferences.json");
        QCOMPARE(paths.configYamlPath(), home + "/config.yaml");
        QCOMPARE(paths.profilePath(qint64(42)), home + "/profiles/42.yaml");
        QCOMPARE(paths.providersDirPath(), home + "/profiles/providers");
        QCOMPARE(paths.scriptPathOf(7), home + "/scripts/7.js");
        QCOMPARE(paths.backupFilePath(), home + "/backup.zip");
        QCOMPARE(paths.restoreDirPath(), home + "/restore");
        QCOMPARE(paths.validationDirPath(), home + "/validating");
        QCOMPARE(paths.lockFilePath(), home + "/Quorvel.lock");
    }

    void missingDirectoriesFailWithTheirTexts()
    {
        // Constructing with no directories succeeds. The failure comes only when a path that
        // depends on a missing one is asked for.
        const AppPaths paths(AppDirs{});
        auto messageOf = [](auto f) {
            try {
                f();
            } catch (const AppError &e) {
                return e.message();
            }
            // An empty text means nothing was thrown, which differs from each text expected below.
            return QString();
        };
        QCOMPARE(messageOf([&] { (void)paths.profilesDirPath(); }),
                 QStringLiteral("Unable to get application support directory"));
        QCOMPARE(messageOf([&] { (void)paths.tempDirPath(); }), QStringLiteral("Unable to get temporary directory"));
        QCOMPARE(messageOf([&] { (void)paths.cacheDirPath(); }),
                 QStringLiteral("Unable to get application cache directory"));
        // A missing downloads directory is not an error: the caller gets no value instead of an
        // exception.
        QCOMPARE(paths.downloadsDirPath(), std::nullopt);
    }

    void idsCannotLeaveTheirDirectory_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("parent") << QStringLiteral("../../etc/passwd");
        QTest::newRow("dots") << QStringLiteral("..");
        QTest::newRow("separator") << QStringLiteral("a/b");
        QTest::newRow("backslash") << QStringLiteral("a\\b");
        QTest::newRow("empty") << QString();
    }
    void idsCannotLeaveTheirDirectory()
    {
        QFETCH(QString, id);
        const AppPaths paths(AppDirs::under(m_dir.path()));
        try {
            (void)paths.scriptPath(id);
            (void)paths.profilePath(id);
            // An empty id may be accepted or refused, but a refusal has to carry the same code as
            // the others.
            if (!id.isEmpty())
                QFAIL("accepted");
        } catch (const AppError &e) {
            QCOMPARE(e.code(), QStringLiteral("unsafe_path"));
        }
    }

    void unusedFiles()
    {
        const AppPaths paths(AppDirs::under(m_dir.filePath(QStringLiteral("sweep"))));
        touch(paths.profilePath(qint64(1)));
        touch(paths.profilePath(qint64(12)));
        touch(paths.providersDirPath() + "/1.yaml");
        touch(paths.providersDirPath() + "/3.txt");
        touch(paths.providersDirPath() + "/nested/9.yaml");
        touch(paths.scriptPathOf(5));
        touch(paths.scriptsDirPath() + "/notes.js");
        // A folder with a number for a name must not be listed, as only files count.
        QDir().mkpath(paths.profilesDirPath() + "/77");

        // Profile 1 and script 5 are in use. That leaves 12.yaml, the provider file 3.txt and
        // notes.js, whose name is no id. The nested provider file is not reported. The order of
        // the list is compared too.
        const auto unused = runTask(paths.listUnusedFiles({1}, {5}));
        const std::vector<QString> expected{paths.profilePath(qint64(12)), paths.providersDirPath() + "/3.txt",
                                            paths.scriptsDirPath() + "/notes.js"};
        QCOMPARE(unused, expected);
        // A home that does not exist yields an empty list rather than an error.
        QCOMPARE(runTask(AppPaths(AppDirs::under(m_dir.filePath("none"))).listUnusedFiles({}, {})).size(), size_t(0));
    }
};

QV_TEST_GUILESS_MAIN(TestAppPaths)
#include "tst_app_paths.moc"
