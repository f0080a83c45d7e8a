// The entry-manifest service over manifests signed with test keys: the
// cached manifest at start, acceptance of newer ones, refusal of rollbacks
// and conflicts, the stored previous envelope, and the retry delays after
// failed refreshes on a clock the test moves.

#include "cloud/build_config.h"
#include "cloud/cloud_errors.h"
#include "cloud/diagnostics.h"
#include "cloud/entry_manifest_service.h"
#include "cloud/https_transport.h"
#include "cloud/recovery_file.h"
#include "model/timer_source.h"
#include "platform/secret_store.h"
#include "storage/preferences_store.h"

#include "coro_test.h"
#include "manifest_signing.h"
#include "test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// The addresses serve both as the service's sources and as the keys of m_answers, so a test has to
// use the same constants in both places.
const QUrl kSourceA(QStringLiteral("https://entry-a.example.org/manifest.json"));
const QUrl kSourceB(QStringLiteral("https://entry-b.example.org/manifest.json"));

} // namespace

// Drives one service at a time through what it depends on: m_answers decides what a source
// returns, m_clock when timers fire, m_cache what is stored, and m_recorder shows what was noted
// along the way. Qt Test calls init() before and cleanup() after a test function, so no state
// carries over except the signer, whose keys stay the same. Refreshes may go on in the background,
// hence QTRY_COMPARE wherever a result is not yet due when the call returns.
class TestEntryManifestService : public QObject {
    Q_OBJECT

    ManualTimerSource *m_clock = nullptr;
    DiagnosticsRecorder *m_recorder = nullptr;
    test::ManifestSigner m_signer;
    std::shared_ptr<test::MemoryManifestCache> m_cache;
    QHash<QUrl, QString> m_answers; // a source without an answer fails
    int m_fetches = 0;

    // Reads m_answers when a fetch happens and not when the service is built, so a test can
    // publish a new manifest later. An exception thrown in the coroutine is held by the task and
    // reaches the service when it awaits the result.
    ManifestFetch fetcher()
    {
        return [this](QUrl url, std::shared_ptr<ConnectionAttemptTrace>) -> QCoro::Task<QString> {
            // Counted before the answer is looked up, so failed fetches count as well.
            ++m_fetches;
            if (!m_answers.contains(url))
                throw std::runtime_error("connection refused");
            co_return m_answers.value(url);
        };
    }

    // Over the test's answers and memory cache unless others are given.
    std::unique_ptr<EntryManifestService> makeService(QList<QUrl> sources, ManifestFetch fetch = {},
                                                      std::shared_ptr<EntryManifestCache> cache = {})
    {
        EntryManifestService::Options options;
        options.timers = m_clock;
        options.recorder = m_recorder;
        // The built-in endpoint used while no manifest is active. Its id, seed-primary, is how the
        // tests tell that state from a manifest's endpoints, which begin with api-a.
        const QList<ControlPlaneEndpoint> seeds{ControlPlaneEndpoint::make(
            QStringLiteral("seed-primary"), QUrl(QStringLiteral("https://api.example.com/api/v1/quorvel/")), 200,
            QStringLiteral("primary"))};
        // An empty function or pointer means the test passed none, and the fixture's own takes its
        // place.
        return EntryManifestService::create(fetch ? fetch : fetcher(), seeds, sources,
                                            cache ? cache : std::shared_ptr<EntryManifestCache>(m_cache),
                                            m_signer.trustedKeys(), options);
    }

    // The validity counts from the issue time, so age and lifetime together decide the expiry.
    // envelope(9, 8 * 86400) was issued 8 days ago for 7 days and thus expired a day ago. The
    // clock is read at the call, so after an advance the same arguments give a different envelope.
    QString envelope(qint64 version, qint64 ageSeconds = 0, qint64 validSeconds = 7 * 86400)
    {
        return m_signer.envelope(test::ManifestSigner::payload(version, m_clock->nowUtc().addSecs(-ageSeconds), validSeconds));
    }

