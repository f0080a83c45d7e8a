// The requests and logs pages over a real provider container: a burst of
// additions gives one view update 300 ms after its first change (moved by
// a hand clock), an unchanged list gives none, rows come newest first and
// change by row, filters, the log export through the save dialog, and the
// log list's end kept clear of the floating button; a request's details
// outlive the list row they were opened from.
#include <algorithm>
#include <cmath>
#include "app/state/app_state_providers.h"
#include "app/state/settings_providers.h"
#include "model/timer_source.h"
#include "model/messages.h"
#include "net/profile_download.h"
#include "ui/controls/language_switch.h"
#include "ui/pages/connections/tracker_list_model.h"
#include "ui/pages/logs/log_export.h"
#include "ui/pages/logs/log_list_model.h"
#include "ui/pages/logs/logs_view_model.h"
#include "ui/pages/requests/requests_view_model.h"

#include "../app/recording_dialogs.h"
#include "coro_test.h"
#include "qml_harness.h"

#include <QAbstractItemModelTester>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include "test_main.h"

using namespace qv;
using namespace std::chrono_literals;

namespace {

TrackerInfo request(int n)
{
    TrackerInfo t;
    t.id = QString::number(n);
    t.start = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    t.metadata.network = QStringLiteral("tcp");
    t.metadata.host = QStringLiteral("host%1.example").arg(n);
    t.metadata.process = n % 2 ? QStringLiteral("odd") : QStringLiteral("even");
    t.chains = {QStringLiteral("DIRECT")};
    return t;
}

Log logLine(int n, LogLevel level = LogLevel::info)
{
    Log l;
    l.logLevel = level;
    l.payload = QStringLiteral("line %1").arg(n);
    l.dateTime = QStringLiteral("2026-03-01 08:00:%1").arg(n % 60, 2, 10, QChar(u'0'));
    return l;
}

QStringList requestIds(const TrackerListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.data(model.index(row), TrackerListModel::IdRole).toString();
    return out;
}

void chooseLanguage(test::UiHarness &ui, const QString &locale)
{
    AppSettingProps app = ui.container.read(state::appSettingProvider);
    app.locale = locale;
    ui.container.set(state::appSettingProvider, app);
}

// The subtitles of the rows a list shows now (its pooled rows apart).
QStringList shownSubtitles(QQuickItem *list)
{
    QStringList out;
    auto *content = list->property("contentItem").value<QQuickItem *>();
    const double top = list->property("contentY").toDouble();
    for (QQuickItem *row : content->childItems())
        if (row->objectName() == u"trackerRow" && row->isVisible() && row->y() + row->height() > top
            && row->y() < top + list->height())
            out << row->property("subtitle").toString();
    return out;
}

// The request row `item` is in, if any.
QQuickItem *rowOf(QQuickItem *item)
{
    while (item && item->objectName() != u"trackerRow")
        item = item->parentItem();
    return item;
}

QStringList payloads(const LogListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.data(model.index(row), LogListModel::PayloadRole).toString();
    return out;
}

// The requests page in the shell, 680 wide, over requests added `count`
// at a time, each batch shown at once (the hand clock past the throttle).
struct RequestsInShell {
    ManualTimerSource clock;
    ScopedTimerSource scoped{clock};
    test::UiHarness h;
    QQuickItem *list = nullptr;
    int added = 0;

    void add(int count)
    {
        for (int n = 0; n < count; ++n)
            state::addRequest(h.container, request(++added));
        clock.advance(std::chrono::milliseconds(300));
    }
    // Shows the page over `first` requests, then `more` newer ones arrive:
    // false when the list did not show them all.
    bool show(int first, int more)
    {
        add(first);
        if (!h.showToolsAt(680))
            return false;
        h.container.set(state::currentPageLabelProvider, PageLabel::requests);
        if (!QTest::qWaitFor([&] { return (list = h.find<QQuickItem>(QStringLiteral("requestsList"))) && list->isVisible(); }))
            return false;
        clock.advance(std::chrono::milliseconds(300));
        if (!QTest::qWaitFor([&] { return list->property("count").toInt() == first; }))
            return false;
        add(more);
        return QTest::qWaitFor([&] { return list->property("count").toInt() == first + more; });
    }
};

// The save dialog answers a fixed path (or none, as when cancelled).
struct FixedSavePicker : FilePickerBackend {
    std::optional<QString> answer;
    QStringList offeredNames;
    QCoro::Task<std::optional<PickedFile>> pickFile() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickImage() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickSavePath(QString, QString fileName) override
    {
        offeredNames << fileName;
        // A copy: QCoro moves from an lvalue given to co_return.
        co_return std::optional<QString>(answer);
    }
};

} // namespace

