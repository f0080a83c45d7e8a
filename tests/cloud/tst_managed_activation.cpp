// Activation of managed-profile versions in the real stand-in core: a good
// version is loaded, checked in the core and committed with no plaintext
// file left; a version the core refuses, or whose load fails or never gets
// an answer, brings the previous configuration back and changes nothing
// stored.

#include "cloud/diagnostics.h"
#include "cloud/managed_core_control.h"
#include "cloud/managed_runtime_store.h"

#include "core_test_support.h"
#include "managed_profile_support.h"
#include "test_main.h"

#include "model/timer_source.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// The elapsed time of the latest terminal event of `stage`, -1 without one.
qint64 lastStageElapsed(const char *stage)
{
    const auto &events = DiagnosticsRecorder::shared().events();
    // Events are walked from the newest back, and "started" entries are skipped so that a stage's
    // end is found rather than its beginning. An end recorded without "elapsed_ms" also gives -1,
    // so -1 alone does not prove that the stage never ran.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if ((*it).value("stage", std::string()) == stage && (*it).value("outcome", std::string()) != "started")
            return (*it).value("elapsed_ms", qint64(-1));
    return -1;
}

// The real core, except that one load request fails in transit (as when
// the core's channel breaks) instead of answering.
class BreakingLoad final : public ManagedCoreControl {
public:
    explicit BreakingLoad(ManagedCoreControl &core) : m_core(core) {}
    // This override has no co_await or co_return, so it is a plain function that hands on the
    // core's task. Its hook and its throw therefore happen at the call itself, before there is a
    // task to await.
    QCoro::Task<QString> validateConfig(QString path) override
    {
        if (whileAsked)
            whileAsked(QStringLiteral("validate"));
        // std::exchange reads and clears the flag in one step, so one request fails and the next
        // reaches the core again without the test resetting anything.
        if (std::exchange(breakNextValidation, false))
            throw AppError(QStringLiteral("channel_closed"), QString());
        return m_core.validateConfig(std::move(path));
    }
    QCoro::Task<QString> setupConfig(SetupParams params) override
    {
        // The hook runs before the break check, so a load that is about to fail still uses up time
        // on a test's clock.
        if (whileAsked)
            whileAsked(QStringLiteral("load"));
        // The flag must be cleared by the first failure: the load that brings the previous
        // configuration back comes through this same method and has to succeed.
        if (std::exchange(breakNextLoad, false))
            throw AppError(QStringLiteral("channel_closed"), QStringLiteral("The core's channel closed"));
        return m_core.setupConfig(std::move(params));
    }
    QCoro::Task<ProxiesData> getProxies() override { return m_core.getProxies(); }
    void tunStartFailed() override { m_core.tunStartFailed(); }
    bool breakNextLoad = false;
    bool breakNextValidation = false;
    std::function<void(const QString &request)> whileAsked; // runs as each request goes out

private:
    // Not owned: the wrapped control has to outlive this object. The fixture ensures that by
    // declaring `control` before `breaking`.
    ManagedCoreControl &m_core;
};

// A started core with a cache and a store over one temporary home. The store talks to the core
// through `breaking`, so a test can make its requests fail, while proxyGroup() asks `control`
// directly. Members are built in the order of their declaration and destroyed in reverse, and each
// one refers only to earlier ones, so reordering the declarations would break the constructor.
struct ActivationFixture {
    ActivationFixture()
        : secrets(std::make_shared<MemorySecretStore>()), control(*core.facade, [this] { ++tunFailures; }), breaking(control),
          cache(ManagedProfileCache::directoryFor(core.home.filePath("home"), "user-1"), "user-1", secrets),
          store(cache, breaking, core.home.filePath("home/config.yaml"))
    {
        // coreStart() reports success as an empty string and coreInit() as true. QVERIFY here
        // would only return from the constructor and let the test go on without a core, so qFatal
        // ends the process instead.
        if (runTask(core.facade->coreStart()) != QString() || !runTask(core.facade->coreInit(1)))
            qFatal("the stand-in core did not start");
    }
    ManagedProfileActivationResult activate(qint64 version, const QString &runtimeExtra = {}, const QString &selection = "n2")
    {
        // Each call stages a fresh candidate and activates it at once. A test that has to alter
        // the staged files in between must do the two steps itself.
        const StagedProfileCandidate c = runTask(stageProfileCandidate(cache, candidateContent(version, 2, runtimeExtra)));
        SetupParams params;
        params.selectedMap.insert("Proxy", selection);
        params.testUrl = "https://example.test/generate_204";
        // The fixed UTC instant keeps the activation independent of the machine's clock and time
        // zone.
        return runTask(store.activateCandidate(c, true, params, QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC)));
    }
    std::optional<ManagedGroupState> proxyGroup() { return runTask(readManagedProxyState(control, "Proxy")); }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be
    // noticed. Directories are not listed, so an empty result speaks only of files directly in the
    // home, where config.yaml would be.
    QStringList homeFiles() const { return QDir(core.home.filePath("home")).entryList(QDir::Files | QDir::Hidden); }

    CoreFixture core;
    int tunFailures = 0;
    std::shared_ptr<MemorySecretStore> secrets;
    CoreFacadeManagedControl control;
    BreakingLoad breaking;
    ManagedProfileCache cache;
    ManagedRuntimeConfigStore store;
};

} // namespace

