// The connections page: its texts as pure functions, the keyed list model,
// and the view model against the stand-in core as a real child process
// with live tunnels through its mixed port (connections listed with their
// metadata and chains, filters, close one and close all cutting the
// transfers, polling that survives failing fetches and stops while the
// page is not shown), and the page in QML.
#include "app/state/app_state_providers.h"
#include "app/state/settings_providers.h"
#include "core/core_facade.h"
#include "model/messages.h"
#include "model/timer_source.h"
#include "model/utils.h"
#include "ui/controls/language_switch.h"
#include "ui/controls/return_key.h"
#include "ui/pages/connections/connections_view_model.h"
#include "ui/pages/connections/tracker_list_model.h"
#include "ui/pages/connections/tracker_texts.h"

#include "core_test_support.h"
#include "loopback_port.h"
#include "coro_test.h"
#include "qml_harness.h"

#include <QAbstractItemModelTester>
#include <QMutex>
#include <QQmlEngine>
#include <algorithm>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWheelEvent>

#include <csignal>

#include "test_main.h"

using namespace qv;
using namespace std::chrono_literals;

namespace {

QCoro::Task<> connectionsNoFollowUp() { co_return; }

// The warnings logged while it lives, each also passed on.
class WarningLog {
public:
    WarningLog()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    [[nodiscard]] QString join(QChar separator) const
    {
        const QMutexLocker lock(&m_mutex);
        return m_lines.join(separator);
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtWarningMsg && s_current) {
            const QMutexLocker lock(&s_current->m_mutex);
            s_current->m_lines << text;
        }
        if (s_current && s_current->m_previous)
            s_current->m_previous(type, context, text);
    }
    static inline WarningLog *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};


TrackerInfo tracker(const QString &id, const QString &host = QStringLiteral("example.org"))
{
    TrackerInfo t;
    t.id = id;
    t.start = QDateTime(QDate(2026, 3, 1), QTime(7, 58, 0), Qt::UTC);
    t.metadata.network = QStringLiteral("tcp");
    t.metadata.host = host;
    t.metadata.destinationIP = QStringLiteral("192.0.2.7");
    t.metadata.destinationPort = QStringLiteral("443");
    t.chains = {QStringLiteral("node"), QStringLiteral("Proxy")};
    t.rule = QStringLiteral("MATCH");
    return t;
}

QStringList ids(const TrackerListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.count(); ++row)
        out << model.at(row).id;
    return out;
}

QStringList detailLabels(const std::vector<ui::DetailRow> &rows)
{
    QStringList out;
    for (const auto &r : rows)
        out << r.label + u'=' + r.value;
    return out;
}

} // namespace

class TestConnectionsPage : public QObject {
    Q_OBJECT

    QTcpServer m_sink; // the tunnels' far end; accepted sockets stay open
    std::unique_ptr<test::CoreFixture> m_core;
    quint16 m_mixedPort = 0;

    void startCore(const QString &faults = {})
    {
        m_core = std::make_unique<test::CoreFixture>(faults);
        QCOMPARE(test::runTask(m_core->facade->coreStart()), QString());
        QVERIFY(test::runTask(m_core->facade->coreInit(1)));
        m_mixedPort = test::freeLoopbackPort();
        QFile config(m_core->home.filePath("home/config.yaml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("mixed-port: %1\n"
                                    "mode: rule\n"
                                    // Names of our own, mapped by the core: the
                                    // machine's resolver need not know them.
                                    "hosts:\n"
                                    "  '+.localhost': 127.0.0.1\n"
                                    "proxy-groups:\n"
                                    "  - {name: Proxy, type: select, proxies: [DIRECT]}\n"
                                    "rules:\n"
                                    "  - MATCH,Proxy\n")
                         .arg(m_mixedPort)
                         .toUtf8());
        config.close();
        SetupParams params;
        QCOMPARE(test::runTask(m_core->facade->coreSetupConfig(params, connectionsNoFollowUp), 20s), QString());
        QVERIFY(test::runTask(m_core->facade->coreStartListener()));
    }

    // The page's view model over the running core, on a clock the test drives.
    struct PolledPage {
        test::UiHarness h;
        ManualTimerSource clock;
        ScopedTimerSource scoped{clock};
        ConnectionsViewModel vm;
        QSignalSpy refreshed{&vm, &ConnectionsViewModel::refreshed};
        explicit PolledPage(CoreFacade *facade) { h.container.setService<CoreFacade>(facade); }
    };

