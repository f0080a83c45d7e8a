// What the profile editors and the set-up read about one profile: the names
// an override may use (from the real stand-in core and a real database), the
// set-up state, and the navigation entries.
#include "app/startup/global_state.h"
#include "app/state/profile_selectors.h"

#include "core_test_support.h"
#include "coro_test.h"
#include "model_print.h"

#include "core/config_builder.h"
#include "storage/daos.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::state;
using qv::test::runTask;

namespace {

// Members and providers stay unset unless given, which is not the same as an empty list. The id 0
// is used below for groups that are only judged and not stored.
ProxyGroup group(qint64 id, const QString &name, std::optional<std::vector<QString>> proxies = std::nullopt,
                 std::optional<std::vector<QString>> use = std::nullopt)
{
    ProxyGroup g;
    g.id = id;
    g.name = name;
    g.proxies = std::move(proxies);
    g.use = std::move(use);
    return g;
}

// Copies in the set's own order, so comparing the result checks the order of the names as well as
// which ones there are.
QStringList names(const OrderedSet<QString> &set)
{
    QStringList out;
    for (const auto &n : set)
        out << n;
    return out;
}

} // namespace

// Every test starts with a fresh database object, container and providers from init(). Data is
// mostly written through the database's own access objects and then read back through the
// container's providers, so the tests cover the way from stored rows to derived values.
class TestProfileSelectors : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<AppDatabase> m_db;
    std::unique_ptr<Container> m_c;
    std::unique_ptr<DbProviders> m_p;
    Subscription m_keepConfig;

    // The profile is written straight to the database, and the container hears of it only through
    // the event loop. Waiting until it appears in profilesProvider lets the caller read derived
    // providers at once.
    void putProfile(qint64 id, OverwriteType type, std::optional<qint64> scriptId = std::nullopt,
                    std::optional<QDateTime> updated = std::nullopt)
    {
        Profile p;
        p.id = id;
        p.label = QStringLiteral("P%1").arg(id);
        p.overwriteType = type;
        p.scriptId = scriptId;
        p.lastUpdateDate = updated;
        runTask(m_db->profiles().put(p));
        QTRY_VERIFY(findById(m_c->read(profilesProvider), id).has_value());
    }

