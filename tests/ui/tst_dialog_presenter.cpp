// The application's dialogs in the shell, offscreen: a question is answered
// by its buttons (and brings a hidden window up), dismissing answers none;
// the answer comes at once and the dialog goes once it has faded out;
// the log shows a question's addresses without their tokens; the options dialog answers the tapped or confirmed option; the input
// dialog stops input at its limit, answers to Return and keypad Enter in
// its field and on its focused buttons, refuses Submit while the validator
// objects and offers Reset only while the reset value differs; tips queue
// in the message overlay when the shell has one, else go to a simple tip.
#include "app/startup/app_controller.h"
#include "app/state/app_state_providers.h"
#include "app/state/settings_providers.h"
#include "desktop/window_manager.h"
#include "ui/shell/dialog_presenter.h"
#include "ui/shell/overlay_model.h"
#include "model/timer_source.h"

#include "coro_test.h"
#include "frame_test_support.h"
#include "log_capture.h"

#include <QPointer>
#include <QTest>
#include <optional>
#include "scoped_language.h"
#include "test_main.h"

using namespace qv;
using qv::test::runTask;
using namespace std::chrono_literals;

class TestDialogPresenter : public QObject {
    Q_OBJECT

    std::unique_ptr<test::UiFixture> m_ui;
    std::unique_ptr<WindowManager> m_window;
    std::unique_ptr<QmlDialogPresenter> m_dialogs;

    QObject *find(const char *name) { return m_ui->find(QLatin1String(name)); }
    static void press(QObject *button) { QVERIFY(QMetaObject::invokeMethod(button, "clicked")); }
    // Asks one of the shared dialogs ("message", "options", "input") and
    // answers what it answered, invalid when dismissed.
    QCoro::Task<QVariant> ask(QString dialog)
    {
        if (dialog == u"options") {
            const QStringList options{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
            const auto chosen = co_await m_dialogs->showOptionsDialog(options, QStringLiteral("a"));
            co_return chosen ? QVariant(*chosen) : QVariant();
        }
        if (dialog == u"input")
        {
            const QVariantMap properties{{QStringLiteral("title"), QStringLiteral("Name")},
                                         {QStringLiteral("value"), QStringLiteral("home")}};
            co_return co_await m_dialogs->showDialog(QStringLiteral("InputDialog.qml"), properties);
        }
        const auto yes = co_await m_dialogs->showMessageDialog(QStringLiteral("Remove"), QStringLiteral("Sure?"), true);
        co_return yes ? QVariant(*yes) : QVariant();
    }

    // Asks as `ask` does; true when the dialog, as its answer arrives, is
    // still shown, fading out (past `opened`, not yet closed).
    QCoro::Task<bool> askAndLook(QString dialog, const QPointer<QObject> &popup)
    {
        co_await ask(dialog);
        co_return popup && popup->property("visible").toBool() && !popup->property("opened").toBool();
    }

private slots:
    void init()
    {
        m_ui = std::make_unique<test::UiFixture>();
        QVERIFY(m_ui->root);
        m_window = std::make_unique<WindowManager>(m_ui->window.get());
        m_dialogs = std::make_unique<QmlDialogPresenter>(m_ui->engine.get(), m_ui->root, m_window.get());
    }
    void cleanup()
    {
        m_dialogs.reset();
        m_window.reset();
        m_ui.reset();
    }

    void messageAnswers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<std::optional<bool>>("expected");
        QTest::newRow("confirmed") << "messageDialogConfirm" << std::optional<bool>(true);
        QTest::newRow("cancelled") << "messageDialogCancel" << std::optional<bool>(false);
        QTest::newRow("dismissed") << "" << std::optional<bool>();
    }
    void messageAnswers()
    {
        QFETCH(QString, how);
        QFETCH(std::optional<bool>, expected);
        m_window->hideWindow();
        test::LogCapture log;
        StyledMessageDialog question;
        question.title = QStringLiteral("Add Profile");
        question.message = {StyledRun{QStringLiteral("Do you want to pass")},
                            StyledRun{QStringLiteral(" https://example.test/p?token=s3cret "), DialogTextStyle::headlineSmall},
                            StyledRun{QStringLiteral("Create Profile")}};
        question.confirmText = QStringLiteral("Confirm");
        question.cancelText = QStringLiteral("Cancel");
        auto asking = m_dialogs->showStyledMessageDialog(question);

        QTRY_VERIFY(find("messageDialog"));
        QObject *dialog = find("messageDialog");
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Add Profile"));
        QCOMPARE(dialog->property("message").toString(),
                 QStringLiteral("Do you want to pass https://example.test/p?token=s3cret Create Profile"));
        // The log tells what was asked, without the link's token.
        QVERIFY2(log.has(QStringLiteral("dialog: Add Profile: Do you want to pass https://example.test/p Create")),
                 qPrintable(log.lines.join(u'\n')));
        QVERIFY(!log.has(QStringLiteral("s3cret")));
        QVERIFY(m_window->isVisible()); // a question is never asked in a hidden window
        QTRY_VERIFY(dialog->property("opened").toBool());
        if (how.isEmpty())
            QVERIFY(QMetaObject::invokeMethod(dialog, "close")); // Escape or a click beside it
        else
            press(find(qPrintable(how)));
        QCOMPARE(runTask(std::move(asking), 5s), expected);
        QTRY_VERIFY(!find("messageDialog")); // gone once answered
    }