// A slot ending in _data fills a table, and the slot of the same name then runs once for each row.
// Apart from the projection test, which needs no core, each run builds its own ActivationFixture,
// so no cache or core state passes from one row to the next.
class TestManagedActivation : public QObject {
    Q_OBJECT
private slots:
    void activatedVersionRunsWithoutPlaintextOnDisk()
    {
        ActivationFixture f;
        const ManagedProfileActivationResult r = f.activate(4);
        QCOMPARE(activationStatusName(r.status), QString("activated"));
        QCOMPARE(f.homeFiles(), QStringList());
        const std::optional<ManagedGroupState> group = f.proxyGroup();
        // A failed QVERIFY returns from the slot, so the optional is not dereferenced when the
        // core has no such group.
        QVERIFY(group);
        QCOMPARE(group->now, QString("n2"));
        QCOMPARE(f.cache.readCacheState()->activeProfileVersion, 4);
    }

    void refusedOrFailedVersionsChangeNothing_data()
    {
        QTest::addColumn<QString>("runtimeExtra");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("tunFailures");
        // The bracket opens a YAML list that is not closed, so the text cannot be parsed. The
        // refusal comes at validation, before any load, hence no TUN failure is counted.
        QTest::newRow("core refuses the file") << "proxies: [\n" << "n2" << "validationFailed" << 0;
        QTest::newRow("load fails") << "tun:\n  enable: true\n" << "n2" << "loadFailed" << 1;
        // The configuration itself is good here. Only the chosen node n7 is missing from the
        // group, and that counts as a failed load, not a failed validation.
        QTest::newRow("selection not in the core") << "" << "n7" << "loadFailed" << 0;
        // "break" and "break validation" are markers for the test body, not YAML: they arm a flag
        // of BreakingLoad and are not passed on as configuration text.
        QTest::newRow("load request fails") << "break" << "n2" << "loadFailed" << 0;
        // No verdict on the configuration: the error itself ends the activation.
        QTest::newRow("validation request fails") << "break validation" << "n2" << "error" << 0;
    }
    void refusedOrFailedVersionsChangeNothing()
    {
        QFETCH(QString, runtimeExtra);
        QFETCH(QString, selection);
        QFETCH(QString, status);
        QFETCH(int, tunFailures);
        ActivationFixture f;
        // Version 4 gives the later failure something to return to. The break flags are armed only
        // after it, since its own requests would otherwise use them up.
        QCOMPARE(activationStatusName(f.activate(4).status), QString("activated"));
        // The raw bytes are kept rather than parsed values, so even a rewrite of state.json that
        // changes no meaning but alters its text would be caught.
        const QByteArray stateBefore = [&] {
            QFile s(f.cache.directory() + "/state.json");
            return s.open(QIODevice::ReadOnly) ? s.readAll() : QByteArray();
        }();

        // The comparison is exact, so the "break validation" row does not arm the load as well.
        f.breaking.breakNextLoad = runtimeExtra == u"break";
        f.breaking.breakNextValidation = runtimeExtra == u"break validation";
        if (status == u"error") {
            try {
                f.activate(5, QString(), selection);
                QFAIL("a failed validation request was taken for an answer");
            } catch (const AppError &e) {
                QCOMPARE(e.code(), QStringLiteral("channel_closed"));
            }
        } else {
            // Only the "break" row has its marker swapped for an empty string here, because the
            // "break validation" row took the branch above.
            const ManagedProfileActivationResult r =
                f.activate(5, runtimeExtra.startsWith(u"break") ? QString() : runtimeExtra, selection);
            QCOMPARE(activationStatusName(r.status), status);
            QVERIFY(!r.message.isEmpty());
            // An empty rollbackError means that no error was reported from bringing version 4
            // back, which is separate from the message about version 5.
            QCOMPARE(r.rollbackError, std::optional<QString>());
        }
        // The counter runs over the whole fixture, so the 1 of the TUN row also shows that neither
        // version 4's activation nor its return added a failure.
        QCOMPARE(f.tunFailures, tunFailures);
        // No validation or configuration file stays behind, the candidate is
        // gone, the cache still names version 4 and the core runs it again.
        QCOMPARE(f.homeFiles(), QStringList());
        // Without NoDotAndDotDot the entries "." and ".." would be listed and the result would not
        // be empty. A staging directory that does not exist passes as well.
        QVERIFY(QDir(f.cache.stagingDirectory()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        QFile s(f.cache.directory() + "/state.json");
        QVERIFY(s.open(QIODevice::ReadOnly));
        QCOMPARE(s.readAll(), stateBefore);
        QCOMPARE(f.cache.versionsOnDisk(), std::vector<qint64>({4}));
        const std::optional<ManagedGroupState> group = f.proxyGroup();
        QVERIFY(group);
        QCOMPARE(group->all, std::vector<QString>({"Automatic", "n1", "n2"}));
        // In the n7 row the selection cannot be the current node, as the list just compared does
        // not contain it.
        if (selection == u"n2")
            QCOMPARE(group->now, selection);
    }

    // A staged candidate whose metadata names another version, schema or
    // compiler generation than its handle is refused as such when read,
    // before anything reaches the core.
    void candidateMetadataMustMatchItsHandle_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("message");
        QTest::newRow("version") << "profile_version" << "Candidate metadata does not match its handle";
        QTest::newRow("schema") << "profile_schema_version" << "Candidate schema does not match its handle";
        QTest::newRow("compiler generation") << "compiler_generation"
                                             << "Candidate was produced by another compiler generation";
    }
    void candidateMetadataMustMatchItsHandle()
    {
        QFETCH(QString, key);
        QFETCH(QString, message);
        ActivationFixture f;
        const StagedProfileCandidate c = runTask(stageProfileCandidate(f.cache, candidateContent(4)));
        // The candidate's token names its directory under the staging directory.
        QFile meta(f.cache.stagingDirectory() + u'/' + c.token + "/metadata.json");
        QVERIFY(meta.open(QIODevice::ReadOnly));
        Json json = parseJson(meta.readAll());
        meta.close();
        // Only the file is changed. In the version row it now says 5 while the handle `c` still
        // says 4.
        json[key.toStdString()] = json[key.toStdString()].get<qint64>() + 1;
        QVERIFY(meta.open(QIODevice::WriteOnly | QIODevice::Truncate));
        meta.write(dumpJson(json));
        // Closing flushes the buffered text, so the activation below reads the altered metadata
        // and not a partly written file.
        meta.close();
        const ManagedProfileActivationResult r =
            runTask(f.store.activateCandidate(c, true, SetupParams(), QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC)));
        QCOMPARE(activationStatusName(r.status), QString("candidateReadFailed"));
        QVERIFY2(r.message.contains(message), qPrintable(r.message));
        // Nothing was activated before in this fixture, so a refused candidate must leave the
        // cache without any state at all.
        QVERIFY(!f.cache.readCacheState());
    }

