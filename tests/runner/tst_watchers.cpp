// The Wi-Fi name follows connectivity changes; the location permission is
// read, kept and asked for at most once at a time; returns to the
// foreground are reported. The "net_label" side is a scripted double.

#include "desktop/watchers.h"

#include "coro_test.h"
#include "log_capture.h"

#include <QCoro/QCoroSignal>
#include <QSignalSpy>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Makes `changed` callable from a test. The slots run inside report(), so a test can check their
// direct effects on the next line without turning the event loop.
class FakeConnectivity : public ConnectivitySource {
public:
    void report(const ConnectivityEvent &event) { emit changed(event); }
};

// Something for a coroutine to suspend on: the doubles below await `opened`, and a test emits it
// to let the call go on.
class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

// The scripted plug-in: answers per method; calls of a held method wait
// until release(). `answered` lists the calls whose answer went out; the
// caller has taken it by the time the event loop next turns.
struct NetLabelDouble {
    QVariantMap answers;
    QSet<QString> held;
    Gate gate;
    QStringList calls;
    QStringList answered;

    // Static, with its arguments taken by value: they live in the coroutine frame and stay valid
    // while the call is suspended. The double itself is reached through the pointer, so it has to
    // outlive its pending calls.
    static QCoro::Task<QVariant> answer(NetLabelDouble *self, QString method)
    {
        self->calls << method;
        // `held` is looked at only once, on arrival. Changing it later does not free a call that
        // already waits; only the gate does.
        if (self->held.contains(method)) {
            // The result of the wait is not looked at, so a call nobody releases still answers
            // after 5 s instead of hanging the test.
            auto opened = qCoro(&self->gate, &Gate::opened, 5s);
            co_await std::move(opened);
        }
        self->answered << method;
        // Looked up after the wait, so a held call gets the answer set at that time. A method
        // without an entry answers with an invalid QVariant.
        co_return self->answers.value(method);
    }
    void release()
    {
        // Cleared before the signal, so that a call made by a coroutine the signal wakes is not
        // held again. All waiting calls wake together.
        held.clear();
        emit gate.opened();
    }

    explicit NetLabelDouble(ChannelRegistry &registry)
    {
        registry.setMethodHandler(QString::fromLatin1(kNetLabelChannel),
                                  [this](QString method, QVariant) { return answer(this, method); });
    }
    // Counts calls on arrival, so one that is still held is included.
    [[nodiscard]] qsizetype count(const QString &method) const { return calls.count(method); }
};

// A plug-in whose "getSsid" calls each wait for their own release and then
// answer the name given for that call.
struct OverlappingSsids {
    QStringList names; // the answer of call i
    // A Gate is a QObject and cannot be moved. The pointers keep each one at its address when the
    // vector grows while earlier calls still wait on theirs.
    std::vector<std::unique_ptr<Gate>> gates;
    int calls = 0;
    int answered = 0;

    static QCoro::Task<QVariant> answer(OverlappingSsids *self)
    {
        // The number is copied before the wait, because `calls` moves on when further calls come
        // in during it.
        const int call = self->calls++;
        self->gates.push_back(std::make_unique<Gate>());
        auto opened = qCoro(self->gates.back().get(), &Gate::opened, 5s);
        co_await std::move(opened);
        ++self->answered;
        co_return self->names.value(call);
    }
    explicit OverlappingSsids(ChannelRegistry &registry)
    {
        registry.setMethodHandler(QString::fromLatin1(kNetLabelChannel),
                                  [this](QString, QVariant) { return answer(this); });
    }
    // at() throws for a call that has not come in yet, so wait for `calls` to reach the number
    // needed before releasing.
    void release(int call) { emit gates.at(size_t(call))->opened(); }
};

struct State {
    // A value that no plug-in answers, so that "never written" can be told from "written as no
    // name" (nullopt).
    std::optional<QString> ssid = QStringLiteral("unset");
    NetLabelPermission permission = NetLabelPermission::denied;
    bool excluded = false;
    std::optional<bool> batteryExempt;
    int loadingStops = 0;

