// The file pickers behind the application's file dialogs, offscreen: the
// test answers the program's own dialog as a user would (taps a folder,
// chooses a file, types a name, cancels), and the application gets the
// file, its bytes, or nothing. The open dialog starts in the Downloads
// folder; the save dialog is titled and labelled for saving, proposes the
// file name in its folder, and is drawn in the program's theme; the folder
// row and the list always show the same folder.
#include "ui/shell/file_picker.h"

#include "app/state/app_state_providers.h"
#include "desktop/window_manager.h"
#include "model/l10n/catalogue_translator.h"
#include "model/messages.h"
#include "ui/controls/theme_model.h"

#include "coro_test.h"
#include "frame_test_support.h"
#include "qml_harness.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QPointer>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using qv::test::runTask;
using namespace std::chrono_literals;

namespace {

void touch(const QString &path, const QByteArray &bytes = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestFilePicker : public QObject {
    Q_OBJECT

    std::unique_ptr<test::UiFixture> m_ui;
    std::unique_ptr<QTemporaryDir> m_downloads; // new for each test

    QObject *picker() { return m_ui->engine->findChild<QObject *>(QStringLiteral("filePicker")); }
    QQuickItem *part(const char *name)
    {
        QObject *dialog = picker();
        auto *content = dialog ? dialog->property("contentItem").value<QQuickItem *>() : nullptr;
        return qobject_cast<QQuickItem *>(test::UiHarness::findIn(content, QLatin1String(name)));
    }
    QQuickItem *acceptButton()
    {
        QObject *dialog = picker();
        auto *footer = dialog ? dialog->property("footer").value<QQuickItem *>() : nullptr;
        return qobject_cast<QQuickItem *>(test::UiHarness::findIn(footer, QStringLiteral("filePickerAccept")));
    }
    // The names the list shows, in its order.
    QStringList listed()
    {
        QStringList out;
        QQuickItem *list = part("filePickerList");
        if (!list)
            return out;
        auto *model = list->property("model").value<QAbstractItemModel *>();
        const int nameRole = model ? model->roleNames().key("fileName", -1) : -1;
        for (int row = 0; model && row < model->rowCount(); ++row)
            out << model->index(row, 0).data(nameRole).toString();
        return out;
    }
    void waitOpen()
    {
        QTRY_VERIFY(picker());
        // Entered: opened, and faded in over its blurred page.
        QTRY_VERIFY(picker()->property("opened").toBool() && picker()->property("opacity").toDouble() == 1);
    }
    // The folder row and the list agree on `dir`, whose entries are `names`.
    void showsFolder(const QString &dir, const QStringList &names)
    {
        QTRY_COMPARE(picker()->property("folder").toUrl(), QUrl::fromLocalFile(dir));
        QTRY_COMPARE(part("filePickerPath")->property("text").toString(), dir);
        QTRY_COMPARE(listed(), names);
    }
    // What a user does: chooses the file and presses Open (or Save).
    void choose(const QString &path)
    {
        waitOpen();
        QVERIFY(picker()->setProperty("selectedFile", QUrl::fromLocalFile(path)));
        QVERIFY(QMetaObject::invokeMethod(picker(), "acceptChoice"));
    }

private slots:
    // The texts as the program shows them.
    void initTestCase() { QCoreApplication::installTranslator(new CatalogueTranslator(qApp)); }
    void init()
    {
        m_ui = std::make_unique<test::UiFixture>();
        m_downloads = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        m_ui.reset();
        m_downloads.reset();
    }

    void pickAndRead()
    {
        const QString path = m_downloads->filePath(QStringLiteral("office.yaml"));
        touch(path, "proxies: []\n");
        const QString downloads = m_downloads->path();
        auto dialogs = QmlFilePicker::makeFileDialogs(m_ui->engine.get(), m_ui->window.get(),
                                                      [downloads] { return std::optional<QString>(downloads); });
        auto picking = dialogs->pickFile();
        waitOpen();
        QCOMPARE(picker()->property("title").toString(), Messages::text(QStringLiteral("openFile")));
        QCOMPARE(acceptButton()->property("text").toString(), Messages::text(QStringLiteral("open")));
        QVERIFY(!part("filePickerName")->isVisible());
        showsFolder(downloads, {QStringLiteral("office.yaml")});
        const QPointer<QObject> shown = picker();
        const test::FadeWatch watch(shown);
        choose(path);
        const std::optional<PickedFile> picked = runTask(std::move(picking), 5s);
        QVERIFY(picked);
        QCOMPARE(picked->name, QStringLiteral("office.yaml"));
        QCOMPARE(picked->path, path);
        QCOMPARE(runTask(FileDialogs::readPickedFile(*picked), 5s), QByteArray("proxies: []\n"));
        QTRY_VERIFY(!shown); // the dialog goes once answered, faded out
        QCOMPARE(watch.lowest(), 0.0);
    }

    void cancelled()
    {
        auto dialogs = QmlFilePicker::makeFileDialogs(m_ui->engine.get(), m_ui->window.get(), {});
        auto picking = dialogs->pickFile();
        waitOpen();
        QVERIFY(QMetaObject::invokeMethod(picker(), "dismiss"));
        QVERIFY(!runTask(std::move(picking), 5s));
    }

    // Saving: titled and labelled for it, the proposed name in its folder;
    // a folder tapped in the list becomes the folder of the row above it
    // and of the answer, and the name typed is kept.
    void saveWhereChosen()
    {
        const QString downloads = m_downloads->path();
        touch(m_downloads->filePath(QStringLiteral("old.log")));
        touch(m_downloads->filePath(QStringLiteral("kept/inner.txt")));
        auto dialogs = QmlFilePicker::makeFileDialogs(m_ui->engine.get(), m_ui->window.get(),
                                                      [downloads] { return std::optional<QString>(downloads); });
        auto saving = dialogs->saveFile(QStringLiteral("backup.zip"), QByteArray("zip"));
        waitOpen();
        QCOMPARE(picker()->property("title").toString(), Messages::text(QStringLiteral("saveFile")));
        QCOMPARE(acceptButton()->property("text").toString(), Messages::text(QStringLiteral("save")));
        QQuickItem *name = part("filePickerName");
        QVERIFY(name && name->isVisible());
        QCOMPARE(name->property("text").toString(), QStringLiteral("backup.zip"));
        QCOMPARE(name->property("labelItem").value<QQuickItem *>()->property("text").toString(), Messages::text(QStringLiteral("name")));
        showsFolder(downloads, {QStringLiteral("kept"), QStringLiteral("old.log")});

        // Into "kept" by its row and back up by the arrow, as taps do.
        const auto tap = [this](QQuickItem *item) {
            QTest::mouseClick(m_ui->window.get(), Qt::LeftButton, {},
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        const auto firstRow = [this] {
            QQuickItem *row = nullptr;
            QMetaObject::invokeMethod(part("filePickerList"), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, 0));
            return row;
        };
        QTRY_VERIFY(firstRow());
        tap(firstRow());
        showsFolder(m_downloads->filePath(QStringLiteral("kept")), {QStringLiteral("inner.txt")});
        tap(part("filePickerUp"));
        showsFolder(downloads, {QStringLiteral("kept"), QStringLiteral("old.log")});
        QTRY_VERIFY(firstRow());
        tap(firstRow());
        showsFolder(m_downloads->filePath(QStringLiteral("kept")), {QStringLiteral("inner.txt")});
        QCOMPARE(name->property("text").toString(), QStringLiteral("backup.zip"));
        QVERIFY(QMetaObject::invokeMethod(picker(), "acceptChoice"));
        const QString target = m_downloads->filePath(QStringLiteral("kept/backup.zip"));
        QCOMPARE(runTask(std::move(saving), 5s), std::optional<QString>(target));
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("zip"));
    }

    // From the keyboard alone: Tab reaches the list, Up and Down move its
    // current row (the only row marked as focused), Return or keypad Enter
    // open a folder or pick a file as a double-click does. `keys` is a
    // run of D (Down), U (Up), R (Return), E (keypad Enter).
    void keyboardPicks_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("picked");
        QTest::newRow("Return on the first file") << "DR" << "a.yaml";
        QTest::newRow("Enter on the last file") << "DDE" << "b.yaml";
        QTest::newRow("down past the end and back up") << "DDDUR" << "a.yaml";
        QTest::newRow("into a folder, then its file") << "RR" << "kept/inner.txt";
    }
    void keyboardPicks()
    {
        QFETCH(QString, keys);
        QFETCH(QString, picked);
        touch(m_downloads->filePath(QStringLiteral("a.yaml")));
        touch(m_downloads->filePath(QStringLiteral("b.yaml")));
        touch(m_downloads->filePath(QStringLiteral("kept/inner.txt")));
        const QString downloads = m_downloads->path();
        auto dialogs = QmlFilePicker::makeFileDialogs(m_ui->engine.get(), m_ui->window.get(),
                                                      [downloads] { return std::optional<QString>(downloads); });
        auto picking = dialogs->pickFile();
        waitOpen();
        showsFolder(downloads, {QStringLiteral("kept"), QStringLiteral("a.yaml"), QStringLiteral("b.yaml")});
        m_ui->window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_ui->window.get()));
        QQuickItem *list = part("filePickerList");
        // The list hands the focus on to its current row.
        for (int tabs = 0; tabs < 4 && !list->hasActiveFocus(); ++tabs)
            QTest::keyClick(m_ui->window.get(), Qt::Key_Tab);
        QVERIFY(list->hasActiveFocus());
        // The focused row alone shows the mark.
        const auto marked = [this, list] {
            QList<int> rows;
            for (int row = 0; row < list->property("count").toInt(); ++row) {
                QQuickItem *item = nullptr;
                QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
                auto *layer = item ? qobject_cast<QQuickItem *>(test::UiHarness::findIn(item, QStringLiteral("filePickerFocusLayer"))) : nullptr;
                if (layer && layer->isVisible())
                    rows << row;
            }
            return rows;
        };
        QTRY_COMPARE(marked(), QList<int>{0});
        for (const QChar key : keys) {
            const int before = list->property("currentIndex").toInt();
            if (key == u'D' || key == u'U') {
                QTest::keyClick(m_ui->window.get(), key == u'D' ? Qt::Key_Down : Qt::Key_Up);
                const int count = list->property("count").toInt();
                const int expected = std::clamp(before + (key == u'D' ? 1 : -1), 0, count - 1);
                QCOMPARE(list->property("currentIndex").toInt(), expected);
                QCOMPARE(marked(), QList<int>{expected});
            } else if (list->property("currentIndex").toInt() == 0 && picker()->property("folder").toUrl() == QUrl::fromLocalFile(downloads)) {
                QTest::keyClick(m_ui->window.get(), key == u'E' ? Qt::Key_Enter : Qt::Key_Return,
                                key == u'E' ? Qt::KeypadModifier : Qt::NoModifier);
                showsFolder(m_downloads->filePath(QStringLiteral("kept")), {QStringLiteral("inner.txt")});
                QTRY_COMPARE(marked(), QList<int>{0});
            } else {
                QTest::keyClick(m_ui->window.get(), key == u'E' ? Qt::Key_Enter : Qt::Key_Return,
                                key == u'E' ? Qt::KeypadModifier : Qt::NoModifier);
            }
        }
        const std::optional<PickedFile> result = runTask(std::move(picking), 5s);
        QVERIFY(result);
        QCOMPARE(result->path, m_downloads->filePath(picked));
    }

    // The dialog opens with the keyboard on the list (its first row marked,
    // nothing chosen by that), and Tab goes down it as it is laid out: the
    // list, the name when saving, the buttons that can be pressed, then
    // round to the folder-up button above the list; Shift+Tab goes back.
    void tabFollowsTheLayout_data()
    {
        QTest::addColumn<bool>("saving");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("open") << false
                              << QStringList{"filePickerList", "filePickerCancel", "filePickerUp", "filePickerList"};
        QTest::newRow("save") << true
                              << QStringList{"filePickerList", "filePickerName", "filePickerCancel", "filePickerAccept",
                                             "filePickerUp", "filePickerList"};
    }
    void tabFollowsTheLayout()
    {
        QFETCH(bool, saving);
        QFETCH(QStringList, order);
        touch(m_downloads->filePath(QStringLiteral("a.yaml")));
        const QString downloads = m_downloads->path();
        auto dialogs = QmlFilePicker::makeFileDialogs(m_ui->engine.get(), m_ui->window.get(),
                                                      [downloads] { return std::optional<QString>(downloads); });
        m_ui->window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_ui->window.get()));
        auto picking = saving ? dialogs->saveFile(QStringLiteral("backup.zip"), QByteArray("zip"))
                              : [](FileDialogs *d) -> QCoro::Task<std::optional<QString>> {
                                    const std::optional<PickedFile> file = co_await d->pickFile();
                                    co_return file ? std::optional<QString>(file->path) : std::nullopt;
                                }(dialogs.get());
        waitOpen();
        showsFolder(downloads, {QStringLiteral("a.yaml")});
        QQuickItem *list = part("filePickerList");
        QTRY_VERIFY(list->hasActiveFocus());
        QTRY_COMPARE(list->property("currentIndex").toInt(), 0);
        QCOMPARE(picker()->property("fileName").toString(), saving ? QStringLiteral("backup.zip") : QString());
        const auto focused = [this] {
            QQuickItem *item = m_ui->window->activeFocusItem();
            // A list's focus sits on its current row.
            while (item && item->objectName().isEmpty())
                item = item->parentItem();
            return item ? item->objectName() : QString();
        };
        for (int at = 1; at < order.size(); ++at) {
            QTest::keyClick(m_ui->window.get(), Qt::Key_Tab);
            QCOMPARE(focused(), order.at(at));
        }
        for (int at = int(order.size()) - 2; at >= 0; --at) {
            QTest::keyClick(m_ui->window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(focused(), order.at(at));
        }
        QTest::keyClick(m_ui->window.get(), Qt::Key_Escape);
        QVERIFY(!runTask(std::move(picking), 5s));
    }

    // A downloads folder that does not exist (a new home has none): the
    // dialog opens in its nearest folder that does, the row above the list
    // and the list showing that one folder.
    void missingFolderOpensItsParent()
    {
        touch(m_downloads->filePath(QStringLiteral("here.txt")));
        const QString missing = m_downloads->filePath(QStringLiteral("Downloads/later"));
        auto dialogs = QmlFilePicker::makeFileDialogs(m_ui->engine.get(), m_ui->window.get(),
                                                      [missing] { return std::optional<QString>(missing); });
        auto saving = dialogs->saveFile(QStringLiteral("backup.zip"), QByteArray("zip"));
        waitOpen();
        showsFolder(m_downloads->path(), {QStringLiteral("here.txt")});
        QVERIFY(QMetaObject::invokeMethod(picker(), "acceptChoice"));
        QCOMPARE(runTask(std::move(saving), 5s), std::optional<QString>(m_downloads->filePath(QStringLiteral("backup.zip"))));
    }

    // Every dialog fits the window, down to the smallest one the program
    // allows: the frame lies inside the window, and each field (the save
    // dialog's name among them) and each choice lies whole inside the part
    // of the content that is shown, not cut and not scrolled away.
    void dialogsFitTheWindow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("window");
        for (const QSize size : {mainWindowMinimumSize, mainWindowDefaultSize})
            for (const char *kind : {"save", "input", "entry", "choice", "message", "paste"})
                QTest::addRow("%s %dx%d", kind, size.width(), size.height()) << QString::fromLatin1(kind) << size;
    }
    void dialogsFitTheWindow()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, window);
        touch(m_downloads->filePath(QStringLiteral("old.log")));
        m_ui->window->resize(window);
        QVERIFY(QTest::qWaitForWindowExposed(m_ui->window.get()));
        QTRY_COMPARE(m_ui->window->contentItem()->size(), QSizeF(window));
        const QString downloads = m_downloads->path();
        auto dialogs = QmlFilePicker::makeFileDialogs(m_ui->engine.get(), m_ui->window.get(),
                                                      [downloads] { return std::optional<QString>(downloads); });
        std::optional<QCoro::Task<std::optional<QString>>> saving;
        QObject *dialog = nullptr;
        if (kind == u"save") {
            saving = dialogs->saveFile(QStringLiteral("quorvel-2026-12-15-log.txt"), QByteArray("log"));
            waitOpen();
            dialog = picker();
        } else {
            QObject *page = m_ui->create(
                "import QtQuick\nimport Quorvel.Controls\nItem {\n"
                "  id: page; anchors.fill: parent; property var dialog\n"
                "  function show(kind) {\n"
                "    const wide = 'Восстановить только файлы конфигурации и настройки'\n"
                "    if (kind === 'input') dialog = Dialogs.input(page, { title: 'File', value: 'backup.zip',"
                "      labelText: 'Name', resetValue: 'backup.zip' }, null)\n"
                "    if (kind === 'entry') dialog = Dialogs.entry(page, { title: 'Add', withKey: true }, null)\n"
                "    if (kind === 'choice') dialog = Dialogs.singleChoice(page, { title: 'Восстановить',"
                "      options: [wide, 'Восстановить все данные'], value: wide }, null)\n"
                "    if (kind === 'message') dialog = Dialogs.message(page, { title: 'Tip',"
                "      message: wide.repeat(12) }, null)\n"
                "    if (kind === 'paste') dialog = Dialogs.open(page, 'qrc:/Quorvel/Pages/Rules/PasteRulesDialog.qml', {}, null)\n"
                "  } }");
            QVERIFY(page);
            QVERIFY(QMetaObject::invokeMethod(page, "show", Q_ARG(QVariant, QVariant(kind))));
            dialog = page->property("dialog").value<QObject *>();
            QVERIFY(dialog);
            // Entered: opened, and faded in over its blurred page.
            QTRY_VERIFY(dialog->property("opened").toBool() && dialog->property("opacity").toDouble() == 1);
        }
        const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(item->boundingRect()); };
        const QRectF inWindow = QRectF(QPointF(0, 0), QSizeF(window)).adjusted(-0.5, -0.5, 0.5, 0.5);
        auto *frame = dialog->property("background").value<QQuickItem *>();
        auto *content = dialog->property("contentItem").value<QQuickItem *>();
        QVERIFY(frame && content);
        QTRY_VERIFY2(inWindow.contains(sceneRect(frame)), qPrintable(QDebug::toString(sceneRect(frame))));
        const QRectF shown = sceneRect(content).adjusted(-0.5, -0.5, 0.5, 0.5);
        int checked = 0;
        const std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            if (!item->isVisible())
                return;
            const QString name = item->objectName();
            if (name == u"fieldOutline" || name == u"optionsDialogLabel") {
                ++checked;
                QVERIFY2(shown.contains(sceneRect(item)), qPrintable(name + QDebug::toString(sceneRect(item))));
                QVERIFY2(!item->property("truncated").toBool(), qPrintable(name));
            }
            for (QQuickItem *child : item->childItems())
                visit(child);
        };
        visit(content);
        // Every field is the program's outlined one (no bare underline of
        // Material's own fields).
        QCOMPARE(checked, kind == u"save" || kind == u"input" || kind == u"paste" ? 1 : kind == u"message" ? 0 : 2);
        auto *footer = dialog->property("footer").value<QQuickItem *>();
        // A dialog without actions has an empty footer.
        QVERIFY(footer && (footer->height() == 0 || inWindow.contains(sceneRect(footer))));
        // Saved as a picture to be looked at when asked for.
        if (const QString dir = qEnvironmentVariable("QUORVEL_DIALOG_SHOTS"); !dir.isEmpty()) {
            QTRY_COMPARE(dialog->property("opacity").toDouble(), 1.0);
            QDir().mkpath(dir);
            QVERIFY(m_ui->window->grabWindow().save(
                dir + QStringLiteral("/dialog-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'))));
        }
        QVERIFY(QMetaObject::invokeMethod(dialog, "dismiss"));
        if (saving)
            QVERIFY(!runTask(std::move(*saving), 5s));
    }

    // The dialog is drawn in the program's scheme, dark when it is dark.
    void drawnInTheProgramsTheme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void drawnInTheProgramsTheme()
    {
        QFETCH(bool, dark);
        ThemeProps props = m_ui->global.container().read(state::themeSettingProvider);
        props.themeMode = dark ? ThemeMode::dark : ThemeMode::light;
        m_ui->global.container().set(state::themeSettingProvider, props);
        auto *theme = m_ui->engine->singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
        QVERIFY(theme);
        QTRY_COMPARE(theme->dark(), dark);
        auto dialogs = QmlFilePicker::makeFileDialogs(m_ui->engine.get(), m_ui->window.get(), {});
        auto saving = dialogs->saveFile(QStringLiteral("a.log"), QByteArray("a"));
        waitOpen();
        auto *background = picker()->property("background").value<QQuickItem *>();
        QVERIFY(background);
        QCOMPARE(background->property("color").value<QColor>(), theme->surfaceContainerHigh());
        auto *path = part("filePickerPath");
        QVERIFY(path);
        QCOMPARE(path->property("color").value<QColor>(), theme->onSurfaceVariant());
        QVERIFY(QMetaObject::invokeMethod(picker(), "dismiss"));
        QVERIFY(!runTask(std::move(saving), 5s));
    }
};

QV_TEST_MAIN(TestFilePicker)
#include "tst_file_picker.moc"
