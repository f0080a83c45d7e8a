// The diagnostics recorder: the bounded ring, facts outside their
// vocabulary left out, address classes (an unexpected family is "other"),
// operation scopes and their records, and connection traces.

#include "cloud/diagnostics.h"
#include "model/one_shot.h"
#include "model/timer_source.h"

#include "coro_test.h"
#include "test_main.h"

#include <QTest>
#include <QTimer>

#include <functional>

using namespace qv;
using namespace std::chrono_literals;

using FactsEdit = std::function<void(qv::DiagnosticFacts &)>;
// Test columns are stored as QVariant, which needs the function type registered as a meta-type.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(FactsEdit)

class TestDiagnostics : public QObject {
    Q_OBJECT

private slots:
    void ringKeepsTheLatest240()
    {
        // The recorder keeps using the clock it is given by pointer, so the clock is declared
        // first and destroyed last.
        ManualTimerSource clock;
        DiagnosticsRecorder recorder(&clock);
        // One event more than the ring holds: number 1 is pushed out, so the oldest one left is 2
        // and the newest 241. Sequence numbers start at 1 and are not handed out again after a
        // drop.
        for (int i = 0; i < 241; ++i)
            recorder.record(DiagnosticOperation::other, DiagnosticStage::http, DiagnosticOutcome::started);
        QCOMPARE(qsizetype(recorder.events().size()), DiagnosticsRecorder::kCapacity);
        QCOMPARE(recorder.droppedEvents(), 1);
        QCOMPARE(recorder.events().front()["sequence"].get<qint64>(), 2);
        const Json &last = recorder.events().back();
        QCOMPARE(last["sequence"].get<qint64>(), 241);
        // No operation is running here, so the event belongs to none.
        QVERIFY(last["operation_number"].is_null());
        // The clock is never advanced, so the event bears the manual clock's starting time.
        QCOMPARE(toQString(last["time_utc"].get<std::string>()), QStringLiteral("2026-03-01T08:00:00.000Z"));
    }

    // Each row sets a single fact and names the JSON key under which it would appear, so the
    // presence of that key depends on this one edit.
    void factsOutsideTheirRangeAreLeftOut_data()
    {
        QTest::addColumn<FactsEdit>("edit");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("kept");
        // Taking the lambda as a FactsEdit parameter converts it before it reaches the row;
        // streamed directly, its own closure type would not match the column.
        auto row = [](const char *name, FactsEdit edit, const char *key, bool kept) {
            QTest::newRow(name) << edit << QString::fromLatin1(key) << kept;
        };
        // Four rows fix both ends of the range: 1 and 2000 are kept, 0 and 2001 are left out.
        row("connect budget 0", [](DiagnosticFacts &f) { f.connectBudgetMs = 0; }, "connect_budget_ms", false);
        row("connect budget 1", [](DiagnosticFacts &f) { f.connectBudgetMs = 1; }, "connect_budget_ms", true);
        row("connect budget 2000", [](DiagnosticFacts &f) { f.connectBudgetMs = 2000; }, "connect_budget_ms", true);
        row("connect budget 2001", [](DiagnosticFacts &f) { f.connectBudgetMs = 2001; }, "connect_budget_ms", false);
        row("request id not a UUID", [](DiagnosticFacts &f) { f.requestId = QStringLiteral("req-1"); }, "request_id",
            false);
        // Upper and lower case digits may be mixed in a UUID.
        row("request id a UUID", [](DiagnosticFacts &f) {
            f.requestId = QStringLiteral("0F8FAD5B-d9cb-469f-a165-70867728950e");
        }, "request_id", true);
        // Codes are matched against a known set, so a URL put in this field does not get into the
        // events, while "manifest_http" below does.
        row("unknown discovery code", [](DiagnosticFacts &f) {
            f.discoveryCode = QStringLiteral("https://entry.example.org/");
        }, "discovery_code", false);
        row("known discovery code", [](DiagnosticFacts &f) { f.discoveryCode = QStringLiteral("manifest_http"); },
            "discovery_code", true);
        row("endpoint source free text", [](DiagnosticFacts &f) { f.endpointSource = QStringLiteral("api.example.com"); },
            "endpoint_source", false);
        // An error text may contain an address, as here; only known terms are written, never the
        // text itself.
        row("transport error free text", [](DiagnosticFacts &f) {
            f.transportError = QStringLiteral("connect to 10.0.0.1 failed");
        }, "transport_error", false);
        row("QUIC reason known", [](DiagnosticFacts &f) { f.quicReason = QStringLiteral("flow_control"); },
            "quic_reason", true);
        // Versions and error codes are numbers without a vocabulary, and for them a negative value
        // is what gets left out.
        row("negative manifest version", [](DiagnosticFacts &f) { f.manifestVersion = -1; }, "manifest_version", false);
        row("negative QUIC error code", [](DiagnosticFacts &f) { f.quicErrorCode = -5; }, "quic_error_code", false);
        // Looking like an identifier is not enough; the value has to be one the recorder knows.
        row("other native implementation", [](DiagnosticFacts &f) {
            f.nativeImplementation = QStringLiteral("quic_deadline_v1");
        }, "native_implementation", false);
        row("network error free text", [](DiagnosticFacts &f) { f.networkError = QStringLiteral("user@host"); },
            "network_error", false);
    }

