// Every way out of a sheet, a pushed page or a dialog asks the content
// first: the code editor with a changed text, the rule page with a changed
// rule and the profile's edit page with a new file or a renamed profile,
// each shown in a side sheet, a bottom sheet or as a page, are left by
// Escape, a press outside, a swipe or their own button; the rule dialog
// with a changed rule by Escape or a press outside. The question appears
// and the edit stays until it is answered; an unchanged editor leaves at
// once the same ways. An editor with a change stays open, its change kept,
// while the window crosses the compact width.
#include "qml_harness.h"

#include "app/state/app_state_providers.h"
#include "app/state/db_providers.h"
#include "ui/pages/groups/group_editor_model.h"
#include "ui/pages/profiles/code_editor_model.h"
#include "ui/pages/profiles/edit_profile_view_model.h"
#include "ui/pages/rules/rule_form_model.h"
#include "model/messages.h"
#include "ui/shell/dialog_presenter.h"

#include <QHash>
#include <QJSValue>
#include <QPointer>
#include <QSignalSpy>

#include <functional>
#include <QTextCursor>

#include "test_main.h"

using namespace qv;

namespace {

QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The shell `width` wide with the tools page, shown and active; questions
// the application layer asks (the rule page's, the group editor's) open as
// the program opens them.
bool showActive(test::UiHarness &ui, int width)
{
    if (!ui.showToolsAt(width))
        return false;
    ui.global.setDialogs(std::make_shared<QmlDialogPresenter>(&ui.engine, ui.window.contentItem(), nullptr));
    ui.window.requestActivate();
    return QTest::qWaitForWindowActive(&ui.window);
}

// Loads `openerQml`, whose open(context) opens a popup and returns it, and
// opens it over the tools page; the popup, or null. `opener` gets the loaded
// opener (its own properties record answers).
QObject *openOverTools(test::UiHarness &ui, const QByteArray &openerQml, QQuickItem **opener = nullptr)
{
    QQuickItem *loaded = ui.loadText(openerQml);
    if (opener)
        *opener = loaded;
    QVariant opened;
    if (!loaded || !QMetaObject::invokeMethod(loaded, "open", Q_RETURN_ARG(QVariant, opened),
                                              Q_ARG(QVariant, QVariant::fromValue(ui.find("toolsPage")))))
        return nullptr;
    return opened.value<QObject *>();
}

// The shell `width` wide over one profile ("one", id 1), and an item whose
// open(context, kind, file, options) opens an editor as a sheet page
// ("page") or an adaptive sheet and records its result; null when the shell
// did not show.
QQuickItem *showEditorOpener(test::UiHarness &ui, int width)
{
    Profile profile;
    profile.id = 1;
    profile.label = QStringLiteral("one");
    ui.container.set(state::profilesProvider, std::vector<Profile>{profile});
    if (!showActive(ui, width))
        return nullptr;
    return ui.loadText("import QtQuick\nimport Quorvel.Controls\nItem {\n"
                       "  property var result: \"open\"\n"
                       "  function open(context, kind, file, options) {\n"
                       "    const editor = Qt.createComponent(file, Component.PreferSynchronous)\n"
                       "    const done = r => result = r\n"
                       "    if (kind === \"page\") Sheets.showSheetPage(context, editor, options, done)\n"
                       "    else Sheets.showAdaptiveSheet(context, editor, options, done)\n"
                       "  }\n"
                       "}");
}

// Types `text` as key presses into the focused field of `window`.
void typeInto(QQuickWindow &window, const char *text)
{
    for (const char *c = text; *c; ++c)
        QTest::keyClick(&window, *c);
}

} // namespace