class TestHistoryPages : public QObject {
    Q_OBJECT

private slots:
    // Twenty requests within 300 ms: one update, 300 ms after the first,
    // with all twenty, newest first; an equal list updates nothing; a full
    // history loses its oldest entry at the bottom.
    void requestsFollowTheHistoryThrottled()
    {
        ManualTimerSource clock;
        ScopedTimerSource scoped(clock);
        test::UiHarness h;
        state::resetLogsAndRequests(h.container, 20);
        RequestsViewModel vm;
        vm.attach(&h.context);
        QAbstractItemModelTester tester(&vm.list(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&vm.list(), &QAbstractItemModel::modelReset);
        const int before = vm.updates();
        for (int n = 1; n <= 20; ++n) {
            state::addRequest(h.container, request(n));
            clock.advance(10ms);
        }
        QCOMPARE(vm.updates(), before);
        clock.advance(99ms);
        QCOMPARE(vm.updates(), before);
        clock.advance(1ms);
        QCOMPARE(vm.updates(), before + 1);
        QCOMPARE(vm.list().count(), 20);
        QCOMPARE(requestIds(vm.list()).first(), QStringLiteral("20"));

        // The same entries in a new list object: nothing to show.
        const auto same = h.container.read(state::requestsProvider);
        h.container.set(state::requestsProvider, std::make_shared<Holder<TrackerInfo>>(makeHolder(*same)));
        clock.advance(300ms);
        QCOMPARE(vm.updates(), before + 1);

        state::addRequest(h.container, request(21));
        clock.advance(300ms);
        QCOMPARE(vm.list().count(), 20);
        QCOMPARE(requestIds(vm.list()).first(), QStringLiteral("21"));
        QCOMPARE(requestIds(vm.list()).last(), QStringLiteral("2"));

        vm.setKeywords({QStringLiteral("odd")});
        QCOMPARE(vm.list().count(), 10);
        vm.setKeywords({});
        vm.search(QStringLiteral("HOST21"));
        QCOMPARE(requestIds(vm.list()), QStringList{"21"});
        QCOMPARE(resets.size(), 0);

        QVERIFY(vm.autoScrollToEnd());
        vm.toggleAutoScroll();
        QVERIFY(!vm.autoScrollToEnd());
    }

    // The shown rows of the requests page follow a language switch at once
    // (age and byte unit), their ages move on with the clock while nothing
    // new arrives, and rows scrolled away and back (reused rows) show the
    // same as the others.
    void requestRowsFollowTheLanguageAndTheClock()
    {
        ManualTimerSource clock;
        ScopedTimerSource scoped(clock);
        test::UiHarness h;
        LanguageSwitch language;
        language.setSystemLanguages([] { return QStringList{QStringLiteral("en-US")}; });
        language.attach(&h.context, &h.engine);
        chooseLanguage(h, QStringLiteral("en"));
        h.window.resize(400, 300);
        for (int n = 1; n <= 40; ++n) {
            TrackerInfo t = request(n);
            t.start = clock.nowUtc().addSecs(-150);
            t.upload = 119;
            state::addRequest(h.container, t);
        }
        QQuickItem *page = h.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Requests/RequestsPage.qml")));
        QVERIFY2(page, qPrintable(h.warningText()));
        page->setSize(QSizeF(400, 300));
        h.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        clock.advance(300ms);
        QQuickItem *list = h.find<QQuickItem>(QStringLiteral("requestsList"));
        QVERIFY(list);
        const auto allRead = [&](const QString &start, const QString &bytes) {
            const QStringList shown = shownSubtitles(list);
            if (shown.size() < 2)
                return false;
            for (const QString &text : shown)
                if (!text.startsWith(start + QStringLiteral(" · ")) || !text.contains(bytes))
                    return false;
            return true;
        };
        const auto expect = [&](int minutes) {
            return Messages::plural(QStringLiteral("minutesAgo"), minutes);
        };
        const auto bytes = [] { return QStringLiteral("119") + Messages::text(QStringLiteral("byteUnits")).section(u' ', 0, 0); };
        QTRY_VERIFY2(allRead(expect(2), bytes()), qPrintable(shownSubtitles(list).join(u'|')));

        chooseLanguage(h, QStringLiteral("ru"));
        QCOMPARE(expect(2), QStringLiteral("2 минуты назад"));
        QVERIFY2(allRead(expect(2), bytes()), qPrintable(shownSubtitles(list).join(u'|')));

        // Ten minutes without a new request: the rows read twelve minutes.
        clock.advance(10min - 300ms);
        QVERIFY2(allRead(expect(12), bytes()), qPrintable(shownSubtitles(list).join(u'|')));

        // Scrolled to the end and back: the rows made or reused on the way
        // read the same.
        list->setProperty("contentY", list->property("contentHeight").toDouble() - list->height());
        QCoreApplication::processEvents();
        QTRY_VERIFY2(allRead(expect(12), bytes()), qPrintable(shownSubtitles(list).join(u'|')));
        chooseLanguage(h, QStringLiteral("en"));
        list->setProperty("contentY", list->property("originY").toDouble());
        QCoreApplication::processEvents();
        QTRY_VERIFY2(allRead(expect(12), bytes()), qPrintable(shownSubtitles(list).join(u'|')));
        QCOMPARE(expect(12), QStringLiteral("12 minutes ago"));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        delete page;
    }

    // Logs: the same throttle, rows newest first by row changes, the level
    // and text filters.
    void logsFollowTheHistoryThrottled()
    {
        ManualTimerSource clock;
        ScopedTimerSource scoped(clock);
        test::UiHarness h;
        state::resetLogsAndRequests(h.container, 5);
        LogsViewModel vm;
        vm.attach(&h.context);
        QAbstractItemModelTester tester(&vm.list(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&vm.list(), &QAbstractItemModel::modelReset);
        const int before = vm.updates();
        for (int n = 1; n <= 4; ++n)
            state::addLog(h.container, logLine(n, n == 3 ? LogLevel::error : LogLevel::info));
        clock.advance(299ms);
        QCOMPARE(vm.updates(), before);
        clock.advance(1ms);
        QCOMPARE(vm.updates(), before + 1);
        QCOMPARE(payloads(vm.list()), (QStringList{"line 4", "line 3", "line 2", "line 1"}));
        for (int n = 5; n <= 7; ++n)
            state::addLog(h.container, logLine(n));
        clock.advance(300ms);
        QCOMPARE(payloads(vm.list()), (QStringList{"line 7", "line 6", "line 5", "line 4", "line 3"}));
        QCOMPARE(resets.size(), 0);

        vm.setKeywords({QStringLiteral("error")});
        QCOMPARE(payloads(vm.list()), QStringList{"line 3"});
        vm.setKeywords({});
        vm.search(QStringLiteral("LINE 6"));
        QCOMPARE(payloads(vm.list()), QStringList{"line 6"});
    }

    // The export writes the whole history (not the filtered rows) in the
    // text form, one line each, oldest first, to the file picked in the save
    // dialog under "Quorvel_<date>.log", then says so; a cancelled dialog
    // says nothing.
    void exportWritesTheWholeHistory()
    {
        test::UiHarness h;
        auto dialogs = std::make_shared<test::RecordingDialogs>();
        h.global.setDialogs(dialogs);
        QTemporaryDir dir;
        FixedSavePicker picker;
        FileDialogs files(picker);
        h.container.setService<FileDialogs>(&files);
        LogsViewModel vm;
        vm.attach(&h.context);
        state::addLog(h.container, logLine(1));
        state::addLog(h.container, logLine(2, LogLevel::warning));
        vm.search(QStringLiteral("line 2"));

        picker.answer = dir.filePath(QStringLiteral("out/exported.log"));
        QVERIFY(test::runTask(vm.exportAll()));
        QCOMPARE(picker.offeredNames, QStringList{logExportFileName(QDate::currentDate())});
        QVERIFY(picker.offeredNames.first().startsWith(QStringLiteral("Quorvel_")));
        QFile file(*picker.answer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 QStringLiteral("Log(logLevel: LogLevel.info, payload: line 1, dateTime: 2026-03-01 08:00:01)\n"
                                "Log(logLevel: LogLevel.warning, payload: line 2, dateTime: 2026-03-01 08:00:02)"));
        QCOMPARE(dialogs->dialogs.size(), 1);

        picker.answer.reset();
        QVERIFY(!test::runTask(vm.exportAll()));
        QCOMPARE(dialogs->dialogs.size(), 1);
        h.container.setService<FileDialogs>(nullptr);
    }

    // One hairline between two entries: none above the newest.
    void logEntriesAreSeparated()
    {
        test::UiHarness h;
        QQuickItem *page = h.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Logs/LogsPage.qml")));
        QVERIFY2(page, qPrintable(h.warningText()));
        page->setSize(QSizeF(600, 600));
        h.window.show();
        for (int i = 1; i <= 3; ++i)
            state::addLog(h.container, logLine(i));
        const auto shownDividers = [&] {
            int count = 0;
            std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (item->objectName() == u"logDivider" && item->isVisible())
                    ++count;
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            walk(page);
            return count;
        };
        QTRY_COMPARE(shownDividers(), 2);
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        delete page;
    }

    // Each page follows its newest entry (its top) while following is on,
    // gliding there (the follow box's 200 ms animation, not a jump), and
    // leaves the list where it is while following is off.
    void pagesFollowTheNewestEntry_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("listName");
        QTest::newRow("requests") << "qrc:/Quorvel/Pages/Requests/RequestsPage.qml" << "requestsList";
        QTest::newRow("logs") << "qrc:/Quorvel/Pages/Logs/LogsPage.qml" << "logsList";
    }
    void pagesFollowTheNewestEntry()
    {
        QFETCH(QString, url);
        QFETCH(QString, listName);
        const bool requests = listName == QLatin1String("requestsList");
        test::UiHarness h;
        h.window.resize(400, 300);
        int added = 0;
        const auto add = [&] {
            ++added;
            if (requests)
                state::addRequest(h.container, request(added));
            else
                state::addLog(h.container, logLine(added));
        };
        for (int n = 0; n < 40; ++n)
            add();
        QQuickItem *page = h.load(QUrl(url));
        QVERIFY2(page, qPrintable(h.warningText()));
        h.window.show();
        QQuickItem *list = h.find<QQuickItem>(listName);
        QObject *follow = page->findChild<QObject *>(QStringLiteral("followBox"));
        QVERIFY(list && follow);
        auto *glide = follow->property("animation").value<QObject *>();
        QVERIFY(glide);
        QCOMPARE(glide->property("duration").toInt(), 200);
        const auto setFollowing = [page](bool on) {
            QObject *vm = page->findChild<RequestsViewModel *>();
            if (!vm)
                vm = page->findChild<LogsViewModel *>();
            QVERIFY(vm);
            vm->setProperty("autoScrollToEnd", on);
        };
        const auto y = [list] { return list->property("contentY").toDouble(); };
        const auto top = [list] { return list->property("originY").toDouble(); };
        const auto count = [list] { return list->property("count").toInt(); };
        QTRY_VERIFY(list->property("contentHeight").toDouble() > list->height() + 300);
        QTRY_COMPARE(y(), top());

        setFollowing(false);
        list->setProperty("contentY", top() + 300);
        add();
        QTRY_COMPARE(count(), 41);
        QCoreApplication::processEvents();
        QVERIFY(y() > top() + 100);

        QSignalSpy glided(glide, SIGNAL(runningChanged(bool)));
        setFollowing(true);
        QTRY_COMPARE(y(), top());
        QVERIFY2(!glided.isEmpty() && glided.first().first().toBool(), "jumped to the top without the animation");
        add();
        QTRY_COMPARE(count(), 42);
        QTRY_COMPARE(y(), top());
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        delete page;
    }

    // Scrolled to its end, the log list keeps its last row clear of the
    // floating button at every width.
    void lastLogRowClearsTheFloatingButton_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("680") << 680;
        QTest::newRow("900") << 900;
        QTest::newRow("1280") << 1280;
    }
    void lastLogRowClearsTheFloatingButton()
    {
        QFETCH(int, width);
        test::UiHarness h;
        h.window.resize(width, 700);
        for (int n = 1; n <= 40; ++n)
            state::addLog(h.container, logLine(n));
        QQuickItem *page = h.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Logs/LogsPage.qml")));
        QVERIFY2(page, qPrintable(h.warningText()));
        page->setSize(QSizeF(width, 700));
        h.window.show();
        auto *list = h.find<QQuickItem>(QStringLiteral("logsList"));
        QVERIFY(list);
        QTRY_COMPARE(list->property("count").toInt(), 40);
        page->findChild<LogsViewModel *>()->setProperty("autoScrollToEnd", false);
        // As the wheel does: down until the list stops, its row heights
        // learnt on the way.
        const auto end = [list] {
            return list->property("originY").toDouble() + list->property("contentHeight").toDouble()
                   + list->property("bottomMargin").toDouble() - list->height();
        };
        for (int i = 0; i < 50 && !(list->property("atYEnd").toBool() && list->property("contentY").toDouble() >= end() - 0.5); ++i) {
            list->setProperty("contentY", end());
            QCoreApplication::processEvents();
        }
        QVERIFY(list->property("atYEnd").toBool());
        auto *button = h.find<QQuickItem>(QStringLiteral("autoScrollButton"));
        QVERIFY(button);
        QQuickItem *last = nullptr;
        auto *content = list->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *row : content->childItems())
            if (row->isVisible() && row->property("index").toInt() == 39)
                last = row;
        QVERIFY(last);
        const double rowBottom = last->mapToItem(page, QPointF(0, last->height())).y();
        const double buttonTop = button->mapToItem(page, QPointF(0, 0)).y();
        QVERIFY2(rowBottom <= buttonTop, qPrintable(QStringLiteral("row ends at %1, button starts at %2").arg(rowBottom).arg(buttonTop)));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        delete page;
    }

    // Tab goes through the requests' rows top to bottom (their chips, left
    // to right), and the list scrolls so what has the keyboard is whole in
    // sight, on past the rows made at first: rows made in another order
    // than shown (newer requests arriving above, rows reused) are reached
    // as shown.
    void tabFollowsTheRowsInSight()
    {
        RequestsInShell shell;
        auto &h = shell.h;
        QVERIFY2(shell.show(5, 25), qPrintable(h.warningText()));
        h.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        QQuickItem *top = nullptr;
        QTRY_VERIFY((top = h.findWith(QStringLiteral("trackerRow"), "index", 0)) && test::UiHarness::inSight(top));
        // The top row's chip, where Tab enters the list from the bar.
        auto *chips = qobject_cast<QQuickItem *>(test::UiHarness::findIn(top, QStringLiteral("trackerChips")));
        QVERIFY(chips);
        QQuickItem *firstChip = chips->property("contentItem").value<QQuickItem *>()->childItems().value(0);
        QVERIFY(firstChip && firstChip->activeFocusOnTab());
        firstChip->forceActiveFocus(Qt::TabFocusReason);
        // (row, x in the row) of each stop while the keyboard is in the list.
        QList<QPair<int, double>> stops;
        QStringList failures;
        for (int i = 0; i < 100; ++i) {
            QQuickItem *focused = h.window.activeFocusItem();
            QQuickItem *row = rowOf(focused);
            if (!row)
                break;
            stops << qMakePair(row->property("index").toInt(), focused->mapToItem(row, QPointF(0, 0)).x());
            if (!QTest::qWaitFor([focused] { return test::UiHarness::inSight(focused); }, 2000))
                failures << QStringLiteral("row %1 out of sight: %2").arg(stops.last().first).arg(test::UiHarness::describe(focused));
            if (stops.size() > 1 && !(stops[stops.size() - 2] < stops.last()))
                failures << QStringLiteral("row %1 after row %2").arg(stops.last().first).arg(stops[stops.size() - 2].first);
            QTest::keyClick(&h.window, Qt::Key_Tab);
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u", ")));
        // Every row's chip, to the last row.
        QCOMPARE(stops.size(), 30);
        QCOMPARE(stops.last().first, 29);
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // The keyboard on a row's chip stays there while newer requests arrive
    // above it (one at a time and several in one update): the same
    // request's chip keeps the focus, the rows stay laid out in order, and
    // Tab goes on to the next row in order; the request holding the keyboard leaving
    // the list hands it to the row taking its place.
    void focusedChipOutlivesNewRequests()
    {
        RequestsInShell shell;
        auto &h = shell.h;
        QVERIFY2(shell.show(5, 25), qPrintable(h.warningText()));
        h.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        const auto chipOf = [](QQuickItem *row) -> QQuickItem * {
            auto *chips = qobject_cast<QQuickItem *>(test::UiHarness::findIn(row, QStringLiteral("trackerChips")));
            return chips ? chips->property("contentItem").value<QQuickItem *>()->childItems().value(0) : nullptr;
        };
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = h.findWith(QStringLiteral("trackerRow"), "index", 3)) && test::UiHarness::inSight(row));
        const QString id = row->property("trackerId").toString();
        QQuickItem *chip = chipOf(row);
        QVERIFY(chip);
        chip->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(test::UiHarness::wearsFocusRing(chip));
        // The rows shown lie one under the other in their order: a burst of
        // requests in one update once left rows missing and others drawn
        // over each other.
        const auto laidOut = [&]() -> QString {
            QList<QQuickItem *> shown;
            for (QQuickItem *child : shell.list->property("contentItem").value<QQuickItem *>()->childItems())
                if (child->objectName() == u"trackerRow" && child->isVisible() && child->property("index").toInt() >= 0)
                    shown << child;
            std::sort(shown.begin(), shown.end(), [](QQuickItem *a, QQuickItem *b) {
                return a->property("index").toInt() < b->property("index").toInt();
            });
            for (int i = 1; i < shown.size(); ++i) {
                const int before = shown[i - 1]->property("index").toInt();
                if (shown[i]->property("index").toInt() != before + 1
                    || std::abs(shown[i]->y() - (shown[i - 1]->y() + shown[i - 1]->height())) > 1)
                    return QStringLiteral("row %1 at %2 after row %3 at %4")
                        .arg(shown[i]->property("index").toInt()).arg(shown[i]->y()).arg(before).arg(shown[i - 1]->y());
            }
            return {};
        };
        for (const int more : {1, 3, 1}) {
            const int count = shell.list->property("count").toInt();
            shell.add(more);
            QTRY_COMPARE(shell.list->property("count").toInt(), count + more);
            QQuickItem *focused = h.window.activeFocusItem();
            QVERIFY2(focused && focused->objectName() != u"trackerRow" && chipOf(row) == focused,
                     qPrintable(test::UiHarness::describe(focused)));
            QCOMPARE(row->property("trackerId").toString(), id);
            QTRY_VERIFY2(laidOut().isEmpty(), qPrintable(laidOut()));
        }
        QCOMPARE(row->property("index").toInt(), 8);
        QTest::keyClick(&h.window, Qt::Key_Tab);
        QQuickItem *next = h.findWith(QStringLiteral("trackerRow"), "index", 9);
        QVERIFY(next);
        QTRY_COMPARE(h.window.activeFocusItem(), chipOf(next));
        // The request holding the keyboard leaves the list: the row taking
        // its place takes the keyboard, in the same place on screen.
        auto *model = qobject_cast<TrackerListModel *>(shell.list->property("model").value<QObject *>());
        QVERIFY(model);
        const QString gone = next->property("trackerId").toString();
        const double at = next->mapToScene(QPointF(0, 0)).y();
        std::vector<TrackerInfo> rest;
        for (int n = shell.added; n > 0; --n)
            if (QString::number(n) != gone)
                rest.push_back(request(n));
        model->update(std::move(rest));
        QQuickItem *heir = nullptr;
        QTRY_VERIFY2((heir = rowOf(h.window.activeFocusItem())) && heir->property("index").toInt() == 9
                         && h.window.activeFocusItem() == chipOf(heir),
                     qPrintable(test::UiHarness::describe(h.window.activeFocusItem())));
        QVERIFY(heir->property("trackerId").toString() != gone);
        QTRY_COMPARE(heir->mapToScene(QPointF(0, 0)).y(), at);
        QVERIFY(test::UiHarness::wearsFocusRing(chipOf(heir)));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    void pagesLoadWithoutWarnings_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("requests") << "qrc:/Quorvel/Pages/Requests/RequestsPage.qml";
        QTest::newRow("logs") << "qrc:/Quorvel/Pages/Logs/LogsPage.qml";
    }
    void pagesLoadWithoutWarnings()
    {
        QFETCH(QString, url);
        test::UiHarness h;
        state::addRequest(h.container, request(1));
        QQuickItem *page = h.load(QUrl(url));
        QVERIFY2(page, qPrintable(h.warningText()));
        h.window.show();
        state::addLog(h.container, logLine(1));
        QTRY_VERIFY(h.find<QQuickItem>(QStringLiteral("autoScrollButton")));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        delete page;
    }

    // A tap on a row beside its chips opens the details, as anywhere else
    // on the row (the chip list took the press to drag and dropped it).
    void tapBesideTheChipsOpensTheDetails()
    {
        RequestsInShell shell;
        auto &h = shell.h;
        QVERIFY2(shell.show(3, 0), qPrintable(h.warningText()));
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = h.findWith(QStringLiteral("trackerRow"), "trackerId", QStringLiteral("1"))) && row->isVisible());
        QTRY_VERIFY(!h.find<QObject>(QStringLiteral("page_requests"))->property("busy").toBool());
        auto *chips = qobject_cast<QQuickItem *>(test::UiHarness::findIn(row, QStringLiteral("trackerChips")));
        QVERIFY(chips);
        QTRY_VERIFY(chips->property("contentWidth").toDouble() > 0);
        const double besideX = chips->property("contentWidth").toDouble() + 40;
        QVERIFY(besideX < chips->width());
        QTest::mouseClick(&h.window, Qt::LeftButton, {}, chips->mapToScene(QPointF(besideX, chips->height() / 2)).toPoint());
        QTRY_VERIFY(h.find<QQuickItem>(QStringLiteral("trackerDetailText")));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // A request's details pushed as a page keep following the window's
    // width once newer requests have pushed the tapped row out of the list
    // (pooled for reuse, then dropped as the list is resized).
    void requestDetailsOutliveTheirRow()
    {
        RequestsInShell shell;
        auto &h = shell.h;
        const auto add = [&](int count) { shell.add(count); };
        // Five requests newer than the page: their rows are not the list's
        // current one, which the list would keep.
        QVERIFY2(shell.show(20, 5), qPrintable(h.warningText()));
        QQuickItem *list = shell.list;
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = h.findWith(QStringLiteral("trackerRow"), "trackerId", QStringLiteral("25")))
                    && row->y() - list->property("contentY").toDouble() < 1);
        QPointer<QQuickItem> tapped = row;
        QTest::mouseClick(&h.window, Qt::LeftButton, {},
                          row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QTRY_VERIFY(!h.find<QObject>(QStringLiteral("page_requests"))->property("busy").toBool());
        const auto reflowed = [&](int width) {
            QQuickItem *body = h.find<QQuickItem>(QStringLiteral("trackerDetailText"));
            return body && body->isVisible() && body->width() > width - 200 && body->height() > 100
                   && body->property("text").toString().contains(QStringLiteral("host25.example"));
        };
        QVERIFY(reflowed(680));

        add(40);
        QTRY_COMPARE(list->property("count").toInt(), 65);
        for (const int width : {900, 1280, 680}) {
            h.window.resize(width, 580);
            QTRY_COMPARE(h.container.read(state::viewSizeProvider).width, double(width));
            h.engine.collectGarbage();
            QTRY_VERIFY2(reflowed(width), qPrintable(QString::number(width)));
        }
        QVERIFY(tapped.isNull()); // the row is gone, its details are not
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }
};

QV_TEST_MAIN(TestHistoryPages)
#include "tst_history_pages.moc"
