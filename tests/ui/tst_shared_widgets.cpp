// Small pieces many pages share, without QML: the file-information line
// (size and age), the subscription line, the minute ticker that keeps "3
// minutes ago" fresh, and the recoloured empty-state drawing.
#include "model/timer_source.h"
#include "test_main.h"
#include "ui/controls/empty_illustration.h"
#include "ui/controls/minute_ticker.h"
#include "ui/controls/relative_time.h"
#include "ui/controls/subscription_line.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QFile>
#include <QTest>

#include <cmath>
#include <memory>

using namespace qv;
using namespace std::chrono_literals;

// Checks display helpers against literal expected results, one private slot per behaviour, which
// Qt Test finds and runs by itself. Where a slot has a partner ending in _data, that partner runs
// first and fills a table, and the slot then runs once per row, fetching columns by the same name
// and type. The class has no fields, so the slots share no state and can run alone or in any
// order. Time is always supplied by the test, either as an argument or through a manually advanced
// clock, so nothing here waits for real minutes.
class TestSharedPieces : public QObject {
    Q_OBJECT

private slots:
    // Nothing without a quota; otherwise used / total and the expiry, a
    // missing expiry read as "Long term effective".
    void subscriptionLine_data()
    {
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("expire");
        QTest::addColumn<double>("progress"); // < 0: no line
        QTest::addColumn<QString>("text");
        constexpr qint64 gib = qint64(1) << 30;
        const qint64 noon = 1767268800; // 2026-01-01 12:00 UTC: that date in every time zone
        QTest::newRow("no expiry") << 2 * gib << 10 * gib << qint64(0) << 0.2 << "2GB / 10GB · Long term effective";
        // A used amount and an expiry are not enough: with a total of 0 there is nothing to divide
        // by, so the line is expected to stay hidden with empty text.
        QTest::newRow("no quota") << 2 * gib << qint64(0) << noon << -1.0 << QString();
        QTest::newRow("neither") << qint64(0) << qint64(0) << qint64(0) << -1.0 << QString();
        QTest::newRow("normal") << qint64(1024) << qint64(1048576) << noon << 1.0 / 1024 << "1KB / 1MB · 2026-01-01";
        // Progress is not capped at 1: 12 / 10 must come out as 1.2.
        QTest::newRow("over quota") << 12 * gib << 10 * gib << noon << 1.2 << "12GB / 10GB · 2026-01-01";
    }
    void subscriptionLine()
    {
        QFETCH(qint64, used);
        QFETCH(qint64, total);
        QFETCH(qint64, expire);
        QFETCH(double, progress);
        QFETCH(QString, text);
        SubscriptionInfo info;
        info.upload = used / 2;
        // Subtracting the half already given to upload, rather than halving again, keeps the sum
        // exact for an odd amount: 5 splits into 2 and 3.
        info.download = used - used / 2;
        info.total = total;
        info.expire = expire;
        const ui::SubscriptionLine line = ui::subscriptionLine(info);
        // The negative progress in the table is only a marker for a hidden line, so the number
        // itself is compared just for visible ones.
        QCOMPARE(line.visible, progress >= 0);
        QCOMPARE(line.text, text);
        if (line.visible)
            QVERIFY(std::abs(line.progress - progress) < 1e-9);
        QVERIFY(!ui::subscriptionLine(std::nullopt).visible);
        // Wrapping the info into a value and reading it back must lose no field.
        QCOMPARE(ui::subscriptionInfoOf(ui::subscriptionInfoValue(info)), std::optional<SubscriptionInfo>(info));
    }

