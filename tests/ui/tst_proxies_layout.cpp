// The proxies page's arithmetic and decisions: card heights, locate offsets,
// delay badges, what a tap changes, the list layout's entries, its pinned
// header and the jump before folding.

#include "ui/pages/proxies/proxies_layout.h"
#include "model/l10n/locale_names.h"
#include "model/messages.h"

#include <QScopeGuard>
#include <QTest>
#include "test_main.h"

using namespace qv;
using namespace qv::proxies;

// Checks the proxies page's free functions with plain numbers and values, without a window, a
// container or a core. Where many cases share one check, a slot ending in _data fills a table and
// the slot of the same name runs once for each row. The declarations here let the group type and
// the optionals be columns of such tables. The list tests build their groups with groupOf and
// compare offsets worked out by hand from the row, header and gap sizes. The only shared state is
// the message table, which the delay test loads and unloads for each row.
Q_DECLARE_METATYPE(GroupType)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace qv::proxies {
// For QCOMPARE's failure message.
inline char *toString(const HeaderIcon &icon)
{
    // Qt Test frees the returned array with delete[], so it must come from QTest::toString or
    // new[], never from a literal. The overload is found because it stands in HeaderIcon's own
    // namespace.
    return QTest::toString(QStringLiteral("{framed %1, box %2, image %3}")
                               .arg(icon.framed).arg(icon.box).arg(icon.image));
}
} // namespace qv::proxies

namespace {

// Members are named after the group and their index, so groupOf("n", 10) holds n0 to n9 and a name
// tells its position.
Group groupOf(const QString &name, int members)
{
    Group g;
    g.name = name;
    for (int i = 0; i < members; ++i) {
        Proxy p;
        p.name = name + QString::number(i);
        p.type = QStringLiteral("Direct");
        g.all.push_back(p);
    }
    return g;
}

} // namespace

class TestProxiesLayout : public QObject {
    Q_OBJECT
private slots:
    void cardHeights()
    {
        // The sums come to 106, 84 and 64: min has one 20 less than shrink, and expand has 16 + 6
        // more.
        const TextMetrics m{20, 16, 16};
        QCOMPARE(cardHeight(ProxyCardType::expand, m), 2 * 20 + 16 + 16 + 8 + 4 + 16 + 6.0);
        QCOMPARE(cardHeight(ProxyCardType::shrink, m), 2 * 20 + 16 + 16 + 8 + 4.0);
        QCOMPARE(cardHeight(ProxyCardType::min, m), 20 + 16 + 16 + 8 + 4.0);
    }

    void headerIcons()
    {
        // Header 70 high: 46 of content between its 12 insets.
        QCOMPARE(headerIcon(ProxiesIconStyle::none, 70, 1), std::optional<HeaderIcon>());
        // The frame takes the whole 46 and the image loses 12 of it, which leaves 34.
        QCOMPARE(headerIcon(ProxiesIconStyle::standard, 70, 1), std::optional<HeaderIcon>(HeaderIcon{true, 46, 34}));
        // Without a frame the icon is 8 smaller than the content, 46 - 8 = 38, and box and image
        // are the same.
        QCOMPARE(headerIcon(ProxiesIconStyle::icon, 70, 1), std::optional<HeaderIcon>(HeaderIcon{false, 38, 38}));
        // The padding and the reduction follow the text scale at half strength.
        QCOMPARE(headerIcon(ProxiesIconStyle::standard, 80, 1.2), std::optional<HeaderIcon>(HeaderIcon{true, 56, 56 - 14.4}));
        // The content is 80 - 24 = 56 and the reduction 8 * 0.9 = 7.2, so the icon is 48.8.
        QCOMPARE(headerIcon(ProxiesIconStyle::icon, 80, 0.9), std::optional<HeaderIcon>(HeaderIcon{false, 56 - 7.2, 56 - 7.2}));
        QCOMPARE(headerIconGap, 16.0);
    }

    void tabScrollKeys()
    {
        // The id leads the key, so equal group names in different profiles do not meet; without an
        // id the word null takes its place, which no number can equal.
        QCOMPARE(tabScrollKey(7, QStringLiteral("Proxy")), QStringLiteral("7_proxiesTabList_Proxy"));
        QCOMPARE(tabScrollKey(-1, QStringLiteral("Proxy")), QStringLiteral("-1_proxiesTabList_Proxy"));
        QCOMPARE(tabScrollKey(std::nullopt, QStringLiteral("G")), QStringLiteral("null_proxiesTabList_G"));
    }

