// The managed-profile service end to end over the real stand-in core, real
// files and the real YAML writer; only the cloud's answers are scripted.
// Full and incremental syncs, the single full retry after a failed
// activation, hostile envelopes, the restore at start and the sign-out.

#include "cloud/credential_channel.h"
#include "cloud/diagnostics.h"
#include "cloud/managed_core_control.h"
#include "cloud/managed_profile_service.h"
#include "cloud/managed_config_compiler.h"
#include "cloud/profile_envelope.h"
#include "core/config_yaml.h"

#include "core_test_support.h"
#include "log_capture.h"
#include "managed_profile_support.h"
#include "profile_signing.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

using namespace qv;
using namespace qv::test;

namespace {

// The cloud's answers, in order; the requests are kept.
class ScriptedSync final : public ManagedProfileSyncApi {
public:
    // Records the request before looking for an answer, so a call with nothing scripted still
    // shows up in requests. The scripted callable runs after that and may read requests.back() to
    // build its reply. Both the throw here and one from the callable reach the caller when it
    // awaits the task.
    QCoro::Task<ManagedSyncResponse> sendSyncRequest(ManagedSyncRequest request) override
    {
        requests.push_back(request);
        if (answers.empty())
            throw std::runtime_error("no answer scripted");
        // The answer is copied out and erased before it is called, so one that throws is used up
        // all the same and the next request gets the next entry.
        std::function<ManagedSyncResponse()> next = answers.front();
        answers.erase(answers.begin());
        co_return next();
    }
    std::vector<ManagedSyncRequest> requests;
    std::vector<std::function<ManagedSyncResponse()>> answers;
};

// Builds an answer that carries a new version. For example, updated(4, 2) gives server time
// 1800000004, nodes n1 and n2, and the envelope bytes {"envelope":4}. Nothing here is signed; the
// envelope test replaces the update with one that went through the validator.
ManagedSyncResponse updated(qint64 version, int nodes)
{
    ManagedSyncResponse r;
    r.requestId = "6f1c2a9e-3b7d-4c41-9a51-0e8f3d2b7c10";
    r.serverTime = QDateTime::fromSecsSinceEpoch(1800000000 + version, Qt::UTC);
    r.updated = true;
    ManagedProfileUpdate u;
    u.profileVersion = version;
    u.profile.schemaVersion = 2;
    u.profile.displayName = "Work";
    for (int i = 1; i <= nodes; ++i) {
        ManagedNode node;
        node.id = QStringLiteral("n%1").arg(i);
        u.profile.nodes.push_back(node);
    }
    u.envelopeBytes = QByteArray("{\"envelope\":") + QByteArray::number(version) + '}';
    r.update = u;
    return r;
}

// Starts from updated(1, 0) only to get a request id and a server time. The update is dropped, so
// version 1 and its empty node list do not reach the service.
ManagedSyncResponse notModified()
{
    ManagedSyncResponse r = updated(1, 0);
    r.updated = false;
    r.update.reset();
    return r;
}

// Holds the state that the hooks and the service callbacks read and write. They capture this as a
// plain pointer, so a fixture must outlive its controllers; each test declares it first. Inside,
// core comes before control because control is built from core.facade.
struct ServiceFixture {
    ServiceFixture() : secrets(std::make_shared<MemorySecretStore>()), control(*core.facade)
    {
        // An empty string from coreStart means success. A core that does not come up ends the
        // whole run, since no test here can say anything without it.
        if (runTask(core.facade->coreStart()) != QString() || !runTask(core.facade->coreInit(1)))
            qFatal("the stand-in core did not start");
        // The subject written here matches the one in auth and the one saveProfile writes under,
        // so all three speak of the same account.
        selections = std::make_shared<ProfileSelectionStore>(secrets);
        runTask(selections->writeCurrentSubject("user-1"));
    }

