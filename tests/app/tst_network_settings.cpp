// Editing the bypass list: entries that would reach the network-settings
// command as an option or as several arguments are refused, and nothing of
// such an edit is stored.
#include "app/actions/network_settings.h"
#include "app/state/provider_container.h"
#include "app/state/settings_providers.h"

#include <QTest>
#include "test_main.h"

using namespace qv;

// One data-driven test: each row names the edited list, whether the edit is accepted, and the list
// that was stored before it.
class TestNetworkSettings : public QObject {
    Q_OBJECT
private slots:
    // The stored column is the starting state, not the expected result. What is expected follows
    // from accepted: the new list if true, otherwise the old one.
    void bypassDomains_data()
    {
        QTest::addColumn<QStringList>("domains");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("patterns and addresses") << QStringList{"*.corp.example", "localhost", "10.*", "fe80::1"} << true << QStringList();
        QTest::newRow("empty list") << QStringList() << true << QStringList();
        // One bad entry refuses the whole edit; the good ok.example beside it is not stored
        // either.
        QTest::newRow("an option") << QStringList{"ok.example", "-setwebproxy"} << false << QStringList();
        QTest::newRow("a blank") << QStringList{"a.example b.example"} << false << QStringList();
        QTest::newRow("a tab") << QStringList{"a.example\tb"} << false << QStringList();
        QTest::newRow("a line break") << QStringList{"a.example\nb"} << false << QStringList();
        // 0x7f lies above the printable ASCII characters, so a test for codes below 0x20 alone
        // would let it through.
        QTest::newRow("a control character") << QStringList{QStringLiteral("a") + QChar(0x7f)} << false << QStringList();
        QTest::newRow("an empty entry") << QStringList{""} << false << QStringList();
        // An entry that is already stored is not judged again, so an old bad one does not block
        // adding new.example.
        QTest::newRow("a bad entry stored before stays")
            << QStringList{"-legacy", "new.example"} << true << QStringList{"-legacy"};
        // Only -new is refused here, yet the result is the old list with -legacy still in it.
        QTest::newRow("a bad entry stored before, a new one refused")
            << QStringList{"-legacy", "-new"} << false << QStringList{"-legacy"};
        // The letters are harmless in themselves, so the length of 513 is the only reason to
        // refuse this entry.
        QTest::newRow("longer than the editor takes") << QStringList{QString(513, u'a')} << false << QStringList();
    }
    void bypassDomains()
    {
        QFETCH(QStringList, domains);
        QFETCH(bool, accepted);
        QFETCH(QStringList, stored);
        state::Container c;
        NetworkProps props = c.read(state::networkSettingProvider);
        props.bypassDomain.assign(stored.begin(), stored.end());
        c.set(state::networkSettingProvider, props);
        // Taken from the container before the edit, so a refused edit is compared with what was
        // really held.
        const NetworkProps before = c.read(state::networkSettingProvider);
        const std::vector<QString> list(domains.begin(), domains.end());
        const Result<void> result = updateBypassDomains(c, list);
        QCOMPARE(result.isSuccess(), accepted);
        // The whole list is compared, order included, so a partly applied edit would fail.
        QCOMPARE(c.read(state::networkSettingProvider).bypassDomain, accepted ? list : before.bypassDomain);
        if (!accepted)
            QVERIFY(!result.message.isEmpty());
    }
};

QV_TEST_GUILESS_MAIN(TestNetworkSettings)
#include "tst_network_settings.moc"
