// The start-up error page: the copied text's exact form, and the page as the
// program loads it, with its button putting that text on the clipboard.

#include "test_main.h"
#include "ui/shell/init_error.h"
#include "ui/shell_loader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using namespace qv;

// Checks the start-up error page at two levels. The data-driven test compares the whole string
// from initErrorDetailsText, while the page test loads the real page into a window, presses its
// copy button and reads the clipboard. Both spell out the same headings and blank line, so a
// change to the copied form has to be made in each.
class TstInitErrorPage : public QObject {
    Q_OBJECT
public:
    // Qt picks its platform plugin while the application object is constructed, so a later change
    // to this variable has no effect.
    static void initMain() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

private slots:
    void copiedText_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("trace");
        QTest::addColumn<QString>("expected");
        QTest::newRow("error and trace")
            << "database locked" << "#0 open\n#1 start"
            << "=== ERROR ===\ndatabase locked\n\n=== STACK TRACE ===\n#0 open\n#1 start";
        // With no trace the second heading stays, and the text ends with that heading's newline.
        QTest::newRow("empty trace") << "database locked" << ""
                                     << "=== ERROR ===\ndatabase locked\n\n=== STACK TRACE ===\n";
    }
    void copiedText()
    {
        QFETCH(QString, error);
        QFETCH(QString, trace);
        QFETCH(QString, expected);
        QCOMPARE(initErrorDetailsText(error, trace), expected);
    }

    void pageShowsAndCopies()
    {
        QQmlEngine engine;
        QQuickWindow window;
        window.resize(560, 700);
        QList<QQmlError> warnings;
        // Connected before the page loads, so that warnings raised during loading also reach the
        // final check.
        connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError> &w) { warnings << w; });
        QQuickItem *page = ui::loadInitErrorPage(&engine, window.contentItem(), QStringLiteral("no database"),
                                                 QString());
        QVERIFY(page);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(page->width(), 560.0);
        auto *error = page->findChild<QQuickItem *>(QStringLiteral("initErrorText"));
        auto *traceBox = page->findChild<QQuickItem *>(QStringLiteral("initErrorTraceBox"));
        QVERIFY(error && traceBox);
        QCOMPARE(error->property("text").toString(), QStringLiteral("no database"));
        QVERIFY(traceBox->isVisible()); // shown, empty, when there is no trace

        // Emptied first, so that text left from earlier cannot satisfy the comparison below.
        QGuiApplication::clipboard()->clear();
        auto *copy = page->findChild<QObject *>(QStringLiteral("initErrorCopy"));
        QVERIFY(copy);
        // Calls clicked by name, without a mouse event; invokeMethod returns false if no such
        // method exists.
        QVERIFY(QMetaObject::invokeMethod(copy, "clicked"));
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("=== ERROR ===\nno database\n\n=== STACK TRACE ===\n"));
        auto *notice = page->findChild<QObject *>(QStringLiteral("initErrorCopied"));
        QVERIFY(notice);
        QTRY_VERIFY(notice->property("opened").toBool());
        // It goes by itself after 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(!notice->property("visible").toBool(), 5000);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.value(0).toString()));
    }
};

QV_TEST_MAIN(TstInitErrorPage)
#include "tst_init_error_page.moc"