    // Each call wires a new controller to the same fixture state. A second controller therefore
    // finds the marker, the selection and the stored secrets its predecessor left, which is how
    // the restore test plays a new run.
    std::unique_ptr<AccountManagedProfileService> controller()
    {
        AccountManagedProfileService::Hooks h;
        h.authState = [this] { return auth; };
        h.syncApi = [this]() -> ManagedProfileSyncApi * {
            // Rethrowing from the hook makes the failure appear while the sync client is being
            // obtained, before sendSyncRequest can record anything.
            if (syncApiError)
                std::rethrow_exception(syncApiError);
            return &sync;
        };
        h.service = [this](QString subject) -> QCoro::Task<std::shared_ptr<ManagedProfileApplicationService>> {
            co_return serviceFor(subject);
        };
        h.schemaMarker = [this]() -> QCoro::Task<qint64> { co_return marker; };
        // The check comes before the assignment, so a failed write leaves marker at its old value.
        // As this is a coroutine, the error surfaces when the task is awaited.
        h.setSchemaMarker = [this](qint64 m) -> QCoro::Task<> {
            // As the program's preference store answers a write it could not make.
            if (markerUnwritable)
                throw AppError(QStringLiteral("state_schema_not_saved"),
                               QStringLiteral("Unable to persist the managed profile state schema"));
            marker = int(m);
            co_return;
        };
        h.delayTestUrl = [this] { return delayTestUrl; };
        h.currentProfileId = [this] { return currentId; };
        h.setCurrentProfileId = [this](std::optional<qint64> id) { currentId = id; };
        h.managedProfile = [this] { return managed; };
        h.selections = selections;
        h.nodeChanged = [this](QString node) { notices << node; };
        h.stopListener = [this] { return core.facade->coreStopListener(); };
        // Only flips a flag; the tests read proxyOn to tell whether a sign-out got as far as
        // turning the proxy off.
        h.proxyOff = [this]() -> QCoro::Task<> {
            proxyOn = false;
            co_return;
        };
        h.closeConnections = [this]() -> QCoro::Task<> {
            co_await core.facade->coreCloseConnections();
        };
        h.clearGroups = [this] { groupsCleared = true; };
        // Keeps each published phase in order. The disposal test compares the list's length before
        // and after to show that nothing more was published.
        h.publish = [this](const ManagedProfileActionState &s) { phases << int(s.phase); };
        return std::make_unique<AccountManagedProfileService>(std::move(h));
    }

    // The service is built once and then handed out for whatever subject is asked, until a test
    // resets the pointer. The subject counts only on the call that builds it.
    std::shared_ptr<ManagedProfileApplicationService> serviceFor(const QString &subject)
    {
        if (service)
            return service;
        ManagedProfileApplicationService::Parts p;
        // The cache lives in a directory under home and shares the fixture's secret store. Both
        // outlast the service, so one built after service.reset() can read what the earlier one
        // stored.
        p.cache = std::make_shared<ManagedProfileCache>(ManagedProfileCache::directoryFor(home(), subject), subject, secrets);
        p.core = &control;
        p.coreConfigFile = home() + "/config.yaml";
        p.binding.managedProfileFile = home() + "/profiles/-1.yaml";
        p.binding.readProfile = [this] { return managed; };
        // Writes under "user-1" whatever subject the service was built for, so a test with another
        // account would have to change this too.
        p.binding.saveProfile = [this](Profile profile) -> QCoro::Task<> {
            saved = profile;
            co_await selections->saveProfileSelection("user-1", profile);
        };
        p.binding.replaceInState = [this](Profile profile) { managed = profile; };
        p.binding.selectProfile = [this](qint64 id) { currentId = id; };
        // Compiles in one of two ways. With realCompiler the real compiler sees all four
        // arguments; otherwise the result depends on the number of nodes alone, and the time, the
        // probe URL and the rejected nodes are ignored.
        p.compile = [this](const QDateTime &now, const ManagedProfile &profile, const QUrl &probe,
                           const QList<ManagedRejectedNode> &rejected) {
            if (realCompiler)
                return compileManagedConfig(now, profile, probe, rejected);
            CompiledManagedConfig c;
            c.config = compiledProfile(int(profile.nodes.size()));
            c.yaml = yamlOf(int(profile.nodes.size()));
            // The two counts are equal, so the short way reports no node as lost. An answer from
            // updated(4, 2) shows up in the state as 2 compiled nodes.
            c.stats.supplied = c.stats.compiled = profile.nodes.size();
            return c;
        };
        // Puts renderPrefix in front of the YAML text. Empty by default, it lets a test spoil what
        // the core loads without touching the profile, the cache or the compile step.
        p.render = [this](Json config) -> QCoro::Task<QString> {
            const QString yaml = CoreYamlEncoder::instance().encodeText(config);
            co_return renderPrefix + yaml;
        };
        p.onApplied = [this]() -> QCoro::Task<> {
            ++applied;
            co_return;
        };
        service = std::make_shared<ManagedProfileApplicationService>(std::move(p));
        return service;
    }

