// Every way out of a sheet or a pushed page asks the content first: the code
// editor with a changed text, shown in a side sheet, a bottom sheet or as a
// page, is left by Escape, a press outside, a swipe or its own button. The
// question appears and the text stays until it is answered; an unchanged
// text leaves at once the same ways.
#include "qml_harness.h"

#include "app/state/app_state_providers.h"
#include "ui/pages/profiles/code_editor_model.h"

#include <QPointer>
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
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("changed");
        const QList<std::array<const char *, 2>> ways = {
            {"side", "escape"}, {"side", "outside"}, {"side", "button"},
            {"bottom", "escape"}, {"bottom", "outside"}, {"bottom", "swipe"},
            {"page", "escape"}, {"page", "button"}};
        for (bool changed : {true, false}) {
            for (const auto &[kind, way] : ways)
                QTest::addRow("%s %s %s", kind, way, changed ? "changed" : "unchanged")
                    << (QLatin1String(kind) == QLatin1String("bottom") ? 500 : 1000) << QString::fromLatin1(kind)
                    << QString::fromLatin1(way) << changed;
        }
    }
    void everyWayAsksFirst()
    {
        QFETCH(int, width);
        QFETCH(QString, kind);
        QFETCH(QString, way);
        QFETCH(bool, changed);
        test::UiHarness ui;
        QVERIFY2(ui.showToolsAt(width), qPrintable(ui.warningText()));
        ui.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ui.window));

        QQuickItem *opener = ui.loadText(
            "import QtQuick\nimport Quorvel.Controls\nItem {\n"
            "  property var result: \"open\"\n"
            "  function open(context, kind) {\n"
            "    const editor = Qt.createComponent(\"qrc:/Quorvel/Pages/Profiles/CodeEditorView.qml\",\n"
            "                                      Component.PreferSynchronous)\n"
            "    const options = { \"properties\": { \"title\": \"main\", \"text\": \"port: 1\\n\" } }\n"
            "    const done = r => result = r\n"
            "    if (kind === \"page\") Sheets.showSheetPage(context, editor, options, done)\n"
            "    else Sheets.showAdaptiveSheet(context, editor, options, done)\n"
            "  }\n"
            "}");
        QVERIFY2(opener, qPrintable(ui.warningText()));
        QVERIFY(QMetaObject::invokeMethod(opener, "open", Q_ARG(QVariant, QVariant::fromValue(ui.find("toolsPage"))),
                                          Q_ARG(QVariant, kind)));
        QTRY_VERIFY(ui.find("codeEditorView") && ui.find("codeEditorView")->isVisible());
        QPointer<QQuickItem> editor = ui.find("codeEditorView");
        QObject *sheet = kind == u"side" ? ui.find<QObject>("sideSheet") : ui.find<QObject>("bottomSheet");
        if (kind != u"page") {
            QVERIFY(sheet);
            QTRY_VERIFY(sheet->property("opened").toBool());
        } else {
            QTRY_VERIFY(!ui.find<QObject>("page_tools")->property("busy").toBool());
        }
        auto *model = qobject_cast<CodeEditorModel *>(editor->property("model").value<QObject *>());
        QVERIFY(model);
        QVERIFY(!model->changed());
        if (changed)
            QTextCursor(model->textDocument()).insertText(QStringLiteral("# "));
        const QString text = model->text();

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
        // Asked, not closed: the sheet and its text are still there.
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(model->text(), text);
        QVERIFY(model->changed());
        if (sheet)
            QVERIFY(sheet->property("visible").toBool());
        QCOMPARE(opener->property("result").toString(), QStringLiteral("open"));

        // Escape on the question only dismisses the question.
        QTest::keyClick(&ui.window, Qt::Key_Escape);
        QTRY_VERIFY(!ui.find<QObject>("messageDialog") || !ui.find<QObject>("messageDialog")->property("visible").toBool());
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(model->text(), text);
        QVERIFY2(ui.warnings.isEmpty(), qPrintable(ui.warningText()));
    }
};

QV_TEST_MAIN(TestCloseGuard)
#include "tst_close_guard.moc"
