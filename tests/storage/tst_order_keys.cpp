/*
 * Pins down the text keys that give list entries their order, so that an entry can be placed
 * between two others without renumbering them. A key is an integer part, whose first character
 * fixes its length, and an optional fraction; keys compare as plain strings. Two tables fix the
 * exact results and error messages of orderKeyBetween, further tests cover its building blocks and
 * orderKeysFor, and the last one checks the order over long runs of keys.
 */
#include "storage/order_keys.h"

#include <QTest>
#include "test_main.h"

using namespace qv;
using OptKey = std::optional<QString>;
// Lets the data tables carry an optional key. An empty optional is an open end, while OptKey("")
// is a key that is present but invalid.
Q_DECLARE_METATYPE(OptKey)

class TestOrderKeys : public QObject {
    Q_OBJECT

private slots:
    void between_data()
    {
        QTest::addColumn<OptKey>("a");
        QTest::addColumn<OptKey>("b");
        QTest::addColumn<QString>("expected");
        const OptKey none;
        QTest::newRow("both open") << none << none << "a0";
        QTest::newRow("after a0") << OptKey("a0") << none << "a1";
        // Capital letters sort before small ones, so "Zz" is the integer just below "a0".
        QTest::newRow("before a0") << none << OptKey("a0") << "Zz";
        // The digits are 0-9, A-Z, a-z, 62 in all. V is digit 31, halfway from 0 to 62; G is 16,
        // from 0 and 31 rounded up; l is 47, from 31 and 62.
        QTest::newRow("a0..a1") << OptKey("a0") << OptKey("a1") << "a0V";
        QTest::newRow("a0..a0V") << OptKey("a0") << OptKey("a0V") << "a0G";
        QTest::newRow("a0V..a1") << OptKey("a0V") << OptKey("a1") << "a0l";
        // "az" is the last integer of two characters, so the next one takes the head "b" and three
        // characters.
        QTest::newRow("after az") << OptKey("az") << none << "b00";
        QTest::newRow("after Zz") << OptKey("Zz") << none << "a0";
        QTest::newRow("before b00") << none << OptKey("b00") << "az";
        QTest::newRow("before a0V") << none << OptKey("a0V") << "a0";
        // No integer lies below the smallest one, so the new key stays on it and halves the
        // fraction instead, from V to G.
        QTest::newRow("smallest with fraction")
            << none << OptKey(kSmallestOrderInteger + QStringLiteral("V")) << kSmallestOrderInteger + QStringLiteral("G");
    }
    void between()
    {
        QFETCH(OptKey, a);
        QFETCH(OptKey, b);
        QFETCH(QString, expected);
        const QString key = orderKeyBetween(a, b);
        QCOMPARE(key, expected);
        if (a)
            QVERIFY(*a < key);
        if (b)
            QVERIFY(key < *b);
    }

    void errors_data()
    {
        QTest::addColumn<OptKey>("a");
        QTest::addColumn<OptKey>("b");
        QTest::addColumn<QString>("message");
        const OptKey none;
        QTest::newRow("reversed") << OptKey("a1") << OptKey("a0")
                                  << "Second order key must be greater than the first: a1, a0";
        QTest::newRow("equal") << OptKey("a0") << OptKey("a0")
                               << "Second order key must be greater than the first: a0, a0";
        // Nothing sorts between "a1" and "a10", so a fraction ending in zero would leave a gap
        // that no key can fill.
        QTest::newRow("trailing zero") << OptKey("a10") << none << "Invalid order key: a10";
        QTest::newRow("too short") << OptKey("a") << none << "Invalid order key: a";
        QTest::newRow("bad head") << OptKey("!0") << none << "Invalid order key head: !";
        QTest::newRow("empty") << OptKey("") << none << "Invalid order key: ";
        QTest::newRow("smallest integer") << none << OptKey(kSmallestOrderInteger)
                                          << "Invalid order key: " + kSmallestOrderInteger;
    }
    void errors()
    {
        QFETCH(OptKey, a);
        QFETCH(OptKey, b);
        QFETCH(QString, message);
        try {
            orderKeyBetween(a, b);
            QFAIL("no error");
        } catch (const OrderKeyError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void buildingBlockErrors()
    {
        // Returns an empty string when nothing is thrown, which matches none of the expected
        // messages.
        auto messageOf = [](auto f) {
            try {
                f();
            } catch (const OrderKeyError &e) {
                return e.message();
            }
            return QString();
        };
        // The head "a" calls for two characters in all, and this text has three.
        QCOMPARE(messageOf([] { validateOrderInteger(QStringLiteral("a00")); }),
                 QStringLiteral("Invalid integer part of order key: a00"));
        QCOMPARE(messageOf([] { orderKeyMidpoint(QStringLiteral("V"), QStringLiteral("1")); }),
                 QStringLiteral("Second order key must be greater than the first: V, 1"));
        QCOMPARE(messageOf([] { orderKeyMidpoint(QStringLiteral("10"), std::nullopt); }),
                 QStringLiteral("Trailing zeros are not allowed: 10, null"));
        // "z" followed by 26 more is the largest integer, 27 characters long; it has no successor.
        QCOMPARE(incrementOrderInteger(QStringLiteral("z") + QString(26, u'z')), std::nullopt);
        QCOMPARE(decrementOrderInteger(kSmallestOrderInteger), std::nullopt);
        // Lengths grow away from the border between "Z" and "a": 2 up to 27 from "a" to "z", and 2
        // up to 27 from "Z" back to "A".
        QCOMPARE(orderIntegerLength(u'a'), 2);
        QCOMPARE(orderIntegerLength(u'z'), 27);
        QCOMPARE(orderIntegerLength(u'Z'), 2);
        QCOMPARE(orderIntegerLength(u'A'), 27);
    }

    void keysFor_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QStringList>("head");
        QTest::newRow("none") << 0 << QStringList{};
        QTest::newRow("negative") << -3 << QStringList{};
        QTest::newRow("one") << 1 << QStringList{"a0"};
        QTest::newRow("three") << 3 << QStringList{"a0", "a1", "a2"};
    }
    void keysFor()
    {
        QFETCH(int, n);
        QFETCH(QStringList, head);
        QCOMPARE(orderKeysFor(n), head);
    }

    void longSequencesStayOrdered()
    {
        const QStringList keys = orderKeysFor(5000);
        QCOMPARE(keys.size(), 5000);
        // Keys 0 to 61 are "a0" to "az", so number 62 is the first with three characters.
        QCOMPARE(keys[62], QStringLiteral("b00"));
        for (qsizetype i = 1; i < keys.size(); ++i)
            QVERIFY2(keys[i - 1] < keys[i], qPrintable(keys[i - 1] + u' ' + keys[i]));
        // Repeated insertion before the first and between neighbours keeps the order.
        QString first = keys.front();
        // 200 steps go past the 62 integers from "Zz" down to "Z0", so the change to a longer head
        // is covered.
        for (int i = 0; i < 200; ++i) {
            const QString k = orderKeyBetween(std::nullopt, first);
            QVERIFY(k < first);
            first = k;
        }
        QString lo = QStringLiteral("a0"), hi = QStringLiteral("a1");
        // Even steps lower `hi` and odd steps raise `lo`, so the gap closes from both sides and
        // the fractions keep growing.
        for (int i = 0; i < 200; ++i) {
            const QString mid = orderKeyBetween(lo, hi);
            QVERIFY(lo < mid && mid < hi);
            (i % 2 ? lo : hi) = mid;
        }
    }
};

QV_TEST_GUILESS_MAIN(TestOrderKeys)
#include "tst_order_keys.moc"