    // Return or keypad Enter answer a notice (Confirm alone) wherever the
    // focus is; a question with Cancel waits for a button.
    void returnAnswersANotice_data()
    {
        QTest::addColumn<QString>("cancelText");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("answered");
        QTest::newRow("notice, Return") << QString() << int(Qt::Key_Return) << true;
        QTest::newRow("notice, keypad Enter") << QString() << int(Qt::Key_Enter) << true;
        QTest::newRow("question, Return") << QStringLiteral("Cancel") << int(Qt::Key_Return) << false;
    }
    void returnAnswersANotice()
    {
        QFETCH(QString, cancelText);
        QFETCH(int, key);
        QFETCH(bool, answered);
        StyledMessageDialog notice;
        notice.title = QStringLiteral("tip");
        notice.message = {StyledRun{QStringLiteral("The server refused the connection.")}};
        notice.confirmText = QStringLiteral("Confirm");
        notice.cancelText = cancelText;
        auto asking = m_dialogs->showStyledMessageDialog(notice);
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = find("messageDialog")) && dialog->property("opened").toBool());
        m_ui->window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_ui->window.get()));
        QTest::keyClick(m_ui->window.get(), Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        if (answered) {
            QCOMPARE(runTask(std::move(asking), 5s), std::optional<bool>(true));
            return;
        }
        QCoreApplication::processEvents();
        QVERIFY(dialog->property("opened").toBool());
        QVERIFY(!dialog->property("done").toBool());
        press(find("messageDialogCancel"));
        QCOMPARE(runTask(std::move(asking), 5s), std::optional<bool>(false));
    }

    // At a first start the disclaimer is answered only by its buttons:
    // Escape and a press beside it leave the question open; Agree stores the
    // agreement, Exit runs the exit sequence.
    void firstStartDisclaimerTakesOnlyItsButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("agreed");
        QTest::newRow("Agree") << "messageDialogConfirm" << true;
        QTest::newRow("Exit") << "messageDialogCancel" << false;
    }
    void firstStartDisclaimerTakesOnlyItsButtons()
    {
        QFETCH(QString, button);
        QFETCH(bool, agreed);
        m_ui->global.setDialogs(std::make_shared<QmlDialogPresenter>(m_ui->engine.get(), m_ui->root, m_window.get()));
        state::Container &c = m_ui->global.container();
        QVERIFY(!c.read(state::appSettingProvider).disclaimerAccepted);
        bool exited = false;
        AppControllerHooks hooks;
        hooks.exit = [&exited]() -> QCoro::Task<> {
            exited = true;
            co_return;
        };
        AppController controller(c, m_ui->global, hooks);
        auto asking = controller.checkDisclaimer();
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = find("messageDialog")) && dialog->property("opened").toBool());
        m_ui->window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_ui->window.get()));
        QTest::keyClick(m_ui->window.get(), Qt::Key_Escape);
        QTest::mouseClick(m_ui->window.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QCoreApplication::processEvents(); // the press beside it is reported after its delivery
        QVERIFY(dialog->property("opened").toBool());
        QVERIFY(!dialog->property("done").toBool());
        QVERIFY(!exited);

        press(find(qPrintable(button)));
        runTask(std::move(asking), 5s);
        QCOMPARE(exited, !agreed);
        QCOMPARE(c.read(state::appSettingProvider).disclaimerAccepted, agreed);
    }

    // A page built behind an open dialog (at a first start the dashboard is
    // still being built when the disclaimer opens) comes into the dialog's
    // blurred backdrop once it is built: the picture is taken again, not
    // left as the window was when the dialog opened. Offscreen the first
    // page is built before the first picture is taken, so the page here is
    // one chosen while the disclaimer is open.
    void backdropTakesAPageBuiltBehindTheDialog()
    {
        m_ui->window->resize(680, 580);
        QVERIFY(ui::loadShell(m_ui->engine.get(), m_ui->root, m_ui->context.get()));
        QVERIFY(QTest::qWaitForWindowExposed(m_ui->window.get()));
        QTRY_VERIFY(find("dashboardPage") && qobject_cast<QQuickItem *>(find("dashboardPage"))->isVisible());
        m_ui->global.setDialogs(std::make_shared<QmlDialogPresenter>(m_ui->engine.get(), m_ui->root, m_window.get()));
        AppController controller(m_ui->global.container(), m_ui->global, AppControllerHooks{});
        auto asking = controller.checkDisclaimer();
        QObject *barrier = nullptr;
        QTRY_VERIFY((barrier = find("sheetBarrier")) && barrier->property("settled").toBool());
        // The window beside the dialog, where only the backdrop is drawn.
        auto *dialog = find("messageDialog")->property("contentItem").value<QQuickItem *>()->parentItem();
        const int beside = int(dialog->mapToScene(QPointF(0, 0)).x()) - 4;
        const auto backdrop = [&] { return m_ui->window->grabWindow().copy(0, 0, beside, m_ui->window->height()); };
        const QImage before = backdrop();

        m_ui->global.container().set(state::currentPageLabelProvider, PageLabel::tools);
        QTRY_VERIFY(find("toolsPage") && qobject_cast<QQuickItem *>(find("toolsPage"))->isVisible());
        // Pixels that changed by more than the live page seen through the
        // picture's last trace of transparency could change them.
        const auto changed = [&] {
            const QImage now = backdrop();
            int count = 0;
            for (int y = 0; y < now.height(); ++y)
                for (int x = 0; x < now.width(); ++x)
                    count += std::abs(qGreen(now.pixel(x, y)) - qGreen(before.pixel(x, y))) > 8;
            return count;
        };
        QTRY_VERIFY2(changed() > 200, qPrintable(QString::number(changed())));
        press(find("messageDialogConfirm"));
        runTask(std::move(asking), 5s);
    }

    void plainMessageWithoutCancel()
    {
        auto asking = m_dialogs->showMessageDialog(QString(), QStringLiteral("it broke"), false);
        QTRY_VERIFY(find("messageDialog"));
        QCOMPARE(find("messageDialog")->property("title").toString(), Messages::text(QStringLiteral("tip")));
        QVERIFY(!find("messageDialogCancel")->property("visible").toBool());
        press(find("messageDialogConfirm"));
        QCOMPARE(runTask(std::move(asking), 5s), std::optional<bool>(true));
    }

    // The message scrolls in its own area, at most 200 high.
    void messageScrollsInItsOwnArea_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("short") << 2;
        QTest::newRow("long") << 40;
    }
    void messageScrollsInItsOwnArea()
    {
        QFETCH(int, lines);
        QStringList message;
        for (int i = 0; i < lines; ++i)
            message << QStringLiteral("line %1").arg(i);
        auto asking = m_dialogs->showMessageDialog(QString(), message.join(QLatin1Char('\n')), false);
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = find("messageDialog")) && dialog->property("opened").toBool());
        auto *area = qobject_cast<QQuickItem *>(find("messageDialogArea"));
        auto *text = qobject_cast<QQuickItem *>(find("messageDialogText"));
        QVERIFY(area && text);
        QTRY_VERIFY(text->implicitHeight() > 0);
        QCOMPARE(area->height(), std::min(text->implicitHeight(), 200.0));
        QCOMPARE(area->property("contentHeight").toDouble(), text->implicitHeight());
        QCOMPARE(text->implicitHeight() > 200, lines > 10);
        press(find("messageDialogConfirm"));
        QCOMPARE(runTask(std::move(asking), 5s), std::optional<bool>(true));
    }

    void optionsDialog_data()
    {
        QTest::addColumn<QString>("tap");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("tapped") << "optionsDialogRow2" << std::optional<QString>("tun");
        QTest::newRow("current one tapped") << "optionsDialogRow1" << std::optional<QString>("rule");
        QTest::newRow("dismissed") << "" << std::optional<QString>();
    }
    // A tap answers with its option and closes the dialog: no Confirm.
    void optionsDialog()
    {
        QFETCH(QString, tap);
        QFETCH(std::optional<QString>, expected);
        auto asking = m_dialogs->showOptionsDialog({"global", "rule", "tun"}, QStringLiteral("rule"));
        QTRY_VERIFY(find("optionsDialogRow1"));
        QVERIFY(find("optionsDialogRow1")->property("checked").toBool()); // the current one is marked
        QVERIFY(!find("optionsDialogRow0")->property("checked").toBool());
        QVERIFY(!find("optionsDialogConfirm"));
        // Without actions the frame ends its padding below the last row.
        QObject *dialog = find("optionsDialog");
        auto *frame = dialog->property("background").value<QQuickItem *>();
        auto *last = qobject_cast<QQuickItem *>(find("optionsDialogRow2"));
        QVERIFY(frame && last);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(frame->height() - last->mapToItem(frame, QPointF(0, last->height())).y(),
                 dialog->property("bottomPadding").toDouble());
        if (tap.isEmpty())
            QVERIFY(QMetaObject::invokeMethod(find("optionsDialog"), "close"));
        else
            TestDialogPresenter::press(find(qPrintable(tap)));
        QCOMPARE(runTask(std::move(asking), 5s), expected);
    }

    // In a window too low for the options, the keys keep the focused row
    // whole in view as they move it: Tab onto the current row (the third),
    // Down to the last, Up back to the first.
    void optionsKeysKeepTheFocusedRowInView_data()
    {
        QTest::addColumn<QString>("moves");
        QTest::addColumn<int>("focused");
        QTest::newRow("Tab to the current") << "T" << 2;
        QTest::newRow("Down to the last") << "TDD" << 4;
        QTest::newRow("Tab to the last") << "TTT" << 4;
        QTest::newRow("up to the first") << "TUU" << 0;
        QTest::newRow("down and back up") << "TDDUUUU" << 0;
    }
    void optionsKeysKeepTheFocusedRowInView()
    {
        QFETCH(QString, moves);
        QFETCH(int, focused);
        m_ui->window->resize(680, 300);
        m_ui->window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_ui->window.get()));
        auto asking = m_dialogs->showOptionsDialog({"a", "b", "c", "d", "e"}, QStringLiteral("c"));
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = find("optionsDialog")) && dialog->property("opened").toBool());
        auto *view = dialog->property("contentItem").value<QQuickItem *>();
        QVERIFY(view);
        QTRY_VERIFY(view->property("contentHeight").toDouble() > view->height() + 40); // it scrolls
        for (const QChar key : moves)
            QTest::keyClick(m_ui->window.get(), key == u'T' ? Qt::Key_Tab : key == u'D' ? Qt::Key_Down : Qt::Key_Up);
        auto *row = qobject_cast<QQuickItem *>(find(qPrintable(QStringLiteral("optionsDialogRow%1").arg(focused))));
        QCOMPARE(m_ui->window->activeFocusItem(), row);
        const QRectF shown = view->mapRectToScene(QRectF(0, 0, view->width(), view->height())).adjusted(-0.5, -0.5, 0.5, 0.5);
        QVERIFY2(shown.contains(row->mapRectToScene(QRectF(0, 0, row->width(), row->height()))),
                 qPrintable(QDebug::toString(view->property("contentY"))));
        QTest::keyClick(m_ui->window.get(), Qt::Key_Return);
        QCOMPARE(runTask(std::move(asking), 5s), std::optional<QString>(QString(QChar(u'a' + focused))));
    }

    // Tab and Shift+Tab through a dialog whose content scrolls (a low
    // window): each control the keyboard reaches is scrolled into view,
    // down past the fold and back up to the top.
    void tabKeepsTheFocusedControlInView_data()
    {
        QTest::addColumn<QString>("moves"); // T: Tab, S: Shift+Tab
        QTest::addColumn<int>("focused");
        QTest::newRow("down to the last") << "TTTTTTTTTTTT" << 11;
        QTest::newRow("down and back to the first") << "TTTTTTTTTTTTSSSSSSSSSSS" << 0;
        QTest::newRow("down and half way back") << "TTTTTTTTTTTTSSSSS" << 6;
    }
    void tabKeepsTheFocusedControlInView()
    {
        QFETCH(QString, moves);
        QFETCH(int, focused);
        m_ui->window->resize(680, 300);
        m_ui->window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_ui->window.get()));
        QObject *made = m_ui->create(R"(
            import QtQuick
            import QtQuick.Controls
            import QtQuick.Layouts
            import Quorvel.Controls
            Item {
                property alias dialog: tall
                CommonDialog {
                    id: tall
                    title: "Tall"
                    Repeater {
                        model: 12
                        Button { objectName: "tallControl" + index; text: "Control " + index; Layout.fillWidth: true }
                    }
                    actions: [ Button { objectName: "tallDone"; text: "Done" } ]
                }
            })");
        QVERIFY(made);
        auto *dialog = made->property("dialog").value<QObject *>();
        QVERIFY(QMetaObject::invokeMethod(dialog, "open"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        auto *view = dialog->property("contentItem").value<QQuickItem *>();
        QTRY_VERIFY(view->property("contentHeight").toDouble() > view->height() + 200); // it scrolls
        for (const QChar key : moves)
            QTest::keyClick(m_ui->window.get(), Qt::Key_Tab, key == u'S' ? Qt::ShiftModifier : Qt::NoModifier);
        auto *control = qobject_cast<QQuickItem *>(find(qPrintable(QStringLiteral("tallControl%1").arg(focused))));
        QVERIFY(control);
        QCOMPARE(m_ui->window->activeFocusItem(), control);
        const QRectF shown = view->mapRectToScene(QRectF(0, 0, view->width(), view->height())).adjusted(-0.5, -0.5, 0.5, 0.5);
        QVERIFY2(shown.contains(control->mapRectToScene(QRectF(0, 0, control->width(), control->height()))),
                 qPrintable(QDebug::toString(view->property("contentY"))));
    }

    // A question asked from a button reached by Tab gives the keyboard back
    // to that button once it goes, however it was answered, still showing
    // its focus; from a menu entry, back to the button that opened the
    // menu. An answer that opens another dialog leaves the focus there.
    void focusGoesBackToTheAsker_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("answer");
        QTest::newRow("message, Escape") << "message" << "Escape";
        QTest::newRow("message, Cancel") << "message" << "messageDialogCancel";
        QTest::newRow("message, Confirm") << "message" << "messageDialogConfirm";
        QTest::newRow("options, Escape") << "options" << "Escape";
        QTest::newRow("options, a row") << "options" << "optionsDialogRow1";
        QTest::newRow("input, Cancel") << "input" << "inputDialogCancel";
        QTest::newRow("from a menu, Escape") << "menu" << "Escape";
        QTest::newRow("from a menu, Cancel") << "menu" << "messageDialogCancel";
        QTest::newRow("answer asks again") << "again" << "messageDialogConfirm";
    }
    void focusGoesBackToTheAsker()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, answer);
        QObject *made = m_ui->create(R"(
            import QtQuick
            import QtQuick.Controls
            import Quorvel.Controls
            Column {
                Button { objectName: "before"; text: "Before" }
                Button {
                    id: asker
                    objectName: "asker"
                    text: "Remove"
                    ReturnKey.clicks: true
                    onClicked: menu.openAt(asker)
                }
                MenuItemSpec {
                    id: removeItem
                    label: "Remove"
                    action: () => Dialogs.message(asker, { "title": "Remove", "message": "Sure?",
                                                           "cancelText": "Cancel" }, null)
                }
                CommonPopupMenu { id: menu; objectName: "askerMenu"; menuWidth: 200; items: [removeItem] }
            })");
        QVERIFY(made);
        auto *asker = qobject_cast<QQuickItem *>(find("asker"));
        QVERIFY(asker);
        m_ui->window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_ui->window.get()));
        for (int tabs = 0; tabs < 4 && !asker->hasActiveFocus(); ++tabs)
            QTest::keyClick(m_ui->window.get(), Qt::Key_Tab);
        QVERIFY(asker->hasActiveFocus());

        std::optional<QCoro::Task<QVariant>> asking;
        if (dialog == u"menu") {
            // Return on the button opens its menu; Tab and Return on the
            // entry ask.
            QTest::keyClick(m_ui->window.get(), Qt::Key_Return);
            QObject *menu = find("askerMenu");
            QTRY_VERIFY(menu->property("opened").toBool());
            QTest::keyClick(m_ui->window.get(), Qt::Key_Tab);
            QCOMPARE(m_ui->window->activeFocusItem()->objectName(), QStringLiteral("menuItem_Remove"));
            QTest::keyClick(m_ui->window.get(), Qt::Key_Return);
        } else {
            asking = ask(dialog);
        }
        const char *shown = dialog == u"options" ? "optionsDialog" : dialog == u"input" ? "inputDialog" : "messageDialog";
        QPointer<QObject> popup;
        QTRY_VERIFY((popup = find(shown)) && popup->property("opened").toBool());
        QVERIFY(!asker->hasActiveFocus());
        if (answer == u"Escape")
            QTest::keyClick(m_ui->window.get(), Qt::Key_Escape);
        else
            press(find(qPrintable(answer)));
        if (asking)
            runTask(std::move(*asking), 5s);
        if (dialog == u"again") {
            // Asked again at once: the new question keeps the keyboard.
            auto again = ask(dialog);
            QTRY_VERIFY(!popup);
            QPointer<QObject> second;
            QTRY_VERIFY((second = find("messageDialog")) && second->property("opened").toBool());
            QVERIFY(!asker->hasActiveFocus());
            QTest::keyClick(m_ui->window.get(), Qt::Key_Escape);
            runTask(std::move(again), 5s);
        }
        QTRY_VERIFY(!popup || !popup->property("visible").toBool());
        QTRY_VERIFY(asker->hasActiveFocus());
        QVERIFY(asker->property("visualFocus").toBool());
    }

    // The answer reaches the asker at once, while the dialog fades out; the
    // dialog is deleted only once it has closed, faded to nothing. A
    // question asked during the fade opens over the fading dialog; a window
    // gone during the fade takes the dialog with it.
    void answeredDialogFadesOut_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("then");
        QTest::newRow("message, Confirm") << "message" << "messageDialogConfirm" << "";
        QTest::newRow("message, Escape") << "message" << "Escape" << "";
        QTest::newRow("options, a row") << "options" << "optionsDialogRow1" << "";
        QTest::newRow("input, Cancel") << "input" << "inputDialogCancel" << "";
        QTest::newRow("asked again as it fades") << "message" << "messageDialogConfirm" << "again";
        QTest::newRow("window gone as it fades") << "message" << "messageDialogCancel" << "window gone";
    }
    void answeredDialogFadesOut()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, answer);
        QFETCH(QString, then);
        m_ui->window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_ui->window.get()));
        QPointer<QObject> popup;
        auto asking = askAndLook(dialog, popup);
        const char *shown = dialog == u"options" ? "optionsDialog" : dialog == u"input" ? "inputDialog" : "messageDialog";
        // Answered once shown: one answered while it still waits for its
        // backdrop, never drawn, goes at once.
        QTRY_VERIFY((popup = find(shown)) && popup->property("entered").toBool());
        const test::FadeWatch watch(popup);
        if (answer == u"Escape")
            QTest::keyClick(m_ui->window.get(), Qt::Key_Escape);
        else
            press(find(qPrintable(answer)));
        QVERIFY(runTask(std::move(asking), 5s)); // answered while it fades
        if (then == u"window gone") {
            cleanup();
            QVERIFY(!popup);
            return;
        }
        std::optional<QCoro::Task<QVariant>> again;
        if (then == u"again") {
            again = ask(dialog);
            const auto second = [&]() -> QObject * {
                for (QObject *other : m_ui->root->findChildren<QObject *>(QStringLiteral("messageDialog")))
                    if (other != popup && other->property("opened").toBool())
                        return other;
                return nullptr;
            };
            QTRY_VERIFY(second());
        }
        QTRY_VERIFY(!popup);
        QCOMPARE(watch.lowest(), 0.0);
        if (again) {
            QVERIFY(find("messageDialog")->property("opened").toBool()); // the second stays
            QTest::keyClick(m_ui->window.get(), Qt::Key_Escape);
            QVERIFY(!runTask(std::move(*again), 5s).isValid());
        }
    }

    // A dialog's scroll bar shows only when its content does not fit, and
    // then the content keeps clear of it: the language list at the default
    // window size fits; in a low window it scrolls beside the bar. A long
    // message scrolls in its own area, its words clear of that bar too.
    void scrollBarTakesItsOwnRoom_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("language list, default size") << "options" << 580 << false;
        QTest::newRow("language list, low window") << "options" << 300 << true;
        QTest::newRow("long message") << "message" << 580 << true;
    }
    void scrollBarTakesItsOwnRoom()
    {
        QFETCH(QString, dialog);
        QFETCH(int, height);
        QFETCH(bool, scrolls);
        m_ui->window->resize(680, height);
        QStringList message;
        for (int i = 0; i < 30; ++i)
            message << QStringLiteral("Запись в папку данных запрещена");
        auto asking = dialog == "options"
            ? m_dialogs->showTitledOptionsDialog(QStringLiteral("Язык"), {QStringLiteral("По умолчанию"),
                QStringLiteral("Английский"), QStringLiteral("Японский"), QStringLiteral("Русский"),
                QStringLiteral("Упрощенный китайский")}, QStringLiteral("Русский"))
            : [this](QString text) -> QCoro::Task<std::optional<QString>> {
                  co_await m_dialogs->showMessageDialog(QString(), text, false);
                  co_return std::nullopt;
              }(message.join(u' '));
        QObject *shown = nullptr;
        // Entered: opened, and faded in over its blurred page.
        QTRY_VERIFY((shown = find(dialog == "options" ? "optionsDialog" : "messageDialog")) && shown->property("opened").toBool()
                    && shown->property("opacity").toDouble() == 1);
        // The bar of what scrolls, and the rows or words beside it.
        QList<QQuickItem *> content;
        QQuickItem *bar = nullptr;
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            const QString name = item->objectName();
            if (name.startsWith(u"optionsDialogRow") || name == u"messageDialogText")
                content << item;
            // Drawn: shown, its handle not faded out.
            if (item->inherits("QQuickScrollBar") && item->isVisible()
                && item->property("contentItem").value<QQuickItem *>()->opacity() > 0)
                bar = item;
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(m_ui->window->contentItem());
        QVERIFY(!content.isEmpty());
        QCOMPARE(bar != nullptr, scrolls);
        if (bar) {
            const double barLeft = bar->mapToScene(QPointF(0, 0)).x();
            for (QQuickItem *item : content)
                QVERIFY2(item->mapToScene(QPointF(item->width(), 0)).x() <= barLeft + 0.5, qPrintable(item->objectName()));
        }
        QVERIFY(QMetaObject::invokeMethod(shown, "close"));
        runTask(std::move(asking), 5s);
    }

    void inputDialog()
    {
        QJSValue validator = m_ui->engine->evaluate(
            QStringLiteral("(function (text) { return text.indexOf(' ') >= 0 ? 'No spaces' : '' })"));
        auto asking = m_dialogs->showDialog(QStringLiteral("InputDialog.qml"),
                                            {{"title", "Name"},
                                             {"value", "home"},
                                             {"maxLength", 6},
                                             {"resetValue", "home"},
                                             {"validator", QVariant::fromValue(validator)}});
        QTRY_VERIFY(find("inputDialogField"));
        QTRY_VERIFY(find("inputDialog")->property("opened").toBool());
        QObject *field = find("inputDialog")->property("field").value<QObject *>();
        QVERIFY(field);
        // The text equals the reset value: Cancel, not Reset. No unit given,
        // none shown.
        QVERIFY(!find("inputDialogSuffix")->property("visible").toBool());
        QVERIFY(!find("inputDialogReset")->property("visible").toBool());
        QVERIFY(find("inputDialogCancel")->property("visible").toBool());

        field->setProperty("text", QStringLiteral("my office")); // input stops at 6
        QCOMPARE(field->property("text").toString(), QStringLiteral("my off"));
        QCOMPARE(find("inputDialogField")->property("text").toString(), QStringLiteral("my off"));
        QCOMPARE(find("inputDialogField")->property("maximumLength").toInt(), 6);
        QVERIFY(find("inputDialogReset")->property("visible").toBool());
        QVERIFY(!find("inputDialogCancel")->property("visible").toBool());

        press(find("inputDialogSubmit")); // refused: the dialog stays
        QCOMPARE(field->property("error").toString(), QStringLiteral("No spaces"));
        QVERIFY(find("inputDialog")->property("opened").toBool());

        field->setProperty("text", QStringLiteral("office"));
        QCOMPARE(field->property("error").toString(), QString());
        press(find("inputDialogSubmit"));
        QCOMPARE(runTask(std::move(asking), 5s).toString(), QStringLiteral("office"));
    }

    // Keys as a keyboard user presses them: Tab from the field to a button,
    // then Return or keypad Enter presses that button; in the field the
    // same keys submit the text.
    void inputDialogKeys_data()
    {
        QTest::addColumn<int>("tabs");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("submitted");
        QTest::newRow("Return in the field") << 0 << "inputDialogField" << int(Qt::Key_Return) << true;
        QTest::newRow("Enter in the field") << 0 << "inputDialogField" << int(Qt::Key_Enter) << true;
        QTest::newRow("Return on Cancel") << 1 << "inputDialogCancel" << int(Qt::Key_Return) << false;
        QTest::newRow("Enter on Cancel") << 1 << "inputDialogCancel" << int(Qt::Key_Enter) << false;
        QTest::newRow("Return on Submit") << 2 << "inputDialogSubmit" << int(Qt::Key_Return) << true;
        QTest::newRow("Enter on Submit") << 2 << "inputDialogSubmit" << int(Qt::Key_Enter) << true;
    }
    void inputDialogKeys()
    {
        QFETCH(int, tabs);
        QFETCH(QString, focused);
        QFETCH(int, key);
        QFETCH(bool, submitted);
        auto asking = m_dialogs->showDialog(QStringLiteral("InputDialog.qml"), {{"title", "URL"}, {"value", "office"}});
        QPointer<QObject> dialog;
        QTRY_VERIFY((dialog = find("inputDialog")) && dialog->property("opened").toBool());
        m_ui->window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_ui->window.get()));
        QTRY_COMPARE(m_ui->window->activeFocusItem(), qobject_cast<QQuickItem *>(find("inputDialogField")));
        for (int i = 0; i < tabs; ++i)
            QTest::keyClick(m_ui->window.get(), Qt::Key_Tab);
        QVERIFY(m_ui->window->activeFocusItem());
        QCOMPARE(m_ui->window->activeFocusItem()->objectName(), focused);
        QTest::keyClick(m_ui->window.get(), Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        // Answered, the dialog goes.
        QTRY_VERIFY(!dialog || dialog->property("done").toBool());
        const QVariant answer = runTask(std::move(asking), 5s);
        QCOMPARE(answer.toString(), submitted ? QStringLiteral("office") : QString());
        QCOMPARE(answer.isValid() && !answer.isNull(), submitted);
    }

    // In every language a dialog's title and a failure's reason are read
    // whole in the dialog's box (300 wide, as in the start window): a title
    // longer than a line ("Стратегия восстановления") takes a further one,
    // and each reason of an "update all" wraps under its item's name.
    void longTextsReadWhole_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "ja", "ru", "zh_CN"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void longTextsReadWhole()
    {
        QFETCH(QString, language);
        test::ScopedLanguage scoped(language);
        m_ui->window->resize(680, 580);
        const QVariantList options{0, 1};
        auto choosing = m_dialogs->showDialog(QStringLiteral("OptionsDialog.qml"),
                                              {{"title", Messages::text("restoreStrategy")}, {"options", options}, {"value", 0}});
        QPointer<QObject> dialog;
        QTRY_VERIFY((dialog = find("optionsDialog")) && dialog->property("opened").toBool());
        auto *title = qobject_cast<QQuickItem *>(find("dialogTitle"));
        QVERIFY(title);
        QCOMPARE(title->property("text").toString(), Messages::text("restoreStrategy"));
        QTRY_VERIFY(title->width() > 0);
        QVERIFY2(!title->property("truncated").toBool(), qPrintable(title->property("text").toString()));
        // Its lines stand in the header, above the options.
        auto *header = dialog->property("header").value<QQuickItem *>();
        QVERIFY(header);
        QTRY_VERIFY(header->height() >= title->height());
        QVERIFY(find("optionsDialogRow0"));
        auto *row = qobject_cast<QQuickItem *>(find("optionsDialogRow0"));
        QVERIFY(title->mapToScene(QPointF(0, title->height())).y() <= row->mapToScene(QPointF(0, 0)).y() + 0.5);
        QVERIFY(QMetaObject::invokeMethod(dialog, "answer", Q_ARG(QVariant, QVariant())));
        runTask(std::move(choosing), 5s);
        QTRY_VERIFY(!dialog || !dialog->property("visible").toBool());

        const QString reason = Messages::text("desktopCoreConnectionFailed");
        const QVariantList failures{QVariantMap{{"label", QStringLiteral("Subscription")}, {"error", reason}}};
        auto listing = m_dialogs->showDialog(QStringLiteral("FailureListDialog.qml"), {{"failures", failures}});
        QTRY_VERIFY((dialog = find("failureListDialog")) && dialog->property("opened").toBool());
        QQuickItem *shown = nullptr;
        QTRY_VERIFY((shown = qobject_cast<QQuickItem *>(find("failureReason"))) && shown->width() > 0);
        QCOMPARE(shown->property("text").toString(), reason);
        QVERIFY2(!shown->property("truncated").toBool(), qPrintable(reason));
        QVERIFY(shown->property("lineCount").toInt() > 1);
        QVERIFY(QMetaObject::invokeMethod(dialog, "answer", Q_ARG(QVariant, true)));
        runTask(std::move(listing), 5s);
    }

    // The entry dialog of the list and map editors opens with the keyboard
    // in its first field (the key's on a map): what is typed lands there
    // without a click, Tab goes on to the value and Return answers.
    void entryDialogTypesAtOnce_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::newRow("list entry") << false;
        QTest::newRow("map entry") << true;
    }
    void entryDialogTypesAtOnce()
    {
        QFETCH(bool, withKey);
        auto asking = m_dialogs->showDialog(QStringLiteral("EntryFormDialog.qml"), {{"title", "Add"}, {"withKey", withKey}});
        QPointer<QObject> dialog;
        QTRY_VERIFY((dialog = find("entryFormDialog")) && dialog->property("opened").toBool());
        m_ui->window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_ui->window.get()));
        const auto fieldOf = [this](const char *name) {
            QObject *column = find(name);
            const QList<QQuickItem *> inputs = column ? column->findChildren<QQuickItem *>() : QList<QQuickItem *>{};
            for (QQuickItem *item : inputs)
                if (item->inherits("QQuickTextInput"))
                    return item;
            return static_cast<QQuickItem *>(nullptr);
        };
        QQuickItem *first = fieldOf(withKey ? "entryKeyField" : "entryValueField");
        QVERIFY(first);
        QTRY_COMPARE(m_ui->window->activeFocusItem(), first);
        for (const char c : QByteArrayLiteral("example.test"))
            QTest::keyClick(m_ui->window.get(), c);
        if (withKey) {
            QTest::keyClick(m_ui->window.get(), Qt::Key_Tab);
            QCOMPARE(m_ui->window->activeFocusItem(), fieldOf("entryValueField"));
            for (const char c : QByteArrayLiteral("127.0.0.1"))
                QTest::keyClick(m_ui->window.get(), c);
        }
        QTest::keyClick(m_ui->window.get(), Qt::Key_Return);
        QTRY_VERIFY(!dialog || dialog->property("done").toBool());
        const QVariant answer = runTask(std::move(asking), 5s);
        if (withKey)
            QCOMPARE(answer.toMap(), (QVariantMap{{"key", "example.test"}, {"value", "127.0.0.1"}}));
        else
            QCOMPARE(answer.toString(), QStringLiteral("example.test"));
    }

    void inputDialogReset()
    {
        auto asking = m_dialogs->showDialog(QStringLiteral("InputDialog.qml"),
                                            {{"title", "Port"}, {"value", "7891"}, {"resetValue", "7890"},
                                             {"suffixText", "Seconds"}});
        QTRY_VERIFY(find("inputDialogReset"));
        // The unit stands after the field.
        QQuickItem *suffix = qobject_cast<QQuickItem *>(find("inputDialogSuffix"));
        QQuickItem *input = qobject_cast<QQuickItem *>(find("inputDialogField"));
        QVERIFY(suffix && input && suffix->isVisible());
        QCOMPARE(suffix->property("text").toString(), QStringLiteral("Seconds"));
        QTRY_VERIFY(suffix->mapToScene(QPointF(0, 0)).x() >= input->mapToScene(QPointF(input->width(), 0)).x());
        QVERIFY(find("inputDialogReset")->property("visible").toBool());
        press(find("inputDialogReset"));
        QCOMPARE(runTask(std::move(asking), 5s).toString(), QStringLiteral("7890"));
    }

    void tipWithoutOverlay()
    {
        m_dialogs->showTipMessage(QStringLiteral("GEOIP updated"));
        QObject *tip = find("tipMessage");
        QVERIFY(tip);
        QCOMPARE(tip->property("text").toString(), QStringLiteral("GEOIP updated"));
        QTRY_VERIFY_WITH_TIMEOUT(!find("tipMessage"), 6000);
    }

    // With the shell's overlay, tips queue and show one at a time; each is
    // logged once, and a tip for something already logged adds no line.
    void tipsQueueInTheOverlay()
    {
        ManualTimerSource clock;
        MessageOverlay overlay(nullptr, &clock);
        overlay.attach(m_ui->context.get());
        test::LogCapture log;
        m_dialogs->showTipMessage(QStringLiteral("Profile updated"));
        m_dialogs->showLoggedTipMessage(QStringLiteral("dial failed"));
        m_dialogs->showTipMessage(QStringLiteral("GEOIP updated"));
        QCOMPARE(overlay.currentText(), QStringLiteral("Profile updated"));
        QCOMPARE(overlay.queued(), 2);
        QVERIFY(!find("tipMessage"));
        clock.advance(3s);
        QCOMPARE(overlay.currentText(), QStringLiteral("dial failed"));
        clock.advance(3s);
        QCOMPARE(overlay.currentText(), QStringLiteral("GEOIP updated"));
        QCOMPARE(log.lines, (QStringList{"info message: Profile updated", "info message: GEOIP updated"}));
    }
};

QV_TEST_MAIN(TestDialogPresenter)
#include "tst_dialog_presenter.moc"