private slots:
    void init()
    {
        // The file is named after the test function and the directory lasts for the whole class,
        // so tests do not see each other's data. The rows of one data-driven test do share a file:
        // a profile stored by one row is still there in the next.
        m_db = std::make_unique<AppDatabase>(
            m_dir.filePath(QStringLiteral("%1.sqlite").arg(QString::fromLatin1(QTest::currentTestFunction()))));
        m_c = std::make_unique<Container>();
        // The callback is empty because the subscription is wanted for itself: it keeps
        // configProvider listened to for the length of the test.
        m_keepConfig = m_c->listen(configProvider, [](const Config &) {});
        m_p = std::make_unique<DbProviders>(*m_c, *m_db);
    }
    void cleanup()
    {
        // Teardown runs against the order of construction: first the subscription into the
        // container, then the providers built on container and database, then those two.
        m_keepConfig.cancel();
        m_p.reset();
        m_c.reset();
        m_db.reset();
    }

    // Targets are DIRECT, REJECT, the configuration's proxies and the stored
    // groups; a group is valid when its members and providers are known.
    void overrideNamesFromCoreAndDatabase()
    {
        // Declared first, so the core outlives the feed and the listener below, which are
        // destroyed before it when the test ends.
        qv::test::CoreFixture f;
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        m_c->setService<CoreFacade>(f.facade.get());
        QDir().mkpath(f.home.filePath("home/profiles"));
        // The core finds a profile's configuration by its id, so the file for profile 7 has to be
        // 7.yaml in this directory.
        QFile yaml(f.home.filePath("home/profiles/7.yaml"));
        QVERIFY(yaml.open(QIODevice::WriteOnly));
        yaml.write("proxies:\n"
                   "  - {name: A, type: http, server: 127.0.0.1, port: 18080}\n"
                   "  - {name: B, type: socks5, server: 127.0.0.1, port: 18081}\n"
                   "proxy-providers:\n"
                   "  pp: {type: file, path: ./pp.yaml}\n"
                   "proxy-groups:\n"
                   "  - {name: Proxy, type: select, proxies: [A, B]}\n"
                   "rules:\n"
                   "  - MATCH,Proxy\n");
        // Closing writes out the buffered text; the core must not be asked for the profile before
        // that.
        yaml.close();
        putProfile(7, OverwriteType::custom);
        runTask(m_db->proxyGroups().put(group(1, "G1"), 7));
        runTask(m_db->proxyGroups().put(group(2, "G2"), 7));
        // Brings the stored groups of profile 7 into the container. The handle is kept to the end
        // because G3, stored further down, has to arrive the same way.
        auto feed = m_p->attachProxyGroups(7);

        auto watching = m_c->listen(customOverwriteDateProvider(7), [](const CustomOverwriteDate &) {});
        // Not judged while the configuration is being read.
        QVERIFY(m_c->read(customOverwriteDateProvider(7)).loading);
        // C is not a known name, yet the group passes while loading lasts. The same group is
        // refused below once the names are there, so an editor shows no false errors in between.
        QVERIFY(m_c->read(customOverwriteGroupIsValidProvider({7, group(0, "New", {{"C"}})})));
        (void)runTask(m_c->future(clashConfigProvider(7)));
        // The order is fixed names, then the configuration's proxies, then the stored groups. The
        // configuration's own group Proxy is not among the targets. The comparison is retried
        // because the stored groups may arrive after the core's answer.
        QTRY_COMPARE(names(m_c->read(customOverwriteDateProvider(7)).ruleTargets),
                     (QStringList{"DIRECT", "REJECT", "A", "B", "G1", "G2"}));
        QCOMPARE(names(m_c->read(customOverwriteDateProvider(7)).proxyProviders), QStringList{"pp"});

        QVERIFY(m_c->read(customOverwriteTargetIsValidProvider({7, "G2"})));
        QVERIFY(!m_c->read(customOverwriteTargetIsValidProvider({7, "G3"})));
        QVERIFY(m_c->read(customOverwriteProxiesIsValidProvider({7, {"A", "DIRECT"}})));
        // One unknown name is enough to refuse the list: pp is known, other is not.
        QVERIFY(!m_c->read(customOverwriteUseIsValidProvider({7, {"pp", "other"}})));
        // A group without members is valid when its providers are known.
        QVERIFY(m_c->read(customOverwriteGroupIsValidProvider({7, group(0, "New", std::nullopt, {{"pp"}})})));
        QVERIFY(!m_c->read(customOverwriteGroupIsValidProvider({7, group(0, "New", {{"C"}})})));

        // A rule targeting G3 becomes valid once a group of that name is stored.
        auto valid = m_c->listen(customOverwriteTargetIsValidProvider({7, "G3"}), [](const bool &) {});
        // G3 was refused above, so its turning valid shows that the result follows the stored
        // groups without another read from the core.
        QVERIFY(ProxyGroups(*m_p, 7).put(group(3, "G3")));
        QTRY_VERIFY(m_c->read(customOverwriteTargetIsValidProvider({7, "G3"})));
    }

    // Without a configuration from the core only the fixed targets and the
    // stored groups count.
    void coreFailureLeavesFixedTargets()
    {
        qv::test::CoreFixture f; // running, but the profile has no file
        QCOMPARE(runTask(f.facade->coreStart()), QString());
        m_c->setService<CoreFacade>(f.facade.get());
        putProfile(8, OverwriteType::custom);
        runTask(m_db->proxyGroups().put(group(1, "G1"), 8));
        auto feed = m_p->attachProxyGroups(8);
        auto watching = m_c->listen(customOverwriteDateProvider(8), [](const CustomOverwriteDate &) {});
        // Waits for the read to end, not to succeed; the next line then requires that it ended
        // with an error.
        QTRY_VERIFY(!m_c->read(clashConfigProvider(8)).loading);
        QVERIFY(m_c->read(clashConfigProvider(8)).error.has_value());
        QTRY_COMPARE(names(m_c->read(customOverwriteDateProvider(8)).ruleTargets), (QStringList{"DIRECT", "REJECT", "G1"}));
    }

    // One profile for each override type, with rules and a group stored so that each type's share
    // can be told apart: a rule reaching the wrong state changes a count below.
    void setupStateByOverrideType()
    {
        putProfile(1, OverwriteType::standard, std::nullopt, QDateTime::fromSecsSinceEpoch(3, Qt::UTC));
        // No script with id 99 is stored, so the state keeps the script type but carries no
        // script.
        putProfile(2, OverwriteType::script, 99);
        putProfile(3, OverwriteType::custom);
        // Without a profile id the rule is global. The next two belong to one profile each and to
        // the added or the custom scene.
        runTask(m_db->rules().putRule(parseRuleLine("DOMAIN,global.com,DIRECT", 11)));
        runTask(m_db->rules().putRule(parseRuleLine("DOMAIN,added.com,REJECT", 12), 1, RuleScene::added));
        runTask(m_db->rules().putRule(parseRuleLine("DOMAIN,custom.com,DIRECT", 13), 3, RuleScene::custom));
        runTask(m_db->proxyGroups().put(group(5, "C1"), 3));

        const SetupState standard = runTask(m_c->future(setupStateProvider(1)));
        // The date was set to 3 seconds after the epoch and the state counts in milliseconds,
        // hence 3000.
        QCOMPARE(standard.profileLastUpdateDate, std::optional<qint64>(3000));
        QVERIFY(standard.rules.empty());
        // The global rule and the profile's own added rule make two, the global one first.
        QCOMPARE(standard.addedRules.size(), size_t(2));
        QCOMPARE(standard.addedRules[0].toLine(), QString("DOMAIN,global.com,DIRECT"));

        const SetupState script = runTask(m_c->future(setupStateProvider(2)));
        QCOMPARE(script.overwriteType, OverwriteType::script);
        QVERIFY(!script.script.has_value());
        QVERIFY(script.addedRules.empty());

        const SetupState custom = runTask(m_c->future(setupStateProvider(3)));
        // The custom type takes only its own rule and group; the global rule is left out, as it is
        // for the script type.
        QCOMPARE(custom.rules.size(), size_t(1));
        QCOMPARE(custom.proxyGroups.size(), size_t(1));
        QVERIFY(custom.addedRules.empty());

        // Milliseconds are kept (the database itself stores whole seconds).
        auto profiles = m_c->read(profilesProvider);
        for (auto &p : profiles)
            if (p.id == 1)
                p.lastUpdateDate = QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC);
        m_c->set(profilesProvider, profiles);
        QCOMPARE(runTask(m_c->future(setupStateProvider(1))).profileLastUpdateDate, std::optional<qint64>(1500));

        // An unknown profile has nothing to read.
        const SetupState missing = runTask(m_c->future(setupStateProvider(42)));
        // The id asked for is handed back even though no such profile exists, while the rest stays
        // empty.
        QCOMPARE(missing.profileId, std::optional<qint64>(42));
        QVERIFY(missing.addedRules.empty() && !missing.profileLastUpdateDate);
    }

    // The DNS settings and the override switch recompute the state.
    void setupStateFollowsDnsSettings()
    {
        putProfile(1, OverwriteType::standard);
        auto watching = m_c->listen(setupStateProvider(1), [](const AsyncValue<SetupState> &) {});
        QTRY_VERIFY(!m_c->read(setupStateProvider(1)).loading);
        QVERIFY(!m_c->read(setupStateProvider(1)).value->overrideDns);
        m_c->set(overrideDnsProvider, true);
        // Read before the event loop runs again, so loading must be set by the change itself.
        // Otherwise the wait below could end on the old value.
        QVERIFY(m_c->read(setupStateProvider(1)).loading);
        QTRY_VERIFY(!m_c->read(setupStateProvider(1)).loading);
        QVERIFY(m_c->read(setupStateProvider(1)).value->overrideDns);
    }

    // A profile the builder cannot read gives no text; the failure goes to
    // the tip the caller hands in.
    void applySetupStateHandsFailuresToTheTip()
    {
        putProfile(1, OverwriteType::standard);
        ConfigBuilderEnvironment env;
        env.profilesDir = [this] { return m_dir.path(); };
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // failure is therefore kept in the task and comes out where the builder awaits it, not at
        // the call.
        env.profileConfig = [](qint64) -> QCoro::Task<Json> {
            throw AppError(QStringLiteral("invalidResponse"), QStringLiteral("profile unreadable"));
            co_return Json();
        };
        CoreConfigBuilder builder(env);
        QStringList tips;
        // The tip receives the error's message alone, without its code, and exactly once.
        const QString text = runTask(applySetupState(*m_c, builder, 1, [&tips](const QString &tip) { tips << tip; }));
        QVERIFY(text.isEmpty());
        QCOMPARE(tips, QStringList{QStringLiteral("profile unreadable")});
    }

    // Current lists what the bar or rail shows, in order; more lists what is offered under the
    // tools instead. This row order matters: the rows share one database file, so the row without
    // profiles has to come before those that store one.
    void navigation_data()
    {
        QTest::addColumn<bool>("managed");
        QTest::addColumn<bool>("hasProfiles");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("openLogs");
        QTest::addColumn<QStringList>("current");
        QTest::addColumn<QStringList>("more");
        // With no profile stored, proxies appears in neither list, and logs is likewise absent
        // from both while it is switched off.
        QTest::newRow("no profiles, desktop") << false << false << 1000.0 << false
                                              << QStringList{"dashboard", "profiles", "requests", "connections", "tools"}
                                              << QStringList{"resources"};
        // At 600 requests and connections move from the bar to the tools. The managed profile is
        // stored by the test itself, so proxies is shown although hasProfiles is false.
        QTest::newRow("managed, 600 is mobile")
            << true << false << 600.0 << false << QStringList{"dashboard", "proxies", "profiles", "tools"}
            << QStringList{"requests", "connections", "resources"};
        // One unit wider, requests and connections are back in the rail, and logs joins them just
        // before tools.
        QTest::newRow("profiles, 601 is desktop, logs on")
            << false << true << 601.0 << true
            << QStringList{"dashboard", "proxies", "profiles", "requests", "connections", "logs", "tools"}
            << QStringList{"resources"};
    }
    void navigation()
    {
        QFETCH(bool, managed);
        QFETCH(bool, hasProfiles);
        QFETCH(double, width);
        QFETCH(bool, openLogs);
        QFETCH(QStringList, current);
        QFETCH(QStringList, more);
        if (managed || hasProfiles)
            putProfile(managed ? kManagedProfileId : 4, OverwriteType::standard);
        // Only the managed row also selects its profile; storing one is enough for proxies in the
        // last row.
        if (managed)
            m_c->set(currentProfileIdProvider, std::optional<qint64>(kManagedProfileId));
        m_c->updateIfChanged(appSettingProvider, [&](AppSettingProps s) {
            s.openLogs = openLogs;
            return s;
        });
        m_c->set(viewSizeProvider, ViewSize{width, 700});
        // Fixed at zero, so the view width of the row is the only measure that differs.
        m_c->set(sideWidthProvider, 0.0);

        QStringList shown;
        for (const auto &i : m_c->read(currentNavigationItemsStateProvider).value)
            shown << enumName(i.label);
        QCOMPARE(shown, current);
        QStringList offered;
        for (const auto &i : m_c->read(moreToolsSelectorStateProvider).navigationItems)
            offered << enumName(i.label);
        QCOMPARE(offered, more);

        m_c->set(currentPageLabelProvider, PageLabel::profiles);
        // The index is the place in the shown list, not in the enum: profiles is at 1 in the first
        // row and at 2 in the other two.
        QCOMPARE(m_c->read(navigationStateProvider).currentIndex, qint64(current.indexOf("profiles")));
        // Every label the bar or rail shows is found at its own place.
        for (qsizetype at = 0; at < current.size(); ++at) {
            // The expected names are turned back into labels, so each one must be the exact name
            // of a PageLabel value. In the last row this runs from dashboard at 0 to tools at 6.
            m_c->set(currentPageLabelProvider, *tryEnumFromName<PageLabel>(current[at]));
            QCOMPARE(m_c->read(navigationStateProvider).currentIndex, qint64(at));
        }
    }
};

QV_TEST_GUILESS_MAIN(TestProfileSelectors)
#include "tst_profile_selectors.moc"