    void sizeAndTime_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        const QString dot = QStringLiteral("  \u00b7  ");
        // 59 and 60 seconds sit on either side of the first change of text. Partial units are
        // dropped, not rounded: 3599 seconds is 59.98 minutes and still reads as 59.
        QTest::newRow("empty file, just now") << qint64(0) << qint64(59) << "0B" + dot + "Just now";
        QTest::newRow("1023 B, a minute") << qint64(1023) << qint64(60) << "1023B" + dot + "1 minute ago";
        QTest::newRow("1 KB") << qint64(1024) << qint64(3599) << "1KB" + dot + "59 minutes ago";
        QTest::newRow("1.5 KB, a year") << qint64(1536) << qint64(365 * 86400) << "1.5KB" + dot + "1 year ago";
        QTest::newRow("1 MB, a day") << qint64(1048576) << qint64(86400) << "1MB" + dot + "1 day ago";
    }
    void sizeAndTime()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // A fixed present moment keeps the ages exact however long the test takes.
        const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        QCOMPARE(ui::sizeAndTimeText(bytes, now.addSecs(-secondsAgo), now), text);
    }

    // Each whole minute the ticker moves on, and the texts it gives follow
    // the clock; once it is gone nothing is left running.
    void tickerFollowsTheClock()
    {
        ManualTimerSource clock;
        // The manual clock is put in place before the ticker exists, so that the ticker's timer
        // runs on it. Locals are destroyed in reverse order, so this guard also goes before the
        // clock it refers to.
        ScopedTimerSource installed(clock);
        // Held by pointer so that the test can destroy it halfway through, while the clock lives
        // on.
        auto ticker = std::make_unique<MinuteTicker>();
        QSignalSpy ticks(ticker.get(), &MinuteTicker::minuteChanged);
        const QDateTime changed = clock.nowUtc();
        QCOMPARE(ticker->relativeTimeText(changed), QStringLiteral("Just now"));

        clock.advance(59s);
        QCOMPARE(ticks.count(), 0);
        clock.advance(1s);
        QCOMPARE(ticks.count(), 1);
        QCOMPARE(ticker->relativeTimeText(changed), QStringLiteral("1 minute ago"));
        // One jump over two minute boundaries must give two signals, not a single merged one: 1 +
        // 2 = 3.
        clock.advance(120s);
        QCOMPARE(ticks.count(), 3);
        QCOMPARE(ticker->minute(), 3);
        QCOMPARE(ticker->sizeAndTimeText(2048, changed), QStringLiteral("2KB  \u00b7  3 minutes ago"));

        ticker.reset();
        QCOMPARE(clock.pendingCount(), 0);
        clock.advance(60s); // a tick after the ticker is gone reaches nothing
    }

    void illustrationTakesTheSchemeColours()
    {
        // The mixed upper and lower case is deliberate input: placeholders must be found whatever
        // their case.
        const QString svg = QStringLiteral("<a fill=\"#E8DEF8\" b=\"#6750a4\" c=\"#FDF7FF\" d=\"#C4C7C5\"/>");
        // The third colour has an alpha of 0x40, which must not reach the drawing: the result is
        // plain #778899.
        const QString out = ui::recolourIllustration(svg, QColor(0x11, 0x22, 0x33), QColor(0x44, 0x55, 0x66),
                                                     QColor(0x77, 0x88, 0x99, 0x40), QColor(0xaa, 0xbb, 0xcc));
        QCOMPARE(out, QStringLiteral("<a fill=\"#112233\" b=\"#445566\" c=\"#778899\" d=\"#aabbcc\"/>"));
    }

    void starAlternatesOuterAndInnerCorners()
    {
        // Four points give eight corners, an outer and an inner one for each. The centre is at
        // (100, 100), so with y growing downwards (100, 0) is the top.
        const QList<QPointF> corners = ui::starCorners(4, 0.5, 0, 100);
        QCOMPARE(corners.size(), 8);
        QCOMPARE(corners[0], QPointF(100, 0)); // the first point straight up
        for (int i = 0; i < corners.size(); ++i) {
            const double distance = std::hypot(corners[i].x() - 100, corners[i].y() - 100);
            // Even positions lie on the full radius of 100, odd ones at 0.5 of it, which is 50.
            QVERIFY(qFuzzyCompare(distance, i % 2 == 0 ? 100.0 : 50.0));
        }
    }

    // The seven illustrations each have their own drawing and star; a
    // rounded star stays inside its circle and keeps no sharp point, a
    // sharp one passes through its corners.
    void illustrationsHaveTheirStars_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("points");
        QTest::addColumn<double>("pointRounding");
        for (const auto &[kind, points, rounding] : {std::tuple{"connection", 4, 1.0}, std::tuple{"rule", 7, 0.9},
                                                     std::tuple{"script", 3, 0.6}, std::tuple{"profile", 8, 1.0},
                                                     std::tuple{"data", 3, 0.3}, std::tuple{"proxy", 12, 0.5},
                                                     std::tuple{"log", 5, 0.7}})
            QTest::newRow(kind) << QString::fromLatin1(kind) << points << rounding;
    }
    void illustrationsHaveTheirStars()
    {
        QFETCH(QString, kind);
        QFETCH(int, points);
        QFETCH(double, pointRounding);
        const ui::EmptyIllustrationShape &shape = ui::emptyIllustration(kind);
        // An unknown kind is answered with the "data" shape, so comparing the kind shows that a
        // real entry was found and not the fallback.
        QCOMPARE(shape.kind, kind);
        QCOMPARE(shape.star.points, points);
        QCOMPARE(shape.star.pointRounding, pointRounding);
        QVERIFY(QFile::exists(QStringLiteral(":/Quorvel/Controls/") + shape.asset));
        const QList<QPointF> outline = ui::starOutline(shape.star, 100);
        // The outline has to close on itself, ending at the point where it began.
        QCOMPARE(outline.constFirst(), outline.constLast());
        double farthest = 0;
        for (const QPointF &p : outline)
            farthest = std::max(farthest, std::hypot(p.x() - 100, p.y() - 100));
        // The small excess allows for floating-point error. The limit after it is tighter and
        // depends on the rounding: below 99 for 1.0, below 99.7 for 0.3.
        QVERIFY(farthest <= 100.0001);
        // Rounded points fall short of the circle.
        QVERIFY(farthest < 100 - pointRounding);
        QCOMPARE(ui::emptyIllustration(QStringLiteral("nothing")).kind, QStringLiteral("data"));
    }
};

// The moc include after this has to stay, because the Q_OBJECT class is defined in a source file
// and not in a header.
QV_TEST_GUILESS_MAIN(TestSharedPieces)
#include "tst_shared_widgets.moc"