    // A label is trimmed of every white space the service's texts may carry,
    // the byte-order mark included.
    void labelsAreTrimmedOfEveryWhiteSpace()
    {
        ActivationFixture f;
        CandidateContent content = candidateContent(4);
        // The two kinds of blank are interleaved on purpose. Removing ordinary white space first
        // and byte-order marks afterwards would leave U+3000 in front of "Work" and U+00A0 behind
        // it. QString::trimmed() alone would stop at the outer marks, which Qt does not count as
        // space.
        content.label = QStringLiteral("\uFEFF\u3000Work\u00A0\uFEFF");
        const StagedProfileCandidate c = runTask(stageProfileCandidate(f.cache, content));
        QFile meta(f.cache.stagingDirectory() + u'/' + c.token + "/metadata.json");
        QVERIFY(meta.open(QIODevice::ReadOnly));
        QCOMPARE(parseJson(meta.readAll()).value("profile_label", std::string()), std::string("Work"));
        // Nothing remains of this label after trimming, so staging must refuse it.
        content.label = QStringLiteral("\uFEFF \uFEFF");
        bool refused = false;
        try {
            runTask(stageProfileCandidate(f.cache, content));
        } catch (const ManagedProfileCacheException &e) {
            // The flag becomes true only for this code, so both a missing exception and one with
            // another code fail the check below.
            refused = e.code() == u"invalid_profile_label";
        }
        QVERIFY(refused);
    }