    QString home() const { return core.home.filePath("home"); }
    // Returns the raw bytes of the account's state file, or an empty array if it cannot be opened.
    // Comparing bytes catches any rewrite that changes the content, not just a different version
    // number.
    QByteArray stateFile() const
    {
        QFile f(ManagedProfileCache::directoryFor(home(), "user-1") + "/state.json");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Asks the core itself for the group, so a test sees what is really loaded and selected and
    // not what the fixture's callbacks were told.
    std::optional<ManagedGroupState> proxyGroup() { return runTask(readManagedProxyState(control, "Proxy")); }

    CoreFixture core;
    std::shared_ptr<MemorySecretStore> secrets;
    CoreFacadeManagedControl control;
    std::shared_ptr<ProfileSelectionStore> selections;
    std::shared_ptr<ManagedProfileApplicationService> service;
    ScriptedSync sync;
    std::exception_ptr syncApiError; // why the build has no sync client
    QString delayTestUrl = QStringLiteral("https://probe.test/generate_204");
    QuorvelAuthState auth{QuorvelAuthPhase::signedIn, QStringLiteral("user-1"), std::make_shared<CloudSession>(), std::nullopt, std::nullopt, std::nullopt};
    // At 0 the first sync runs as a migration and stores 6 when it succeeds. Tests about something
    // else start at 6 to keep that step out of the way.
    int marker = 0;
    bool markerUnwritable = false;
    std::optional<qint64> currentId;
    std::optional<Profile> managed;
    std::optional<Profile> saved;
    // Goes in front of each rendered configuration; see render in serviceFor.
    QString renderPrefix;
    bool realCompiler = false;
    QStringList notices;
    QList<int> phases;
    bool proxyOn = true;
    bool groupsCleared = false;
    int applied = 0;
};

// A fixed clock, so the times in requests and envelopes are the same on each run. The server time
// of updated(4, 2) lies 4 seconds after it.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);

} // namespace

// Qt Test runs the private slots in order and feeds each row of a slot named with _data to the
// slot of the same name. Each test or row builds its own fixture, but DiagnosticsRecorder and
// CredentialAccess are shared by the process, so tests that use them must filter or reset.
class TestManagedProfileService : public QObject {
    Q_OBJECT
private slots:
    void fullThenIncrementalSyncs()
    {
        ServiceFixture f;
        auto c = f.controller();
        // No state-schema marker yet: a full sync that resets the choice to
        // the first node and marks the migration done.
        f.sync.answers = {[] { return updated(4, 2); }};
        QVERIFY(runTask(c->syncWithDiagnostics(kNow)));
        // No version in the request is what makes it a full sync; a later one names the version
        // held.
        QCOMPARE(f.sync.requests.back().currentProfileVersion, std::optional<qint64>());
        QCOMPARE(f.marker, 6);
        QCOMPARE(c->state().phase, ManagedProfilePhase::ready);
        QCOMPARE(c->state().activeVersion, std::optional<qint64>(4));
        QCOMPARE(c->state().compiledNodes, std::optional<qint64>(2));
        QCOMPARE(f.currentId, std::optional<qint64>(-1));
        QVERIFY(f.managed && f.managed->url.isEmpty() && !f.managed->autoUpdate);
        QCOMPARE(f.managed->selectedMap.value("Proxy"), QString("n1"));
        QCOMPARE(f.managed->currentGroupName, std::optional<QString>("Proxy"));
        QFile placeholder(f.home() + "/profiles/-1.yaml");
        QVERIFY(placeholder.open(QIODevice::ReadOnly));
        QCOMPARE(placeholder.readAll(), QByteArray(kManagedProfilePlaceholder));
        // The configuration file handed to the core must be gone after an apply; only the
        // placeholder stays at the managed profile's path.
        QVERIFY(!QFile::exists(f.home() + "/config.yaml"));
        QCOMPARE(f.proxyGroup()->now, QString("n1"));

        // The user picks n2; "not modified" re-applies the cached version
        // with that choice, the request naming the version held.
        f.managed->selectedMap.insert("Proxy", "n2");
        f.sync.answers = {[] { return notModified(); }};
        QVERIFY(runTask(c->syncWithDiagnostics(kNow)));
        QCOMPARE(f.sync.requests.back().currentProfileVersion, std::optional<qint64>(4));
        QCOMPARE(f.sync.requests.back().currentProfileSchemaVersion, std::optional<qint64>(2));
        QCOMPARE(f.proxyGroup()->now, QString("n2"));
        // No notice is due, since n2 exists in version 4 and the user's choice could be kept.
        QVERIFY(f.notices.isEmpty());

        // A new version without n2: the choice moves to n1 and the user is told.
        f.sync.answers = {[] { return updated(5, 1); }};
        QVERIFY(runTask(c->syncWithDiagnostics(kNow)));
        QCOMPARE(c->state().activeVersion, std::optional<qint64>(5));
        QCOMPARE(f.notices, QStringList({"n1"}));
        // Three syncs make three applies: the full one, the re-apply of the cached version 4, and
        // version 5. "Not modified" thus counts as an apply as well.
        QCOMPARE(f.applied, 3);
        QVERIFY(!QFile::exists(f.home() + "/config.yaml"));
    }

