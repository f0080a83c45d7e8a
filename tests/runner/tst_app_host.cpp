// The host's answers: quit requests handed to the application layer (with a
// bounded way out when nobody takes them), the plug-in order, link arguments,
// the login-item channel and the Wi-Fi-name plug-in without NetworkManager.

#include "runner/app_host.h"
#include "runner/net_label_plugin.h"

#include "coro_test.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Counts deliveries, so a test can tell a request that arrived from one that was dropped, and one
// delivery from two.
struct CountingListener : WindowExtListener {
    int shouldTerminate = 0;
    void onShouldTerminate() override { ++shouldTerminate; }
};

// Nothing listens at this socket path, so Qt hands back a connection object that is not connected.
// It is kept under its own name, apart from the session bus.
QDBusConnection noBus()
{
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/quorvel-test-bus"),
                                         QStringLiteral("quorvel-test-no-bus"));
}

// Waits for the registry's asynchronous answer and returns it as a plain value. A ChannelError is
// not caught here, which errorCodeOf() relies on.
QVariant invoke(const QString &channel, const QString &method, const QVariant &arguments = {})
{
    return test::runTask(ChannelRegistry::instance().invoke(channel, method, arguments));
}

// A call that succeeds gives a null string, so comparing the result with an expected code also
// fails when the method answered after all.
QString errorCodeOf(const QString &channel, const QString &method)
{
    try {
        invoke(channel, method);
    } catch (const ChannelError &e) {
        return e.code();
    }
    return {};
}

} // namespace

class TstAppHost : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() before each data row too. The registry and the window extension are
    // shared by the whole process, so without this the row "before the plug-ins" could find what
    // an earlier row registered.
    void init() { ChannelRegistry::instance().clear(); WindowExtPlugin::unregister(); }
    void quitRequests_data();
    void quitRequests();
    void closingTheWindowNeverQuits();
    void pluginOrder();
    void loginItemChannel_data();
    void loginItemChannel();
    void netLabelWithoutNetworkManager();
};

void TstAppHost::quitRequests_data()
{
    QTest::addColumn<bool>("plugin");      // the window extension is registered
    QTest::addColumn<bool>("appLayer");    // the application layer handles "window_ext"
    QTest::addColumn<bool>("immediate");   // the process ends without waiting

    QTest::newRow("before the plug-ins") << false << false << true;
    QTest::newRow("before the application layer") << true << false << true;
    QTest::newRow("handed to the application layer") << true << true << false;
}

void TstAppHost::quitRequests()
{
    QFETCH(bool, plugin);
    QFETCH(bool, appLayer);
    QFETCH(bool, immediate);

    if (plugin)
        WindowExtPlugin::registerWith(ChannelRegistry::instance());
    CountingListener listener;
    if (appLayer) {
        WindowExt::instance().install();
        WindowExt::instance().addListener(&listener);
    }
    QList<int> exits;
    // The callback records the status instead of ending the process, and 150 ms is how long the
    // delegate waits before it ends things itself.
    AppDelegate delegate([&exits](int status) { exits << status; }, 150ms);

    // The reply is a cancel in all three rows: ending goes through the exit callback, never
    // through the reply.
    QCOMPARE(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateCancel);
    if (immediate) {
        QCOMPARE(exits, QList<int>{0});
        QVERIFY(!delegate.fallbackArmed());
    } else {
        // The application layer heard it and the process still runs...
        QCOMPARE(listener.shouldTerminate, 1);
        QVERIFY(exits.isEmpty());
        QVERIFY(delegate.fallbackArmed());
        // ...a second request does not end it twice...
        delegate.applicationShouldTerminate();
        // Two requests reach the listener twice, yet exits must end up holding a single 0.
        QCOMPARE(listener.shouldTerminate, 2);
        // ...and when the application layer does not end it, the host does.
        QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 5000);
        // Only the fallback could end it again, and it is no longer armed.
        QVERIFY(!delegate.fallbackArmed());
        QCOMPARE(exits, QList<int>{0});
    }
    // The listener lives on this function's stack while WindowExt is a singleton that outlives it,
    // so the pointer has to be taken out before returning.
    WindowExt::instance().removeListener(&listener);
}