    // The projection keeps the current group only when the managed section
    // names it; a plaintext version has no section, so it shows "Proxy".
    void projectionKeepsOnlyAGroupTheSectionNames_data()
    {
        QTest::addColumn<bool>("managed");
        QTest::addColumn<QString>("group");
        QTest::newRow("managed section naming the group") << true << "Automatic";
        QTest::newRow("plaintext version") << false << "Proxy";
    }
    void projectionKeepsOnlyAGroupTheSectionNames()
    {
        QFETCH(bool, managed);
        QTemporaryDir home;
        Profile current;
        current.id = -1;
        current.currentGroupName = QStringLiteral("Automatic");
        std::optional<Profile> saved;
        ProfileStoreBinding binding;
        binding.managedProfileFile = home.filePath("profiles/-1.yaml");
        binding.readProfile = [&current] { return std::optional<Profile>(current); };
        // The lambda is a coroutine that reaches `saved` through its closure, so the binding
        // holding it has to live until runTask() returns.
        binding.saveProfile = [&saved](Profile profile) -> QCoro::Task<> {
            saved = profile;
            co_return;
        };
        ProfileArtifactSet set;
        set.version = 4;
        set.label = QStringLiteral("Work");
        set.sourceYaml = yamlOf(2);
        set.runtimeYaml = yamlOf(2);
        // Both rows carry the same YAML and the same current group "Automatic", so a different
        // result can come only from what is set here.
        if (managed) {
            set.managedSection = compiledProfile(2);
            set.encrypted = true;
        }
        runTask(projectManagedProfile(binding, set, QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC)));
        QVERIFY(saved);
        // QTEST compares with the "group" column of the current row, which is why that column is
        // not fetched above. A profile saved without a group becomes an empty string and matches
        // neither row.
        QTEST(saved->currentGroupName.value_or(QString()), "group");
    }

    // The core's stages report how long they took, measured on the
    // injected clock: the core "takes" 40 ms to validate and 250 ms to load.
    void coreStagesReportTheirDuration()
    {
        ActivationFixture f;
        QCOMPARE(activationStatusName(f.activate(4).status), QString("activated"));
        ManualTimerSource clock;
        // Installed after version 4 is active, and declared after `clock` so that it is destroyed
        // before the clock it refers to.
        ScopedTimerSource installed(clock);
        // Time moves only when a request goes out, so each stage must show its own share: 40 for
        // validation and 250 for the load, not 290 for the two together.
        f.breaking.whileAsked = [&](const QString &request) { clock.advance(request == u"load" ? 250ms : 40ms); };
        QCOMPARE(activationStatusName(f.activate(5).status), QString("activated"));
        QCOMPARE(lastStageElapsed("validation"), 40);
        QCOMPARE(lastStageElapsed("coreLoad"), 250);

        // A failed load brings version 5 back: the rollback's load is timed too.
        f.breaking.breakNextLoad = true;
        // The failing load advances the clock by 250 ms before it throws. The flag is then
        // cleared, so the rollback's load goes through and advances it by another 250 ms.
        QCOMPARE(activationStatusName(f.activate(6).status), QString("loadFailed"));
        QCOMPARE(lastStageElapsed("coreLoad"), 250);
        QCOMPARE(lastStageElapsed("rollback"), 250);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the generated .moc file has to be
// included after it.
QV_TEST_MAIN(TestManagedActivation)
#include "tst_managed_activation.moc"