    // What makes a sync impossible fails it before the service is asked,
    // with its own cause: a delay-test URL that is no URL, a profile key
    // the build cannot use.
    void syncRefusedBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("delayTestUrl");
        QTest::addColumn<QString>("keyError"); // empty: the key is good; "configuration:" and its code
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("malformed delay-test URL") << "https://probe test/gen 204" << "" << "invalid_format"
                                                  << "Invalid delay test URL";
        QTest::newRow("profile key that is no key")
            << "https://probe.test/generate_204" << "Ed25519 trusted keys require a key ID and 32-byte public key"
            << "unexpected_error" << "Ed25519 trusted keys require a key ID and 32-byte public key";
        // The state and the log name which setting is wrong.
        QTest::newRow("build settings that are unusable")
            << "https://probe.test/generate_204" << "configuration:missing_or_invalid_build_configuration"
            << "configuration_missing_or_invalid_build_configuration"
            << "QuorvelConfigurationException(code: missing_or_invalid_build_configuration)";
    }
    void syncRefusedBeforeAnyRequest()
    {
        QFETCH(QString, keyError);
        QFETCH(QString, message);
        ServiceFixture f;
        // With the marker current, the failure can only come from the setting under test and not
        // from the migration.
        f.marker = 6;
        QFETCH(QString, delayTestUrl);
        f.delayTestUrl = delayTestUrl;
        // The column holds either a plain message or "configuration:" and a code. section(':', 1)
        // keeps what follows the first colon, here missing_or_invalid_build_configuration, and
        // that picks the exception type to throw.
        if (keyError.startsWith(u"configuration:"))
            f.syncApiError = std::make_exception_ptr(QuorvelConfigurationException(keyError.section(u':', 1)));
        else if (!keyError.isEmpty())
            f.syncApiError = std::make_exception_ptr(argumentError(keyError));
        auto c = f.controller();
        // An answer is ready on purpose: had a request gone out, it would have been served and
        // recorded, so the empty list below shows that none was sent.
        f.sync.answers = {[] { return notModified(); }};
        QVERIFY(!runTask(c->syncWithDiagnostics(kNow)));
        QVERIFY(f.sync.requests.empty());
        QCOMPARE(c->state().phase, ManagedProfilePhase::failed);
        QTEST(c->state().failure->code, "code");
        QCOMPARE(c->state().message.value_or(QString()), message);
    }