    // Returns the outcome recorded under the code, or an empty string if the code has not been
    // seen. QTRY_COMPARE can therefore poll it until the event arrives.
    QString lastCode(const char *code)
    {
        const auto &summary = m_recorder->discoverySummary();
        const auto found = summary.find(QString::fromLatin1(code));
        return found == summary.end() ? QString() : toQString(found->second["outcome"].get<std::string>());
    }

    // Gives the refusal's code, or an empty string when no refusal was thrown. Exceptions of other
    // types pass through and fail the test.
    QString importRefusal(EntryManifestService &service, const QString &text)
    {
        try {
            test::runTask(service.importEnvelope(text));
        } catch (const EntryManifestException &e) {
            return e.code();
        }
        return {};
    }

private slots:
    void init()
    {
        m_clock = new ManualTimerSource;
        // The recorder is given the clock, so the clock has to exist first, and cleanup() deletes
        // the two in the opposite order.
        m_recorder = new DiagnosticsRecorder(m_clock);
        m_cache = std::make_shared<test::MemoryManifestCache>();
        m_answers.clear();
        m_fetches = 0;
    }

    void cleanup()
    {
        delete m_recorder;
        delete m_clock;
    }

    void acceptsNewerAndRefusesRollback()
    {
        // Two sources with the same version 7: one activates, the other is unchanged.
        const QString v7 = envelope(7);
        m_answers = {{kSourceA, v7}, {kSourceB, v7}};
        auto service = makeService({kSourceA, kSourceB});
        // The seeds are available before anything has been read or fetched, so a caller has an
        // endpoint from the start.
        QCOMPARE(service->endpoints().first().id, QStringLiteral("seed-primary"));
        // Asking for the endpoints also sets off a refresh, which may outlast this call. The
        // results below are therefore waited for.
        test::runTask(service->currentEndpointSnapshot());
        QTRY_COMPARE(service->activeManifest() ? service->activeManifest()->version : 0, 7);
        // The other source delivers the very same text, which counts as unchanged. An equal
        // version with different content is a conflict, as shown further down.
        QTRY_COMPARE(lastCode("manifest_unchanged"), QStringLiteral("succeeded"));
        QCOMPARE(lastCode("manifest_activated"), QStringLiteral("succeeded"));
        QCOMPARE(service->endpoints().first().id, QStringLiteral("api-a"));
        QCOMPARE(m_cache->current, v7);
        QCOMPARE(service->consecutiveFailures(), 0);
        // After a success the next ordinary refresh is not due for 900 s, that is 15 minutes.
        QCOMPARE(service->notBefore(), m_clock->nowUtc().addSecs(900));

        QCOMPARE(importRefusal(*service, envelope(6)), QStringLiteral("manifest_rollback"));
        // Version 7 again, but issued 60 s earlier, so its content differs from the active one.
        // One version number must never stand for two manifests.
        QCOMPARE(importRefusal(*service, envelope(7, 60)), QStringLiteral("manifest_version_conflict"));
        // Version 9 would be newer, but it expired a day ago; a higher number does not make up for
        // that.
        QCOMPARE(importRefusal(*service, envelope(9, 8 * 86400)), QStringLiteral("manifest_expired"));
        // None of the three refusals may have touched the active manifest or the stored one.
        QCOMPARE(service->activeManifest()->version, 7);
        QCOMPARE(m_cache->current, v7);

        const QString v8 = envelope(8);
        QVERIFY(test::runTask(service->importEnvelope(v8)));
        QCOMPARE(service->activeManifest()->version, 8);
        QCOMPARE(lastCode("manifest_imported"), QStringLiteral("succeeded"));
        QCOMPARE(m_cache->current, v8);
        // The replaced envelope moves to the previous slot, so the store holds both 8 and 7.
        QCOMPARE(m_cache->previous, v7);

        // A store that fails keeps the active manifest.
        m_cache->failWrites = true;
        // Version 10 is acceptable in itself. The write has to succeed before the manifest becomes
        // active; otherwise the running client would be ahead of what it finds at its next start.
        QCOMPARE(importRefusal(*service, envelope(10)), QStringLiteral("manifest_cache_write"));
        QCOMPARE(service->activeManifest()->version, 8);
    }