    void locateOffsets()
    {
        std::vector<Proxy> shown = groupOf("n", 10).all;
        QCOMPARE(selectedIndex(shown, QStringLiteral("n7")), qsizetype(7));
        // A name that is not shown, like no selection at all, falls back to index 0, so locating
        // then goes to the first card and not to an invalid index.
        QCOMPARE(selectedIndex(shown, QStringLiteral("gone")), qsizetype(0));
        QCOMPARE(selectedIndex(shown, std::nullopt), qsizetype(0));
        // The first row scrolls to 8: row 0 gives -8, plus 16.
        QCOMPARE(tabLocateTarget(computeSelectedProxyOffset(1, 3, 100), 1000), std::optional<double>(8));
        // Row 2 of 3 columns: 2 * 100 + 8, plus 16.
        QCOMPARE(tabLocateTarget(computeSelectedProxyOffset(7, 3, 100), 1000), std::optional<double>(224));
        // Index 9 is row 3: 3 * 108 - 8 = 316, plus 16 is 332, which is cut to the scroll range of
        // 200.
        QCOMPARE(tabLocateTarget(computeSelectedProxyOffset(9, 3, 100), 200), std::optional<double>(200));
        // Everything fits: nothing moves.
        QCOMPARE(tabLocateTarget(500, 0), std::optional<double>());
        // Index 3 is row 1, whose offset is 108 - 8 = 100; with the 300 and a gap of 8 the target
        // is 408, far inside the range.
        QCOMPARE(listLocateTarget(300, computeSelectedProxyOffset(3, 3, 100), 10000), 300 + 8 + 100.0);
    }