    // A state-schema marker that cannot be stored is said, and this run does
    // not sync as a migration again: the user's node choice stays.
    void unsavedSchemaMarkerIsSaidAndTheChoiceStays()
    {
        ServiceFixture f;
        f.markerUnwritable = true;
        auto c = f.controller();
        f.sync.answers = {[] { return updated(4, 2); }};
        // The sync answers false although version 4 was applied and is active; only storing the
        // marker failed, and the message says so.
        QVERIFY(!runTask(c->syncWithDiagnostics(kNow)));
        QCOMPARE(c->state().phase, ManagedProfilePhase::failed);
        QCOMPARE(c->state().message.value_or(QString()), QString("Unable to persist the managed profile state schema"));
        QCOMPARE(c->state().activeVersion, std::optional<qint64>(4));
        QCOMPARE(f.marker, 0);
        QVERIFY(f.managed);
        f.managed->selectedMap.insert(QStringLiteral("Proxy"), QStringLiteral("n2"));
        // The same controller has to run this second sync. The stored marker is still 0, so only
        // what the controller remembers keeps this from being a migration that puts the choice
        // back to n1.
        f.sync.answers = {[] { return updated(5, 2); }};
        QVERIFY(runTask(c->syncWithDiagnostics(kNow)));
        QCOMPARE(f.sync.requests.back().currentProfileVersion, std::optional<qint64>(4)); // incremental
        QCOMPARE(*f.managed->selectedMap.find(QStringLiteral("Proxy")), QString("n2"));
        QCOMPARE(c->state().phase, ManagedProfilePhase::ready);
    }

    // A controller disposed while its sync, restore or sign-out waits for the
    // lock leaves everything alone once the lock is free: nothing published,
    // nothing selected, and the sync answers false.
    void disposedControllerLeavesEverythingAlone_data()
    {
        QTest::addColumn<QString>("work");
        QTest::newRow("sync") << "sync";
        QTest::newRow("restore at start") << "restore";
        QTest::newRow("sign-out") << "signOut";
    }
    void disposedControllerLeavesEverythingAlone()
    {
        QFETCH(QString, work);
        ServiceFixture f;
        f.marker = 6;
        auto c = f.controller();
        f.sync.answers = {[] { return updated(4, 2); }};
        // A first complete sync gives each kind of work something to act on: a stored version to
        // restore and a selected profile to sign out from.
        QVERIFY(runTask(c->syncWithDiagnostics(kNow)));
        f.currentId = -1;
        // The test keeps its own shared pointer, so the lock stays alive after the controller that
        // handed it out is destroyed.
        const std::shared_ptr<AsyncLock> lock = c->sharedLock();
        std::optional<AsyncLock::Guard> held;
        // Held in an optional so that reset() can release it at a chosen moment, with the
        // controller already gone.
        held.emplace(runTask(lock->acquire()));
        bool ended = false;
        // Starts as true so that the final check passes for a sync only if the call really
        // answered false.
        bool synced = true;
        // The lambda captures nothing, because the closure dies at the end of this statement while
        // the coroutine is still waiting. Parameters live on in the coroutine's frame, and done
        // and ok refer to locals of the test. After the await only those two are touched, not the
        // controller pointer.
        auto waiting = [](AccountManagedProfileService *controller, QString what, bool &done, bool &ok) -> QCoro::Task<> {
            if (what == u"sync")
                ok = co_await controller->syncWithDiagnostics(kNow);
            else if (what == u"restore")
                co_await controller->restoreAtStart();
            else
                co_await controller->deactivateForSignOut();
            done = true;
        }(c.get(), work, ended, synced);
        // Counted once the work is already waiting, so phases published before the wait do not
        // disturb the comparison. The order of the next two lines matters: the controller goes
        // first, and only then is the lock freed.
        const qsizetype published = f.phases.size();
        c.reset();
        held.reset();
        // Resuming the waiter may need the event loop, which this macro keeps running until the
        // flag is set or its time is up.
        QTRY_VERIFY(ended);
        // Only the sync has an answer to check; for the other two kinds of work synced keeps its
        // starting value.
        QVERIFY(!synced || work != u"sync");
        QCOMPARE(f.phases.size(), published);
        QCOMPARE(f.currentId, std::optional<qint64>(-1));
        QVERIFY(f.proxyOn);
        // The work that was woken took the lock in its turn and must have given it back, or the
        // next user would wait for good.
        QVERIFY(!lock->isHeld());
    }