    void cachedManifestAtStart()
    {
        m_cache->current = envelope(5);
        auto service = makeService({kSourceA}); // the source fails
        test::runTask(service->currentEndpointSnapshot());
        // Checked without waiting: the cached manifest is in place by the time the snapshot is
        // delivered, while the failing refresh ends later and is waited for below.
        QCOMPARE(service->activeManifest()->version, 5);
        QVERIFY(service->hasValidManifest());
        QCOMPARE(lastCode("manifest_cache_verified"), QStringLiteral("succeeded"));
        QTRY_COMPARE(lastCode("manifest_cached_fallback"), QStringLiteral("succeeded"));
        // No waiting is needed here, since the fetch has failed by the time the fallback is
        // recorded.
        QCOMPARE(lastCode("manifest_fetch_failed"), QStringLiteral("failed"));

        // An expired cached manifest is not used: the seeds are.
        init();
        // Issued 8 days ago for 7 days, so it expired yesterday. The init() call above gave this
        // half a new clock, recorder and cache, so the codes checked below cannot come from the
        // first service.
        m_cache->current = envelope(5, 8 * 86400);
        auto later = makeService({kSourceA});
        test::runTask(later->currentEndpointSnapshot());
        QVERIFY(!later->activeManifest());
        QCOMPARE(lastCode("manifest_cache_unavailable"), QStringLiteral("failed"));
        QCOMPARE(later->endpoints().first().id, QStringLiteral("seed-primary"));
    }

    void withoutDiscoveryNothingIsFetched()
    {
        // The source would answer if it were asked, so a count of zero fetches shows that the
        // empty source list is the reason.
        m_answers = {{kSourceA, envelope(7)}};
        auto service = makeService({});
        test::runTask(service->currentEndpointSnapshot());
        QCOMPARE(m_fetches, 0);
        QVERIFY(!service->activeManifest());
        // A discovery address with a query is refused when the service is created, not at the
        // first refresh.
        QVERIFY_THROWS_EXCEPTION(EntryManifestException,
                                 makeService({QUrl(QStringLiteral("https://entry.example.org/m.json?x=1"))}));
    }

    void failedRefreshesBackOff()
    {
        auto service = makeService({kSourceA}); // never answers
        // The argument true forces the refresh past the not-before time; the later call with false
        // has to respect it.
        test::runTask(service->refreshIfDue(true));
        QCOMPARE(service->consecutiveFailures(), 1);
        // The retry delays are 10, 30 and 60 s after the first, second and third failure. One
        // timer is pending at a time.
        QCOMPARE(m_clock->pendingDelays(), (std::vector<std::chrono::milliseconds>{10s}));
        QCOMPARE(lastCode("manifest_no_acceptable_update"), QStringLiteral("failed"));

        // An unforced refresh before the delay does nothing.
        test::runTask(service->refreshIfDue(false));
        QCOMPARE(m_fetches, 1);

        // From here the service's own timer starts the refreshes; the test only moves the clock.
        m_clock->advance(10s);
        QTRY_COMPARE(service->consecutiveFailures(), 2);
        QCOMPARE(m_clock->pendingDelays(), (std::vector<std::chrono::milliseconds>{30s}));
        m_clock->advance(30s);
        QTRY_COMPARE(service->consecutiveFailures(), 3);
        QCOMPARE(m_clock->pendingDelays(), (std::vector<std::chrono::milliseconds>{60s}));
        m_clock->advance(60s);
        QTRY_COMPARE(service->consecutiveFailures(), 4);
        // After the fourth failure the service stops retrying by itself. The not-before time still
        // moves on by 60 s, so an unforced refresh is held back for that long.
        QCOMPARE(m_clock->pendingCount(), 0); // no fifth timer
        QCOMPARE(service->notBefore(), m_clock->nowUtc().addSecs(60));

        // A network change refreshes despite the delay, once 2 s have passed since the
        // last start; a success resets the count.
        m_answers = {{kSourceA, envelope(3)}};
        auto changed = service->refreshEntryManifestInBackground();
        // The fourth refresh started at the clock's present time. At 1.9 s the new one is still
        // held back and the count stays at 4; the next 0.1 s completes the 2 s and lets it run.
        m_clock->advance(1900ms);
        QCOMPARE(m_fetches, 4);
        m_clock->advance(100ms);
        test::runTask(std::move(changed));
        QCOMPARE(service->activeManifest()->version, 3);
        QCOMPARE(service->consecutiveFailures(), 0);
    }

