// The file pickers behind the application's file dialogs, offscreen: the
// test answers the system dialog as a user would (chooses a file, or
// cancels), and the application gets the file, its bytes, or nothing; the
// open dialog starts in the Downloads folder and the save dialog proposes
// the file name there.
#include "ui/shell/file_picker.h"

#include "coro_test.h"
#include "frame_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using qv::test::runTask;
using namespace std::chrono_literals;

class TestFilePicker : public QObject {
    Q_OBJECT

    std::unique_ptr<test::UiFixture> m_ui;
    QTemporaryDir m_downloads;

    QObject *picker() { return m_ui->engine->findChild<QObject *>(QStringLiteral("filePicker")); }
    // The dialog the user sees (Qt's own where the platform has none).
    QObject *shown()
    {
        const QList<QObject *> all = m_ui->window->findChildren<QObject *>() + picker()->findChildren<QObject *>();
        for (QObject *object : all) {
            if (object->inherits("QQuickFileDialogImpl"))
                return object;
        }
        return nullptr;
    }
    // What a user does: selects the file in the shown dialog and presses
    // its Open (or Save) button.
    void choose(const QString &path)
    {
        QTRY_VERIFY(picker());
        QTRY_VERIFY(shown());
        QTRY_VERIFY(shown()->property("opened").toBool());
        QVERIFY(shown()->setProperty("selectedFile", QUrl::fromLocalFile(path)));
        QVERIFY(QMetaObject::invokeMethod(shown(), "accept"));
    }

private slots:
    void init() { m_ui = std::make_unique<test::UiFixture>(); }
    void cleanup() { m_ui.reset(); }

    void pickAndRead()
    {
        const QString path = m_downloads.filePath(QStringLiteral("office.yaml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("proxies: []\n");
        file.close();
        const QString downloads = m_downloads.path();
        auto dialogs = QmlFilePicker::makeFileDialogs(m_ui->engine.get(), m_ui->window.get(),
                                                      [downloads] { return std::optional<QString>(downloads); });
        auto picking = dialogs->pickFile();
        QTRY_VERIFY(picker());
        QCOMPARE(picker()->property("currentFolder").toUrl(), QUrl::fromLocalFile(downloads));
        choose(path);
        const std::optional<PickedFile> picked = runTask(std::move(picking), 5s);
        QVERIFY(picked);
        QCOMPARE(picked->name, QStringLiteral("office.yaml"));
        QCOMPARE(picked->path, path);
        QCOMPARE(runTask(FileDialogs::readPickedFile(*picked), 5s), QByteArray("proxies: []\n"));
        QTRY_VERIFY(!picker()); // the dialog goes once answered
    }

    void cancelled()
    {
        auto dialogs = QmlFilePicker::makeFileDialogs(m_ui->engine.get(), m_ui->window.get(), {});
        auto picking = dialogs->pickFile();
        QTRY_VERIFY(picker());
        QTRY_VERIFY(shown());
        QVERIFY(QMetaObject::invokeMethod(shown(), "reject"));
        QVERIFY(!runTask(std::move(picking), 5s));
    }

    void saveWhereChosen()
    {
        const QString downloads = m_downloads.path();
        auto dialogs = QmlFilePicker::makeFileDialogs(m_ui->engine.get(), m_ui->window.get(),
                                                      [downloads] { return std::optional<QString>(downloads); });
        auto saving = dialogs->saveFile(QStringLiteral("backup.zip"), QByteArray("zip"));
        QTRY_VERIFY(picker());
        QCOMPARE(picker()->property("selectedFile").toUrl(),
                 QUrl::fromLocalFile(m_downloads.filePath(QStringLiteral("backup.zip"))));
        const QString target = m_downloads.filePath(QStringLiteral("kept/backup.zip"));
        choose(target);
        QCOMPARE(runTask(std::move(saving), 5s), std::optional<QString>(target));
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("zip"));
    }
};

QV_TEST_MAIN(TestFilePicker)
#include "tst_file_picker.moc"