    // Each step of an apply records its start and its end, also when it
    // succeeds, and the state the apply leaves is logged whatever it is.
    void stepsAndStatesAreRecordedOnSuccessToo()
    {
        ServiceFixture f;
        LogCapture log;
        auto c = f.controller();
        f.sync.answers = {[] { return updated(4, 2); }};
        // The recorder is shared by the whole process, so the number reached so far separates this
        // sync's events from those of earlier tests.
        const qint64 before = DiagnosticsRecorder::shared().sequence();
        QVERIFY(runTask(c->syncWithDiagnostics(kNow)));
        QStringList steps;
        // An event without a sequence counts as 0 and is skipped. Those kept become strings such
        // as "candidateRead started", the form the list below is written in.
        for (const Json &e : DiagnosticsRecorder::shared().events())
            if (e.value("sequence", qint64(0)) > before && e.value("outcome", std::string()) != "failed")
                steps << QString::fromStdString(e.value("stage", std::string()) + ' ' + e.value("outcome", std::string()));
        for (const char *step : {"candidateRead started", "candidateRead succeeded", "cachePreflight started",
                                 "cachePreflight succeeded", "plaintextCleanup started", "plaintextCleanup succeeded"})
            QVERIFY2(steps.contains(QString::fromLatin1(step)), step);
        QVERIFY(log.has(QStringLiteral("Quorvel managed profile: ready, version 4, 2 nodes")));
    }

    void failedActivationRetriesOnceAsFullAndKeepsTheActiveVersion()
    {
        ServiceFixture f;
        f.marker = 6;
        auto c = f.controller();
        f.sync.answers = {[] { return updated(4, 2); }};
        QVERIFY(runTask(c->syncWithDiagnostics(kNow)));
        // Taken while version 4 is active; the failed attempts must leave the file byte for byte
        // the same.
        const QByteArray before = f.stateFile();

        // The core cannot start the virtual adapter: both attempts fail in
        // the load and roll back to version 4.
        f.renderPrefix = "tun:\n  enable: true\n";
        // Emptied so that index 0 is the incremental attempt and index 1 the full retry.
        f.sync.requests.clear();
        f.sync.answers = {[] { return updated(5, 3); }, [] { return updated(5, 3); }};
        QVERIFY(!runTask(c->syncWithDiagnostics(kNow)));
        QCOMPARE(f.sync.requests.size(), size_t(2));
        QCOMPARE(f.sync.requests[0].currentProfileVersion, std::optional<qint64>(4));
        QCOMPARE(f.sync.requests[1].currentProfileVersion, std::optional<qint64>());
        QVERIFY(f.sync.requests[0].syncRequestId != f.sync.requests[1].syncRequestId);
        // The failure names the second request's id, so a report can be matched to the attempt
        // that ended the sync.
        QCOMPARE(f.sync.requests[1].syncRequestId, c->state().failure->syncRequestId.value_or(QString()));
        QCOMPARE(c->state().phase, ManagedProfilePhase::failed);
        QCOMPARE(c->state().failure->code, QString("activation_loadFailed"));
        QCOMPARE(c->state().activeVersion, std::optional<qint64>(4));
        QCOMPARE(f.stateFile(), before);
        QVERIFY(!QFile::exists(f.home() + "/config.yaml"));
        // Version 5 has three nodes, so a group with only n1 and n2 next to "Automatic" shows that
        // the core is back on version 4.
        QCOMPARE(f.proxyGroup()->all, std::vector<QString>({"Automatic", "n1", "n2"}));
    }