    // The retry timer counts on the steady clock, and so does the gate it
    // passes: a wall clock set back meanwhile does not end the retries.
    void retryRunsWhenTheClockIsSetBack()
    {
        auto service = makeService({kSourceA}); // never answers
        test::runTask(service->refreshIfDue(true));
        QCOMPARE(m_fetches, 1);
        // If the gate compared wall-clock times, the current time would now lie an hour before the
        // not-before time, and the retry due in 10 s would be turned away without setting another
        // timer.
        m_clock->setNowUtc(m_clock->nowUtc().addSecs(-3600));
        m_clock->advance(10s);
        QTRY_COMPARE(service->consecutiveFailures(), 2);
        QCOMPARE(m_fetches, 2);
    }

    // A source that fails on the network or in TLS says how, as a request's
    // attempt would.
    void discoveryFailuresCarryTheirCause_data()
    {
        // The cause is carried as an int, so the enumeration needs no meta-type registration.
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("connection refused") << int(TransportError::Cause::socket) << "network_error" << "connection_refused";
        QTest::newRow("refused certificate") << int(TransportError::Cause::certificate) << "tls_reason"
                                             << "certificate_verify_failed";
    }
    void discoveryFailuresCarryTheirCause()
    {
        QFETCH(int, cause);
        ManifestFetch failing = [cause](QUrl, std::shared_ptr<ConnectionAttemptTrace>) -> QCoro::Task<QString> {
            if (cause == int(TransportError::Cause::socket))
                throw TransportError(TransportError::Kind::connectionError, QStringLiteral("socket"),
                                     TransportError::Cause::socket, 111);
            // A certificate failure has no operating-system error number, so that argument stays
            // empty and the reason comes from the message text.
            throw TransportError(TransportError::Kind::badCertificate, QStringLiteral("certificate"),
                                 TransportError::Cause::certificate, std::nullopt, QStringLiteral("self-signed certificate"));
            // Never reached, but a function is a coroutine only if its body contains a co_
            // keyword. Without this line the exception would leave the call itself instead of
            // travelling in the task.
            co_return QString();
        };
        auto service = makeService({kSourceA}, failing);
        test::runTask(service->refreshIfDue(true));
        // Keeps the last matching event. If there is none, the value stays null and the
        // is_object() check fails before value() is called on it.
        Json failed;
        for (const Json &e : m_recorder->events())
            if (e["operation"] == "discovery" && e["stage"] == "http" && e["outcome"] == "failed")
                failed = e;
        QVERIFY(failed.is_object());
        QFETCH(QString, key);
        QTEST(QString::fromStdString(failed.value(key.toStdString(), std::string())), "value");
        // The row's key covers one field. The socket case also has to pass on error number 111,
        // and the certificate case has to name a general TLS failure beside the detailed reason.
        if (cause == int(TransportError::Cause::socket))
            QCOMPARE(failed.value("socket_os_code", 0), 111);
        else
            QCOMPARE(failed.value("network_error", std::string()), std::string("tls_handshake_or_certificate"));
    }

