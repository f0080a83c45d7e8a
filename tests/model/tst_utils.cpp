// Bounded list, identifiers, byte and date texts, list and header helpers,
// the local-address rule and the application logger.

#include "model/utils.h"
#include "model/l10n/locale_names.h"
#include "model/messages.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include "test_main.h"

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
constexpr qint64 kT = qv::SnowflakeIdGenerator::kEpochMs + 123456789;

qint64 timestampOf(qint64 id) { return (id >> 22) + qv::SnowflakeIdGenerator::kEpochMs; }
qint64 sequenceOf(qint64 id) { return id & 0xFFF; }

QList<int> listOf(const qv::Holder<int> &h) { return h.toList(); }

// "en0=2001:db8::1,192.0.2.1"; an empty address list after "=" is allowed.
QList<qv::LocalInterface> interfacesOf(const QStringList &lines)
{
    QList<qv::LocalInterface> out;
    for (const QString &line : lines) {
        qv::LocalInterface iface{line.section(u'=', 0, 0), {}};
        for (const QString &a : line.section(u'=', 1).split(u',', Qt::SkipEmptyParts))
            iface.addresses.append(QHostAddress(a));
        out.append(iface);
    }
    return out;
}
} // namespace

class TestUtils : public QObject {
    Q_OBJECT

private slots:
    // ---- Holder --------------------------------------------------------------

    void holder_data()
    {
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QList<int>>("initial");
        QTest::addColumn<QList<int>>("added");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("bound 3 drops the oldest") << 3 << QList<int>{1, 2, 3} << QList<int>{4} << QList<int>{2, 3, 4};
        QTest::newRow("bound 0 never drops") << 0 << QList<int>{1, 2, 3} << QList<int>{4, 5} << QList<int>{1, 2, 3, 4, 5};
        QTest::newRow("construction trims") << 2 << QList<int>{1, 2, 3} << QList<int>{} << QList<int>{2, 3};
        QTest::newRow("below the bound") << 5 << QList<int>{1} << QList<int>{2} << QList<int>{1, 2};
        QTest::newRow("bound 1") << 1 << QList<int>{} << QList<int>{7, 8, 9} << QList<int>{9};
    }
    void holder()
    {
        QFETCH(int, maxLength);
        QFETCH(QList<int>, initial);
        QFETCH(QList<int>, added);
        QFETCH(QList<int>, expected);
        qv::Holder<int> h(maxLength, initial);
        for (int v : added)
            h.withAdded(v);
        QCOMPARE(listOf(h), expected);
        QCOMPARE(h.size(), expected.size());
        QCOMPARE(h.maxLength(), maxLength);
    }

    void holderKeepsNewestThousandInOrder()
    {
        qv::Holder<int> h(1000);
        for (int i = 0; i < 1001; ++i)
            h.withAdded(i);
        QCOMPARE(h.size(), 1000);
        QCOMPARE(h.first(), 1);
        QCOMPARE(h.last(), 1000);
        QCOMPARE(h[0], 1);
        QCOMPARE(h.at(999), 1000);
        QVERIFY(std::is_sorted(h.begin(), h.end()));
        QCOMPARE(std::adjacent_find(h.begin(), h.end(), [](int a, int b) { return b != a + 1; }), h.end());
    }

    void holderIsOneListObject()
    {
        qv::Holder<int> a(3);
        qv::Holder<int> alias = a;
        alias.withAdded(1);
        QCOMPARE(listOf(a), QList<int>{1});
        QVERIFY(a == alias);
        QVERIFY(qHash(a) == qHash(alias));
        QVERIFY(qv::Holder<int>(3) != qv::Holder<int>(3)); // same contents, different lists

        const qv::Holder<int> published(2, {1, 2});
        qv::Holder<int> next = qv::makeHolder(published);
        QVERIFY(next != published);
        next.withAdded(3);
        QCOMPARE(listOf(published), (QList<int>{1, 2}));
        QCOMPARE(listOf(next), (QList<int>{2, 3}));
        QCOMPARE(next.maxLength(), 2);
    }