    // The hooks point back at this State, so it must outlive whatever holds them. The tests
    // declare it before the watcher, which is then destroyed first.
    WifiStateHooks hooks()
    {
        WifiStateHooks h;
        h.setCurrentSsid = [this](const std::optional<QString> &s) { ssid = s; };
        h.locationPermission = [this] { return permission; };
        h.setLocationPermission = [this](NetLabelPermission p) { permission = p; };
        h.hasExcludedSsids = [this] { return excluded; };
        h.setBatteryOptimizationDisable = [this](bool b) { batteryExempt = b; };
        h.stopBatteryOptimizationLoading = [this] { ++loadingStops; };
        return h;
    }
};

} // namespace

class TstWatchers : public QObject {
    Q_OBJECT

private slots:
    // The registry is shared by all tests, and the handlers in it capture doubles that lived on an
    // earlier test's stack. Clearing it also gives platformRefresh() its missing plug-in.
    void init() { ChannelRegistry::instance().clear(); }
    void wifiNameFollowsConnectivity();
    void lateAnswerDoesNotOverrideNewerEvent();
    void lastAnswerToArriveWins_data();
    void lastAnswerToArriveWins();
    void checkLocationPermission_data();
    void checkLocationPermission();
    void oneRequestAtATime();
    void platformRefresh();
    void returnToForeground();
};

void TstWatchers::wifiNameFollowsConnectivity()
{
    NetLabelDouble plugin(ChannelRegistry::instance());
    plugin.answers[QStringLiteral("getSsid")] = QStringLiteral("Home");
    plugin.held << QStringLiteral("getSsid");
    FakeConnectivity source;
    State state;
    std::vector<ConnectivityEvent> passedOn;
    test::LogCapture log;
    WifiNameWatcher watcher(&source, state.hooks(), [&](const ConnectivityEvent &e) { passedOn.push_back(e); });

    // The event goes on before the name arrives.
    source.report({ConnectivityKind::wifi, ConnectivityKind::vpn});
    QCOMPARE(passedOn.size(), size_t(1));
    // The query is still held, so nothing may have been written yet, not even an empty name.
    QCOMPARE(state.ssid, std::optional<QString>(QStringLiteral("unset")));
    plugin.release();
    QTRY_COMPARE(state.ssid, std::optional<QString>(QStringLiteral("Home")));
    QVERIFY(log.lines.contains(QStringLiteral("info Wi-fi SSID: Home ")));

    // Without Wi-Fi the name is gone at once, without asking.
    source.report({ConnectivityKind::ethernet});
    QCOMPARE(state.ssid, std::nullopt);
    source.report({ConnectivityKind::none});
    QCOMPARE(state.ssid, std::nullopt);
    // Three events but one query: only the event with Wi-Fi in it asked.
    QCOMPARE(plugin.count(QStringLiteral("getSsid")), 1);
    QCOMPARE(passedOn.size(), size_t(3));
    QVERIFY(plugin.count(QStringLiteral("checkPermission")) == 0);
}

void TstWatchers::lateAnswerDoesNotOverrideNewerEvent()
{
    NetLabelDouble plugin(ChannelRegistry::instance());
    plugin.answers[QStringLiteral("getSsid")] = QStringLiteral("Cafe");
    plugin.held << QStringLiteral("getSsid");
    FakeConnectivity source;
    State state;
    WifiNameWatcher watcher(&source, state.hooks(), {});

    source.report({ConnectivityKind::wifi});
    // Comes while the first query is still suspended, and clears the name without waiting for it.
    source.report({ConnectivityKind::ethernet});
    QCOMPARE(state.ssid, std::nullopt);
    plugin.release();
    // The query of the first event finishes, but the machine left Wi-Fi since.
    QTRY_COMPARE(plugin.answered, QStringList{QStringLiteral("getSsid")});
    QCOMPARE(state.ssid, std::nullopt);
}