    // The unit follows the language; "Timeout" reads the same in all.
    void delayBadges_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<std::optional<qint64>>("delay");
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("rgb");
        // No value and 0 are different states: the first was never tested, the second is being
        // tested now. Both have an empty text and colour 0.
        QTest::newRow("never tested") << "en" << std::optional<qint64>() << int(DelayTone::untested) << "" << 0u;
        QTest::newRow("running") << "en" << std::optional<qint64>(0) << int(DelayTone::running) << "" << 0u;
        // 599 is the last fast value and 600 the first slow one, so these two rows hold the limit
        // from both sides.
        QTest::newRow("599 green") << "en" << std::optional<qint64>(599) << int(DelayTone::fast) << "599 ms" << 0xff4caf50u;
        QTest::newRow("600 amber") << "en" << std::optional<qint64>(600) << int(DelayTone::slow) << "600 ms" << 0xffc57f0au;
        QTest::newRow("failed red") << "en" << std::optional<qint64>(-1) << int(DelayTone::failed) << "Timeout" << 0xfff44336u;
        QTest::newRow("Russian 599") << "ru" << std::optional<qint64>(599) << int(DelayTone::fast) << "599 мс" << 0xff4caf50u;
        QTest::newRow("Russian failed") << "ru" << std::optional<qint64>(-1) << int(DelayTone::failed) << "Timeout" << 0xfff44336u;
        QTest::newRow("Japanese failed") << "ja" << std::optional<qint64>(-1) << int(DelayTone::failed) << "Timeout" << 0xfff44336u;
    }
    void delayBadges()
    {
        QFETCH(QString, language);
        QFETCH(std::optional<qint64>, delay);
        QFETCH(int, tone);
        QFETCH(QString, text);
        QFETCH(quint32, rgb);
        Messages::load(LocaleParts{language, {}, {}});
        // A failed QCOMPARE returns from the function at once; the guard still unloads the table,
        // so no language leaks into the next row.
        const auto noTable = qScopeGuard([] { Messages::unload(); });
        // The tone travels through the table as an int, which spares DelayTone a metatype
        // declaration.
        QCOMPARE(int(delayTone(delay)), tone);
        QCOMPARE(delayText(delay), text);
        QCOMPARE(delayRgb(delayTone(delay)), rgb);
    }

    void cardTaps_data()
    {
        QTest::addColumn<bool>("managed");
        QTest::addColumn<GroupType>("type");
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("proxy");
        const auto none = std::optional<QString>();
        const auto a = std::optional<QString>(QStringLiteral("A"));
        const auto b = std::optional<QString>(QStringLiteral("B"));
        // Every row taps card A in group G; "stored" is the choice held before the tap, and the
        // last two columns are what should be written.
        QTest::newRow("select") << false << GroupType::Selector << b << false << "G" << "A";
        QTest::newRow("select again") << false << GroupType::Selector << a << false << "G" << "A";
        QTest::newRow("url-test fixes") << false << GroupType::URLTest << none << false << "G" << "A";
        // Tapping the node that is already fixed releases it, which is written as an empty proxy
        // name; a selector tapped again just keeps A.
        QTest::newRow("url-test releases") << false << GroupType::URLTest << a << false << "G" << "";
        QTest::newRow("fallback releases") << false << GroupType::Fallback << a << false << "G" << "";
        QTest::newRow("fallback other") << false << GroupType::Fallback << b << false << "G" << "A";
        // The group and proxy of a refused row are only fillers, as the test does not compare
        // them.
        QTest::newRow("load-balance refused") << false << GroupType::LoadBalance << none << true << "G" << "";
        QTest::newRow("relay refused") << false << GroupType::Relay << none << true << "G" << "";
        // The managed profile routes every tap to its Proxy group.
        QTest::newRow("managed url-test") << true << GroupType::URLTest << a << false << "Proxy" << "A";
        QTest::newRow("managed relay") << true << GroupType::Relay << none << false << "Proxy" << "A";
    }
    void cardTaps()
    {
        QFETCH(bool, managed);
        QFETCH(GroupType, type);
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, refused);
        QFETCH(QString, group);
        QFETCH(QString, proxy);
        const CardTap tap = decideCardTap(managed, type, QStringLiteral("G"), QStringLiteral("A"), stored);
        QCOMPARE(tap.refused, refused);
        // A refused tap carries no choice to apply, so its names are left unchecked.
        if (!refused) {
            QCOMPARE(tap.groupName, group);
            QCOMPARE(tap.proxyName, proxy);
        }
    }

    void listEntriesFollowFolding()
    {
        const std::vector<Group> groups{groupOf("a", 5), groupOf("b", 3), groupOf("c", 2)};
        // All folded: header and gap per group.
        auto entries = buildListEntries(groups, {}, 2, 100, 60);
        // Three folded groups give a header and a gap each, so b's header is entry 2, at 16 + 60 +
        // 8 = 84.
        QCOMPARE(entries.size(), size_t(6));
        QCOMPARE(entries[2].offset, 16 + 60 + 8.0);
        // b unfolded: 3 members in rows of 2, each row and its gap.
        entries = buildListEntries(groups, OrderedSet<QString>{QStringLiteral("b")}, 2, 100, 60);
        // The two rows of b and their gaps add four entries: a's header and gap are 0 and 1, b's 2
        // and 3, its rows 4 and 6 with gaps 5 and 7, and c's header is 8.
        QCOMPARE(entries.size(), size_t(10));
        QCOMPARE(entries[4].kind, ListEntry::row);
        QCOMPARE(entries[4].count, 2);
        QCOMPARE(entries[6].first, 2);
        // Three members in rows of two leave one for the last row, which starts at member 2.
        QCOMPARE(entries[6].count, 1);
        QCOMPARE(entries[8].kind, ListEntry::header);
        QCOMPARE(entries[8].offset, 16 + 2 * (60 + 8) + 2 * (100 + 8.0));
    }

    void pinnedHeaderIsPushedByTheNext()
    {
        const std::vector<Group> groups{groupOf("a", 4), groupOf("b", 4)};
        const auto entries = buildListEntries(groups, OrderedSet<QString>{QStringLiteral("a")}, 2, 100, 60);
        // Above the first header nothing is pinned.
        QVERIFY(!pinnedHeader(entries, 10));
        auto pinned = pinnedHeader(entries, 50);
        QVERIFY(pinned);
        QCOMPARE(pinned->group, 0);
        QCOMPARE(pinned->shift, 0.0);
        // b's header at 16 + 68 + 216 = 300: within 68 of the top it pushes.
        pinned = pinnedHeader(entries, 250);
        QCOMPARE(pinned->group, 0);
        // The next header is 300 - 250 = 50 below the top, and 50 - 68 = -18 moves the pinned one
        // up by what is lacking.
        QCOMPARE(pinned->shift, -18.0);
        // Exactly at its own offset b takes over, unshifted.
        pinned = pinnedHeader(entries, 300);
        QCOMPARE(pinned->group, 1);
        QCOMPARE(pinned->shift, 0.0);
    }

    void headerIntoViewJumps_data()
    {
        QTest::addColumn<double>("h");
        QTest::addColumn<std::optional<double>>("target");
        // Viewport 400 high at scroll 1000; headers 60 high.
        QTest::newRow("wholly visible") << 1100.0 << std::optional<double>();
        QTest::newRow("above") << 800.0 << std::optional<double>(800);
        // A header below the view comes to rest 24 above its bottom: the target is 1184, the view
        // ends at 1584 and the header at 1560.
        QTest::newRow("below") << 1500.0 << std::optional<double>(1500 + 60 - 400 + 24);
        QTest::newRow("cut by the bottom") << 1380.0 << std::optional<double>(1380 + 60 - 400 + 24);
        // A header cut by the top goes flush to it, with no margin added.
        QTest::newRow("cut by the top") << 970.0 << std::optional<double>(970);
    }
    void headerIntoViewJumps()
    {
        QFETCH(double, h);
        QFETCH(std::optional<double>, target);
        // The last argument is the end of the scroll range. In the second call 2900 + 60 - 400 +
        // 24 = 2584 would pass it, so the result is 2000.
        QCOMPARE(headerIntoView(1000, 400, h, h + 60, 3000), target);
        // The jump never leaves the scroll range.
        QCOMPARE(headerIntoView(1000, 400, 2900, 2960, 2000), std::optional<double>(2000));
    }
};

// Nothing here needs a window, so the test runs without a GUI application.
QV_TEST_GUILESS_MAIN(TestProxiesLayout)
#include "tst_proxies_layout.moc"