    // Lists made by makeHolder share storage; whatever order they grow in,
    // each must keep exactly its own entries.
    void holderCopiesGrowIndependently_data()
    {
        QTest::addColumn<int>("maxLength");
        QTest::newRow("unbounded") << 0;
        QTest::newRow("bound 1") << 1;
        QTest::newRow("bound 3") << 3;
        QTest::newRow("bound 300, across storage blocks") << 300;
        QTest::newRow("bound 1000") << 1000;
    }
    void holderCopiesGrowIndependently()
    {
        QFETCH(int, maxLength);
        QRandomGenerator random(42);
        std::vector<std::pair<qv::Holder<int>, QList<int>>> lists{{qv::Holder<int>(maxLength), {}}};
        for (int step = 0; step < 4000; ++step) {
            const auto i = size_t(random.bounded(int(lists.size())));
            if (random.bounded(10) == 0 && lists.size() < 50) {
                lists.emplace_back(qv::makeHolder(lists[i].first), lists[i].second);
            } else {
                // Mostly the newest list grows, as when a history publishes each addition.
                auto &[holder, model] = random.bounded(4) == 0 ? lists[i] : lists.back();
                holder.withAdded(step);
                model.append(step);
                if (maxLength > 0 && model.size() > maxLength)
                    model.remove(0, model.size() - maxLength);
            }
        }
        for (const auto &[holder, model] : lists) {
            QCOMPARE(listOf(holder), model);
            QCOMPARE(holder.size(), model.size());
            if (!model.isEmpty()) {
                QCOMPARE(holder.first(), model.first());
                QCOMPARE(holder[model.size() - 1], model.last());
            }
        }
    }

    // ---- identifiers ---------------------------------------------------------

    void idsInOneMillisecondCountUp()
    {
        qv::SnowflakeIdGenerator gen([] { return kT; });
        const qint64 a = gen.nextId();
        const qint64 b = gen.nextId();
        QCOMPARE(a, ((kT - qv::SnowflakeIdGenerator::kEpochMs) << 22) | (1 << 12) | 0);
        QCOMPARE(b - a, 1);
        QCOMPARE(sequenceOf(b), 1);
        QCOMPARE(timestampOf(b), kT);
    }

    void idSequenceResetsOnNewMillisecond()
    {
        qint64 now = kT;
        qv::SnowflakeIdGenerator gen([&] { return now; });
        gen.nextId();
        gen.nextId();
        now = kT + 1;
        const qint64 id = gen.nextId();
        QCOMPARE(sequenceOf(id), 0);
        QCOMPARE(timestampOf(id), kT + 1);
    }

    void id4097thWaitsForNextMillisecond()
    {
        qint64 now = kT;
        int reads = 0;
        int tickOnRead = 0; // when set, the clock moves to the next millisecond on that read
        qv::SnowflakeIdGenerator gen([&] {
            if (++reads == tickOnRead)
                now = kT + 1;
            return now;
        });
        qint64 last = 0;
        for (int i = 0; i < 4096; ++i)
            last = gen.nextId();
        QCOMPARE(sequenceOf(last), 4095);
        QCOMPARE(timestampOf(last), kT);

        reads = 0;
        tickOnRead = 3;
        const qint64 id = gen.nextId();
        QCOMPARE(timestampOf(id), kT + 1);
        QCOMPARE(sequenceOf(id), 0);
        QCOMPARE(reads, 3); // it re-read the clock until the millisecond changed
        QVERIFY(id > last);
    }

    void idClockMovedBackwards()
    {
        qint64 now = kT;
        qv::SnowflakeIdGenerator gen([&] { return now; });
        gen.nextId();
        const qint64 before = gen.nextId();
        now = kT - 5;
        try {
            gen.nextId();
            QFAIL("a clock behind the last id must fail");
        } catch (const qv::AppError &e) {
            QCOMPARE(e.code(), u"argument_error"_s);
            QCOMPARE(e.message(), u"Clock moved backwards. Refusing to generate id for 5 milliseconds"_s);
        }
        QCOMPARE(gen.lastTimestamp(), kT);
        QCOMPARE(gen.sequence(), 1);
        now = kT;
        QCOMPARE(gen.nextId(), before + 1);
    }

