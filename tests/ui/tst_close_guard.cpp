// Every way out of a sheet or a pushed page asks the content first: the code
// editor with a changed text, the rule page with a changed rule and the
// profile's edit page with a new file, each shown in a side sheet, a bottom
// sheet or as a page, are left by Escape, a press outside, a swipe or their
// own button. The question appears and the edit stays until it is answered;
// an unchanged editor leaves at once the same ways.
#include "qml_harness.h"

#include "app/state/app_state_providers.h"
#include "app/state/db_providers.h"
#include "ui/pages/profiles/code_editor_model.h"
#include "ui/pages/profiles/edit_profile_view_model.h"
#include "ui/pages/rules/rule_form_model.h"
#include "ui/shell/dialog_presenter.h"

#include <QHash>
#include <QPointer>

#include <functional>
#include <QTextCursor>

#include "test_main.h"

using namespace qv;

namespace {

QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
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
        for (const char *editor : {"code", "rule", "profile"}) {
            for (bool changed : {true, false}) {
                for (const auto &[kind, way] : ways) {
                    // The rule page rises in a bottom sheet only from the
                    // custom rules list; its sizing there is that list's.
                    if (QLatin1String(editor) == QLatin1String("rule") && QLatin1String(kind) == QLatin1String("bottom"))
                        continue;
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
        Profile profile;
        profile.id = 1;
        profile.label = QStringLiteral("one");
        ui.container.set(state::profilesProvider, std::vector<Profile>{profile});
        QVERIFY2(ui.showToolsAt(width), qPrintable(ui.warningText()));
        // Questions the application layer asks (the rule page's) open as the
        // program opens them.
        ui.global.setDialogs(std::make_shared<QmlDialogPresenter>(&ui.engine, ui.window.contentItem(), nullptr));
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));

        QQuickItem *opener = ui.loadText(
            "import QtQuick\nimport Quorvel.Controls\nItem {\n"
            "  property var result: \"open\"\n"
            "  function open(context, kind, file, options) {\n"
            "    const editor = Qt.createComponent(file, Component.PreferSynchronous)\n"
            "    const done = r => result = r\n"
            "    if (kind === \"page\") Sheets.showSheetPage(context, editor, options, done)\n"
            "    else Sheets.showAdaptiveSheet(context, editor, options, done)\n"
            "  }\n"
            "}");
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
        } else {
            auto *vm = editor->findChild<EditProfileViewModel *>();
            QVERIFY(vm);
            if (changed)
                vm->acceptText(QStringLiteral("mode: rule\n"));
            pending = [vm] { return vm->hasPending(); };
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
        if (sheet)
            QVERIFY(sheet->property("visible").toBool());
        QCOMPARE(opener->property("result").toString(), QStringLiteral("open"));

        // Dismissing the question the same way dismisses only the question:
        // the sheet below is not the topmost popup.
        if (way == u"outside")
            QTest::mouseClick(&ui.window, Qt::LeftButton, {}, QPoint(10, 10));
        else
            QTest::keyClick(&ui.window, Qt::Key_Escape);
        QTRY_VERIFY(!ui.find<QObject>("messageDialog") || !ui.find<QObject>("messageDialog")->property("visible").toBool());
        QVERIFY(editor && editor->isVisible());
        QVERIFY(pending());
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
