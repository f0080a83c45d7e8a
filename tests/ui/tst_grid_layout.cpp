// The arithmetic of the shared widgets without QML: the staggered grid and
// the editable grid's predicted places and order changes, relative times,
// darkened colours, emoji runs and the common card's colours.
#include "model/color_scheme.h"
#include "model/l10n/locale_names.h"
#include "model/messages.h"
#include "test_main.h"
#include "ui/controls/editable_grid_state.h"
#include "ui/controls/emoji_text.h"
#include "ui/controls/grid_layout.h"
#include "ui/controls/relative_time.h"
#include "ui/controls/theme_math.h"
#include "ui/controls/widget_math.h"
#include "ui/pages/dashboard/dashboard_math.h"
#include "coro_test.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

using namespace qv;
using namespace qv::ui;

// Checks pure layout, text and colour functions against values worked out by hand, so a failure
// points at the arithmetic and not at a view. Most tests come in pairs: a function ending in _data
// fills a table, and Qt Test runs the slot of the same name once for each row, fetching the
// columns by name. The dashboard test is different: it checks rules that must hold for the placed
// cards instead of fixed rectangles. The editable grid's state is the one object driven through a
// sequence of calls, where each step depends on the one before. The list types are declared as
// metatypes so that they can serve as table columns.
Q_DECLARE_METATYPE(QList<GridTile>)
Q_DECLARE_METATYPE(QList<TextRun>)

class TestGridLayout : public QObject {
    Q_OBJECT
private slots:
    void staggeredLayout_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("spacing");
        // A tile is its span in columns, an optional height counted in cells, and a height in
        // pixels that applies when the optional one is absent.
        QTest::addColumn<QList<GridTile>>("tiles");
        QTest::addColumn<QList<QRectF>>("rects");
        QTest::addColumn<double>("height");