void TstAppHost::closingTheWindowNeverQuits()
{
    QVERIFY(!AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

void TstAppHost::pluginOrder()
{
    int hotkeys = 0;
    ExtraPlugins extra;
    extra.globalHotkeys = [&hotkeys](ChannelRegistry &) { ++hotkeys; };
    const QStringList keys = registerGeneratedPlugins(ChannelRegistry::instance(), extra);
    // Comparing whole lists fixes both membership and order, so a plug-in that is added or moved
    // has to be changed here as well.
    QCOMPARE(keys, (QStringList{QStringLiteral("HotKeyManagerPlugin"), QStringLiteral("QuorvelApplePlugin"),
                                QStringLiteral("NetLabelPlugin"), QStringLiteral("WindowExtPlugin")}));
    QCOMPARE(hotkeys, 1);
    QVERIFY(WindowExtPlugin::instance());
    QVERIFY(ChannelRegistry::instance().hasMethodHandler(QStringLiteral("net_label")));
    QVERIFY(ChannelRegistry::instance().hasMethodHandler(QString::fromLatin1(kAppleChannel)));

    QCOMPARE(linkArguments({QStringLiteral("Quorvel"), QStringLiteral("quorvel://a"), QStringLiteral("-x"),
                            QStringLiteral("https://b")}),
             QStringList{QStringLiteral("quorvel://a")});
}

void TstAppHost::loginItemChannel_data()
{
    QTest::addColumn<QVariant>("arguments");
    QTest::addColumn<bool>("after"); // starting from "not registered"

    QTest::newRow("enable") << QVariant(QVariantMap{{QStringLiteral("setEnabledValue"), true}}) << true;
    QTest::newRow("no argument") << QVariant() << false;
    QTest::newRow("not a map") << QVariant(true) << false;
    QTest::newRow("no value") << QVariant(QVariantMap{{QStringLiteral("other"), true}}) << false;
    // QVariant would convert the text "yes" to true, so this row passes only if the handler checks
    // the type rather than calling toBool().
    QTest::newRow("not a boolean") << QVariant(QVariantMap{{QStringLiteral("setEnabledValue"), QStringLiteral("yes")}})
                                   << false;
}

void TstAppHost::loginItemChannel()
{
    QFETCH(QVariant, arguments);
    QFETCH(bool, after);

    // Both closures share ownership of the flag, so it lives as long as either of them, even after
    // this function has returned.
    auto state = std::make_shared<bool>(false);
    LoginItemFacility facility;
    facility.isEnabled = [state] { return *state; };
    // A coroutine lambda reads its captures from the closure, which must therefore outlive a
    // suspended body. This one awaits nothing and finishes within the call.
    facility.setEnabled = [state](bool on) -> QCoro::Task<> {
        *state = on;
        co_return;
    };
    registerLoginItemChannel(ChannelRegistry::instance(), facility);
    const QString channel = QString::fromLatin1(kLoginItemChannel);

    // A malformed argument gives the same empty reply as a good one, not an error; only the query
    // that follows tells them apart.
    QCOMPARE(invoke(channel, QStringLiteral("launchAtStartupSetEnabled"), arguments), QVariant());
    QCOMPARE(invoke(channel, QStringLiteral("launchAtStartupIsEnabled")), QVariant(after));
    QCOMPARE(errorCodeOf(channel, QStringLiteral("launchAtStartupToggle")), QStringLiteral("not_implemented"));
}

void TstAppHost::netLabelWithoutNetworkManager()
{
    NetLabelPlugin::registerWith(ChannelRegistry::instance(), noBus());
    const QString channel = QStringLiteral("net_label");
    // Having no name to report is an empty value, not a ChannelError, and the permission methods
    // below answer without a bus too.
    QCOMPARE(invoke(channel, QStringLiteral("getSsid")), QVariant());
    QCOMPARE(invoke(channel, QStringLiteral("checkPermission")), QVariant(0));
    QCOMPARE(invoke(channel, QStringLiteral("requestPermission")), QVariant(0));
    QCOMPARE(errorCodeOf(channel, QStringLiteral("getBssid")), QStringLiteral("not_implemented"));
}

QV_TEST_MAIN(TstAppHost)
#include "tst_app_host.moc"