void TstWatchers::lastAnswerToArriveWins_data()
{
    QTest::addColumn<QString>("events");      // one letter an event: w Wi-Fi, e Ethernet
    QTest::addColumn<QList<int>>("releases"); // the order the name queries answer in
    QTest::addColumn<QString>("expected");    // "" : no name
    // The queries answer "Home", then "Cafe".
    QTest::newRow("answers in order") << "ww" << QList<int>{0, 1} << "Cafe";
    // Both queries stay valid, since Wi-Fi was not left between them: "Cafe" arrives first, then
    // "Home" replaces it.
    QTest::newRow("answers the other way round") << "ww" << QList<int>{1, 0} << "Home";
    QTest::newRow("left Wi-Fi before the answer") << "we" << QList<int>{0} << "";
    // The same release order as two rows up, but the Ethernet event has outdated query 0. "Cafe"
    // from query 1 is stored, and the "Home" that follows is dropped.
    QTest::newRow("back on Wi-Fi, the earlier query answers last") << "wew" << QList<int>{1, 0} << "Cafe";
    QTest::newRow("back on Wi-Fi, answers in order") << "wew" << QList<int>{0, 1} << "Cafe";
}

void TstWatchers::lastAnswerToArriveWins()
{
    QFETCH(QString, events);
    QFETCH(QList<int>, releases);
    QFETCH(QString, expected);
    OverlappingSsids plugin(ChannelRegistry::instance());
    plugin.names = {QStringLiteral("Home"), QStringLiteral("Cafe")};
    FakeConnectivity source;
    State state;
    WifiNameWatcher watcher(&source, state.hooks(), {});
    for (QChar event : events)
        source.report({event == u'w' ? ConnectivityKind::wifi : ConnectivityKind::ethernet});
    // Each "w" starts one query. They must all have reached the plug-in before the loop below
    // releases them by number.
    QTRY_COMPARE(plugin.calls, int(events.count(u'w')));
    for (int call : releases) {
        const int before = plugin.answered;
        plugin.release(call);
        // Waiting for each answer before the next release makes the order of arrival the order of
        // the list.
        QTRY_COMPARE(plugin.answered, before + 1);
    }
    QCoreApplication::processEvents(); // the watcher takes the last answer
    QCOMPARE(state.ssid, expected.isEmpty() ? std::nullopt : std::optional<QString>(expected));
}

void TstWatchers::checkLocationPermission_data()
{
    // The rows fix what the plug-in's numbers mean: 0 is granted, 1 denied (still undecided), 2
    // permanently denied.
    QTest::addColumn<QVariant>("checkAnswer");
    QTest::addColumn<NetLabelPermission>("stored");
    QTest::addColumn<bool>("excluded");
    QTest::addColumn<QVariant>("requestAnswer");
    QTest::addColumn<NetLabelPermission>("expected");
    // How many times "requestPermission" is expected to be called; non-zero also means that the
    // name is read again.
    QTest::addColumn<int>("prompts");

    using P = NetLabelPermission;
    // Networks are excluded, yet there is no prompt, since the permission is already there.
    QTest::newRow("granted") << QVariant(0) << P::denied << true << QVariant() << P::granted << 0;
    QTest::newRow("undecided, nothing excluded") << QVariant(1) << P::denied << false << QVariant() << P::denied << 0;
    // The one row that prompts: it takes both an undecided answer and excluded networks. The
    // request's 0 then turns denied into granted.
    QTest::newRow("undecided, networks excluded") << QVariant(1) << P::denied << true << QVariant(0) << P::granted << 1;
    QTest::newRow("absent answer is undecided") << QVariant() << P::granted << false << QVariant() << P::denied << 0;
    QTest::newRow("refusal stays over undecided")
        << QVariant(1) << P::permanentlyDenied << false << QVariant() << P::permanentlyDenied << 0;
    QTest::newRow("refusal replaced by granted") << QVariant(0) << P::permanentlyDenied << true << QVariant() << P::granted
                                                 << 0;
    // A refusal is final: it replaces the stored grant and is not followed by a prompt, although
    // networks are excluded.
    QTest::newRow("refused") << QVariant(2) << P::granted << true << QVariant() << P::permanentlyDenied << 0;
}

