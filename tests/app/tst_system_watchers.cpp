// The watchers that keep the desktop in line with the application state: the
// system proxy (against the stand-in "networksetup", checked by the command
// lines it received), the tray's menu model and title, the hotkeys (offscreen:
// registration reports itself unsupported) and the login item.
#include "app/state/app_state_providers.h"
#include "app/state/db_providers.h"
#include "app/state/settings_providers.h"
#include "app/actions/system_action.h"
#include "app/watchers/system_watchers.h"
#include "desktop/launch_at_login.h"
#include "desktop/system_proxy.h"
#include "model/util_jobs.h"

#include "log_capture.h"
#include "model_print.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::state;
using namespace std::chrono_literals;

namespace {

using Lines = QList<QStringList>;

// The log that the tests compare with holds the program name as the first element of an entry, so
// it is put in front of the arguments here.
QStringList ns(QStringList arguments)
{
    arguments.prepend(QStringLiteral("networksetup"));
    return arguments;
}

// The commands that set one service, in the exact order they must run: for each of the three
// proxies first the address and port, then its switch, and the bypass list last. The test sets no
// port, so 7890 is what an otherwise untouched container has to yield.
Lines onLines(const QString &service, const QStringList &domains)
{
    // Each domain is an argument of its own: for Wi-Fi with domains a and b, the last line ends in
    // "Wi-Fi", "a", "b".
    return {ns({"-setwebproxy", service, "127.0.0.1", "7890"}), ns({"-setwebproxystate", service, "on"}),
            ns({"-setsecurewebproxy", service, "127.0.0.1", "7890"}), ns({"-setsecurewebproxystate", service, "on"}),
            ns({"-setsocksfirewallproxy", service, "127.0.0.1", "7890"}),
            ns({"-setsocksfirewallproxystate", service, "on"}),
            ns(QStringList{"-setproxybypassdomains", service} + domains)};
}

// What is read of a service before its first change.
Lines readLines(const QString &service)
{
    // Five reads, and the comparison with the log makes their order matter. They cover the
    // automatic proxy address too, because giving a service back also touches that switch.
    return {ns({"-getwebproxy", service}), ns({"-getsecurewebproxy", service}), ns({"-getsocksfirewallproxy", service}),
            ns({"-getautoproxyurl", service}), ns({"-getproxybypassdomains", service})};
}

// Giving back a service on which nothing was set.
Lines restoreNothingLines(const QString &service)
{
    // The order carries meaning beyond the comparison: the proxy test cuts off the first three
    // lines with mid(3) to keep just the automatic proxy and the bypass list. "Empty" is the word
    // networksetup takes for clearing a list.
    return {ns({"-setwebproxystate", service, "off"}), ns({"-setsecurewebproxystate", service, "off"}),
            ns({"-setsocksfirewallproxystate", service, "off"}), ns({"-setautoproxystate", service, "off"}),
            ns({"-setproxybypassdomains", service, "Empty"})};
}

// Set and clear both begin by listing the services, so this line stands once at the head of each
// expected run.
const QStringList kListing = ns({"-listallnetworkservices"});

// Looks at the top level of the menu only; the entries inside a submenu are not searched.
bool hasKey(const std::vector<TrayMenuEntry> &entries, const QString &key)
{
    return std::any_of(entries.begin(), entries.end(), [&](const TrayMenuEntry &e) { return e.key == key; });
}

// Lets a caller edit a provider's value in place: f changes a copy, which is then handed back to
// updateIfChanged. T comes from the provider, so the lambda's parameter must be a reference to
// that same type, or its edit is lost.
template <class T, class F>
void change(Container &c, const StateProvider<T> &provider, F f)
{
    c.updateIfChanged(provider, [&](T value) {
        f(value);
        return value;
    });
}

} // namespace