    void restoreAtStartAndSignOut()
    {
        ServiceFixture f;
        f.marker = 6;
        {
            // The inner block destroys the first controller before the second is made, as the end
            // of a run would.
            auto first = f.controller();
            f.sync.answers = {[] { return updated(4, 2); }};
            QVERIFY(runTask(first->syncWithDiagnostics(kNow)));
        }
        // A new run: the service and the in-memory list start empty.
        f.service.reset();
        f.managed.reset();
        f.currentId.reset();
        // As the service pointer is empty, the restore makes serviceFor build a new one, and the
        // profile can come only from the cache on disk.
        auto c = f.controller();
        runTask(c->restoreAtStart());
        QCOMPARE(c->state().phase, ManagedProfilePhase::ready);
        QCOMPARE(c->state().activeVersion, std::optional<qint64>(4));
        QCOMPARE(f.currentId, std::optional<qint64>(-1));
        QVERIFY(f.managed && f.managed->label == u"Work");
        QVERIFY(f.sync.requests.size() == 1); // no network at start

        runTask(c->deactivateForSignOut());
        QCOMPARE(f.currentId, std::optional<qint64>());
        QVERIFY(!f.proxyOn && f.groupsCleared);
        QCOMPARE(c->state().phase, ManagedProfilePhase::idle);
        // Signing out clears the current profile but leaves the account's selection record, so it
        // can still be loaded.
        QVERIFY(runTask(f.selections->loadProfileSelection("user-1")));

        // Signed out, a start clears a stale selection of profile -1.
        f.auth = {};
        f.currentId = -1;
        runTask(c->restoreAtStart());
        QCOMPARE(f.currentId, std::optional<qint64>());
        QCOMPARE(c->state().phase, ManagedProfilePhase::idle);
        // With no account signed in, a sync answers false.
        QVERIFY(!runTask(c->syncWithDiagnostics(kNow)));
    }

    // A sign-out keeps the user's last choice in the account's record,
    // unless the secure storage waits for the user's approval: then writing
    // would only ask again, and the record stays as it was.
    void signOutRecordsTheSelectionUnlessStorageWaits_data()
    {
        QTest::addColumn<bool>("approvalPending");
        QTest::newRow("storage open") << false;
        QTest::newRow("storage waits for approval") << true;
    }
    void signOutRecordsTheSelectionUnlessStorageWaits()
    {
        QFETCH(bool, approvalPending);
        ServiceFixture f;
        f.marker = 6;
        auto c = f.controller();
        f.sync.answers = {[] { return updated(4, 2); }};
        QVERIFY(runTask(c->syncWithDiagnostics(kNow)));
        const std::optional<Profile> before = runTask(f.selections->loadProfileSelection("user-1"));
        QVERIFY(before && f.managed);
        // The text matches no node name, so finding it in the record later can only mean that the
        // sign-out wrote it.
        f.managed->selectedMap.insert(QStringLiteral("Proxy"), QStringLiteral("picked by the user"));
        CredentialAccess::instance().setRequired(approvalPending);
        // The approval flag belongs to the whole process. The guard clears it even when a failing
        // check returns early, so the next row does not inherit it.
        const auto reset = qScopeGuard([] { CredentialAccess::instance().setRequired(false); });
        runTask(c->deactivateForSignOut());
        const std::optional<Profile> after = runTask(f.selections->loadProfileSelection("user-1"));
        QVERIFY(after);
        const QString *node = after->selectedMap.find(QStringLiteral("Proxy"));
        // One comparison covers both rows: with the storage open the choice must have been
        // recorded, and while it waits for approval it must not have been.
        QCOMPARE(node && *node == u"picked by the user", !approvalPending);
    }