        // Each column is 300 / 3 = 100 wide. After the first two tiles the columns end at 100, 100
        // and 50, so the third tile goes under the narrow one at y 50. The last needs all three
        // columns and starts at the lowest end, 100, which makes the grid 100 + 20 = 120 high.
        QTest::newRow("bricks: 2,1 share a row, 1 under the narrow one, 3 below all")
            << 300.0 << 3 << 0.0
            << QList<GridTile>{{2, {}, 100}, {1, {}, 50}, {1, {}, 50}, {3, {}, 20}}
            << QList<QRectF>{{0, 0, 200, 100}, {200, 0, 100, 50}, {200, 50, 100, 50}, {0, 100, 300, 20}} << 120.0;
        // A column is (210 - 10) / 2 = 100 wide. The span of 5 is cut to 2, giving 100 + 10 + 100
        // = 210. The next tile starts at 40 + 10 = 50, and the height 50 + 30 = 80 has no spacing
        // after the last tile.
        QTest::newRow("span wider than the columns spans them all")
            << 210.0 << 2 << 10.0 << QList<GridTile>{{5, {}, 40}, {1, {}, 30}}
            << QList<QRectF>{{0, 0, 210, 40}, {0, 50, 100, 30}} << 80.0;
        // The cell count wins over the pixel height: one cell is (210 - 10) / 2 = 100, and the 999
        // must not show up in the result.
        QTest::newRow("one main cell is as high as it is wide")
            << 210.0 << 2 << 10.0 << QList<GridTile>{{1, 1.0, 999}}
            << QList<QRectF>{{0, 0, 100, 100}} << 100.0;
        // The tile across both columns has to clear the longer one, so it starts at 100.5 and not
        // at 100, and the grid ends at 100.5 + 10 = 110.5.
        QTest::newRow("columns half a pixel apart count as level")
            << 200.0 << 2 << 0.0 << QList<GridTile>{{1, {}, 100.5}, {1, {}, 100}, {2, {}, 10}}
            << QList<QRectF>{{0, 0, 100, 100.5}, {100, 0, 100, 100}, {0, 100.5, 200, 10}} << 110.5;
        // The height leaves out the spacing after the last row. With no tile that gives 0 - 8 =
        // -8, so whoever uses the height has to expect a negative value.
        QTest::newRow("empty grid is minus one spacing high") << 200.0 << 2 << 8.0 << QList<GridTile>{}
                                                              << QList<QRectF>{} << -8.0;
    }
    void staggeredLayout()
    {
        QFETCH(double, width);
        QFETCH(int, columns);
        QFETCH(double, spacing);
        QFETCH(QList<GridTile>, tiles);
        QFETCH(QList<QRectF>, rects);
        QFETCH(double, height);
        const GridPlacement placed = layoutStaggeredGrid(width, columns, spacing, spacing, tiles);
        QCOMPARE(placed.rects, rects);
        QCOMPARE(placed.height, height);
    }

    // The dashboard's default cards at content widths across the column
    // breakpoints (8 columns up to 560, 12 above) and the account card's
    // heights (signed out, signed in, grown by a long plan name): every card
    // rests on the top edge or on a card above it in one of its columns, so
    // no band opens anywhere, whatever the width.
    void cardsRestOnTheCardAbove_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("accountHeight");
        // The widths 560 and 561 stand on either side of the column breakpoint. Fifteen widths
        // with three account heights give 45 rows, and the formatted name tells in a failure which
        // pair it was.
        for (const double width : {348.0, 500.0, 548.0, 553.0, 559.0, 560.0, 561.0, 572.0, 640.0, 700.0, 840.0, 1000.0,
                                   1120.0, 1121.0, 1248.0})
            for (const double account : {247.0, 293.5, 380.0})
                QTest::addRow("%g wide, account %g high", width, account) << width << account;
    }
    void cardsRestOnTheCardAbove()
    {
        QFETCH(double, width);
        QFETCH(double, accountHeight);
        using namespace qv::ui::dashboard;
        const double spacing = gridSpacing(1.0);
        QList<GridTile> tiles;
        // The order of this list is part of the test: tiles are placed in list order, and the
        // check below looks for support only among the cards placed earlier.
        for (const DashboardWidget widget :
             {DashboardWidget::quorvelAccount, DashboardWidget::networkSpeed, DashboardWidget::systemProxyButton,
              DashboardWidget::tunButton, DashboardWidget::outboundMode, DashboardWidget::networkDetection,
              DashboardWidget::trafficUsage, DashboardWidget::intranetIp, DashboardWidget::memoryInfo}) {
            // Only the account card takes its height from the table; the others get theirs from
            // their row count and the same spacing the grid is laid out with.
            const double height = widget == DashboardWidget::quorvelAccount
                                      ? accountHeight
                                      : getWidgetHeight(widgetRows(widget), 1.0, spacing);
            tiles.append({dashboardWidgetColumns(widget), {}, height});
        }
        const GridPlacement placed = layoutStaggeredGrid(width, gridColumns(width), spacing, spacing, tiles);
        QCOMPARE(placed.rects.size(), tiles.size());
        double bottom = 0;
        for (qsizetype i = 0; i < placed.rects.size(); ++i) {
            const QRectF r = placed.rects[i];
            // Half a pixel of slack on both sides allows for column widths that do not divide
            // evenly.
            QVERIFY2(r.left() > -0.5 && r.right() < width + 0.5, qPrintable(QDebug::toString(r)));
            bottom = std::max(bottom, r.bottom());
            // A card on the top edge needs no card beneath which to rest, so it skips the search.
            if (r.top() < kGridTolerance)
                continue;
            bool rests = false;
            for (qsizetype j = 0; j < i; ++j) {
                const QRectF above = placed.rects[j];
                // The edges are drawn in by one pixel, so cards that merely touch, or overlap by a
                // rounding error, do not count as sharing a column.
                const bool sharesAColumn = above.left() < r.right() - 1 && above.right() > r.left() + 1;
                // Resting means that the gap to the card above is exactly one spacing, within the
                // tolerance. One such card is enough, as a wide card may bridge columns of unequal
                // length.
                if (sharesAColumn && std::abs(above.bottom() + spacing - r.top()) < kGridTolerance)
                    rests = true;
                // This must hold for every earlier card in a shared column, not just the one
                // rested on: none may reach closer than one spacing to this card's top.
                QVERIFY2(!sharesAColumn || above.bottom() + spacing <= r.top() + kGridTolerance,
                         qPrintable(QStringLiteral("card %1 on card %2").arg(i).arg(j)));
            }
            QVERIFY2(rests, qPrintable(QStringLiteral("a band above card %1 at %2").arg(i).arg(QDebug::toString(r))));
        }
        // The reported height is the lowest bottom edge of all cards, which need not belong to the
        // last card placed.
        QCOMPARE(placed.height, bottom);
    }

    void predictedPlacesFollowTheOrder_data()
    {
        QTest::addColumn<QList<QSizeF>>("sizes");
        QTest::addColumn<QList<int>>("order");
        // The places are listed by tile index, while the order lists tile indices from front to
        // back.
        QTest::addColumn<QList<QPointF>>("places");
        // A 300-wide grid, spacing 0.
        QTest::newRow("shown order as laid out")
            << QList<QSizeF>{{200, 100}, {100, 50}, {100, 50}} << QList<int>{0, 1, 2}
            << QList<QPointF>{{0, 0}, {200, 0}, {200, 50}};
        // Tile 2 comes first and takes (0, 0). Tile 0, 200 wide, fits beside it at (100, 0), and
        // tile 1 goes under tile 2 at y 50. Read by tile index, that is (100, 0), (0, 50), (0, 0).
        QTest::newRow("last tile dragged to the front")
            << QList<QSizeF>{{200, 100}, {100, 50}, {100, 50}} << QList<int>{2, 0, 1}
            << QList<QPointF>{{100, 0}, {0, 50}, {0, 0}};
        // The columns end at 10, 80 and 80. The gap under the first is only 100 wide, so the 200
        // wide tile must start at 80, and of the two spots at that height the left one is taken.
        QTest::newRow("a wide tile skips a lower gap too narrow for it")
            << QList<QSizeF>{{100, 10}, {100, 80}, {100, 80}, {200, 20}} << QList<int>{0, 1, 2, 3}
            << QList<QPointF>{{0, 0}, {100, 0}, {200, 0}, {0, 80}};
        // Tile 1 is missing from the order and its entry stays at (0, 0), the same point as tile
        // 0. Only the order tells that it is gone, not the place.
        QTest::newRow("a removed tile keeps no place")
            << QList<QSizeF>{{100, 50}, {100, 50}, {100, 50}} << QList<int>{0, 2}
            << QList<QPointF>{{0, 0}, {0, 0}, {100, 0}};
    }
    void predictedPlacesFollowTheOrder()
    {
        QFETCH(QList<QSizeF>, sizes);
        QFETCH(QList<int>, order);
        QFETCH(QList<QPointF>, places);
        QCOMPARE(predictTilePlaces(QSizeF(300, 1000), sizes, order, 0, 0), places);
    }

    void hoverAndMoveKeepTheOtherTilesInOrder_data()
    {
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("hovered");
        QTest::addColumn<QList<int>>("expected");
        // The dragged tile is taken out and put back at the index the hovered one had: without 0
        // the list is 1, 2, 3, and index 2 gives 1, 2, 0, 3. Going forward it therefore lands
        // after the hovered tile, going backward before it.
        QTest::newRow("forward") << QList<int>{0, 1, 2, 3} << 0 << 2 << QList<int>{1, 2, 0, 3};
        QTest::newRow("backward") << QList<int>{0, 1, 2, 3} << 3 << 1 << QList<int>{0, 3, 1, 2};
        QTest::newRow("onto itself") << QList<int>{0, 1, 2} << 1 << 1 << QList<int>{0, 1, 2};
        // There is no tile 5, so the order comes back unchanged.
        QTest::newRow("outside") << QList<int>{0, 1, 2} << 1 << 5 << QList<int>{0, 1, 2};
    }
    void hoverAndMoveKeepTheOtherTilesInOrder()
    {
        QFETCH(QList<int>, order);
        QFETCH(int, target);
        QFETCH(int, hovered);
        QFETCH(QList<int>, expected);
        QCOMPARE(orderAfterHover(order, target, hovered), expected);
        // Whatever the indices, including the one outside the list, the move must neither lose nor
        // duplicate an entry.
        QCOMPARE(movedEntry(order, target, hovered).size(), order.size());
    }

    void dragAndRemoveThroughTheState()
    {
        EditableGridState state;
        // The spy is connected before the reset so that the reset's own signal is counted; the
        // totals below build on it.
        QSignalSpy updated(&state, &EditableGridState::updated);
        state.reset({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        QCOMPARE(updated.size(), 1);

        // A drop without hovering keeps the order but still reports.
        state.startDrag(1);
        state.endDrag();
        // The drop is still under way after the drag ends. The new list is published only when the
        // animation is reported finished.
        QVERIFY(state.dropping());
        state.animationFinished();
        QCOMPARE(state.tiles(), (QVariantList{"a", "b", "c"}));
        QCOMPARE(updated.size(), 2);

        state.startDrag(0);
        QVERIFY(state.hover(2));
        // The order holds indices into the tiles as last published, so 1, 2, 0 stands for b, c, a
        // while the published list is still a, b, c.
        QCOMPARE(state.order(), (QList<int>{1, 2, 0}));
        // The end of a slide during the drag publishes nothing: the signal count goes from 2 to 3
        // only with the drop.
        state.animationFinished(); // the slide ended
        state.endDrag();
        QVERIFY(state.animating());
        // The wait is taken while the spring still runs, so the next call is what has to release
        // it.
        auto waiting = state.waitIdle();
        state.animationFinished(); // the spring settled
        QVERIFY(test::runTask(std::move(waiting)));
        QCOMPARE(state.tiles(), (QVariantList{"b", "c", "a"}));
        QCOMPARE(updated.size(), 3);

        // Index 1 is c, since the published list is now b, c, a.
        state.remove(1);
        QCOMPARE(state.order(), (QList<int>{0, 2}));
        QCOMPARE(state.tiles().size(), 3); // published once the slide ends
        state.animationFinished();
        QCOMPARE(state.tiles(), (QVariantList{"b", "a"}));
        state.remove(0);
        state.animationFinished();
        // Publishing renumbers the tiles from 0, so removing index 0 again takes the tile that is
        // left. The three removals bring the signal count from 3 to 6.
        state.remove(0);
        state.animationFinished();
        QCOMPARE(state.tiles(), QVariantList{});
        QCOMPARE(updated.size(), 6);
    }

    // The texts come from the catalogue in the language in use.
    void relativeTimes_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        const qint64 day = 86400;
        // The units round down: 119 seconds is 1 minute, 59 days is 1 month of 30 days, and 364
        // days is still 12 months (364 / 30 = 12.1). The Russian rows cover the three plural
        // forms: 21 goes with 1, 22 with 3, but 11 with 5 although it ends in 1.
        const struct {
            const char *language;
            qint64 seconds;
            const char *text;
        } rows[] = {
            {"en", 59, "Just now"},
            {"en", 60, "1 minute ago"},
            {"en", 119, "1 minute ago"},
            {"en", 120, "2 minutes ago"},
            {"en", 3600, "1 hour ago"},
            {"en", day - 1, "23 hours ago"},
            {"en", day, "1 day ago"},
            {"en", 29 * day, "29 days ago"},
            {"en", 59 * day, "1 month ago"},
            {"en", 364 * day, "12 months ago"},
            {"en", 400 * day, "1 year ago"},
            {"en", 800 * day, "2 years ago"},
            {"ja", 30, "たった今"},
            {"ja", 3 * 3600, "3時間前"},
            {"ja", 2 * day, "2日前"},
            {"zh_CN", 30, "刚刚"},
            {"zh_CN", 5 * 60, "5 分钟前"},
            {"zh_CN", 800 * day, "2 年前"},
            {"ru", 30, "Только что"},
            {"ru", 60, "1 минута назад"},
            {"ru", 21 * 60, "21 минута назад"},
            {"ru", 3 * 3600, "3 часа назад"},
            {"ru", 22 * 3600, "22 часа назад"},
            {"ru", 5 * day, "5 дней назад"},
            {"ru", 11 * day, "11 дней назад"},
            {"ru", 400 * day, "1 год назад"},
            {"ru", 5 * 365 * day, "5 лет назад"},
        };
        for (const auto &row : rows)
            QTest::addRow("%s %lld s", row.language, static_cast<long long>(row.seconds))
                << QString::fromLatin1(row.language) << row.seconds << QString::fromUtf8(row.text);
    }
    void relativeTimes()
    {
        QFETCH(QString, language);
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // The parsed language is dereferenced without a check, so a row may only name a language
        // the parser knows.
        Messages::load(*parseLanguageSetting(language));
        // A fixed moment in UTC keeps the result free of the clock, the time zone and daylight
        // saving changes.
        const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        const QString shown = relativeTimeText(now.addSecs(-secondsAgo), now);
        // The catalogue is unloaded before the comparison because a failed QCOMPARE returns at
        // once and would leave this language loaded for the tests that follow.
        Messages::unload();
        QCOMPARE(shown, text);
    }

    void darkenedColours()
    {
        const quint32 c = 0xFFC86432; // (200, 100, 50)
        QCOMPARE(darkenColor(c, 0), c);
        // Each step is 10 %, so three leave 70 % of every channel: 140, 70, 35, or 8C, 46, 23 in
        // hex. The alpha stays at FF.
        QCOMPARE(darkenColor(c, 3), 0xFF8C4623u);            // 30 % towards black
        // 200 + 0.3 x (255 - 200) = 216.5, rounded up to 217.
        QCOMPARE(QColor::fromRgba(darkenColor(c, 3, true)).red(), 217); // towards white in dark schemes
        // Twenty steps would be 200 %; without the limit the channels would go below zero.
        QCOMPARE(darkenColor(c, 20), 0xFF000000u);           // no further than black
    }

    void emojiRunsSplitNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<TextRun>>("runs");
        // A flag is two code points, each a surrogate pair in UTF-16, so a split by character or
        // by code point would tear it apart.
        const QString flag = QString::fromUtf8("\U0001F1EF\U0001F1F5");
        // The keycap begins with an ordinary digit 1; only the code points after it make it an
        // emoji, which the row with a bare 1 behind it checks.
        const QString keycap = QString::fromUtf8("1\uFE0F\u20E3");
        const QString rocket = QString::fromUtf8("\U0001F680");
        QTest::newRow("flag then name") << flag + " Tokyo" << QList<TextRun>{{flag, true}, {" Tokyo", false}};
        QTest::newRow("emoji around text")
            << rocket + "Fast" + rocket << QList<TextRun>{{rocket, true}, {"Fast", false}, {rocket, true}};
        QTest::newRow("keycap is one emoji, a bare digit is text")
            << keycap + "1" << QList<TextRun>{{keycap, true}, {"1", false}};
        QTest::newRow("no emoji") << "Plain" << QList<TextRun>{{"Plain", false}};
        // Empty text gives no run at all, not one empty run.
        QTest::newRow("empty") << "" << QList<TextRun>{};
    }
    void emojiRunsSplitNames()
    {
        QFETCH(QString, text);
        QFETCH(QList<TextRun>, runs);
        QCOMPARE(emojiRuns(text), runs);
    }

    // Selection sets the card's container, the error state its content:
    // a selected card in the error state draws the error colour on the
    // secondary container (translucent on a filled card).
    void cardColoursByState_data()
    {
        QTest::addColumn<bool>("filled");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<QString>("background");
        QTest::addColumn<int>("backgroundAlpha");
        QTest::addColumn<QString>("foreground");
        QTest::addColumn<QString>("accent");
        QTest::newRow("plain") << false << false << false << "surfaceContainerLow" << 255 << "onSurfaceVariant" << "primary";
        QTest::newRow("plain, selected") << false << true << false << "secondaryContainer" << 255 << "onSecondaryContainer"
                                         << "primary";
        QTest::newRow("plain, warning") << false << false << true << "surfaceContainerLow" << 255 << "error" << "error";
        QTest::newRow("plain, selected, warning") << false << true << true << "secondaryContainer" << 255 << "error"
                                                  << "error";
        QTest::newRow("filled") << true << false << false << "surfaceContainerHigh" << 255 << "onSurfaceVariant" << "primary";
        // An alpha of 204 is 80 % of 255.
        QTest::newRow("filled, selected, warning") << true << true << true << "secondaryContainer" << 204 << "error"
                                                   << "error";
    }
    void cardColoursByState()
    {
        QFETCH(bool, filled);
        QFETCH(bool, selected);
        QFETCH(bool, warning);
        QFETCH(QString, background);
        QFETCH(int, backgroundAlpha);
        QFETCH(QString, foreground);
        QFETCH(QString, accent);
        const ColorScheme s = generateColorScheme(0xFF6750A4, Brightness::light, {});
        // The rows name colour roles, so the expectations follow the generated scheme. A name
        // missing from this table would yield 0, so a row with a new role needs an entry here too.
        const QHash<QString, quint32> roles{{"surfaceContainerLow", s.surfaceContainerLow},
                                           {"surfaceContainerHigh", s.surfaceContainerHigh},
                                           {"secondaryContainer", s.secondaryContainer},
                                           {"onSurfaceVariant", s.onSurfaceVariant},
                                           {"onSecondaryContainer", s.onSecondaryContainer},
                                           {"error", s.error},
                                           {"primary", s.primary}};
        const CardColors c = cardColors(s, {filled ? CardType::filled : CardType::plain, selected, warning, false});
        QCOMPARE(c.background, withAlpha(roles.value(background), backgroundAlpha));
        QCOMPARE(c.foreground, roles.value(foreground));
        QCOMPARE(c.accent, roles.value(accent));
    }

    void cardBorders()
    {
        const ColorScheme s = generateColorScheme(0xFF6750A4, Brightness::light, {});
        for (bool selected : {false, true})
            for (bool active : {false, true}) {
                // A filled card has a border only in the error state, whether or not it is
                // selected or active.
                QVERIFY(!cardColors(s, {CardType::filled, selected, false, active}).border);
                QCOMPARE(cardColors(s, {CardType::filled, selected, true, active}).border, s.error);
            }
        // A plain card is outlined even at rest.
        QCOMPARE(cardColors(s, {CardType::plain, false, false, false}).border, s.surfaceContainerHighest);
        // On a plain card that is selected and active the error border is drawn at 80 %, unlike
        // the opaque one of a filled card.
        QCOMPARE(cardColors(s, {CardType::plain, true, true, true}).border, withAlpha(s.error, 204));
        // With an area 100 wide and 20 high, a point 50 below its lower edge still counts as near,
        // and 51 is the first distance that is too far.
        QVERIFY(pointerTooFar(0, 20 + 51, 100, 20));
        QVERIFY(!pointerTooFar(0, 20 + 50, 100, 20));
    }
};

QV_TEST_GUILESS_MAIN(TestGridLayout)
#include "tst_grid_layout.moc"