// Each test builds its own container and watchers, so application state does not pass from one to
// the next. What they do share is the temporary directory, the program paths and the environment
// of the process.
class TestSystemWatchers : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Filled once by initTestCase, before the first test runs.
    SystemPrograms m_programs;
    QString m_statePath;

    // Returns every command logged since the state file was written, one list per command, such as
    // "networksetup", "-setwebproxystate", "Wi-Fi", "on". Nothing empties the log between steps,
    // so callers compare with a growing total or take the tail. A file that cannot be opened gives
    // an empty list.
    Lines logged()
    {
        QFile file(m_statePath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        Lines lines;
        const Json state = Json::parse(file.readAll().toStdString());
        for (const Json &entry : state["log"]) {
            QStringList line;
            for (const Json &part : entry)
                line << QString::fromStdString(part.get<std::string>());
            lines << line;
        }
        return lines;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        qputenv("XDG_CURRENT_DESKTOP", "");
        // Anything written under the XDG configuration directory now lands in the temporary
        // directory and disappears with it, instead of in the configuration of the user who runs
        // the tests.
        qputenv("XDG_CONFIG_HOME", m_tmp.filePath(QStringLiteral("config")).toLocal8Bit());
        const QDir bin(qEnvironmentVariable("QUORVEL_BIN_DIR"));
        m_programs = {bin.filePath(QStringLiteral("networksetup")), bin.filePath(QStringLiteral("route"))};
        QVERIFY(QFile::exists(m_programs.networksetup));
    }

    // Drives the watcher through set, clear, failed set and clear again, and checks the exact
    // commands after each stage. The count of updateFinished signals tells when a stage is over,
    // so adding an update in the middle shifts every later count and index.
    void systemProxyFollowsTheProxyState()
    {
        m_statePath = m_tmp.filePath(QStringLiteral("netsetup.json"));
        qputenv("QUORVEL_NETSETUP_STATE", m_statePath.toLocal8Bit());
        // Two enabled services, so that the order of work across services shows. Wi-Fi comes first
        // here and therefore first in every expected sequence.
        const Json state{{"defaultRoute", {{"interface", "en0"}, {"gateway", "192.168.1.1"}}},
                         {"services", Json::array({Json{{"name", "Wi-Fi"}, {"device", "en0"}, {"enabled", true}},
                                                   Json{{"name", "Ethernet"}, {"device", "en1"}, {"enabled", true}}})},
                         {"log", Json::array()}};
        QFile file(m_statePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(state.dump()));
        file.close();

        Container c;
        // The list is kept in a named copy because begin and end below must come from the same
        // vector. Reading it from the state lets the expectation follow the default domains.
        const std::vector<QString> bypass = c.read(networkSettingProvider).bypassDomain;
        const QStringList domains(bypass.begin(), bypass.end());
        SystemProxyMacos proxy(m_programs);
        SystemProxyWatcher watcher(c, &proxy);
        QSignalSpy done(&watcher, &SystemProxyWatcher::updateFinished);

        // At start the proxy is stopped and nothing of ours is set: the
        // user's settings are left alone (at once, so before the spy saw it).
        QTRY_VERIFY_WITH_TIMEOUT(watcher.isIdle(), 10000);
        // Runs along with the log: each stage appends its own commands and compares the whole.
        Lines expected;
        QCOMPARE(logged(), expected);

        // Started, then at once the setting switched off: set and clear run
        // one after the other, never interleaved.
        c.set(runTimeProvider, std::optional<qint64>(1));
        change(c, networkSettingProvider, [](NetworkProps &p) { p.systemProxy = false; });
        // Both changes were made without returning to the event loop, yet two finishes are
        // required: the second update may not swallow the first.
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 10000);
        // The set reads both services before it changes either one: 1 listing, 5 + 5 reads, then 7
        // + 7 changes, 25 lines in all.
        expected += Lines{kListing} + readLines("Wi-Fi") + readLines("Ethernet") + onLines("Wi-Fi", domains)
                    + onLines("Ethernet", domains);
        // The clear goes service by service instead, reading one and giving it back before it
        // turns to the next: 1 + (5 + 5) + (5 + 5) = 21 lines.
        expected += Lines{kListing} + readLines("Wi-Fi") + restoreNothingLines("Wi-Fi") + readLines("Ethernet")
                    + restoreNothingLines("Ethernet");
        QCOMPARE(logged(), expected);

        // A change that leaves the proxy state as it was runs nothing.
        change(c, appSettingProvider, [](AppSettingProps &p) { p.autoLaunch = true; });
        // Asked at once, without waiting, so an update that had merely been started would be
        // caught here.
        QVERIFY(watcher.isIdle());

        // A failing command is logged; the next update still runs.
        test::LogCapture logs;
        qputenv("QUORVEL_NETSETUP_FAIL", "setwebproxystate");
        change(c, networkSettingProvider, [](NetworkProps &p) { p.systemProxy = true; });
        // A failed update reports its finish as well; otherwise this wait would time out.
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 3, 10000);
        // Has to be lifted before the next update, since giving a service back uses the same
        // command that was made to fail.
        qunsetenv("QUORVEL_NETSETUP_FAIL");
        QVERIFY(logs.has("warning update system proxy failed"));
        c.set(runTimeProvider, std::optional<qint64>());
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 4, 10000);
        // The first signal argument tells whether the update succeeded. Index 0 is the first set,
        // 2 the set with the failing command, and 3 the clear that followed it.
        QCOMPARE(done.at(0).at(0).toBool(), true);
        QCOMPARE(done.at(2).at(0).toBool(), false);
        QCOMPARE(done.at(3).at(0).toBool(), true);
        // The failed set changed only Wi-Fi: only Wi-Fi is given back (with
        // the servers of ours it had read, switched off, as they were).
        QCOMPARE(logged().mid(logged().size() - 7), restoreNothingLines("Wi-Fi").mid(3) + readLines("Ethernet"));
    }

    // Covers both directions: state changes that must reach the tray, and tray commands that must
    // reach either the callbacks or the container.
    void trayFollowsTheStateAndRunsItsItems()
    {
        Container c;
        SystemActionOptions options;
        options.container = &c;
        options.saveConfig = [](Config) -> QCoro::Task<> { co_return; };
        options.withTray = true;
        SystemAction system(options);
        QStringList calls;
        TrayActions actions;
        // The callbacks only record their calls. TUN, system proxy and auto launch have none here,
        // because those commands go to SystemAction and show up in the container.
        actions.showWindow = [&] { calls << "show"; };
        actions.toggleStart = [&] { calls << "start"; };
        actions.toggleShowTrayTitle = [&] { calls << "title"; };
        actions.changeMode = [&](Mode m) { calls << "mode " + enumName(m); };
        actions.changeProxy = [&](const QString &g, const QString &p) { calls << "proxy " + g + " " + p; };
        TrayWatcher watcher(c, system, actions);
        // Creating the watcher must not create the tray; that waits for the first updateTray.
        QVERIFY(!system.tray());
        system.updateTray(); // the start-up's first build
        // A QPointer turns null when its object is deleted, so it cannot dangle. The same Tray is
        // used through the rebuilds below, which replace its menu but not the tray itself.
        QPointer<Tray> tray = system.tray();
        QVERIFY(tray);
        QVERIFY(hasKey(tray->entries(), "start"));
        QVERIFY(!hasKey(tray->entries(), "tun"));

        // A change of the tray state rebuilds the menu; any other change does not.
        QMenu *menu = tray->menu();
        change(c, appSettingProvider, [](AppSettingProps &p) { p.openLogs = true; });
        QCOMPARE(tray->menu(), menu);
        c.set(runTimeProvider, std::optional<qint64>(1));
        // Checked without a turn of the event loop, so the rebuild has to happen within the set
        // call.
        QVERIFY(tray->menu() != menu);
        QVERIFY(hasKey(tray->entries(), "stop"));
        QVERIFY(hasKey(tray->entries(), "tun"));
        QVERIFY(hasKey(tray->entries(), "systemProxy"));

        // The title follows the traffic, and goes at once when switched off.
        c.set(trafficsProvider, std::make_shared<Holder<Traffic>>(kTrafficsBound, std::vector<Traffic>{{1536, 0}}));
        QCOMPARE(tray->title(), trayTitleText(true, Traffic{1536, 0}));
        // The line break after the first rate shows that the title spans more than one line.
        QVERIFY(tray->title().contains("/s\n"));
        change(c, appSettingProvider, [](AppSettingProps &p) { p.showTrayTitle = false; });
        QCOMPARE(tray->title(), QString());

        using Kind = TrayCommand::Kind;
        // The defaults fill fields that the given kind does not need: the mode matters for
        // changeMode, the two names for changeProxy.
        auto command = [](Kind kind, Mode mode = Mode::rule, QString group = {}, QString proxy = {}) {
            TrayCommand cmd;
            cmd.kind = kind;
            cmd.mode = mode;
            cmd.groupName = group;
            cmd.proxyName = proxy;
            return cmd;
        };
        for (const TrayCommand &cmd :
             {command(Kind::showWindow), command(Kind::toggleStart), command(Kind::toggleTrayTitle),
              command(Kind::changeMode, Mode::global), command(Kind::changeProxy, Mode::rule, "Proxy", "n2"),
              command(Kind::toggleTun), command(Kind::toggleSystemProxy), command(Kind::toggleAutoLaunch)})
            emit tray->commandTriggered(cmd);
        // Five of the eight commands reach the callbacks, in the order sent. The other three are
        // proved by the state: TUN goes from off to on, the system proxy from on to off, and auto
        // launch from off to on.
        QCOMPARE(calls, QStringList({"show", "start", "title", "mode global", "proxy Proxy n2"}));
        QVERIFY(c.read(patchClashConfigProvider).tun.enable);
        QVERIFY(!c.read(networkSettingProvider).systemProxy);
        QVERIFY(c.read(appSettingProvider).autoLaunch);

        // "Exit" runs the exit sequence, which removes the tray.
        emit tray->commandTriggered(command(Kind::exit));
        // The tray must be gone by the time the emit returns, since no event loop runs in between.
        QVERIFY(!system.tray());
    }

    // The menu checks the node each group uses, as the core reports it for
    // automatic groups and as stored (or the core's, when none is) for the
    // others; a core that switches an automatic group moves the mark.
    void trayMarksTheNodeEachGroupUses()
    {
        Container c;
        auto keep = c.listen(configProvider, [](const Config &) {});
        SystemActionOptions options;
        options.container = &c;
        options.saveConfig = [](Config) -> QCoro::Task<> { co_return; };
        options.withTray = true;
        SystemAction system(options);
        // Empty callbacks are enough because this test triggers no menu item.
        TrayWatcher watcher(c, system, TrayActions{});
        Profile profile;
        profile.id = 1;
        // Every stored choice differs from what the core reports further down, so the marked node
        // reveals which source was used. "Unset" is left out on purpose to exercise the fallback
        // to the core's node.
        profile.selectedMap = {{"Auto", "a"}, {"Fb", "a"}, {"Chosen", "b"}};
        c.set(profilesProvider, std::vector<Profile>{profile});
        c.set(currentProfileIdProvider, std::optional<qint64>(1));
        auto group = [](QString name, GroupType type, QString now) {
            Group g;
            g.name = std::move(name);
            g.type = type;
            g.hidden = false;
            g.now = std::move(now);
            for (const char *m : {"a", "b", "c"})
                g.all.push_back(Proxy{QString::fromLatin1(m), "ss", std::nullopt});
            return g;
        };
        std::vector<Group> groups{group("Auto", GroupType::URLTest, "c"), group("Fb", GroupType::Fallback, "b"),
                                  group("Chosen", GroupType::Selector, "a"),
                                  group("Unset", GroupType::Selector, "c")};
        c.set(groupsProvider, groups);
        system.updateTray();
        // Fetches the tray's entries afresh on each call, because a state change may have rebuilt
        // them. It gathers the checked entries of all submenus, so a checked entry in a submenu
        // that is not a group would break the comparison.
        auto marks = [&] {
            QStringList out;
            for (const TrayMenuEntry &e : system.tray()->entries())
                for (const TrayMenuEntry &node : e.submenu)
                    if (node.checked)
                        out << e.label + "=" + node.label;
            return out;
        };
        // Auto and Fb take the core's c and b over the stored a, Chosen takes the stored b over
        // the core's a, and Unset has only the core's c.
        QCOMPARE(marks(), QStringList({"Auto=c", "Fb=b", "Chosen=b", "Unset=c"}));
        groups[0].now = "a";
        c.set(groupsProvider, groups);
        // No updateTray call comes before this: the watcher itself has to rebuild the menu when
        // the groups change.
        QCOMPARE(marks(), QStringList({"Auto=a", "Fb=b", "Chosen=b", "Unset=c"}));
    }

    void hotkeysFollowTheListAndRunTheirActions()
    {
        Container c;
        SystemActionOptions options;
        options.container = &c;
        options.saveConfig = [](Config) -> QCoro::Task<> { co_return; };
        SystemAction system(options);
        GlobalHotkeys hotkeys;
        QStringList calls;
        HotkeyActions actions;
        actions.toggleStart = [&] { calls << "start"; };
        actions.toggleWindowVisibility = [&] { calls << "view"; };
        actions.cycleMode = [&] { calls << "mode"; };
        GlobalHotkeyHost host(c, hotkeys, system, actions);
        // The host registers once while it is being constructed, even before any binding is set.
        QCOMPARE(host.registrationRuns(), 1);
        // There must be a result before it is dereferenced below. Being unsupported is a result of
        // its own, not the lack of one.
        QVERIFY(host.lastResult());
        QCOMPARE(host.lastResult()->supported, false);
        QCOMPARE(host.lastResult()->registered, 0);

        // One action with a key and one without, so the list also holds an unbound entry.
        const std::vector<HotKeyAction> bound{{HotAction::view, 0x70004, {KeyboardModifier::alt}},
                                              {HotAction::tun, std::nullopt, {}}};
        c.set(hotKeyActionsProvider, bound);
        QCOMPARE(host.registrationRuns(), 2);
        // A separate vector with equal content must not cause another registration, and neither
        // must an unrelated setting.
        c.set(hotKeyActionsProvider, std::vector<HotKeyAction>(bound)); // equal element by element
        change(c, appSettingProvider, [](AppSettingProps &p) { p.openLogs = true; });
        QCOMPARE(host.registrationRuns(), 2);

        // The signal is emitted directly, as no key can be registered here. Actions run whether or
        // not the list binds them: start, mode and proxy are not in it.
        for (HotAction a : {HotAction::start, HotAction::view, HotAction::mode, HotAction::proxy, HotAction::tun})
            emit hotkeys.hotActionTriggered(a);
        // Three actions go to the callbacks. The other two go to SystemAction and flip the
        // container's values, the proxy from on to off and TUN from off to on.
        QCOMPARE(calls, QStringList({"start", "view", "mode"}));
        QVERIFY(!c.read(networkSettingProvider).systemProxy);
        QVERIFY(c.read(patchClashConfigProvider).tun.enable);
    }

    void loginItemFollowsAutoLaunch()
    {
        LaunchAtLogin item(QStringLiteral("quorvel-watchers-test"), QCoreApplication::applicationFilePath());
        // A debouncer of its own keeps pendingCount free of jobs waiting in the shared instance.
        // It is declared before the watcher, which holds a pointer to it, and so is destroyed
        // after it.
        Debouncer debouncer;
        Container c;
        LoginItemWatcher watcher(c, item, &debouncer);
        QSignalSpy updated(&watcher, &LoginItemWatcher::loginItemUpdated);
        QCOMPARE(debouncer.pendingCount(), 0); // nothing at mount

        // A burst of changes: only the last is applied.
        for (bool on : {true, false, true})
            change(c, appSettingProvider, [on](AppSettingProps &p) { p.autoLaunch = on; });
        // wait() runs the event loop, which the delayed job needs in order to fire. The three
        // changes above were made without it, so they fall into one burst.
        QVERIFY(updated.wait(3000));
        QCOMPARE(updated.size(), 1);
        // The first value is the state asked for; the second is true here and also when switching
        // off below.
        QCOMPARE(updated.at(0), (QVariantList{true, true}));
        QVERIFY(item.isEnabled());

        change(c, appSettingProvider, [](AppSettingProps &p) { p.autoLaunch = false; });
        QVERIFY(updated.wait(3000));
        QCOMPARE(updated.at(1), (QVariantList{false, true}));
        QVERIFY(!item.isEnabled());
        // Switching off has to remove the entry's file, not just mark it as disabled.
        QVERIFY(!QFile::exists(item.entryPath()));
    }
};

QV_TEST_MAIN(TestSystemWatchers)
#include "tst_system_watchers.moc"
