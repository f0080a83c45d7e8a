// Saving and deleting override scripts over a real database and real files:
// the name is checked before anything is written, so a refused save leaves
// the disk and the list as they were.
#include "app/actions/scripts_action.h"
#include "app/state/db_providers.h"
#include "model/messages.h"
#include "storage/app_database.h"
#include "storage/daos.h"

#include "coro_test.h"
#include "full_disk.h"

#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::state;
using namespace qv::test;

class TestScriptsAction : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppDatabase> m_db;
    std::unique_ptr<Container> m_container;
    std::unique_ptr<DbProviders> m_p;
    Subscription m_feed;
    std::unique_ptr<ScriptsAction> m_action;

    QString pathOf(qint64 id) const { return m_dir->filePath(QStringLiteral("scripts/%1.js").arg(id)); }
    QStringList files() const { return QDir(m_dir->filePath("scripts")).entryList(QDir::Files); }
    std::vector<Script> scripts() const { return m_container->read(scriptsProvider).valueOr(); }
    void settle() { QTRY_COMPARE(m_p->writesSettled(), m_p->writesStarted()); }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_db = std::make_unique<AppDatabase>(m_dir->filePath(QStringLiteral("database.sqlite")));
        m_container = std::make_unique<Container>();
        m_p = std::make_unique<DbProviders>(*m_container, *m_db);
        m_feed = m_p->attachScripts();
        QTRY_VERIFY(m_container->read(scriptsProvider).hasValue());
        m_action = std::make_unique<ScriptsAction>(*m_p, [this](qint64 id) { return pathOf(id); });
    }
    void cleanup()
    {
        settle();
        m_action.reset();
        m_feed = {};
        m_p.reset();
        m_container.reset();
        m_db.reset();
        m_dir.reset();
    }

    // A new script gets its file and its record; saving it again under the
    // same name replaces the text without a name test.
    void saveAccepted()
    {
        const Result<Script> first = m_action->save(std::nullopt, "Rename groups", scriptTemplate());
        QVERIFY(first.isSuccess());
        QCOMPARE(m_action->readScriptContent(first.data->id), std::optional<QString>(scriptTemplate()));
        QCOMPARE(scripts().size(), size_t(1));
        const Result<Script> again = m_action->save(*first.data, "Rename groups", "const main = c => c;");
        QVERIFY(again.isSuccess());
        QCOMPARE(again.data->id, first.data->id);
        QCOMPARE(m_action->readScriptContent(first.data->id), std::optional<QString>("const main = c => c;"));
        settle();
        QCOMPARE(runTask(m_db->scripts().all().get()).size(), size_t(1));
    }

    void saveRefused_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("editExisting");
        QTest::addColumn<QString>("error");
        const QString name = Messages::text("name");
        QTest::newRow("empty name") << QString() << false << Messages::format("emptyTip", {name});
        QTest::newRow("name of another") << QString("First") << false << Messages::format("existsTip", {name});
        QTest::newRow("renamed to another") << QString("First") << true << Messages::format("existsTip", {name});
    }
    // A refused save writes no file and stores no record; an existing
    // script's file keeps its text.
    void saveRefused()
    {
        QFETCH(QString, label);
        QFETCH(bool, editExisting);
        QFETCH(QString, error);
        const Script first = *m_action->save(std::nullopt, "First", "first").data;
        const Script second = *m_action->save(std::nullopt, "Second", "second").data;
        const QStringList before = files();
        const std::optional<Script> initial = editExisting ? std::optional<Script>(second) : std::nullopt;
        const Result<Script> refused = m_action->save(initial, label, "changed");
        QVERIFY(!refused.isSuccess());
        QCOMPARE(refused.message, error);
        QCOMPARE(files(), before);
        QCOMPARE(m_action->readScriptContent(first.id), std::optional<QString>("first"));
        QCOMPARE(m_action->readScriptContent(second.id), std::optional<QString>("second"));
        QCOMPARE(scripts().size(), size_t(2));
    }

    // On a full disk (a small tmpfs with 4 KiB left) saving fails and the
    // script's file keeps its text instead of being emptied.
    void fullDiskKeepsTheScript()
    {
        FullDisk disk;
        if (!disk.mounted())
            QSKIP("cannot mount a small tmpfs here (needs root)");
        ScriptsAction onDisk(*m_p, [&disk](qint64 id) { return disk.filePath(QStringLiteral("scripts/%1.js").arg(id)); });
        const Script saved = *onDisk.save(std::nullopt, "Kept", "const main = c => c;").data;
        QVERIFY(disk.fill(4096));
        const Result<Script> refused = onDisk.save(saved, "Kept", QString(12 * 1024, u'x'));
        QVERIFY(!refused.isSuccess());
        QCOMPARE(onDisk.readScriptContent(saved.id), std::optional<QString>("const main = c => c;"));
    }

    void deleteRemovesRecordAndFile()
    {
        const Script s = *m_action->save(std::nullopt, "Gone", "x").data;
        QVERIFY(m_action->remove(s.id).isSuccess());
        QVERIFY(scripts().empty());
        // The file goes once the row is gone.
        QTRY_VERIFY(!QFileInfo::exists(pathOf(s.id)));
    }
};

QV_TEST_MAIN(TestScriptsAction)
#include "tst_scripts_action.moc"