    // The service may go while its work waits on a discovery source or on
    // the cache's write: what resumes afterwards leaves the service alone,
    // records nothing, and an import in flight ends unaccepted.
    void workOutlivingTheServiceLeavesItAlone()
    {
        // Shared between the test and the suspended fetch, so the signal outlives whichever of
        // them goes first.
        auto answer = std::make_shared<OneShot>();
        int asked = 0;
        // After the wait the coroutine uses only its local text. The captures belong to the
        // function object, whose copy inside the service may be gone by then.
        ManifestFetch held = [this, answer, &asked](QUrl, std::shared_ptr<ConnectionAttemptTrace>) -> QCoro::Task<QString> {
            ++asked;
            const QString text = envelope(7);
            auto waiting = OneShot::wait(answer);
            co_await std::move(waiting);
            co_return text;
        };
        auto service = makeService({kSourceA}, held);
        auto refreshing = service->refreshIfDue(true);
        // Waits until the fetch has begun, so that the service is destroyed while its work is
        // suspended and not before it starts.
        QTRY_COMPARE(asked, 1);
        // Counted after the request went out and before the service goes, so anything recorded on
        // resuming would show up as a difference.
        const size_t recorded = m_recorder->events().size();
        service.reset();
        answer->complete();
        // The refresh has to finish even without its service; the task must not hang or throw.
        test::runTask(std::move(refreshing));
        QCOMPARE(m_recorder->events().size(), recorded);

        // A cache whose write stays suspended until the test completes the signal. The write is
        // counted before the wait, so the test can see that it has been reached.
        struct HeldCache final : EntryManifestCache {
            std::shared_ptr<OneShot> written = std::make_shared<OneShot>();
            int writes = 0;
            QCoro::Task<std::optional<QString>> read() override { co_return std::nullopt; }
            QCoro::Task<> write(QString) override
            {
                ++writes;
                auto waiting = OneShot::wait(written);
                co_await std::move(waiting);
            }
        };
        // The test keeps its own reference, because it needs the signal and the counter after the
        // service has released the cache.
        auto cache = std::make_shared<HeldCache>();
        auto importer = makeService({kSourceA}, held, cache);
        auto importing = importer->importEnvelope(envelope(8));
        // By this point the envelope has been verified and only the write is outstanding, the last
        // moment at which the import can still lose its service.
        QTRY_COMPARE(cache->writes, 1);
        const size_t before = m_recorder->events().size();
        importer.reset();
        cache->written->complete();
        // The import reports false instead of throwing: the text may have been written, but no
        // service is left to adopt it.
        QVERIFY(!test::runTask(std::move(importing)));
        QCOMPARE(m_recorder->events().size(), before);
    }

    void preferencesKeepThePreviousEnvelope()
    {
        QTemporaryDir home;
        PreferencesStore store(home.filePath(QStringLiteral("preferences.json")), std::make_shared<MemorySecretStore>());
        PreferencesEntryManifestCache cache(store);
        // Writing the current envelope again must not move it to the previous slot, so after A, A
        // there is still no previous one.
        test::runTask(cache.write(QStringLiteral("A")));
        test::runTask(cache.write(QStringLiteral("A")));
        QCOMPARE(test::runTask(store.getString(QString::fromLatin1(kTrustedEntryManifestPreviousKey))), std::nullopt);
        // B moves A to the previous slot. The second B must leave it there; otherwise both slots
        // would hold B and the older envelope would be lost.
        test::runTask(cache.write(QStringLiteral("B")));
        test::runTask(cache.write(QStringLiteral("B")));
        QCOMPARE(test::runTask(cache.read()), QStringLiteral("B"));
        QCOMPARE(test::runTask(store.getString(QString::fromLatin1(kTrustedEntryManifestPreviousKey))),
                 QStringLiteral("A"));
    }