    void factsOutsideTheirRangeAreLeftOut()
    {
        QFETCH(FactsEdit, edit);
        QFETCH(QString, key);
        QFETCH(bool, kept);
        DiagnosticsRecorder recorder;
        DiagnosticFacts facts;
        edit(facts);
        recorder.record(DiagnosticOperation::discovery, DiagnosticStage::manifest, DiagnosticOutcome::failed, facts);
        // The event is recorded in either case, so back() is the one just made. A refused fact
        // loses its key altogether and is not written as null.
        QCOMPARE(recorder.events().back().contains(key.toStdString()), kept);
    }

    void addressClasses_data()
    {
        QTest::addColumn<QHostAddress>("address");
        QTest::addColumn<QString>("kind");
        // An IPv4 address mapped into IPv6 is classed by the IPv4 address inside it.
        QTest::newRow("mapped private") << QHostAddress(QStringLiteral("::ffff:192.168.1.1")) << QStringLiteral("private");
        QTest::newRow("fake-IP range") << QHostAddress(QStringLiteral("198.19.0.1")) << QStringLiteral("benchmark_fake_ip_range");
        QTest::newRow("shared") << QHostAddress(QStringLiteral("100.64.0.1")) << QStringLiteral("shared_address_space");
        QTest::newRow("loopback v6") << QHostAddress(QStringLiteral("::1")) << QStringLiteral("loopback");
        QTest::newRow("unspecified") << QHostAddress(QStringLiteral("0.0.0.0")) << QStringLiteral("unspecified");
        QTest::newRow("link-local v6") << QHostAddress(QStringLiteral("fe80::1")) << QStringLiteral("link_local");
        QTest::newRow("multicast") << QHostAddress(QStringLiteral("239.1.1.1")) << QStringLiteral("multicast");
        // fc00::/7 covers the fd prefixes; these unique local addresses are the IPv6 counterpart
        // of the private ranges and share their class.
        QTest::newRow("unique local") << QHostAddress(QStringLiteral("fd12::1")) << QStringLiteral("private");
        QTest::newRow("global v6") << QHostAddress(QStringLiteral("2001:db8::1")) << QStringLiteral("global_unicast_ipv6");
        // A public IPv4 address has no class of its own and ends in the remainder for its family.
        QTest::newRow("public v4") << QHostAddress(QStringLiteral("8.8.8.8")) << QStringLiteral("other_ipv4");
        QTest::newRow("no family") << QHostAddress() << QStringLiteral("other");
        QTest::newRow("any family") << QHostAddress(QHostAddress::Any) << QStringLiteral("other");
    }

    void addressClasses()
    {
        QFETCH(QHostAddress, address);
        QFETCH(QString, kind);
        QCOMPARE(classifyAddress(address), kind);
        // Recording such an address never fails; its class is a fact like any other.
        DiagnosticsRecorder recorder;
        DiagnosticFacts facts;
        facts.peerAddress = address;
        // Five equal addresses give four classes: the list is cut at four, and equal entries are
        // not merged, or a single one would be left.
        facts.resolvedAddresses = QList<QHostAddress>{address, address, address, address, address};
        recorder.record(DiagnosticOperation::login, DiagnosticStage::tcp, DiagnosticOutcome::started, facts);
        const Json &event = recorder.events().back();
        QCOMPARE(toQString(event["peer_address_class"].get<std::string>()), kind);
        QCOMPARE(event["resolved_address_classes"].size(), size_t(4));
    }