void TstWatchers::checkLocationPermission()
{
    QFETCH(QVariant, checkAnswer);
    QFETCH(NetLabelPermission, stored);
    QFETCH(bool, excluded);
    QFETCH(QVariant, requestAnswer);
    QFETCH(NetLabelPermission, expected);
    QFETCH(int, prompts);

    NetLabelDouble plugin(ChannelRegistry::instance());
    plugin.answers[QStringLiteral("checkPermission")] = checkAnswer;
    plugin.answers[QStringLiteral("requestPermission")] = requestAnswer;
    plugin.answers[QStringLiteral("getSsid")] = QStringLiteral("Office");
    State state;
    state.permission = stored;
    state.excluded = excluded;

    test::runTask(WifiPermissionHelper::instance().checkLocationPermission(state.hooks(), &ChannelRegistry::instance()));
    QCOMPARE(state.permission, expected);
    QCOMPARE(plugin.count(QStringLiteral("requestPermission")), prompts);
    // After a request the name is read again.
    QCOMPARE(state.ssid, prompts ? std::optional<QString>(QStringLiteral("Office"))
                                 : std::optional<QString>(QStringLiteral("unset")));
    QVERIFY(!WifiPermissionHelper::instance().requesting());
}

void TstWatchers::oneRequestAtATime()
{
    NetLabelDouble plugin(ChannelRegistry::instance());
    plugin.answers[QStringLiteral("checkPermission")] = 1;
    plugin.answers[QStringLiteral("requestPermission")] = 2;
    State state;
    state.excluded = true;
    auto *registry = &ChannelRegistry::instance();

    plugin.held << QStringLiteral("requestPermission"); // the prompt stays open
    // The task runs up to the held request before it is returned, so requesting() is already true
    // on the next line.
    auto first = WifiPermissionHelper::instance().checkLocationPermission(state.hooks(), registry);
    QVERIFY(WifiPermissionHelper::instance().requesting());
    // Has to finish while the first prompt is still open, and without opening a second one.
    test::runTask(WifiPermissionHelper::instance().checkLocationPermission(state.hooks(), registry));
    QCOMPARE(plugin.count(QStringLiteral("requestPermission")), 1);
    plugin.release();
    test::runTask(std::move(first));
    QCOMPARE(state.permission, NetLabelPermission::permanentlyDenied);
    QCOMPARE(plugin.count(QStringLiteral("requestPermission")), 1);

    // A broken answer fails the check and leaves no request behind.
    plugin.answers[QStringLiteral("checkPermission")] = 7;
    QVERIFY_THROWS_EXCEPTION(AppError, test::runTask(WifiPermissionHelper::instance().checkLocationPermission(
                                           state.hooks(), registry)));
    // The helper is shared by the whole process, so a request left marked as open here would keep
    // later checks from asking.
    QVERIFY(!WifiPermissionHelper::instance().requesting());
}

void TstWatchers::platformRefresh()
{
    // No "net_label" at all: the permission check fails (and is logged),
    // the battery state is still refreshed.
    State state;
    test::LogCapture log;
    refreshPlatformPermissions(state.hooks());
    QTRY_COMPARE(state.loadingStops, 1);
    // Compared without waiting: the state has to be set before the loading is stopped. It starts
    // as nullopt, so false shows that the hook ran.
    QCOMPARE(state.batteryExempt, std::optional<bool>(false));
    QTRY_VERIFY(log.has(QStringLiteral("checkLocationPermission failed")));
}

void TstWatchers::returnToForeground()
{
    AppLifecycleWatcher watcher;
    QSignalSpy resumed(&watcher, &AppLifecycleWatcher::resumed);
    for (Qt::ApplicationState s : {Qt::ApplicationInactive, Qt::ApplicationActive, Qt::ApplicationActive,
                                   Qt::ApplicationHidden, Qt::ApplicationInactive, Qt::ApplicationActive})
        watcher.handleState(s);
    // Three of the six states are Active but one report is expected, so becoming or staying Active
    // is not enough by itself.
    QCOMPARE(resumed.count(), 1);
}

QV_TEST_GUILESS_MAIN(TstWatchers)
#include "tst_watchers.moc"
