// Derived providers over real settings, application state and profile
// lists: what the proxies page, the tray and the system logic see.
#include "app/state/selectors.h"

#include "model_print.h"

#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::state;

static Group group(QString name, std::vector<QString> members, std::optional<QString> testUrl = {})
{
    Group g;
    g.name = name;
    g.type = GroupType::Selector;
    g.hidden = false;
    g.testUrl = testUrl;
    for (const auto &m : members)
        g.all.push_back(Proxy{m, "ss", std::nullopt});
    return g;
}

class TestSelectors : public QObject {
    Q_OBJECT
private slots:
    void widthsAndColumns()
    {
        Container c;
        // The running application keeps the settings watched for the whole run.
        auto keep = c.listen(configProvider, [](const Config &) {});
        c.set(viewSizeProvider, ViewSize{1000, 700});
        c.set(sideWidthProvider, 200.0);
        QCOMPARE(c.read(contentWidthProvider), 800.0);
        QCOMPARE(c.read(profilesStateProvider).columns, qint64(2));
        QCOMPARE(c.read(proxiesColumnsProvider), qint64(4));
        c.set(viewSizeProvider, ViewSize{300, 700});
        QCOMPARE(c.read(profilesStateProvider).columns, qint64(1));
    }

    void suspendOnExcludedNetwork()
    {
        Container c;
        // The running application keeps the settings watched for the whole run.
        auto keep = c.listen(configProvider, [](const Config &) {});
        c.set(excludeSSIDsProvider, std::vector<QString>{"Office"});
        c.set(currentSSIDProvider, std::optional<QString>("Office"));
        QVERIFY(c.read(suspendProvider));
        QVERIFY(!c.read(proxyStateProvider).systemProxy);
        c.set(currentSSIDProvider, std::optional<QString>("Home"));
        QVERIFY(c.read(proxyStateProvider).systemProxy);
    }

    void trayAndHotkeys()
    {
        Container c;
        // The running application keeps the settings watched for the whole run.
        auto keep = c.listen(configProvider, [](const Config &) {});
        QCOMPARE(c.read(trayTitleStateProvider).traffic, Traffic{});
        const HotKeyAction h = c.read(getHotKeyActionProvider(HotAction::tun));
        QCOMPARE(h, (HotKeyAction{HotAction::tun, std::nullopt, {}}));
        QCOMPARE(c.read(updateParamsProvider).externalController, ExternalControllerStatus::close);
        QVERIFY(c.read(updateParamsProvider).tun.autoRoute);
    }

    void groupsOfTheCurrentProfile()
    {
        Container c;
        // The running application keeps the settings watched for the whole run.
        auto keep = c.listen(configProvider, [](const Config &) {});
        Profile managed;
        managed.id = kManagedProfileId;
        managed.selectedMap.insert("Proxy", "n2");
        c.set(profilesProvider, std::vector<Profile>{managed});
        c.set(currentProfileIdProvider, std::optional<qint64>(kManagedProfileId));
        c.set(groupsProvider, std::vector<Group>{group("Proxy", {"n1", "n2"}), group("Automatic", {"n1"})});
        QCOMPARE(c.read(currentGroupsStateProvider).value.size(), size_t(1));
        QCOMPARE(c.read(selectedProxyNameProvider("Proxy")).value_or(""), QString("n2"));

        // A change of the core's current member alone wakes nobody.
        int wakes = 0;
        auto sub = c.listen(currentGroupsStateProvider, [&](const GroupsState &) { ++wakes; });
        auto groups = c.read(groupsProvider);
        groups[0].now = "n1";
        c.set(groupsProvider, groups);
        QCOMPARE(wakes, 0);
    }

    void delaysThroughNestedGroups()
    {
        Container c;
        // The running application keeps the settings watched for the whole run.
        auto keep = c.listen(configProvider, [](const Config &) {});
        Profile p;
        p.id = 1;
        p.selectedMap = {{"G1", "G2"}, {"G2", "N"}};
        c.set(profilesProvider, std::vector<Profile>{p});
        c.set(currentProfileIdProvider, std::optional<qint64>(1));
        c.set(groupsProvider, std::vector<Group>{group("G1", {"G2"}), group("G2", {"N"}, QString("http://t/2"))});
        setDelay(c, Delay{"N", "http://t/2", 42});
        QCOMPARE(c.read(delayProvider(DelayKey{"G1", std::nullopt})).value_or(0), qint64(42));
        QCOMPARE(c.read(proxyDescProvider(Proxy{"G1", "Selector", std::nullopt})), QString("Selector(N)"));
    }

    void scopedEditorsNeedAnOverride()
    {
        Container c;
        // The running application keeps the settings watched for the whole run.
        auto keep = c.listen(configProvider, [](const Config &) {});
        QVERIFY_THROWS_EXCEPTION(ProviderError, c.read(ruleProvider));
        QVERIFY_THROWS_EXCEPTION(ProviderError, c.read(proxyGroupProvider));
    }

    // The seed: the given colour, else the theme's, else the system accent,
    // else the default; the variant is the theme's.
    void colorSchemeSeeds()
    {
        Container c;
        auto keep = c.listen(configProvider, [](const Config &) {});
        const auto scheme = [&](std::optional<qint64> color, bool ignore) {
            return c.read(genColorSchemeProvider(ColorSchemeKey{Brightness::dark, color, ignore}));
        };
        const auto expected = [](quint32 seed, SchemeVariant v) { return generateColorScheme(seed, Brightness::dark, v); };
        QCOMPARE(scheme(std::nullopt, false), expected(quint32(kDefaultPrimaryColor), SchemeVariant::content));
        QCOMPARE(scheme(0xFF0000FF, false), expected(0xFF0000FF, SchemeVariant::content));
        c.updateIfChanged(themeSettingProvider, [](ThemeProps t) {
            t.primaryColor = 0xFF00C853;
            t.schemeVariant = SchemeVariant::vibrant;
            return t;
        });
        QCOMPARE(scheme(std::nullopt, false), expected(0xFF00C853, SchemeVariant::vibrant));
        c.set(systemAccentColorProvider, std::optional<quint32>(0xFF6750A4));
        QCOMPARE(scheme(std::nullopt, true), expected(0xFF6750A4, SchemeVariant::vibrant));
        c.set(systemAccentColorProvider, std::optional<quint32>());
        QCOMPARE(scheme(std::nullopt, true), expected(quint32(kDefaultPrimaryColor), SchemeVariant::vibrant));
    }
};

QV_TEST_GUILESS_MAIN(TestSelectors)
#include "tst_selectors.moc"