    // The login entries as the running client wires them (the build's
    // discovery address and keys, the manifest kept in the preferences) and
    // the account's two repairs: a refresh that finds nothing usable fails
    // with its code, a recovery file read from disk is adopted, an older one
    // is refused, and a refresh is answered with the published manifest.
    void loginEntriesRepair()
    {
        // Without a service both repairs return a failed result with a code, so the caller needs
        // no null check of its own.
        QCOMPARE(test::runTask(refreshLoginEntries(nullptr)).code, QStringLiteral("manifest_unavailable"));
        QCOMPARE(test::runTask(importLoginEntries(nullptr, envelope(1))).code, QStringLiteral("manifest_unavailable"));

        QTemporaryDir home;
        PreferencesStore store(home.filePath(QStringLiteral("preferences.json")), std::make_shared<MemorySecretStore>());
        QuorvelBuildConfig build;
        build.primaryApiUrl = QUrl(QStringLiteral("https://api.example.com/api/v1/quorvel/"));
        build.manifestUrls = {kSourceA};
        build.trustedManifestKeys = m_signer.trustedKeys();
        build.profileKeyId = QStringLiteral("profile-1");
        build.profileVerificationKey = QString::fromLatin1(QByteArray(32, 'k').toBase64());
        build.architecture = QStringLiteral("x86_64");
        build.releaseChannel = QStringLiteral("stable");
        build.supportUrl = build.purchaseUrl = build.updateDownloadUrl = QUrl(QStringLiteral("https://www.example.com/"));
        // Checked first, so that an incomplete configuration shows up here and not as a puzzling
        // failure of the service.
        QVERIFY(BuildConfig::isValid(build));
        auto service = makeLoginEntries(build, store, fetcher(), m_clock);
        QVERIFY(service->canVerify());

        // m_answers is still empty, so the one source fails. The service's failure arrives as a
        // code in the result and not as an exception.
        const Result<void> failed = test::runTask(refreshLoginEntries(service.get()));
        QCOMPARE(failed.code, QStringLiteral("manifest_fetch_failed"));
        QCOMPARE(m_fetches, 1);

        const QString v2 = envelope(2);
        QFile file(home.filePath(QStringLiteral("recovery.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(v2.toUtf8());
        // Closing flushes the buffered text to disk before readRecoveryFile() opens the same path.
        file.close();
        const Result<void> imported = test::runTask(importLoginEntries(service.get(), readRecoveryFile(file.fileName())));
        QVERIFY2(imported.isSuccess(), qPrintable(imported.message));
        QCOMPARE(service->activeManifest()->version, 2);
        QCOMPARE(service->endpoints().first().id, QStringLiteral("api-a"));
        // The preferences hold the envelope exactly as it was in the file, so its signature can be
        // verified again at the next start.
        QCOMPARE(test::runTask(store.getString(QString::fromLatin1(kTrustedEntryManifestKey))), v2);

        const Result<void> older = test::runTask(importLoginEntries(service.get(), envelope(1)));
        QCOMPARE(older.code, QStringLiteral("manifest_rollback"));
        // The refused import leaves version 2 active.
        QCOMPARE(service->activeManifest()->version, 2);

        // After the import the discovery address is asked for something
        // newer, once the spacing between two refreshes has passed.
        const QString v3 = envelope(3);
        m_answers.insert(kSourceA, v3);
        // The import itself fetched nothing: the count is still that of the failed refresh, and
        // the clock has not moved since. The follow-up goes out once 2 s have passed, which the 3
        // s below cover.
        QCOMPARE(m_fetches, 1);
        m_clock->advance(3s);
        QTRY_COMPARE(service->activeManifest()->version, 3);

        m_answers.insert(kSourceA, envelope(4));
        // Puts the spacing since the fetch of version 3 behind it before the next refresh is
        // requested.
        m_clock->advance(3s);
        const int before = m_fetches;
        const Result<void> refreshed = test::runTask(refreshLoginEntries(service.get()));
        QVERIFY2(refreshed.isSuccess(), qPrintable(refreshed.message));
        QCOMPARE(service->activeManifest()->version, 4);
        // Success alone could also mean that nothing new was sought; the higher count shows that
        // the source was really asked again.
        QVERIFY(m_fetches > before);
        // Version 4 is now current, so version 3 has moved to the previous slot and version 2 is
        // no longer kept there.
        QCOMPARE(test::runTask(store.getString(QString::fromLatin1(kTrustedEntryManifestPreviousKey))), v3);
    }
};

// As the test class is defined in this .cpp file, its moc output is included below, after the
// class is complete.
QV_TEST_MAIN(TestEntryManifestService)
#include "tst_entry_manifest_service.moc"
