// The program's dialogs in its real main window, offscreen: a question is
// answered by its buttons (and brings a hidden window up), a tip appears and
// goes away by itself.
#include "desktop/window_manager.h"
#include "runner/qml_dialogs.h"

#include "coro_test.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include "test_main.h"

using namespace qv;
using qv::test::runTask;
using namespace std::chrono_literals;

// The engine and the window are loaded once and shared by the tests, while each test makes its own
// presenter. Members are destroyed in reverse order, so m_window goes before the engine that owns
// the window it wraps.
class TestDialogs : public QObject {
    Q_OBJECT

    QQmlApplicationEngine m_engine;
    std::unique_ptr<WindowManager> m_window;
    QQuickItem *m_root = nullptr;

    // Searches again on each call and gives null when there is no dialog, so the QTRY checks can
    // poll it both for the dialog's arrival and for its removal.
    QObject *openDialog() { return m_root->findChild<QObject *>(QStringLiteral("messageDialog")); }

private slots:
    void initTestCase()
    {
        // Qt Quick Controls takes its style before the first QML that imports it is loaded; set
        // later, it would have no effect.
        QQuickStyle::setStyle(QStringLiteral("Material"));
        m_engine.load(QUrl(QStringLiteral("qrc:/quorvel/runner/qml/Main.qml")));
        QVERIFY(!m_engine.rootObjects().isEmpty());
        auto *window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().constFirst());
        QVERIFY(window);
        m_window = std::make_unique<WindowManager>(window);
        m_root = window->findChild<QQuickItem *>(QStringLiteral("appRoot"));
        QVERIFY(m_root);
    }

    void answers_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }
    void answers()
    {
        QFETCH(bool, confirm);
        // Hidden on purpose, so that the visibility check further down proves the question itself
        // brought the window up.
        m_window->hideWindow();
        QmlDialogPresenter dialogs(&m_engine, m_root, m_window.get());
        StyledMessageDialog question;
        question.title = QStringLiteral("Add Profile");
        question.message = {StyledRun{QStringLiteral("Do you want to pass")},
                            StyledRun{QStringLiteral(" https://example.test/p "), DialogTextStyle::headlineSmall},
                            StyledRun{QStringLiteral("Create Profile")}};
        question.confirmText = QStringLiteral("Confirm");
        question.cancelText = QStringLiteral("Cancel");
        // The task is kept rather than awaited, because the answer can only come from the steps
        // below; runTask() collects it after the dialog is closed.
        auto asking = dialogs.showStyledMessageDialog(question);

        QTRY_VERIFY(openDialog());
        QObject *dialog = openDialog();
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Add Profile"));
        // The three runs are joined with nothing between them; the spaces around the address
        // belong to the middle run.
        QCOMPARE(dialog->property("message").toString(),
                 QStringLiteral("Do you want to pass https://example.test/p Create Profile"));
        QCOMPARE(dialog->property("cancelText").toString(), QStringLiteral("Cancel"));
        QVERIFY(m_window->isVisible()); // a question is never asked in a hidden window
        QVERIFY(QMetaObject::invokeMethod(dialog, confirm ? "accept" : "reject"));
        // Cancelling yields an optional that holds false, which is not the same as an empty one.
        QCOMPARE(runTask(std::move(asking), 5s), std::optional<bool>(confirm));
        QTRY_VERIFY(!openDialog()); // the dialog is gone once answered
    }

    void tipGoesAway()
    {
        QmlDialogPresenter dialogs(&m_engine, m_root, m_window.get());
        dialogs.showTipMessage(QStringLiteral("GEOIP updated"));
        // Looked up once without polling, so the tip must already exist when showTipMessage()
        // returns.
        QObject *tip = m_root->findChild<QObject *>(QStringLiteral("tipMessage"));
        QVERIFY(tip);
        QCOMPARE(tip->property("text").toString(), QStringLiteral("GEOIP updated"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_root->findChild<QObject *>(QStringLiteral("tipMessage")), 6000);
    }
};

QV_TEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