    void idsUniqueUnderBurst()
    {
        constexpr int count = 100000;
        std::vector<qint64> ids(count);
        for (auto &id : ids)
            id = qv::generateTimeBasedId();
        // Strictly increasing, hence unique.
        QCOMPARE(std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()), ids.end());
        QCOMPARE((ids.front() >> 12) & 0x3FF, 1); // worker id
    }

    void idTexts()
    {
        static const QRegularExpression randomText(u"^\\d{16}[a-z]{4}$"_s);
        static const QRegularExpression uuid4(u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s);
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString r = qv::randomIdText();
            QVERIFY2(randomText.match(r).hasMatch(), qPrintable(r));
            const QString u = qv::generateRequestId();
            QVERIFY2(uuid4.match(u).hasMatch(), qPrintable(u));
            seen.insert(u);
        }
        QCOMPARE(seen.size(), 200);
    }

    // ---- byte amounts and dates ------------------------------------------------

    void formatTrafficShow_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("unit");
        const double k = 1024;
        QTest::newRow("0") << 0.0 << "0" << "B";
        QTest::newRow("1023") << 1023.0 << "1023" << "B";
        QTest::newRow("1024") << k << "1" << "KB";
        QTest::newRow("1100") << 1100.0 << "1.1" << "KB";
        QTest::newRow("1280 rounds the tie up") << 1280.0 << "1.3" << "KB";
        QTest::newRow("1536") << 1536.0 << "1.5" << "KB";
        QTest::newRow("10240") << 10240.0 << "10" << "KB";
        QTest::newRow("just below 1 MB") << k * k - 1 << "1024" << "KB";
        QTest::newRow("1048576") << k * k << "1" << "MB";
        QTest::newRow("1 GB") << k * k * k << "1" << "GB";
        QTest::newRow("1024^5 stays in TB") << k * k * k * k * k << "1024" << "TB";
    }
    void formatTrafficShow()
    {
        QFETCH(double, bytes);
        QFETCH(QString, value);
        QFETCH(QString, unit);
        const qv::TrafficShow t = qv::formatTrafficShow(bytes);
        QCOMPARE(t.value, value);
        QCOMPARE(t.unit, unit);
        QCOMPARE(t.show(), value + unit);
    }

    // What the interface shows follows the language; the data form above does not.
    void localTrafficShow_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("speed");
        const double k = 1024;
        QTest::newRow("en") << "en" << 1536.0 << "1.5KB" << "1.5KB/s";
        QTest::newRow("en bytes") << "en" << 12.0 << "12B" << "12B/s";
        QTest::newRow("ru") << "ru" << 1536.0 << "1,5КБ" << "1,5КБ/с";
        QTest::newRow("ru bytes") << "ru" << 0.0 << "0Б" << "0Б/с";
        QTest::newRow("ru GB") << "ru" << 2.5 * k * k * k << "2,5ГБ" << "2,5ГБ/с";
        QTest::newRow("ja") << "ja" << 1.25 * k * k << "1.3MB" << "1.3MB/s";
        QTest::newRow("zh_CN") << "zh_CN" << k * k * k * k << "1TB" << "1TB/s";
    }
    void localTrafficShow()
    {
        QFETCH(QString, language);
        QFETCH(double, bytes);
        QFETCH(QString, shown);
        QFETCH(QString, speed);
        const QStringList parts = language.split(u'_');
        qv::Messages::load({parts[0], {}, parts.value(1)});
        const QString text = qv::localTrafficShow(bytes).show();
        const QString perSecond = qv::localSpeedText(bytes);
        qv::Messages::unload();
        QCOMPARE(text, shown);
        QCOMPARE(perSecond, speed);
    }

    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("unit");
        QTest::newRow("1023") << qint64(1023) << "1023" << " B";
        QTest::newRow("1535") << qint64(1535) << "1" << " KB";
        QTest::newRow("1536") << qint64(1536) << "2" << " KB";
        QTest::newRow("3 MB") << qint64(3) * 1024 * 1024 << "3" << " MB";
    }
    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, value);
        QFETCH(QString, unit);
        const qv::TrafficShow t = qv::formatBytes(bytes);
        QCOMPARE(t.value, value);
        QCOMPARE(t.unit, unit);
    }

    void dateTexts()
    {
        QCOMPARE(qv::dateTimeStampText(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))), u"2024-03-05"_s);
        const QString now = qv::nowStampText();
        QVERIFY2(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"_s).match(now).hasMatch(), qPrintable(now));
        QVERIFY(QDateTime::fromString(now, u"yyyy-MM-dd HH:mm:ss"_s).isValid());
    }

    // ---- lists and headers -----------------------------------------------------

    void moveItem_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("expected"); // empty: the move fails
        QTest::newRow("forward") << 0 << 2 << QStringList{"b", "c", "a", "d"};
        QTest::newRow("backward") << 3 << 0 << QStringList{"d", "a", "b", "c"};
        QTest::newRow("to the end") << 0 << 3 << QStringList{"b", "c", "d", "a"};
        QTest::newRow("in place") << 1 << 1 << QStringList{"a", "b", "c", "d"};
        QTest::newRow("from past the end") << 4 << 0 << QStringList{};
        QTest::newRow("to past the shortened end") << 0 << 4 << QStringList{};
        QTest::newRow("negative from") << -1 << 0 << QStringList{};
        QTest::newRow("negative to") << 0 << -1 << QStringList{};
    }
    void moveItem()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, expected);
        const QStringList list{"a", "b", "c", "d"};
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(qv::AppError, qv::moveItem(list, from, to));
        } else {
            QCOMPARE(qv::moveItem(list, from, to), expected);
            QCOMPARE(qv::copyWithInsert(std::vector<QString>(list.begin(), list.end()), from, to),
                     std::vector<QString>(expected.begin(), expected.end()));
        }
        QCOMPARE(list, (QStringList{"a", "b", "c", "d"}));
    }

    void contentDisposition_data()
    {
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<std::optional<QString>>("expected");
        using O = std::optional<QString>;
        QTest::newRow("null") << O{} << O{};
        QTest::newRow("extended name") << O{u"attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.yaml"_s}
                                       << O{u"résumé.yaml"_s};
        QTest::newRow("plain name") << O{u"attachment; filename=a.yaml"_s} << O{u"a.yaml"_s};
        QTest::newRow("both, plain first") << O{u"attachment; filename=a.yaml; filename*=UTF-8''b%20c.yaml"_s}
                                           << O{u"b c.yaml"_s};
        QTest::newRow("quoted with ; and escaped quote") << O{u"attachment; filename=\"x;\\\"y\\\".yaml\""_s}
                                                         << O{u"x;\"y\".yaml"_s};
        QTest::newRow("extended without '' falls back") << O{u"attachment; filename*=abc; filename=d.yaml"_s}
                                                         << O{u"d.yaml"_s};
        QTest::newRow("names ignore case") << O{u"attachment; FileName=e.yaml"_s} << O{u"e.yaml"_s};
        QTest::newRow("no parameters") << O{u"inline"_s} << O{};
        QTest::newRow("other parameters only") << O{u"attachment; size=12"_s} << O{};
        QTest::newRow("empty") << O{u""_s} << O{};
        // The extended form: charset, a language or none, percent-encoded bytes.
        QTest::newRow("with a language") << O{u"attachment; filename*=utf-8'en'caf%C3%A9.yaml"_s} << O{u"café.yaml"_s};
        QTest::newRow("ISO-8859-1") << O{u"attachment; filename*=iso-8859-1''caf%E9.yaml"_s} << O{u"café.yaml"_s};
        QTest::newRow("charset in capitals, language with a region")
            << O{u"attachment; filename*=ISO-8859-1'fr-CA'caf%E9.yaml"_s} << O{u"café.yaml"_s};
        QTest::newRow("extended over plain, plain last") << O{u"attachment; filename*=UTF-8''b.yaml; filename=a.yaml"_s}
                                                          << O{u"b.yaml"_s};
        QTest::newRow("unknown charset: the plain name") << O{u"attachment; filename*=koi8-r''%C1.yaml; filename=a.yaml"_s}
                                                          << O{u"a.yaml"_s};
        QTest::newRow("not UTF-8 although it says so: the plain name")
            << O{u"attachment; filename*=UTF-8''caf%E9.yaml; filename=cafe.yaml"_s} << O{u"cafe.yaml"_s};
        QTest::newRow("one quote only: the plain name") << O{u"attachment; filename*=UTF-8'a.yaml; filename=b.yaml"_s}
                                                        << O{u"b.yaml"_s};
        QTest::newRow("unreadable and alone") << O{u"attachment; filename*=koi8-r''%C1.yaml"_s} << O{};
    }
    void contentDisposition()
    {
        QFETCH(std::optional<QString>, header);
        QFETCH(std::optional<QString>, expected);
        const auto got = qv::fileNameFromContentDisposition(header);
        QCOMPARE(got.has_value(), expected.has_value());
        if (expected)
            QCOMPARE(*got, *expected);
    }

    // Header bytes read as UTF-8 when they are, else as ISO-8859-1.
    void headerValueText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << QByteArray("attachment; filename=a.yaml") << u"attachment; filename=a.yaml"_s;
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9.yaml") << u"café.yaml"_s;
        QTest::newRow("Latin-1") << QByteArray("caf\xe9.yaml") << u"café.yaml"_s;
        QTest::newRow("UTF-8 cut short") << QByteArray("caf\xc3") << u"caf\u00c3"_s;
    }
    void headerValueText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(qv::headerValueText(bytes), text);
    }

    // ---- local address ---------------------------------------------------------

    void pickLocalIp_data()
    {
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<QString>("expected");
        QTest::newRow("preferred en0 with only IPv6 wins")
            << QStringList{"eth1=192.168.1.5", "en0=2001:db8::1"} << "2001:db8::1";
        QTest::newRow("IPv4 first among unpreferred")
            << QStringList{"eth1=2001:db8::2", "eth2=10.0.0.2"} << "10.0.0.2";
        QTest::newRow("name containing wlan") << QStringList{"docker0=172.17.0.1", "wlan0=192.168.0.9"} << "192.168.0.9";
        QTest::newRow("Wi-Fi ignores case") << QStringList{"Ethernet 2=10.0.0.3", "WI-FI=192.168.1.20"} << "192.168.1.20";
        QTest::newRow("eth0 must match whole name")
            << QStringList{"veth0a=10.0.0.1", "eth0=2001:db8::5"} << "2001:db8::5";
        QTest::newRow("en0 substring is not preferred")
            << QStringList{"ten0=2001:db8::6", "tun1=10.9.9.9"} << "10.9.9.9";
        QTest::newRow("IPv4 first within the interface") << QStringList{"en0=2001:db8::1,192.168.1.2"} << "192.168.1.2";
        QTest::newRow("preferred without addresses is skipped") << QStringList{"wlan0=", "eth7=10.0.0.4"} << "10.0.0.4";
        QTest::newRow("no addresses") << QStringList{"wlan0="} << "";
        QTest::newRow("no interfaces") << QStringList{} << "";
    }
    void pickLocalIp()
    {
        QFETCH(QStringList, interfaces);
        QFETCH(QString, expected);
        QCOMPARE(qv::pickLocalIp(interfacesOf(interfaces)), expected);
    }

    void getLocalIpOfThisMachine()
    {
        const QString ip = qv::getLocalIp();
        if (ip.isEmpty())
            return;
        const QHostAddress a(ip);
        QVERIFY2(!a.isNull() && !a.isLoopback() && !a.isLinkLocal(), qPrintable(ip));
    }

    // ---- logger ----------------------------------------------------------------

    void appLoggerReachesSinkOnlyOnceInstalled()
    {
        auto &logger = qv::AppLogger::instance();
        QList<qv::Log> logs;
        QTest::ignoreMessage(QtDebugMsg, "[APP] early");
        logger.log(u"early"_s);

        logger.setSink([&](const qv::Log &log) { logs.append(log); });
        QTest::ignoreMessage(QtDebugMsg, "[APP] resume");
        logger.log(u"resume"_s);
        QTest::ignoreMessage(QtDebugMsg, "[APP] sync failed");
        logger.log(u"sync failed"_s, qv::LogLevel::warning);
        logger.setSink({});

        QCOMPARE(logs.size(), 2);
        QCOMPARE(logs[0].payload, u"[APP] resume"_s);
        QCOMPARE(logs[0].logLevel, qv::LogLevel::info);
        QCOMPARE(logs[1].payload, u"[APP] sync failed"_s);
        QCOMPARE(logs[1].logLevel, qv::LogLevel::warning);
        QCOMPARE(logs[1].dateTime.size(), 19);
    }

    void appLoggerRedactsAddresses_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("written");
        QTest::newRow("token in the query")
            << u"add https://sub.example.com/api/v1/client?token=s3cret&flag=clash now?"_s
            << u"add https://sub.example.com/api/v1/client now?"_s;
        QTest::newRow("user information and fragment")
            << u"get http://bob:s3cret@10.0.0.1:8080/p.yaml#s3cret"_s << u"get http://10.0.0.1:8080/p.yaml"_s;
        QTest::newRow("link holding an encoded link")
            << u"open quorvel://install-config?url=https%3A%2F%2Fa.com%2Fsub%3Ftoken%3Ds3cret"_s
            << u"open quorvel://install-config?url=https%3A%2F%2Fa.com%2Fsub"_s;
        QTest::newRow("several, quoted") << u"'https://a.com/x?k=s3cret', \"ftp://b.org/y#s3cret\""_s
                                         << u"'https://a.com/x', \"ftp://b.org/y\""_s;
        QTest::newRow("nothing to hide") << u"GET https://a.com/x.yaml: 200"_s << u"GET https://a.com/x.yaml: 200"_s;
    }
    void appLoggerRedactsAddresses()
    {
        QFETCH(QString, message);
        QFETCH(QString, written);
        QList<qv::Log> logs;
        qv::AppLogger::instance().setSink([&](const qv::Log &log) { logs.append(log); });
        QTest::ignoreMessage(QtDebugMsg, qPrintable(u"[APP] "_s + written));
        qv::AppLogger::instance().log(message);
        qv::AppLogger::instance().setSink({});
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs[0].payload, u"[APP] "_s + written);
    }
};

QV_TEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
