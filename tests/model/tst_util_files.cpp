// File operations: created parents, atomic replacement, deletion and copies.

#include "model/utils.h"

#include "coro_test.h"
#include "full_disk.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include "test_main.h"

using namespace Qt::StringLiterals;
using qv::test::runTask;

namespace {
// A file that cannot be opened gives "<missing>", which keeps it apart from an existing empty
// file.
QByteArray contentsOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Creates the parent directories first, so tests can name nested paths freely. A failed QVERIFY
// marks the test as failed but returns from this helper only, and the caller goes on.
void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Runs the callable and turns a thrown FileError into its code; an empty result means success.
// Other exceptions pass through to the test.
template <class F>
QString failureCode(F &&run)
{
    try {
        run();
    } catch (const qv::FileError &e) {
        return e.code();
    }
    return {};
}
} // namespace

// Checks the file helpers against real files in a temporary directory that is made anew around
// each test. A test lays out files with put() and at(), drives the asynchronous helper to its end
// with runTask, then reads the disk back with contentsOf(). Expected failures go through
// failureCode, which lets a test compare an error code where an empty string means success. The
// full-disk test also needs a small mounted file system and is skipped where that cannot be set
// up.
class TestUtilFiles : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_dir; // a fresh directory per test
    QString at(const QString &relative) const { return m_dir->filePath(relative); }

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and for data-driven
    // tests around each row, so rows do not see each other's files.
    void init()
    {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
    }
    // Destroying the QTemporaryDir removes the directory with its contents.
    void cleanup() { m_dir.reset(); }

    void writeFileCreating_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::newRow("existing directory") << "plain.txt" << "hello";
        QTest::newRow("missing parents") << "a/b/c/deep.yaml" << "mode: rule\n";
        // Covers non-ASCII characters in the path as well as in the text.
        QTest::newRow("UTF-8 text") << "u/名前.txt" << "résumé ✓";
    }
    void writeFileCreating()
    {
        QFETCH(QString, path);
        QFETCH(QString, text);
        const QString file = at(path);
        // The longer text goes first, so a writer that did not truncate would leave its tail
        // behind the second one.
        runTask(qv::writeFileCreating(file, text + u" and a longer first version"_s));
        runTask(qv::writeFileCreating(file, text));
        QCOMPARE(contentsOf(file), text.toUtf8()); // replaced, not appended or left longer
        // No temporary sibling left behind by the atomic replacement.
        QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void writeBytesCreating()
    {
        // The length is given because the array starts with a zero byte, where a plain C string
        // would end.
        const QByteArray bytes("\x00\x01\xff", 3);
        runTask(qv::writeBytesCreating(at(u"bin/x.dat"_s), bytes));
        QCOMPARE(contentsOf(at(u"bin/x.dat"_s)), bytes);
    }

    // Less room than the new contents but more than Qt's write buffer takes
    // at once: write() succeeds, and only the flush at commit meets the full
    // disk. The writer must fail and leave the old file as it was.
    void fullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("writeFileCreating") << "writeFileCreating";
        QTest::newRow("writeBytesCreating") << "writeBytesCreating";
        QTest::newRow("safeCopyFile") << "safeCopyFile";
        // The settings, scripts, config.yaml, icon and geodata writers.
        QTest::newRow("saveWholeFile") << "saveWholeFile";
    }
    void fullDiskKeepsTheOldFile()
    {
        QFETCH(QString, writer);
        qv::test::FullDisk disk;
        if (!disk.mounted())
            QSKIP("cannot mount a small tmpfs here (needs root)");
        const QString target = disk.filePath(u"target.yaml"_s);
        // The old contents must be on the disk before it is filled, since the checks below expect
        // them to survive the failed write.
        put(target, "old contents");
        QVERIFY(disk.fill(4096));
        // These 12288 bytes are plain ASCII, so the text passed to writeFileCreating has the same
        // size once encoded as UTF-8.
        const QByteArray bytes(12 * 1024, 'n');
        // The copy source lives in the test's own directory, so it takes no room on the small
        // disk.
        put(at(u"source.yaml"_s), bytes);
        const QString code = failureCode([&] {
            if (writer == u"writeFileCreating")
                runTask(qv::writeFileCreating(target, QString::fromLatin1(bytes)));
            else if (writer == u"writeBytesCreating")
                runTask(qv::writeBytesCreating(target, bytes));
            else if (writer == u"saveWholeFile") {
                // saveWholeFile reports failure by its return value and a reason, so it is turned
                // into a FileError here for failureCode to see it like the others.
                if (QString reason; !qv::saveWholeFile(target, bytes, &reason))
                    throw qv::FileError(u"commit_failed"_s, reason, target);
            }
            else
                runTask(qv::safeCopyFile(at(u"source.yaml"_s), target));
        });
        QVERIFY2(!code.isEmpty(), "the write reported success");
        QCOMPARE(contentsOf(target), QByteArray("old contents"));
        // A second name would be a temporary file left beside the target.
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files), QStringList{u"target.yaml"_s});
    }

    // The parent in the path is a regular file, so the failure comes from creating the directory,
    // before any write.
    void writeUnderAFileFails()
    {
        put(at(u"blocker"_s), "x");
        QCOMPARE(failureCode([&] { runTask(qv::writeFileCreating(at(u"blocker/y.txt"_s), u"y"_s)); }),
                 u"mkdir_failed"_s);
    }

    void deleteIfExists_data()
    {
        QTest::addColumn<QString>("layout"); // files to create, "dir/" for an empty directory
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<QString>("failure"); // empty: succeeds and the target is gone
        QTest::newRow("file") << "f.txt" << "f.txt" << false << "";
        // A target that is not there counts as deleted.
        QTest::newRow("missing") << "" << "nothing" << false << "";
        QTest::newRow("empty directory") << "d/" << "d" << false << "";
        QTest::newRow("full directory, recursive") << "d/a.txt,d/e/b.txt" << "d" << true << "";
        // Without the recursive flag a directory with contents is refused and stays in place.
        QTest::newRow("full directory, not recursive") << "d/a.txt" << "d" << false << "remove_failed";
    }
    void deleteIfExists()
    {
        QFETCH(QString, layout);
        QFETCH(QString, target);
        QFETCH(bool, recursive);
        QFETCH(QString, failure);
        for (const QString &entry : layout.split(u',', Qt::SkipEmptyParts)) {
            // put() would create a file, so an entry ending in a slash is made with mkpath
            // instead.
            if (entry.endsWith(u'/'))
                QVERIFY(QDir().mkpath(at(entry)));
            else
                put(at(entry), "x");
        }
        const QString code = failureCode([&] { runTask(qv::deleteIfExists(at(target), recursive)); });
        QCOMPARE(code, failure);
        // The target must survive exactly when a failure was expected: an empty failure means it
        // is gone.
        QCOMPARE(QFileInfo::exists(at(target)), !failure.isEmpty());
    }

    void deleteIfExistsRemovesLinkNotTarget()
    {
        put(at(u"real/keep.txt"_s), "x");
        QVERIFY(QFile::link(at(u"real"_s), at(u"link"_s)));
        runTask(qv::deleteIfExists(at(u"link"_s), true));
        // exists() follows links and would say false for a dangling one too, so isSymLink() is
        // what proves the link itself is gone.
        QVERIFY(!QFileInfo(at(u"link"_s)).isSymLink());
        QVERIFY(QFileInfo::exists(at(u"real/keep.txt"_s)));
    }

    void safeCopyFileReplacesTarget()
    {
        put(at(u"src.yaml"_s), "new contents");
        // The old text is longer than the new one, so leftovers of it would show.
        put(at(u"dst/old.yaml"_s), "old contents that are longer");
        runTask(qv::safeCopyFile(at(u"src.yaml"_s), at(u"dst/old.yaml"_s)));
        QCOMPARE(contentsOf(at(u"dst/old.yaml"_s)), QByteArray("new contents"));

        runTask(qv::safeCopyFile(at(u"src.yaml"_s), at(u"fresh/dir/copy.yaml"_s)));
        QCOMPARE(contentsOf(at(u"fresh/dir/copy.yaml"_s)), QByteArray("new contents"));
    }

    // A missing source is created empty, parents included, and the copy ends there: no failure,
    // and no target.
    void safeCopyFileCreatesMissingSource()
    {
        runTask(qv::safeCopyFile(at(u"gone/src.yaml"_s), at(u"dst.yaml"_s)));
        QCOMPARE(contentsOf(at(u"gone/src.yaml"_s)), QByteArray());
        QVERIFY(!QFileInfo::exists(at(u"dst.yaml"_s)));
    }

    // Reading with a limit: the whole file up to the limit, one byte past
    // it for a longer one (how callers see it is too large), from a file
    // and from a buffer alike.
    void readAtMost_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("expected");
        QTest::newRow("empty") << 0 << 100 << 0;
        QTest::newRow("small") << 10 << 100 << 10;
        QTest::newRow("exactly the limit") << 100 << 100 << 100;
        QTest::newRow("one past") << 101 << 100 << 101;
        // A limit of 200000 yields 200001 bytes, the extra one being the sign that more was there.
        QTest::newRow("far past, over many chunks") << 300000 << 200000 << 200001;
        // A limit of 1 still gives 2 bytes from a large file, however much is available.
        QTest::newRow("larger than a chunk, under the limit") << 150000 << 1 << 2;
        QTest::newRow("several chunks, all of it") << 200000 << 16 * 1024 * 1024 << 200000;
    }
    void readAtMost()
    {
        QFETCH(int, size);
        QFETCH(int, limit);
        QFETCH(int, expected);
        QByteArray data(size, Qt::Uninitialized);
        // The repeating alphabet ties the bytes to their positions, so a wrong order of pieces is
        // likely to show, not just a wrong length.
        for (int i = 0; i < size; ++i)
            data[i] = char('a' + i % 26);
        const QString path = at(u"limited.bin"_s);
        put(path, data);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(qv::readAtMost(file, limit), data.left(expected));
        // QBuffer works on the array without owning it, so data must outlive the stream.
        QBuffer stream(&data);
        QVERIFY(stream.open(QIODevice::ReadOnly));
        QCOMPARE(qv::readAtMost(stream, limit), data.left(expected));
    }

    void getTempFilePath()
    {
        const QString a = qv::getTempFilePath(m_dir->path());
        const QString b = qv::getTempFilePath(m_dir->path());
        // The two names differ although the first was never created, so uniqueness cannot rest on
        // finding an existing file.
        QVERIFY(a != b);
        QCOMPARE(QFileInfo(a).absolutePath(), QFileInfo(m_dir->path()).absoluteFilePath());
        QVERIFY(QFileInfo(a).fileName().startsWith(u"temp"_s));
        QVERIFY(!QFileInfo::exists(a));
    }
};

QV_TEST_GUILESS_MAIN(TestUtilFiles)
#include "tst_util_files.moc"