    // Envelopes signed as the service signs them, verified as the sync
    // client verifies them, compiled by the real compiler: a hostile one is
    // refused before anything is staged.
    void hostileEnvelopesChangeNothingStored_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("code");
        QTest::newRow("bad signature") << "signature" << "profile_signatureInvalid";
        QTest::newRow("replay of an older version") << "replay" << "profile_rollbackDetected";
        QTest::newRow("oversize payload") << "oversize" << "profile_payloadTooLarge";
        QTest::newRow("another key") << "key" << "profile_signatureInvalid";
    }
    void hostileEnvelopesChangeNothingStored()
    {
        QFETCH(QString, attack);
        QFETCH(QString, code);
        ServiceFixture f;
        f.marker = 6;
        f.realCompiler = true;
        auto c = f.controller();
        const ProfileSigner signer;
        // Trusts the key of signer alone, so an envelope signed with any other key fails even when
        // it bears the same key id.
        const ProfileUpdateValidator validator(signer.trusted());
        const QDateTime issued = kNow.addSecs(-60);
        // Wraps an envelope as a scripted answer. The envelope is captured by value because the
        // argument may be a temporary. Validation runs when the request is served, so it sees the
        // version that request names, and a refusal is thrown out of sendSyncRequest.
        const auto answer = [&](const Json &envelope) {
            return [&f, &validator, envelope]() {
                ManagedSyncResponse r = updated(1, 0);
                const std::optional<qint64> held = f.sync.requests.back().currentProfileVersion;
                r.serverTime = kNow;
                // A request that names no version counts as holding 0. The first envelope, version
                // 7, is thus measured against 0 and the later ones against 7.
                r.update = validator.validateProfileUpdate(kNow.addDays(30), envelope, "user-1", held.value_or(0), kNow);
                return r;
            };
        };
        // The subject and the schema version go into the header before it is signed, so the
        // signature covers them. Changed afterwards, they would no longer match it.
        const auto signedFor = [&](const ProfileSigner &by, const QByteArray &payload, qint64 version) {
            Json h = by.header(payload, issued, version);
            h["subject"] = "user-1";
            h["schema_version"] = 2;
            return ProfileSigner::envelope(h, payload, by.sign(h));
        };
        const QByteArray payload = dumpJson(managedFixture("schema2.json"));
        QVERIFY(!payload.isEmpty());
        f.sync.answers = {answer(signedFor(signer, payload, 7))};
        QVERIFY(runTask(c->syncWithDiagnostics(kNow)));
        QCOMPARE(c->state().activeVersion, std::optional<qint64>(7));
        const QByteArray before = f.stateFile();
        const std::vector<QString> nodesBefore = f.proxyGroup()->all;
        // Makes sure the real compiler produced nodes, so that comparing the group with this list
        // at the end has something to compare.
        QVERIFY(nodesBefore.size() > 2);

        Json hostile;
        if (attack == u"signature") {
            hostile = signedFor(signer, payload, 8);
            // Changed after signing, so the signature no longer fits the header although the key
            // is the right one.
            hostile["signed"]["profile_id"] = "prof-2";
        } else if (attack == u"replay") {
            // Properly signed, but 6 is below the 7 already held, so only the version check can
            // refuse it.
            hostile = signedFor(signer, payload, 6);
        } else if (attack == u"oversize") {
            QByteArray big = payload;
            // Inserts before the last character, the closing brace, so the payload stays valid
            // JSON: {"a":1} would become {"a":1,"padding":"x"}. The padding alone is as long as
            // the limit, so the whole is surely above it. It is signed after this, which leaves
            // size as the only reason to refuse.
            big.insert(big.size() - 1, ",\"padding\":\"" + QByteArray(kMaxProfilePayloadBytes, 'x') + "\"");
            hostile = signedFor(signer, big, 8);
        } else {
            ProfileSigner other;
            // Taking over the key id makes the lookup find the trusted key, so the envelope fails
            // at the signature and not as an unknown key.
            other.keyId = signer.keyId;
            hostile = signedFor(other, payload, 8);
        }
        f.sync.answers = {answer(hostile)};
        QVERIFY(!runTask(c->syncWithDiagnostics(kNow)));
        QCOMPARE(c->state().failure->code, code);
        QCOMPARE(f.stateFile(), before);
        QCOMPARE(f.service->cache().versionsOnDisk(), std::vector<qint64>({7}));
        // No staging directory may be left, which shows that the refused envelope did not leave a
        // half-written version beside version 7.
        QVERIFY(!QDir(f.service->cache().stagingDirectory()).exists());
        QCOMPARE(f.proxyGroup()->all, nodesBefore);
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QV_TEST_MAIN(TestManagedProfileService)
#include "tst_managed_profile_service.moc"
