// The sweep of files no profile or script uses: only regular files count;
// symbolic links (to a used or unused file, to a directory, to nothing),
// directories and special files are never reported.
#include "storage/app_paths.h"

#include "coro_test.h"
#include "model/util_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include "test_main.h"

using namespace qv;
using namespace qv::test;

namespace {
void touch(const QString &path) { blocking::writeBytesCreating(path, "x"); }
} // namespace

class TestUnusedFiles : public QObject {
    Q_OBJECT
private slots:
    void onlyRegularFilesCount_data()
    {
        QTest::addColumn<QString>("kind");  // what is put in the profiles directory under `name`
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("reported");
        QTest::newRow("file of no profile") << "file" << "12.yaml" << true;
        QTest::newRow("file of a profile") << "file" << "1.yaml" << false;
        QTest::newRow("file without a number") << "file" << "notes.txt" << true;
        // What a restore cut off by a crash in an earlier build left: the
        // archive's contents and the replaced file, not the profile's own.
        QTest::newRow("staged copy of a profile's file") << "file" << "1.yaml.restoring" << true;
        QTest::newRow("kept copy of a profile's file") << "file" << "1.yaml.replaced" << true;
        QTest::newRow("link to a file elsewhere") << "link to file" << "13.yaml" << false;
        QTest::newRow("link to a used file") << "link to file" << "14.yaml" << false;
        QTest::newRow("link to a directory") << "link to directory" << "15" << false;
        QTest::newRow("dangling link") << "dangling link" << "16.yaml" << false;
        QTest::newRow("directory") << "directory" << "17" << false;
        QTest::newRow("named pipe") << "fifo" << "18.yaml" << false;
    }
    void onlyRegularFilesCount()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(bool, reported);
        QTemporaryDir home;
        const AppPaths paths(AppDirs::under(home.path()));
        const QString profiles = paths.profilesDirPath();
        touch(profiles + "/1.yaml");
        const QString outside = home.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(outside));
        touch(outside + "/13.yaml");
        const QString entry = profiles + u'/' + name;
        if (kind == u"file") {
            touch(entry);
        } else if (kind == u"link to file") {
            // "13.yaml" links to a file elsewhere; "14.yaml" to the used "1.yaml".
            QVERIFY(QFile::link(name == u"13.yaml" ? outside + "/13.yaml" : profiles + "/1.yaml", entry));
        } else if (kind == u"link to directory") {
            QVERIFY(QFile::link(outside, entry));
        } else if (kind == u"dangling link") {
            QVERIFY(QFile::link(outside + "/gone.yaml", entry));
        } else if (kind == u"directory") {
            QVERIFY(QDir().mkpath(entry));
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(entry).constData(), 0600), 0);
        }

        const std::vector<QString> unused = runTask(paths.listUnusedFiles({1}, {}));
        const bool found = std::find(unused.begin(), unused.end(), entry) != unused.end();
        QCOMPARE(found, reported);
        // Nothing else is reported: the used profile's file and what lies
        // outside the directory stay.
        QCOMPARE(unused.size(), size_t(reported ? 1 : 0));
    }
};

QV_TEST_GUILESS_MAIN(TestUnusedFiles)
#include "tst_unused_files.moc"