class TestCloseGuard : public QObject {
    Q_OBJECT
private slots:
    void everyWayAsksFirst_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("changed");
        const QList<std::array<const char *, 2>> ways = {
            {"side", "escape"}, {"side", "outside"}, {"side", "button"},
            {"bottom", "escape"}, {"bottom", "outside"}, {"bottom", "swipe"},
            {"page", "escape"}, {"page", "button"}};
        for (const char *editor : {"code", "rule", "profile", "profileName"}) {
            for (bool changed : {true, false}) {
                for (const auto &[kind, way] : ways) {
                    QTest::addRow("%s %s %s %s", editor, kind, way, changed ? "changed" : "unchanged")
                        << QString::fromLatin1(editor) << (QLatin1String(kind) == QLatin1String("bottom") ? 500 : 1000)
                        << QString::fromLatin1(kind) << QString::fromLatin1(way) << changed;
                }
            }
        }
    }
    void everyWayAsksFirst()
    {
        QFETCH(QString, which);
        QFETCH(int, width);
        QFETCH(QString, kind);
        QFETCH(QString, way);
        QFETCH(bool, changed);
        test::UiHarness ui;
        QQuickItem *opener = showEditorOpener(ui, width);
        QVERIFY2(opener, qPrintable(ui.warningText()));
        // The editor and how its page opens it.
        struct Editor {
            const char *file;
            const char *name;
            QVariantMap options;
        };
        const QHash<QString, Editor> editors = {
            {"code", {"Profiles/CodeEditorView", "codeEditorView",
                      {{"properties", QVariantMap{{"title", "main"}, {"text", "port: 1\n"}}}}}},
            {"rule", {"Rules/RuleEditPage", "ruleEditPage",
                      {{"properties", QVariantMap{{"profileId", 1}}}, {"maxWidth", 400}, {"scrollControlled", true}}}},
            {"profile", {"Profiles/EditProfilePage", "editProfilePage", {{"properties", QVariantMap{{"profileId", 1}}}}}},
            {"profileName", {"Profiles/EditProfilePage", "editProfilePage", {{"properties", QVariantMap{{"profileId", 1}}}}}},
        };
        const Editor &shown = editors[which];
        QVERIFY(QMetaObject::invokeMethod(opener, "open", Q_ARG(QVariant, QVariant::fromValue(ui.find("toolsPage"))),
                                          Q_ARG(QVariant, kind),
                                          Q_ARG(QVariant, QStringLiteral("qrc:/Quorvel/Pages/%1.qml").arg(shown.file)),
                                          Q_ARG(QVariant, shown.options)));
        const QString name = QString::fromLatin1(shown.name);
        QTRY_VERIFY(ui.find(name) && ui.find(name)->isVisible());
        QPointer<QQuickItem> editor = ui.find(name);
        QObject *sheet = kind == u"side" ? ui.find<QObject>("sideSheet") : ui.find<QObject>("bottomSheet");
        if (kind != u"page") {
            QVERIFY(sheet);
            QTRY_VERIFY(sheet->property("opened").toBool());
        } else {
            QTRY_VERIFY(!ui.find<QObject>("page_tools")->property("busy").toBool());
        }
        // What is edited, and how a test reads whether the edit is there.
        std::function<bool()> pending;
        if (which == u"code") {
            auto *model = qobject_cast<CodeEditorModel *>(editor->property("model").value<QObject *>());
            QVERIFY(model);
            QVERIFY(!model->changed());
            if (changed)
                QTextCursor(model->textDocument()).insertText(QStringLiteral("# "));
            pending = [model] { return model->changed() && model->text() == QStringLiteral("# port: 1\n"); };
        } else if (which == u"rule") {
            auto *form = editor->findChild<RuleFormModel *>();
            QVERIFY(form);
            if (changed)
                form->setText(QStringLiteral("content"), QStringLiteral("a.com"));
            pending = [form] { return form->changed(); };
        } else if (which == u"profile") {
            auto *vm = editor->findChild<EditProfileViewModel *>();
            QVERIFY(vm);
            if (changed)
                vm->acceptText(QStringLiteral("mode: rule\n"));
            pending = [vm] { return vm->hasPending(); };
        } else {
            // The name as typed into its field, once the page shows the stored one.
            auto *field = qobject_cast<QQuickItem *>(test::UiHarness::findIn(editor, QStringLiteral("profileNameField")));
            QVERIFY(field);
            QTRY_COMPARE(field->property("text").toString(), QStringLiteral("one"));
            if (changed) {
                field->forceActiveFocus();
                typeInto(ui.window, "two");
                QCOMPARE(field->property("text").toString(), QStringLiteral("onetwo"));
            }
            pending = [field] { return field && field->property("text").toString() == QStringLiteral("onetwo"); };
        }
        QCOMPARE(pending(), changed);

        if (way == u"escape") {
            QTest::keyClick(&ui.window, Qt::Key_Escape);
        } else if (way == u"outside") {
            QTest::mouseClick(&ui.window, Qt::LeftButton, {}, QPoint(10, 10));
        } else if (way == u"button") {
            auto *button = qobject_cast<QQuickItem *>(test::UiHarness::findIn(editor, QStringLiteral("sheetLeading")));
            QVERIFY(button && button->isVisible());
            QTest::mouseClick(&ui.window, Qt::LeftButton, {}, centreOf(button));
        } else if (way == u"swipe") {
            // Down from the drag handle at the sheet's top edge.
            QPoint at = editor->mapToScene(QPointF(editor->width() / 2, 2)).toPoint();
            QTest::mousePress(&ui.window, Qt::LeftButton, {}, at);
            for (int step = 0; step < 12; ++step) {
                at.ry() += 25;
                QTest::mouseMove(&ui.window, at);
            }
            QTest::mouseRelease(&ui.window, Qt::LeftButton, {}, at);
        }

        if (!changed) {
            QTRY_VERIFY(!editor || !editor->isVisible());
            QVERIFY(!ui.find<QObject>("messageDialog"));
            QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
            return;
        }
        QTRY_VERIFY(ui.find<QObject>("messageDialog") && ui.find<QObject>("messageDialog")->property("opened").toBool());
        // Asked, not closed: the sheet and its edit are still there.
        QVERIFY(editor && editor->isVisible());
        QVERIFY(pending());
        if (which == u"profileName")
            QCOMPARE(ui.find<QObject>("messageDialog")->property("message").toString(),
                     Messages::text(QStringLiteral("dataChangedSave")));
        if (sheet)
            QVERIFY(sheet->property("visible").toBool());
        QCOMPARE(opener->property("result").toString(), QStringLiteral("open"));

        // Dismissing the question the same way dismisses only the question:
        // the sheet below is not the topmost popup.
        if (way == u"outside") {
            // Once shown: before that a press beside it is not meant for it.
            QTRY_VERIFY(ui.find<QObject>("messageDialog")->property("entered").toBool());
            QTest::mouseClick(&ui.window, Qt::LeftButton, {}, QPoint(10, 10));
        } else {
            QTest::keyClick(&ui.window, Qt::Key_Escape);
        }
        QTRY_VERIFY(!ui.find<QObject>("messageDialog") || !ui.find<QObject>("messageDialog")->property("visible").toBool());
        QVERIFY(editor && editor->isVisible());
        QVERIFY(pending());
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // Escape in the code editor's search leaves the search, not the editor;
    // the next Escape leaves the editor.
    void escapeLeavesTheCodeSearchFirst_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("kind");
        QTest::newRow("side sheet") << 1000 << "side";
        QTest::newRow("bottom sheet") << 500 << "bottom";
        QTest::newRow("page") << 1000 << "page";
    }
    void escapeLeavesTheCodeSearchFirst()
    {
        QFETCH(int, width);
        QFETCH(QString, kind);
        test::UiHarness ui;
        QQuickItem *opener = showEditorOpener(ui, width);
        QVERIFY2(opener, qPrintable(ui.warningText()));
        const QVariantMap options{{"properties", QVariantMap{{"title", "main"}, {"text", "port: 1\n"}}}};
        QVERIFY(QMetaObject::invokeMethod(opener, "open", Q_ARG(QVariant, QVariant::fromValue(ui.find("toolsPage"))),
                                          Q_ARG(QVariant, kind),
                                          Q_ARG(QVariant, QStringLiteral("qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml")),
                                          Q_ARG(QVariant, options)));
        QTRY_VERIFY(ui.find("codeEditorView") && ui.find("codeEditorView")->isVisible());
        QPointer<QQuickItem> editor = ui.find("codeEditorView");
        if (kind != u"page") {
            QObject *sheet = kind == u"side" ? ui.find<QObject>("sideSheet") : ui.find<QObject>("bottomSheet");
            QVERIFY(sheet);
            QTRY_VERIFY(sheet->property("opened").toBool());
        } else {
            QTRY_VERIFY(!ui.find<QObject>("page_tools")->property("busy").toBool());
        }
        QVERIFY(QMetaObject::invokeMethod(editor, "showSearch"));
        QVERIFY(editor->property("searching").toBool());
        typeInto(ui.window, "port");
        QTest::keyClick(&ui.window, Qt::Key_Escape);
        QTRY_VERIFY(!editor->property("searching").toBool());
        QVERIFY(editor && editor->isVisible());
        QTest::keyClick(&ui.window, Qt::Key_Escape);
        QTRY_VERIFY(!editor || !editor->isVisible());
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // An editor open with an unsaved change stays open, with its change,
    // when the window crosses the compact width either way: the layout
    // switching between its sheet kinds closes nothing.
    void editorsOutliveALayoutSwitch_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        for (const char *editor : {"profile", "rule", "card"}) {
            QTest::addRow("%s wide to compact", editor) << QString::fromLatin1(editor) << 1000 << 500;
            QTest::addRow("%s compact to wide", editor) << QString::fromLatin1(editor) << 500 << 1000;
        }
    }
    void editorsOutliveALayoutSwitch()
    {
        QFETCH(QString, which);
        QFETCH(int, from);
        QFETCH(int, to);
        test::UiHarness ui;
        QQuickItem *opener = showEditorOpener(ui, from);
        QVERIFY2(opener, qPrintable(ui.warningText()));
        const bool rule = which == u"rule";
        const QString file = rule ? QStringLiteral("qrc:/Quorvel/Pages/Rules/RuleEditPage.qml")
                                  : QStringLiteral("qrc:/Quorvel/Pages/Profiles/EditProfilePage.qml");
        const QVariantMap options = rule ? QVariantMap{{"properties", QVariantMap{{"profileId", 1}}}, {"maxWidth", 400},
                                                       {"scrollControlled", true}}
                                         : QVariantMap{{"properties", QVariantMap{{"profileId", 1}}}};
        if (which == u"card") {
            // As a user opens it: the Edit entry of the profile's card.
            ui.container.set(state::currentPageLabelProvider, PageLabel::profiles);
            QQuickItem *card = nullptr;
            QTRY_VERIFY((card = ui.find("profileCard")) && card->isVisible());
            QObject *entry = test::UiHarness::findIn(card, QStringLiteral("editItem"));
            QVERIFY(entry);
            QJSValue action = entry->property("action").value<QJSValue>();
            QVERIFY(action.isCallable());
            action.call();
        } else
        QVERIFY(QMetaObject::invokeMethod(opener, "open", Q_ARG(QVariant, QVariant::fromValue(ui.find("toolsPage"))),
                                          Q_ARG(QVariant, rule ? QStringLiteral("adaptive") : QStringLiteral("page")),
                                          Q_ARG(QVariant, file), Q_ARG(QVariant, options)));
        const QString name = rule ? QStringLiteral("ruleEditPage") : QStringLiteral("editProfilePage");
        QTRY_VERIFY(ui.find(name) && ui.find(name)->isVisible());
        QPointer<QQuickItem> editor = ui.find(name);
        std::function<bool()> pending;
        if (rule) {
            auto *form = editor->findChild<RuleFormModel *>();
            QVERIFY(form);
            form->setText(QStringLiteral("content"), QStringLiteral("a.com"));
            pending = [form = QPointer<RuleFormModel>(form)] { return form && form->changed(); };
        } else {
            auto *vm = editor->findChild<EditProfileViewModel *>();
            QVERIFY(vm);
            vm->acceptText(QStringLiteral("mode: rule\n"));
            pending = [vm = QPointer<EditProfileViewModel>(vm)] { return vm && vm->hasPending(); };
        }
        QVERIFY(pending());
        if (QObject *sheet = ui.find<QObject>(to > from ? QStringLiteral("bottomSheet") : QStringLiteral("sideSheet")))
            QTRY_VERIFY(sheet->property("opened").toBool());
        else
            QTRY_VERIFY(!ui.find<QObject>(which == u"card" ? "page_profiles" : "page_tools")->property("busy").toBool());

        ui.window.resize(to, 700);
        QTRY_COMPARE(ui.container.read(state::viewSizeProvider).width, double(to));
        // Nothing to wait for: long enough for a closing a switch would
        // start (a sheet's exit runs 200 to 300 ms) to have ended.
        QTest::qWait(600);
        QVERIFY(editor && editor->isVisible());
        QVERIFY(pending());
        const QRectF shown = editor->mapRectToScene(QRectF(0, 0, editor->width(), editor->height()));
        QVERIFY2(shown.right() <= to + 0.5 && shown.left() >= -0.5 && shown.width() > 100, qPrintable(QString::number(shown.x())));
        if (which != u"card")
            QCOMPARE(opener->property("result").toString(), QStringLiteral("open"));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The rule dialog (added and global rules) asks about a changed rule when
    // Escape or a press outside would drop it, keeps the rule while the
    // question is dismissed, and answers the rule when the question's Save
    // is chosen; an unchanged dialog leaves at once.
    void ruleDialogAsksFirst_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("changed");
        for (const char *way : {"escape", "outside"})
            for (bool changed : {true, false})
                QTest::addRow("%s %s", way, changed ? "changed" : "unchanged") << QString::fromLatin1(way) << changed;
    }
    void ruleDialogAsksFirst()
    {
        QFETCH(QString, way);
        QFETCH(bool, changed);
        test::UiHarness ui;
        QVERIFY2(showActive(ui, 1000), qPrintable(ui.warningText()));
        QQuickItem *opener = nullptr;
        QPointer<QObject> dialog = openOverTools(ui,
            "import QtQuick\nimport Quorvel.Controls\nItem {\n"
            "  property var result: \"open\"\n"
            "  function open(context) {\n"
            "    return Dialogs.open(context, \"qrc:/Quorvel/Pages/Rules/RuleEditDialog.qml\", {}, r => result = r)\n"
            "  }\n"
            "}", &opener);
        QVERIFY2(dialog, qPrintable(ui.warningText()));
        QTRY_VERIFY(dialog->property("opened").toBool());
        auto *content = qobject_cast<QQuickItem *>(
            test::UiHarness::findIn(dialog->property("contentItem").value<QQuickItem *>(), QStringLiteral("ruleContentField")));
        QVERIFY(content);
        if (changed) {
            content->forceActiveFocus();
            typeInto(ui.window, "a.com");
            QCOMPARE(content->property("text").toString(), QStringLiteral("a.com"));
        }
        const auto question = [&] { return ui.find<QObject>("messageDialog"); };
        // A press beside the topmost dialog once it is shown: before that it
        // is not meant for it.
        const auto leave = [&] {
            if (way == u"escape") {
                QTest::keyClick(&ui.window, Qt::Key_Escape);
                return;
            }
            QObject *top = question() && question()->property("visible").toBool() ? question() : dialog.data();
            QTRY_VERIFY(top->property("entered").toBool());
            QTest::mouseClick(&ui.window, Qt::LeftButton, {}, QPoint(10, 10));
        };
        leave();
        if (!changed) {
            QTRY_VERIFY(!dialog || !dialog->property("visible").toBool());
            QVERIFY(!opener->property("result").isValid());
            QVERIFY(!question());
            QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
            return;
        }
        QTRY_VERIFY(question() && question()->property("opened").toBool());
        QVERIFY(dialog && dialog->property("visible").toBool());
        QCOMPARE(opener->property("result").toString(), QStringLiteral("open"));

        // Dismissed the same way: only the question goes.
        leave();
        QTRY_VERIFY(!question() || !question()->property("visible").toBool());
        QVERIFY(dialog && dialog->property("visible").toBool());
        QCOMPARE(content->property("text").toString(), QStringLiteral("a.com"));

        // Asked again and answered Save: the dialog answers the rule.
        leave();
        QTRY_VERIFY(question() && question()->property("opened").toBool());
        QVERIFY(QMetaObject::invokeMethod(question(), "answer", Q_ARG(QVariant, true)));
        QTRY_VERIFY(opener->property("result").toMap().value(QStringLiteral("content")) == QStringLiteral("a.com"));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // The group editor is a sheet of its own (a side sheet in a wide window,
    // a bottom sheet in a compact one) and leaves through the same guard:
    // Escape, the window's back, a press outside and the window's close ask
    // about a changed form, keep it until the question is answered, and keep
    // it still when the question is dismissed.
    void groupEditorAsksFirst_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("changed");
        for (int width : {500, 1000})
            for (const char *way : {"escape", "back", "outside", "window"})
                for (bool changed : {true, false})
                    QTest::addRow("%s %s %s", width < 600 ? "bottom" : "side", way, changed ? "changed" : "unchanged")
                        << width << QString::fromLatin1(way) << changed;
    }
    void groupEditorAsksFirst()
    {
        QFETCH(int, width);
        QFETCH(QString, way);
        QFETCH(bool, changed);
        test::UiHarness ui;
        QVERIFY2(showActive(ui, width), qPrintable(ui.warningText()));

        QPointer<QObject> sheet = openOverTools(ui,
            "import QtQuick\nItem {\n"
            "  function open(parentItem) {\n"
            "    const c = Qt.createComponent(\"qrc:/Quorvel/Pages/Groups/GroupEditor.qml\", Component.PreferSynchronous)\n"
            "    const editor = c.createObject(parentItem, { \"profileId\": 1, \"groupId\": -1 })\n"
            "    editor.open()\n"
            "    return editor\n"
            "  }\n"
            "}");
        QVERIFY2(sheet, qPrintable(ui.warningText()));
        auto *model = sheet->property("model").value<GroupEditorModel *>();
        QVERIFY(model);
        // The snapshot a change is measured from is taken on the turn after
        // the sheet has opened: edit after it, as the user would.
        QSignalSpy snapshot(model, &GroupEditorModel::groupChanged);
        QTRY_VERIFY(sheet->property("opened").toBool());
        QTRY_VERIFY(!snapshot.isEmpty());
        QVERIFY(!model->changed());
        if (changed)
            model->setText(QStringLiteral("name"), QStringLiteral("Edited"));
        QCOMPARE(model->changed(), changed);

        bool windowStays = false;
        if (way == u"escape") {
            QTest::keyClick(&ui.window, Qt::Key_Escape);
        } else if (way == u"back") {
            const QKeyCombination back = QKeySequence(QKeySequence::Back)[0];
            QTest::keyClick(&ui.window, back.key(), back.keyboardModifiers());
        } else if (way == u"outside") {
            QTest::mouseClick(&ui.window, Qt::LeftButton, {}, QPoint(10, 10));
        } else {
            windowStays = !ui.global.navigator()->mayLeave();
        }

        if (!changed) {
            QTRY_VERIFY(!sheet || !sheet->property("visible").toBool());
            QVERIFY(!windowStays);
            QVERIFY(!ui.find<QObject>("messageDialog"));
            QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
            return;
        }
        QTRY_VERIFY(ui.find<QObject>("messageDialog") && ui.find<QObject>("messageDialog")->property("opened").toBool());
        QCOMPARE(windowStays, way == u"window");
        // Asked, not closed: the sheet and its edit are still there.
        QVERIFY(sheet && sheet->property("visible").toBool());
        QCOMPARE(model->edited().name, QStringLiteral("Edited"));

        // A dismissed question is no answer: the sheet and the edit stay.
        QTest::keyClick(&ui.window, Qt::Key_Escape);
        QTRY_VERIFY(!ui.find<QObject>("messageDialog") || !ui.find<QObject>("messageDialog")->property("visible").toBool());
        QVERIFY(sheet && sheet->property("visible").toBool());
        QVERIFY(model->changed());
        QCOMPARE(model->edited().name, QStringLiteral("Edited"));
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }

    // Closing the window (when that ends the program) asks what is open
    // first: a changed editor in a side sheet or pushed as a page keeps the
    // window and asks; an unchanged one lets it go.
    void windowCloseAsksFirst_data()
    {
        QTest::addColumn<bool>("asPage");
        QTest::addColumn<bool>("changed");
        for (bool asPage : {false, true})
            for (bool changed : {true, false})
                QTest::addRow("%s %s", asPage ? "page" : "side", changed ? "changed" : "unchanged") << asPage << changed;
    }
    void windowCloseAsksFirst()
    {
        QFETCH(bool, asPage);
        QFETCH(bool, changed);
        test::UiHarness ui;
        QVERIFY2(ui.showToolsAt(1000), qPrintable(ui.warningText()));
        QQuickItem *opener = ui.loadText(
            "import QtQuick\nimport Quorvel.Controls\nItem {\n"
            "  function open(context, asPage) {\n"
            "    const editor = Qt.createComponent(\"qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml\",\n"
            "                                      Component.PreferSynchronous)\n"
            "    const options = { \"properties\": { \"title\": \"main\", \"text\": \"a: 1\" } }\n"
            "    if (asPage) Sheets.showSheetPage(context, editor, options, null)\n"
            "    else Sheets.showAdaptiveSheet(context, editor, options, null)\n"
            "  }\n"
            "}");
        QVERIFY2(opener, qPrintable(ui.warningText()));
        QVERIFY(QMetaObject::invokeMethod(opener, "open", Q_ARG(QVariant, QVariant::fromValue(ui.find("toolsPage"))),
                                          Q_ARG(QVariant, asPage)));
        QTRY_VERIFY(ui.find("codeEditorView") && ui.find("codeEditorView")->isVisible());
        auto *model = qobject_cast<CodeEditorModel *>(ui.find("codeEditorView")->property("model").value<QObject *>());
        QVERIFY(model);
        if (changed)
            QTextCursor(model->textDocument()).insertText(QStringLiteral("# "));
        Navigator *navigator = ui.global.navigator();
        QVERIFY(navigator);
        QCOMPARE(navigator->mayLeave(), !changed);
        if (changed) {
            QTRY_VERIFY(ui.find<QObject>("messageDialog") && ui.find<QObject>("messageDialog")->property("visible").toBool());
            QVERIFY(model->changed());
        }
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }
};

QV_TEST_MAIN(TestCloseGuard)
#include "tst_close_guard.moc"