    void operationScopes()
    {
        DiagnosticsRecorder recorder;
        // Everything the operation's body records belongs to it, whatever its
        // kind (a refresh its request needs), and so does a nested sync. What
        // other work records while the body waits belongs to none; the body
        // takes its number up again after the wait.
        std::optional<qint64> meanwhile;
        // runTask() hands back the body's result, so the locals captured by reference outlive the
        // coroutine that uses them.
        const bool ok = test::runTask(recorder.runOperation(
            DiagnosticOperation::sync, DiagnosticStage::operation, [&](qint64 number) -> QCoro::Task<bool> {
                DiagnosticFacts facts;
                // The number is passed explicitly here; the two records after it give none and get
                // it from the running operation.
                facts.operationNumber = number;
                recorder.record(DiagnosticOperation::sync, DiagnosticStage::compile, DiagnosticOutcome::succeeded, facts);
                recorder.record(DiagnosticOperation::sync, DiagnosticStage::render, DiagnosticOutcome::succeeded);
                recorder.record(DiagnosticOperation::refresh, DiagnosticStage::http, DiagnosticOutcome::succeeded);
                // The nested sync opens no record of its own: its started event and the failed
                // one, which comes from returning false, are added to the outer record.
                auto inner = recorder.runOperation(DiagnosticOperation::sync, DiagnosticStage::cacheStage,
                                                   [](qint64) -> QCoro::Task<bool> { co_return false; });
                const bool innerOk = co_await std::move(inner);
                // The timer's callback and the waiting body both need this object, hence the
                // shared ownership.
                auto elsewhere = std::make_shared<OneShot>();
                // A zero timer fires only once control is back in the event loop, which is after
                // the body has suspended below. Its event is therefore made while the operation is
                // open but not running.
                QTimer::singleShot(0, [&recorder, &meanwhile, elsewhere] {
                    recorder.record(DiagnosticOperation::sync, DiagnosticStage::projection, DiagnosticOutcome::failed);
                    // Read directly after the recording, this is the number of the projection
                    // event, by which the test finds it again later.
                    meanwhile = recorder.sequence();
                    elsewhere->complete();
                });
                auto waiting = OneShot::wait(elsewhere);
                co_await std::move(waiting);
                {
                    // Waiting gives up the operation's number, so the body takes it again for what
                    // it records next. The block holds no co_await, so the scope ends before the
                    // body could suspend once more.
                    const OperationScope again(number);
                    recorder.record(DiagnosticOperation::sync, DiagnosticStage::baseline, DiagnosticOutcome::succeeded);
                }
                // The inner sync returned false, so this returns true and the outer operation ends
                // as succeeded.
                co_return !innerOk;
            }));
        QVERIFY(ok);
        QVERIFY(meanwhile);
        // Once the operation is over its number must not stick to later events, even of the same
        // kind.
        recorder.record(DiagnosticOperation::sync, DiagnosticStage::compile, DiagnosticOutcome::succeeded);
        QVERIFY(recorder.events().back()["operation_number"].is_null());
        // Without this flag the loop would also pass if the projection event were not found at
        // all.
        bool foreignSeen = false;
        for (const Json &event : recorder.events()) {
            if (event["sequence"].get<qint64>() == *meanwhile) {
                QVERIFY(event["operation_number"].is_null());
                foreignSeen = true;
            }
        }
        QVERIFY(foreignSeen);
        const auto *record = recorder.latestOperation(DiagnosticOperation::sync);
        QVERIFY(record);
        QVERIFY(record->completed);
        // started, compile, render, refresh, inner started and failed, baseline, succeeded
        QCOMPARE(record->events.size(), size_t(8));
        // Index 0 is the outer start, 4 and 5 are the inner sync, and baseline follows at 6; the
        // projection event recorded between these two is absent.
        QCOMPARE(toQString(record->events.at(2)["stage"].get<std::string>()), QStringLiteral("render"));
        QCOMPARE(toQString(record->events.at(3)["operation"].get<std::string>()), QStringLiteral("refresh"));
        QCOMPARE(toQString(record->events.at(5)["outcome"].get<std::string>()), QStringLiteral("failed"));
        QCOMPARE(toQString(record->events.at(6)["stage"].get<std::string>()), QStringLiteral("baseline"));
        for (const Json &event : record->events)
            QCOMPARE(event["operation_number"].get<qint64>(), record->operationNumber);
        QCOMPARE(record->toJson()["complete_history"].get<bool>(), true);
        // The number is copied out because the next sync replaces the record this pointer leads
        // to.
        const qint64 first = record->operationNumber;

        // A throwing body is recorded as failed and its error reaches the caller; a new
        // top-level sync replaces the record.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 test::runTask(recorder.runOperation(
                                     DiagnosticOperation::sync, DiagnosticStage::operation,
                                     [](qint64) -> QCoro::Task<bool> {
                                         // The co_return after the throw is never reached but
                                         // makes the lambda a coroutine. Without it the exception
                                         // would leave the plain call and not come out of the
                                         // awaited task.
                                         throw std::runtime_error("boom");
                                         co_return true;
                                     })));
        // The record is fetched anew after the second run, and its different number shows that it
        // is not the first one with events added.
        record = recorder.latestOperation(DiagnosticOperation::sync);
        QVERIFY(record->operationNumber != first);
        QCOMPARE(toQString(record->events.back()["outcome"].get<std::string>()), QStringLiteral("failed"));
        // The failure's event carries its error's report.
        QCOMPARE(toQString(record->events.back()["error_code"].get<std::string>()), QStringLiteral("unexpected_error"));
        // A kind that has not been run yields a null pointer, so callers have to check before
        // using the result.
        QVERIFY(!recorder.latestOperation(DiagnosticOperation::login));
    }

    void closedTraceIgnoresConnectionStages()
    {
        // Recorder and trace share one manual clock, so the elapsed time is exact and needs no
        // real waiting.
        ManualTimerSource clock;
        DiagnosticsRecorder recorder(&clock);
        ConnectionAttemptTrace::Identity identity;
        identity.operation = DiagnosticOperation::bootstrap;
        identity.endpointPosition = 2;
        identity.manifestVersion = 4;
        identity.endpointSource = QStringLiteral("built_in");
        ConnectionAttemptTrace trace(identity, recorder, &clock);
        trace.recordStage(DiagnosticStage::tcp, DiagnosticOutcome::started);
        clock.advance(120ms);
        // The attempt number marks an event as one address among several. Such a failure is
        // recorded without closing the trace, as the next address may still connect.
        DiagnosticFacts perAddress;
        perAddress.addressAttempt = 1;
        perAddress.elapsedMs = 40;
        trace.recordStage(DiagnosticStage::tcp, DiagnosticOutcome::failed, perAddress);
        QVERIFY(!trace.isClosed()); // one address failed; the stage goes on
        // Without an attempt number the failure is that of the whole stage and closes the trace.
        trace.recordStage(DiagnosticStage::tcp, DiagnosticOutcome::failed);
        QVERIFY(trace.isClosed());
        const Json &failed = recorder.events().back();
        QCOMPARE(toQString(failed["failure_phase"].get<std::string>()), QStringLiteral("tcp"));
        // This is measured from the stage's start: 120 ms on the clock, not the 40 ms given for
        // the single address, whose failure did not restart the count.
        QCOMPARE(failed["phase_elapsed_ms"].get<qint64>(), 120);
        // The identity's endpointPosition is written under this key.
        QCOMPARE(failed["endpoint_slot"].get<int>(), 2);
        // The test sets no route, so "direct" is what a trace reports by default.
        QCOMPARE(toQString(failed["route"].get<std::string>()), QStringLiteral("direct"));

        const auto before = recorder.events().size();
        // After closing, both a start and a failure of a connection stage are dropped, so the
        // number of events stays the same.
        trace.recordStage(DiagnosticStage::dns, DiagnosticOutcome::started);
        trace.recordStage(DiagnosticStage::tls, DiagnosticOutcome::failed);
        QCOMPARE(recorder.events().size(), before);
        // HTTP is not a connection stage, so it is still recorded on the closed trace and adds
        // exactly one event.
        trace.recordStage(DiagnosticStage::http, DiagnosticOutcome::failed);
        QCOMPARE(recorder.events().size(), before + 1);
    }
};

QV_TEST_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