    // A live transfer through the core's mixed port to the sink.
    std::unique_ptr<QTcpSocket> openTunnel(const QString &host)
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, m_mixedPort);
        if (!socket->waitForConnected(5000))
            return nullptr;
        socket->write(QStringLiteral("CONNECT %1:%2 HTTP/1.1\r\nHost: %1\r\n\r\n")
                          .arg(host)
                          .arg(m_sink.serverPort())
                          .toUtf8());
        if (!socket->waitForReadyRead(5000) || !socket->readAll().contains(" 200"))
            return nullptr;
        return socket;
    }

    // Two live transfers, to one.localhost and two.localhost.
    std::pair<std::unique_ptr<QTcpSocket>, std::unique_ptr<QTcpSocket>> twoTunnels()
    {
        return {openTunnel(QStringLiteral("one.localhost")), openTunnel(QStringLiteral("two.localhost"))};
    }

    // The page in the shell over the running core, in a wide window.
    bool showInShell(test::UiHarness &h)
    {
        h.container.setService<CoreFacade>(m_core->facade.get());
        if (!h.showToolsAt(1000))
            return false;
        h.container.set(state::currentPageLabelProvider, PageLabel::connections);
        return true;
    }

private slots:
    void initTestCase()
    {
        // Hundreds of tunnels at once reach the sink; none is turned away.
        m_sink.setMaxPendingConnections(1000);
        QVERIFY(m_sink.listen(QHostAddress::LocalHost, 0));
    }
    void cleanup() { m_core.reset(); }

    void titleAndSubtitle_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("uid");
        QTest::addColumn<QString>("process");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("host and address") << "example.org" << qint64(0) << "curl" << "tcp://example.org/192.0.2.7:443"
                                          << "2 minutes ago · curl · 1.5KB ↑ 2MB ↓";
        QTest::newRow("no host, no process")
            << "" << qint64(0) << "" << "tcp://192.0.2.7:443" << "2 minutes ago · 1.5KB ↑ 2MB ↓";
        QTest::newRow("uid, blanks trimmed")
            << "a" << qint64(501) << "  app " << "tcp://a/192.0.2.7:443" << "2 minutes ago · app (501) · 1.5KB ↑ 2MB ↓";
        // A process name is shown as it is, even one holding a place marker.
        QTest::newRow("name with %2") << "a" << qint64(7) << "a%2b" << "tcp://a/192.0.2.7:443"
                                      << "2 minutes ago · a%2b(7) · 1.5KB ↑ 2MB ↓";
    }
    void titleAndSubtitle()
    {
        QFETCH(QString, host);
        QFETCH(qint64, uid);
        QFETCH(QString, process);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        TrackerInfo t = tracker("1", host);
        t.metadata.uid = uid;
        t.metadata.process = process;
        t.upload = 1536;
        t.download = 2 * 1024 * 1024;
        QCOMPARE(ui::trackerTitle(t), title);
        QCOMPARE(ui::trackerSubtitle(t, QDateTime(QDate(2026, 3, 1), QTime(8, 0, 30), Qt::UTC)),
                 subtitle);
    }

    // Rows without a value are left out; rule and payload, address and port
    // are joined without blanks; the process keeps its blanks here.
    void detailRows()
    {
        TrackerInfo t = tracker("1", QString());
        t.metadata.process = QStringLiteral(" app ");
        t.metadata.sourceIP = QStringLiteral("10.0.0.2");
        t.rulePayload = QStringLiteral("x");
        t.metadata.dnsMode = DnsMode::fakeIp;
        t.metadata.destinationGeoIP = {QStringLiteral("US"), QStringLiteral("CA")};
        const QString created = t.start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(detailLabels(ui::trackerDetailRows(t)),
                 (QStringList{"creationTime=" + created, "process= app ", "networkType=tcp", "rule=MATCH(x)",
                              "source=10.0.0.2", "destination=192.0.2.7:443", "upload=0B", "download=0B",
                              "destinationGeoIP=US CA", "dnsMode=fakeIp"}));
    }

    // The detail sheet: the chains in the core's order, left to right, the
    // row ending at the sheet's end; every label and value one text, which
    // a selection takes whole.
    void detailSheetKeepsTheChainOrder()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Binding loop detected")));
        test::UiHarness h;
        TrackerListModel model;
        TrackerInfo t = tracker("1");
        t.chains = {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")};
        model.update({t});
        QQuickItem *root = h.loadText(
            "import QtQuick\nimport Quorvel.Controls\nItem { id: root; width: 1000; height: 700\n"
            "  function open(text, chains) { Sheets.showSheetPage(root,"
            " Qt.createComponent('qrc:/Quorvel/Pages/Connections/TrackerDetailSheet.qml'),"
            " { properties: { title: 'Details', detailText: text, chainNames: chains } }) } }");
        QVERIFY2(root, qPrintable(h.warningText()));
        h.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        QVERIFY(QMetaObject::invokeMethod(root, "open", Q_ARG(QVariant, model.detailText("1", Qt::black, Qt::gray)),
                                          Q_ARG(QVariant, model.chains("1"))));
        QQuickItem *flow = nullptr;
        QTRY_VERIFY((flow = h.find<QQuickItem>(QStringLiteral("trackerChains"))) && flow->isVisible());
        QList<QQuickItem *> chips;
        QTRY_VERIFY([&] {
            chips.clear();
            for (QQuickItem *child : flow->childItems())
                if (child->property("label").isValid() && child->width() > 0)
                    chips << child;
            return chips.size() == 3;
        }());
        // Laid out in the core's order on one line, the last chip at the end.
        QCOMPARE(chips[0]->property("label").toString(), QStringLiteral("first"));
        QCOMPARE(chips[1]->property("label").toString(), QStringLiteral("second"));
        QCOMPARE(chips[2]->property("label").toString(), QStringLiteral("third"));
        const auto end = [&] {
            return flow->mapToItem(flow->parentItem(), QPointF(chips[2]->x() + chips[2]->width(), 0)).x();
        };
        QTRY_VERIFY2(qAbs(end() - flow->parentItem()->width()) < 1, qPrintable(QString::number(end())));
        QVERIFY(chips[0]->x() < chips[1]->x() && chips[1]->x() < chips[2]->x());
        QCOMPARE(chips[0]->y(), chips[2]->y());

        auto *text = h.find<QQuickItem>(QStringLiteral("trackerDetailText"));
        QVERIFY(text);
        QVERIFY(QMetaObject::invokeMethod(text, "selectAll"));
        const QString selected = text->property("selectedText").toString();
        for (const QString &part : {Messages::text("creationTime"), Messages::text("host"), QStringLiteral("example.org"),
                                    Messages::text("destination"), QStringLiteral("192.0.2.7:443")})
            QVERIFY2(selected.contains(part), qPrintable(selected));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // New lists change the rows in place: inserts, changes, moves and
    // removals, never a reset; a persistent index follows its row.
    void listModelUpdatesByRow()
    {
        TrackerListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.update({tracker("a"), tracker("b"), tracker("c"), tracker("d")});
        const QPersistentModelIndex c = model.index(2);
        TrackerInfo grown = tracker("c");
        grown.download = 99;
        model.update({tracker("x"), tracker("b"), grown, tracker("d"), tracker("y")});
        QCOMPARE(ids(model), (QStringList{"x", "b", "c", "d", "y"}));
        QCOMPARE(c.row(), 2);
        QCOMPARE(model.at(2).download, qint64(99));
        QCOMPARE(changes.size(), 1);
        model.update({tracker("d"), tracker("c"), tracker("b")});
        QCOMPARE(ids(model), (QStringList{"d", "c", "b"}));
        QCOMPARE(c.data(TrackerListModel::IdRole).toString(), QStringLiteral("c"));
        QCOMPARE(resets.size(), 0);
        QVERIFY(inserts.size() >= 3);
        QVERIFY(removes.size() >= 2);
    }

    // An incoming list that names an id twice keeps its first entry; the
    // rows end equal to the list without its later duplicates, whatever
    // was shown before and whichever ids vanished.
    void listModelIgnoresDuplicateIds_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("incoming");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("fresh list") << QStringList{} << QStringList{"a", "b", "a", "c", "b"}
                                    << QStringList{"a", "b", "c"};
        QTest::newRow("known id twice at the end")
            << QStringList{"a", "b", "c"} << QStringList{"b", "c", "a", "a"} << QStringList{"b", "c", "a"};
        QTest::newRow("duplicate moved up, others vanished")
            << QStringList{"a", "b", "c", "d"} << QStringList{"d", "x", "d", "b", "x"} << QStringList{"d", "x", "b"};
        QTest::newRow("all vanished but one, listed thrice")
            << QStringList{"a", "b", "c"} << QStringList{"c", "c", "c"} << QStringList{"c"};
        QTest::newRow("new id twice between known ones")
            << QStringList{"a", "b"} << QStringList{"b", "n", "a", "n", "b"} << QStringList{"b", "n", "a"};
    }
    void listModelIgnoresDuplicateIds()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, incoming);
        QFETCH(QStringList, expected);
        TrackerListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        std::vector<TrackerInfo> first;
        for (const QString &id : before)
            first.push_back(tracker(id));
        model.update(std::move(first));
        std::vector<TrackerInfo> next;
        for (const QString &id : incoming)
            next.push_back(tracker(id, id + QStringLiteral(".seen-") + QString::number(next.size())));
        model.update(std::move(next));
        QCOMPARE(ids(model), expected);
        for (int row = 0; row < model.count(); ++row) {
            const QString id = model.at(row).id;
            QCOMPARE(model.at(row).metadata.host, id + QStringLiteral(".seen-") + QString::number(incoming.indexOf(id)));
        }
    }

    // The refresh's row changes are worked out on a worker from the shown
    // rows: one grown connection among 5,000 is one dataChanged for
    // its row, with no reset and no row inserted, removed or moved.
    void plannedRefreshChangesOnlyTheChangedRow()
    {
        TrackerListModel model;
        std::vector<TrackerInfo> list;
        for (int i = 0; i < 5000; ++i)
            list.push_back(tracker(QStringLiteral("conn-%1").arg(i)));
        model.update(list);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        list[3127].download = 4096;
        auto planning = QtConcurrent::run(
            [shown = model.rows(), next = list]() mutable { return TrackerListModel::plan(shown, std::move(next)); });
        planning.waitForFinished();
        TrackerRowPlan plan = planning.takeResult();
        QVERIFY(model.apply(plan));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0][0].toModelIndex().row(), 3127);
        QCOMPARE(changes[0][1].toModelIndex().row(), 3127);
        QCOMPARE(model.at(3127).download, qint64(4096));
        QCOMPARE(resets.size() + inserts.size() + removes.size() + moves.size(), 0);
    }

    // Rows that do not change are still read again for their subtitles once
    // a minute (the age moves on) and at once when the interface language
    // switches (age and byte units), without a row inserted or removed.
    void unchangedRowsFollowTheClockAndTheLanguage()
    {
        ManualTimerSource clock;
        ScopedTimerSource scoped(clock);
        clock.setNowUtc(QDateTime(QDate(2026, 3, 1), QTime(8, 0, 30), Qt::UTC));
        test::UiHarness h;
        LanguageSwitch language;
        language.setSystemLanguages([] { return QStringList{QStringLiteral("en-US")}; });
        language.attach(&h.context, &h.engine);
        const auto choose = [&h](const QString &locale) {
            AppSettingProps app = h.container.read(state::appSettingProvider);
            app.locale = locale;
            h.container.set(state::appSettingProvider, app);
        };
        choose(QStringLiteral("en"));
        TrackerListModel model;
        model.setClock([&clock] { return clock.nowUtc(); });
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        std::vector<TrackerInfo> list;
        for (int i = 0; i < 300; ++i) {
            list.push_back(tracker(QString::number(i)));
            list.back().upload = 119;
        }
        model.update(list);
        const auto subtitle = [&model](int row) { return model.data(model.index(row), TrackerListModel::SubtitleRole).toString(); };
        QVERIFY2(subtitle(299).startsWith(QStringLiteral("2 minutes ago · ")), qPrintable(subtitle(299)));
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        const auto allRowsRead = [&](int at) {
            return changes[at][0].toModelIndex().row() == 0 && changes[at][1].toModelIndex().row() == 299
                   && changes[at][2].value<QList<int>>() == QList<int>{TrackerListModel::SubtitleRole};
        };

        clock.advance(59s);
        QCOMPARE(changes.size(), 0);
        clock.advance(1s);
        QCOMPARE(changes.size(), 1);
        QVERIFY(allRowsRead(0));
        QVERIFY2(subtitle(299).startsWith(QStringLiteral("3 minutes ago · ")), qPrintable(subtitle(299)));
        model.update(list);
        QCOMPARE(changes.size(), 1);

        choose(QStringLiteral("ru"));
        QCOMPARE(changes.size(), 2);
        QVERIFY(allRowsRead(1));
        QCOMPARE(subtitle(0), QStringLiteral("3 минуты назад · 119Б ↑ 0Б ↓"));
        choose(QStringLiteral("en"));
        QCOMPARE(changes.size(), 3);
        QCOMPARE(subtitle(0), QStringLiteral("3 minutes ago · 119B ↑ 0B ↓"));
        QCOMPARE(inserts.size() + removes.size(), 0);
    }

    // A plan worked out against rows that changed meanwhile (a search typed
    // while the worker ran) is refused and changes nothing.
    void stalePlanIsRefused()
    {
        TrackerListModel model;
        model.update({tracker("a"), tracker("b")});
        TrackerRowPlan plan = TrackerListModel::plan(model.rows(), {tracker("c")});
        model.update({tracker("b")});
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QVERIFY(!model.apply(plan));
        QCOMPARE(ids(model), QStringList{"b"});
        QCOMPARE(inserts.size(), 0);
    }

    // Random lists in turn (ids vanishing, arriving, reordered, traffic
    // growing, ids listed twice): after each the rows are the list without
    // its later duplicates, with the list's data, and the model's signals
    // stay consistent for a view.
    void plannedRowsFollowRandomLists()
    {
        TrackerListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QRandomGenerator random(45);
        for (int round = 0; round < 200; ++round) {
            std::vector<TrackerInfo> list;
            QStringList expected;
            const int size = random.bounded(12);
            for (int k = 0; k < size; ++k) {
                TrackerInfo t = tracker(QString::number(random.bounded(16)));
                t.download = random.bounded(3);
                if (!expected.contains(t.id))
                    expected << t.id;
                list.push_back(t);
            }
            std::vector<qint64> downloads;
            for (const QString &id : expected)
                downloads.push_back(std::find_if(list.begin(), list.end(), [&id](const TrackerInfo &t) {
                                        return t.id == id;
                                    })->download);
            model.update(std::move(list));
            QCOMPARE(ids(model), expected);
            for (int row = 0; row < model.count(); ++row)
                QCOMPARE(model.at(row).download, downloads[size_t(row)]);
        }
    }

    // Live tunnels through the mixed port are listed with their metadata and
    // chain, narrowed by search and keywords, and closing one or all cuts
    // their transfers at once.
    void liveConnections()
    {
        startCore();
        test::UiHarness h;
        h.container.setService<CoreFacade>(m_core->facade.get());
        const auto [one, two] = twoTunnels();
        QVERIFY(one && two);

        ConnectionsViewModel vm;
        vm.attach(&h.context);
        QTRY_COMPARE_WITH_TIMEOUT(vm.list().count(), 2, 10000);
        QVERIFY(vm.error().isEmpty());
        for (int row = 0; row < vm.list().count(); ++row) {
            const TrackerInfo &t = vm.list().at(row);
            QVERIFY(t.metadata.host.endsWith(QStringLiteral(".localhost")));
            QCOMPARE(t.metadata.destinationPort, QString::number(m_sink.serverPort()));
            QVERIFY(t.chains.size() >= 1);
            QVERIFY(std::find(t.chains.begin(), t.chains.end(), QStringLiteral("Proxy")) != t.chains.end() ||
                    std::find(t.chains.begin(), t.chains.end(), QStringLiteral("DIRECT")) != t.chains.end());
        }

        vm.search(QStringLiteral("  ONE.local "));
        QCOMPARE(vm.list().count(), 1);
        QCOMPARE(vm.list().at(0).metadata.host, QStringLiteral("one.localhost"));
        vm.search(QString());
        vm.setKeywords({vm.list().at(0).chains.front()});
        QCOMPARE(vm.list().count(), 2);
        vm.setKeywords({vm.list().at(0).chains.front(), QStringLiteral("no-such-process")});
        QCOMPARE(vm.list().count(), 0);
        vm.setKeywords({});

        // Close one: only its transfer ends, and the list follows at once.
        QString oneId;
        for (int row = 0; row < vm.list().count(); ++row)
            if (const TrackerInfo &t = vm.list().at(row); t.metadata.host == QStringLiteral("one.localhost"))
                oneId = t.id;
        QSignalSpy refreshed(&vm, &ConnectionsViewModel::refreshed);
        vm.closeConnection(oneId);
        QTRY_COMPARE(one->state(), QAbstractSocket::UnconnectedState);
        QTRY_VERIFY(refreshed.size() >= 1);
        QTRY_COMPARE(vm.list().count(), 1);
        QCOMPARE(two->state(), QAbstractSocket::ConnectedState);

        auto three = openTunnel(QStringLiteral("three.localhost"));
        QVERIFY(three);
        QTRY_COMPARE_WITH_TIMEOUT(vm.list().count(), 2, 10000);
        vm.closeAll();
        QTRY_COMPARE(two->state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(three->state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE_WITH_TIMEOUT(vm.list().count(), 0, 10000);
    }

    // Once the core has gone the page says that it is not running, not what
    // the reader made of an empty answer.
    void stoppedCoreIsNamed()
    {
        startCore();
        PolledPage page(m_core->facade.get());
        page.vm.attach(&page.h.context);
        QTRY_COMPARE_WITH_TIMEOUT(page.refreshed.size(), 1, 10000);
        QVERIFY(page.vm.error().isEmpty());
        ::kill(pid_t(m_core->facade->transport().processId()), SIGKILL);
        QTRY_VERIFY(!m_core->facade->coreIsConnected());
        page.clock.advance(ConnectionsViewModel::kInterval);
        QTRY_COMPARE_WITH_TIMEOUT(page.refreshed.size(), 2, 10000);
        QCOMPARE(page.vm.error(), Messages::text(QStringLiteral("coreNotRunning")));
    }

    // Quitting with live connections: the core ends by itself on SIGTERM,
    // so the stop waits only for that, never for the bound after which the
    // core would be killed; every tunnel through it is closed.
    void stopWithLiveConnectionsEndsOnSigterm()
    {
        startCore();
        std::vector<std::unique_ptr<QTcpSocket>> tunnels;
        for (int i = 0; i < 200; ++i) {
            auto tunnel = openTunnel(QStringLiteral("t%1.localhost").arg(i));
            QVERIFY2(tunnel, qPrintable(QString::number(i)));
            tunnels.push_back(std::move(tunnel));
            // The sink accepts between tunnels, so its backlog never fills.
            QCoreApplication::processEvents();
        }
        QStringList logs;
        AppLogger::instance().setSink([&logs](const Log &l) { logs << l.payload; });
        const bool stopped = test::runTask(m_core->facade->coreShutdown());
        AppLogger::instance().setSink({});
        QVERIFY(stopped);
        QVERIFY2(logs.join(u'\n').contains(QStringLiteral("Core process exited with status 0 after it was asked to stop")),
                 qPrintable(logs.join(u'\n')));
        for (const auto &tunnel : tunnels)
            QTRY_COMPARE(tunnel->state(), QAbstractSocket::UnconnectedState);
    }

    // A failing fetch does not end the cycle: the page shows why, and the
    // next fetches follow at growing intervals (1 s after a success, then
    // 2 s, 4 s... after failures), never two at once.
    void failedFetchesKeepPolling()
    {
        startCore(QStringLiteral("deep:getConnections=3"));
        const WarningLog warnings;
        PolledPage page(m_core->facade.get());
        page.vm.attach(&page.h.context);
        QCOMPARE(page.vm.fetches(), 1);
        page.vm.closeAll(); // while a fetch runs: one more follows it, not beside it
        QCOMPARE(page.vm.fetches(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(page.refreshed.size(), 2, 10000);
        QCOMPARE(page.vm.fetches(), 2);
        // The page says it in the catalogue's words; the reader's own
        // detail goes to the log.
        QCOMPARE(page.vm.error(), Messages::text(QStringLiteral("connectionsNotRead")));
        QVERIFY2(warnings.join(u'\n').contains(QStringLiteral("getConnections answered no")),
                 qPrintable(warnings.join(u'\n')));
        page.clock.advance(3999ms); // two failures: 4 s
        QCOMPARE(page.vm.fetches(), 2);
        page.clock.advance(1ms);
        QCOMPARE(page.vm.fetches(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(page.refreshed.size(), 3, 10000);
        page.clock.advance(7999ms);
        QCOMPARE(page.vm.fetches(), 3);
        page.clock.advance(1ms);
        QCOMPARE(page.vm.fetches(), 4);
        QVERIFY(!page.vm.error().isEmpty());
    }

    // A close the core answers with what is no answer to it fails: the
    // refresh it would have asked for is skipped, and no timer of the cycle
    // is added.
    void failedCloseSkipsTheRefresh()
    {
        startCore(QStringLiteral("deep:closeConnection=1"));
        const WarningLog warnings;
        PolledPage page(m_core->facade.get());
        page.vm.attach(&page.h.context);
        QTRY_COMPARE_WITH_TIMEOUT(page.refreshed.size(), 1, 10000);
        QCOMPARE(page.vm.fetches(), 1);
        page.vm.closeConnection(QStringLiteral("c1"));
        QTRY_VERIFY_WITH_TIMEOUT(warnings.join(u'\n').contains(QStringLiteral("closing a connection failed")), 10000);
        QCOMPARE(page.vm.fetches(), 1);
        page.clock.advance(ConnectionsViewModel::kInterval - 1ms);
        QCOMPARE(page.vm.fetches(), 1);
        page.clock.advance(1ms); // only the cycle's own fetch
        QCOMPARE(page.vm.fetches(), 2);
    }

    // An inactive page asks the core nothing, however long the clock runs,
    // and fetches at once when it is active again; a fetch that was under
    // way when it went inactive arms no next one.
    void inactivePageStopsPolling()
    {
        startCore();
        PolledPage page(m_core->facade.get());
        QSignalSpy activeChanged(&page.vm, &ConnectionsViewModel::activeChanged);
        page.vm.attach(&page.h.context);
        QCOMPARE(page.vm.fetches(), 1);
        page.vm.setActive(false); // while the first fetch runs
        QTRY_COMPARE_WITH_TIMEOUT(page.refreshed.size(), 1, 10000);
        page.clock.advance(ConnectionsViewModel::kInterval * 10);
        QCOMPARE(page.vm.fetches(), 1);

        page.vm.setActive(true);
        QCOMPARE(page.vm.fetches(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(page.refreshed.size(), 2, 10000);
        page.clock.advance(ConnectionsViewModel::kInterval);
        QCOMPARE(page.vm.fetches(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(page.refreshed.size(), 3, 10000);

        // Gone inactive between fetches: the armed one is dropped too, and
        // a close asks for no fetch either.
        page.vm.setActive(false);
        page.vm.closeAll();
        page.clock.advance(ConnectionsViewModel::kInterval * 10);
        QCOMPARE(page.vm.fetches(), 3);
        page.vm.setActive(false);
        QCOMPARE(activeChanged.size(), 3);
        page.vm.setActive(true);
        QCOMPARE(page.vm.fetches(), 4);
        QVERIFY(page.vm.error().isEmpty());
    }

    // A connection row lays out as a request row with its close button at
    // the end: on both pages the chips keep the same room above the next
    // row's divider, a connection's chips end before its button, and the
    // wheel held with Shift over a chain longer than the row scrolls it
    // sideways and back.
    void rowsKeepTheirChipsInside()
    {
        startCore();
        test::UiHarness h;
        h.container.setService<CoreFacade>(m_core->facade.get());
        const auto [one, two] = twoTunnels();
        QVERIFY(one && two);
        for (int n = 1; n <= 2; ++n) {
            TrackerInfo t = tracker(QString::number(n));
            t.chains = {QStringLiteral("DIRECT"), QStringLiteral("relay"), QStringLiteral("Proxy")};
            state::addRequest(h.container, t);
        }
        h.window.resize(400, 600);
        h.window.show();
        QMap<QString, double> gaps; // page -> room below the chips
        for (const char *file : {"Connections/ConnectionsPage.qml", "Requests/RequestsPage.qml"}) {
            QQuickItem *page = h.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/%1").arg(QLatin1String(file))));
            QVERIFY2(page, qPrintable(h.warningText()));
            // Narrow enough that no chain fits its row.
            page->setSize(QSizeF(180, 600));
            QList<QQuickItem *> rows;
            QTRY_VERIFY_WITH_TIMEOUT((rows = h.findAll(QStringLiteral("trackerRow"), page)).size() == 2, 10000);
            std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
            const auto chipsOf = [](QQuickItem *row) {
                return qobject_cast<QQuickItem *>(test::UiHarness::findIn(row, QStringLiteral("trackerChips")));
            };
            const auto sceneRect = [](QQuickItem *item) {
                return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            };
            QQuickItem *chips = chipsOf(rows[0]);
            QVERIFY(chips);
            QTRY_VERIFY(chips->property("contentWidth").toDouble() > chips->width() + 20);
            double chipBottom = 0;
            for (QQuickItem *chip : chips->property("contentItem").value<QQuickItem *>()->childItems())
                chipBottom = std::max(chipBottom, chip->mapToScene(QPointF(0, chip->height())).y());
            const double gap = sceneRect(rows[1]).top() - chipBottom;
            QVERIFY2(gap >= 6, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(file)).arg(gap)));
            gaps[QLatin1String(file)] = gap;
            for (QQuickItem *row : rows) {
                auto *close = qobject_cast<QQuickItem *>(test::UiHarness::findIn(row, QStringLiteral("closeConnection")));
                QCOMPARE(close != nullptr, QByteArray(file).startsWith("Connections"));
                if (!close)
                    continue;
                const QRectF button = sceneRect(close);
                QVERIFY(sceneRect(chipsOf(row)).right() + 8 <= button.left() + 0.5);
                QVERIFY(button.bottom() <= sceneRect(row).bottom());
            }

            const QPointF over = sceneRect(chips).center();
            const auto turn = [&](int notches) {
                QWheelEvent event(over, h.window.mapToGlobal(over), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                                  Qt::ShiftModifier, Qt::NoScrollPhase, false);
                QGuiApplication::sendEvent(&h.window, &event);
            };
            QCOMPARE(chips->property("contentX").toDouble(), 0.0);
            turn(-1);
            QTRY_VERIFY2(chips->property("contentX").toDouble() > 10, file);
            turn(1);
            QTRY_COMPARE(chips->property("contentX").toDouble(), 0.0);
            delete page;
        }
        QCOMPARE(gaps.value(QStringLiteral("Connections/ConnectionsPage.qml")),
                 gaps.value(QStringLiteral("Requests/RequestsPage.qml")));
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // The page itself: rows for live connections, no QML warnings.
    void pageShowsConnections()
    {
        startCore();
        test::UiHarness h;
        h.container.setService<CoreFacade>(m_core->facade.get());
        auto one = openTunnel(QStringLiteral("one.localhost"));
        QVERIFY(one);
        auto two = openTunnel(QStringLiteral("two.localhost"));
        QVERIFY(two);
        QQuickItem *page = h.load(QUrl(QStringLiteral("qrc:/Quorvel/Pages/Connections/ConnectionsPage.qml")));
        QVERIFY2(page, qPrintable(h.warningText()));
        h.window.show();
        auto *list = h.find<QQuickItem>(QStringLiteral("connectionsList"));
        QVERIFY(list);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 2, 10000);
        QTRY_VERIFY(h.find<QQuickItem>(QStringLiteral("trackerTitle")));
        QVERIFY(h.find<QQuickItem>(QStringLiteral("trackerTitle"))->property("text").toString().contains(".localhost"));
        // A divider between the rows, at the top of each but the first.
        const auto dividers = [&] {
            QList<QPair<double, bool>> out; // row's y, divider shown
            auto *content = list->property("contentItem").value<QQuickItem *>();
            for (QQuickItem *row : content->childItems())
                if (auto *line = qobject_cast<QQuickItem *>(test::UiHarness::findIn(row, QStringLiteral("trackerDivider"))))
                    out << qMakePair(row->y(), line->isVisible());
            std::sort(out.begin(), out.end());
            return out;
        };
        QTRY_COMPARE(dividers().size(), 2);
        QCOMPARE(dividers()[0].second, false);
        QCOMPARE(dividers()[1].second, true);

        // Active only while the page and its window are shown.
        auto *vm = page->findChild<ConnectionsViewModel *>();
        QVERIFY(vm);
        QVERIFY(vm->active());
        h.window.hide();
        QTRY_VERIFY(!vm->active());
        h.window.show();
        QTRY_VERIFY(vm->active());
        page->setVisible(false);
        QVERIFY(!vm->active());
        page->setVisible(true);
        QVERIFY(vm->active());
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
        delete page;
    }

    // The keys through the shell on this page: every button Tab reaches
    // (the rail's, the bar's, a row, its chain's chips, its close) presses
    // on Return as on Space, and Return on a row's close cuts the transfer.
    void tabReachedButtonsPressOnReturn()
    {
        startCore();
        test::UiHarness h;
        auto one = openTunnel(QStringLiteral("one.localhost"));
        QVERIFY(one);
        QVERIFY2(showInShell(h), qPrintable(h.warningText()));
        QTRY_VERIFY_WITH_TIMEOUT(h.find<QQuickItem>(QStringLiteral("closeConnection")), 10000);
        h.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));

        // Toggles (switches, boxes) keep Space alone, as everywhere else.
        const auto pressable = [](QQuickItem *item) {
            return item->inherits("QQuickAbstractButton") && !item->inherits("QQuickSwitch")
                   && !item->inherits("QQuickCheckBox") && !item->inherits("QQuickRadioButton");
        };
        QSet<QQuickItem *> seen;
        QStringList lacking;
        QQuickItem *close = nullptr;
        int chips = 0;
        for (int i = 0; i < 200; ++i) {
            QTest::keyClick(&h.window, Qt::Key_Tab);
            QQuickItem *focused = h.window.activeFocusItem();
            QVERIFY(focused);
            if (seen.contains(focused))
                break;
            seen.insert(focused);
            if (pressable(focused)) {
                auto *keys = qobject_cast<ReturnKey *>(qmlAttachedPropertiesObject<ReturnKey>(focused, false));
                if (!keys || !keys->clicks())
                    lacking << QStringLiteral("%1 %2").arg(QLatin1String(focused->metaObject()->className()),
                                                           focused->objectName());
            }
            if (focused->objectName() == u"closeConnection")
                close = focused;
            if (focused->property("label").toString() == u"Proxy")
                ++chips;
        }
        QVERIFY2(lacking.isEmpty(), qPrintable(lacking.join(u", ")));
        QCOMPARE(chips, 1);
        QVERIFY(close);

        close->forceActiveFocus(Qt::TabFocusReason);
        QSignalSpy gone(one.get(), &QTcpSocket::disconnected);
        QTest::keyClick(&h.window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(gone.size() == 1 || one->state() == QAbstractSocket::UnconnectedState, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(h.find<QQuickItem>(QStringLiteral("connectionsList"))->property("count").toInt(), 0,
                                  10000);
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }

    // A tap on a connection opens its detail sheet (pushed as a page in a
    // wide window), laid out without a binding loop on the way.
    void detailSheetOpensWithoutBindingLoop()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Binding loop detected")));
        startCore();
        test::UiHarness h;
        auto one = openTunnel(QStringLiteral("one.localhost"));
        QVERIFY(one);
        QVERIFY2(showInShell(h), qPrintable(h.warningText()));
        QQuickItem *row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = h.find<QQuickItem>(QStringLiteral("trackerTitle"))) && row->isVisible(), 10000);
        QTest::mouseClick(&h.window, Qt::LeftButton, {},
                          row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QQuickItem *sheet = nullptr;
        QTRY_VERIFY((sheet = h.find<QQuickItem>(QStringLiteral("trackerDetail"))) && sheet->isVisible());
        QTRY_VERIFY(!h.find<QObject>(QStringLiteral("page_connections"))->property("busy").toBool());
        QTRY_VERIFY(sheet->height() > 0);

        // The page keeps its content while the window is resized, whatever
        // the script engine has collected meanwhile.
        const auto shownText = [&h] {
            auto *text = h.find<QQuickItem>(QStringLiteral("trackerDetailText"));
            return text && text->isVisible() && text->height() > 0 ? text->property("text").toString() : QString();
        };
        QTRY_VERIFY(!shownText().isEmpty());
        for (int width : {700, 1280, 1000}) {
            h.engine.collectGarbage();
            h.window.resize(width, 700);
            QTRY_COMPARE(h.container.read(state::viewSizeProvider).width, double(width));
            QTRY_VERIFY2(!shownText().isEmpty(), qPrintable(QString::number(width)));
        }
        QVERIFY2(h.warnings.isEmpty(), qPrintable(h.warningText()));
    }
};

QV_TEST_MAIN(TestConnectionsPage)
#include "tst_connections_page.moc"
