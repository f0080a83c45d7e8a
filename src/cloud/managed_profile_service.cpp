/*
 * Keeps a signed-in account's managed profile running: it asks the service for changes, turns an
 * update into a configuration for the core, activates it and projects the result into the app's
 * state. A sync passes from the account controller to the application service, which prepares a
 * candidate, activates it, or on "not modified" reapplies the cached one, and reports back a
 * result that becomes the published state. Restoring at start projects the cached version without
 * asking the service. Sync, restore and sign-out take the same shared lock, so they do not change
 * the profile at the same time. Coroutines outlive their callers' checks, so the code tests a
 * shared alive flag, the signed-in account and a generation number again after waiting.
 */
#include "cloud/managed_profile_service.h"

#include "cloud/artifact_cipher.h"
#include "cloud/cloud_crypto.h"
#include "cloud/control_plane_client.h"
#include "cloud/credential_channel.h"
#include "cloud/diagnostics.h"
#include "cloud/managed_candidates.h"
#include "cloud/managed_profile_schema.h"
#include "core/config_managed_profile.h"
#include "model/result.h"
#include "model/runtime.h"
#include "model/utils.h"
#include "platform/secret_store.h"

#include <algorithm>

namespace qv {

namespace {

using AppStatus = ManagedProfileApplicationStatus;

QString freshUuid() { return generateUuidV4(); }

QString errorMessage(const std::exception_ptr &error) { return describeFailure(error).message; }

// Identifies a running setup by the rendered YAML, the chosen node of each group and the test URL
// together. A change in one of the three gives another hash, so switching a group from node A to
// node B counts as a different setup although the YAML is the same.
QString managedFingerprint(const QString &yaml, const OrderedMap<QString, QString> &selection, const QString &testUrl)
{
    Json map = Json::object();
    JsonObjectWriter members(map);
    for (const auto &[group, node] : selection)
        members.set(toStd(group), toStd(node));
    Json params = Json::object();
    params["selected-map"] = map;
    params["test-url"] = toStd(testUrl);
    Json doc = Json::object();
    doc["yaml"] = toStd(yaml);
    doc["params"] = params;
    return cloudcrypto::sha256Hex(dumpJson(doc));
}

// Flattens the merged groups into one list of member names. A node listed in two groups appears
// twice, which does no harm to the membership test in reapplyCachedProfile.
std::vector<QString> proxyMembers(const Json &section)
{
    std::vector<QString> names;
    for (const Group &g : mergeManagedProxyGroups(section))
        for (const Proxy &p : g.all)
            names.push_back(p.name);
    return names;
}

// Takes the operation number as an argument because its callers run after a co_await or in a
// failure path, and they captured the number at their start for that reason.
void recordSync(std::optional<qint64> operation, DiagnosticStage stage, DiagnosticOutcome outcome)
{
    DiagnosticFacts facts;
    facts.operationNumber = operation;
    DiagnosticsRecorder::shared().record(DiagnosticOperation::sync, stage, outcome, facts);
}

// The trimmed text serves just to refuse a blank subject. The hash is taken over the subject as
// given, so "a" and "a " have separate records. Hashing also keeps the subject itself out of the
// key's name.
QString selectionKey(const QString &subject)
{
    if (trimManagedWhiteSpace(subject).isEmpty())
        throw formatError(QStringLiteral("Missing profile subject"));
    return QStringLiteral("quorvel.profile_selection.v1.") + cloudcrypto::sha256Hex(subject.toUtf8());
}

// Names the account whose choices the live managed profile holds. syncAndApply and deactivateHeld
// compare it with the signed-in subject before they use or save those choices.
const QString kCurrentSubjectKey = QStringLiteral("quorvel.profile_selection.current_subject.v1");

// Thrown inside a controller's coroutine once the controller is gone; its
// catch leaves everything alone.
struct ControllerDisposed {};

// Takes the caller's own copy of the flag, since reading the member would already touch a
// destroyed controller. Call it after a co_await and before the next use of a member. The
// exception it throws is caught by the same coroutine, whose next step tests the flag and returns
// before handling a failure.
void ensureAlive(const std::shared_ptr<bool> &alive)
{
    if (!*alive)
        throw ControllerDisposed{};
}

} // namespace

// The switch has no default label, so a compiler that warns about unhandled enumerators points
// here when a phase is added. A value outside the enumeration gives an empty string.
QString managedProfilePhaseName(ManagedProfilePhase phase)
{
    switch (phase) {
    case ManagedProfilePhase::idle: return QStringLiteral("idle");
    case ManagedProfilePhase::restoring: return QStringLiteral("restoring");
    case ManagedProfilePhase::synchronizing: return QStringLiteral("synchronizing");
    case ManagedProfilePhase::ready: return QStringLiteral("ready");
    case ManagedProfilePhase::failed: return QStringLiteral("failed");
    case ManagedProfilePhase::recoveryRequired: return QStringLiteral("recoveryRequired");
    }
    return {};
}

// These names become part of failure codes: failureReportFromResult turns projectionFailed without
// an activation into "application_projectionFailed". Changing a spelling here changes the reported
// code.
QString applicationStatusName(ManagedProfileApplicationStatus status)
{
    switch (status) {
    case AppStatus::activated: return QStringLiteral("activated");
    case AppStatus::notModified: return QStringLiteral("notModified");
    case AppStatus::restored: return QStringLiteral("restored");
    case AppStatus::noActiveProfile: return QStringLiteral("noActiveProfile");
    case AppStatus::activationFailed: return QStringLiteral("activationFailed");
    case AppStatus::projectionFailed: return QStringLiteral("projectionFailed");
    }
    return {};
}

// noActiveProfile does not count as a success, yet it is no failed phase either:
// setStateFromResult handles it apart and goes back to an empty state.
bool isSuccessful(ManagedProfileApplicationStatus status)
{
    return status == AppStatus::activated || status == AppStatus::notModified || status == AppStatus::restored;
}

// Picks one code by precedence. An entitlement problem comes first because it explains the other
// failures, so an expired account whose activation also failed reports "entitlement_expired". Next
// comes the application status if no activation was tried, and last the activation's own status.
// Without a response, as after a restore, the entitlement counts as active and the later cases
// decide.
SyncFailureReport failureReportFromResult(const ManagedProfileApplicationResult &result, const std::optional<QString> &syncRequestId)
{
    SyncFailureReport r;
    const EntitlementStatus entitlement =
        result.response ? result.response->entitlementStatus : EntitlementStatus::active;
    if (entitlement == EntitlementStatus::expired)
        r.code = QStringLiteral("entitlement_expired");
    else if (entitlement == EntitlementStatus::exhausted)
        r.code = QStringLiteral("entitlement_exhausted");
    else if (entitlement == EntitlementStatus::suspended)
        r.code = QStringLiteral("entitlement_suspended");
    else if (!result.activation)
        r.code = QStringLiteral("application_") + applicationStatusName(result.status);
    else {
        r.code = QStringLiteral("activation_") + activationStatusName(result.activation->status);
        // The cache's error code is appended after an underscore if reportSafeCode lets it
        // through; otherwise the activation status stands alone.
        if (const auto detail = reportSafeCode(result.activation->cacheErrorCode))
            r.code += u'_' + *detail;
    }
    if (result.stats)
        r.nodeStats = result.stats->toJson();
    if (result.response)
        r.requestId = reportSafeId(result.response->requestId);
    // Both identifiers pass through reportSafeId, so an unsuitable one is left out of the report
    // rather than failing it.
    r.syncRequestId = reportSafeId(syncRequestId);
    return r;
}

// ---- application service -------------------------------------------------------

ManagedProfileApplicationService::ManagedProfileApplicationService(Parts parts) : m_parts(std::move(parts)) {}

// Reads the cached version through the path that may reset the cache. The callback drops the
// fingerprint with it, since a fingerprint of a setup that is no longer cached could make a later
// reapply be skipped.
QCoro::Task<std::optional<ProfileArtifactSet>> ManagedProfileApplicationService::readActive()
{
    std::function<void()> onReset = [this] { m_fingerprint.reset(); };
    co_return co_await m_parts.cache->readManagedProfileCache(std::move(onReset));
}

// Runs one sync, incremental where a cached version exists. An incremental attempt that ends in a
// failed activation or projection is followed by one full attempt, and the result of that second
// attempt is final. A thrown error, such as a failed request, is not retried here and goes to the
// caller.
QCoro::Task<ManagedProfileApplicationResult> ManagedProfileApplicationService::apply(ManagedProfileSyncApi &api, bool fullSync,
                                                                                    QDateTime now, QUrl testUrl,
                                                                                    QString baseRequestId, bool migration,
                                                                                    SetupParams params)
{
    // Each step below records for the operation the sync runs in.
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    std::function<QCoro::Task<std::optional<ProfileArtifactSet>>()> reading = [this]() { return readActive(); };
    auto readingStep =
        DiagnosticsRecorder::shared().runStep(DiagnosticOperation::sync, DiagnosticStage::candidateRead, std::move(reading));
    const std::optional<ProfileArtifactSet> active = co_await std::move(readingStep);
    // Without a cached version there is nothing to be incremental against, so the sync is full
    // whatever the caller asked for.
    const bool full = fullSync || !active;
    ManagedSyncRequest request;
    request.syncRequestId = freshUuid();
    // Naming the cached version and its schema lets the service answer "not modified". A full
    // request leaves both unset.
    if (!full) {
        request.currentProfileVersion = active->version;
        request.currentProfileSchemaVersion = active->schemaVersion;
    }
    // The arguments are rewrite and reset. Rewrite is set for a full sync or a migration, but
    // reset for a migration alone, so an ordinary full sync does not ask for the node choices to
    // be reset. The lambda refers to locals of this coroutine, which stay in its frame while it is
    // suspended.
    auto deploying = inOperation(operation, [&] { return deploy(api, request, migration || full, migration, now, testUrl, params); });
    ManagedProfileApplicationResult result = co_await std::move(deploying);
    // A full attempt returns its result even when it failed, which bounds the work to two
    // attempts. A "busy" activation arrives here as activationFailed, so an incremental sync that
    // met one is retried too.
    if (full || (result.status != AppStatus::activationFailed && result.status != AppStatus::projectionFailed))
        co_return result;
    // An incremental sync that cannot be used is retried once as a full one.
    auto rereading = inOperation(operation, [this] { return readActive(); });
    // The value read is dropped. The read is made for its effect: a cache that turns out to be
    // unreadable can be reset, and the fingerprint with it, before the full attempt writes to it.
    co_await std::move(rereading);
    ManagedSyncRequest fullRequest;
    // The retry carries the caller's request id, while the first attempt used a fresh one, so the
    // two requests can be told apart.
    fullRequest.syncRequestId = baseRequestId;
    auto redeploying = inOperation(operation, [&] { return deploy(api, fullRequest, true, migration, now, testUrl, params); });
    co_return co_await std::move(redeploying);
}

// ---- update preparer -------------------------------------------------------------

QCoro::Task<PreparedProfileUpdate> ProfileUpdatePreparer::prepareProfileUpdate(QDateTime now, QUrl probe, ManagedSyncRequest request)
{
    // Taken before the first co_await. After a suspension the current operation may be another
    // one, so the later steps are started inside inOperation with this number.
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    // Each step of the merge is a recorded stage of the sync, so a failure
    // names the step it happened in and carries its error's report.
    DiagnosticsRecorder &diagnostics = DiagnosticsRecorder::shared();
    std::function<QCoro::Task<ManagedSyncResponse>()> sending = [this, request]() { return m_api.sendSyncRequest(request); };
    auto preparing = diagnostics.runStep(DiagnosticOperation::sync, DiagnosticStage::prepare, std::move(sending));
    PreparedProfileUpdate prepared;
    prepared.response = co_await std::move(preparing);
    // This reference and the update taken from it below point into prepared, which therefore must
    // stay in place until the end. The compile step reads through them while this coroutine is
    // suspended.
    const ManagedSyncResponse &response = prepared.response;
    // Nothing was compiled or staged, so candidate and compiled stay empty. Callers must look at
    // the status before using either.
    if (!response.updated) {
        prepared.status = ManagedProfilePreparationStatus::notModified;
        co_return prepared;
    }
    // A response that claims a change but carries none breaks the protocol. It is thrown rather
    // than treated as "not modified", which would hide it.
    if (!response.update)
        throw AppError(QStringLiteral("invalid_state"), QStringLiteral("Updated sync response must include a profile update"));
    const ManagedProfileUpdate &update = *response.update;
    std::function<QCoro::Task<CompiledManagedConfig>()> compiling =
        [this, &response, &update, &probe]() -> QCoro::Task<CompiledManagedConfig> {
        // Compiling uses the service's time, not the device's clock, so a wrong local clock does
        // not affect it. The compile function is synchronous; wrapping it in a coroutine turns
        // what it throws into a failure of the recorded step.
        co_return m_compile(response.serverTime, update.profile, probe, update.rejectedNodes);
    };
    auto compilingStep = inOperation(operation, [&] {
        return diagnostics.runStep(DiagnosticOperation::sync, DiagnosticStage::compile, std::move(compiling));
    });
    CompiledManagedConfig compiled = co_await std::move(compilingStep);
    std::function<QCoro::Task<QString>()> rendering = [this, &compiled]() { return m_render(compiled.config); };
    auto renderingStep = inOperation(operation, [&] {
        return diagnostics.runStep(DiagnosticOperation::sync, DiagnosticStage::render, std::move(rendering));
    });
    const QString runtime = co_await std::move(renderingStep);
    // The candidate holds the envelope bytes as they came with the update together with what was
    // derived from them, the compiled form and the rendered runtime text, so one staged version
    // keeps source and result together.
    CandidateContent content;
    content.envelope = update.envelopeBytes;
    content.label = update.profile.displayName;
    content.schemaVersion = update.profile.schemaVersion;
    content.profileVersion = update.profileVersion;
    content.runtimeYaml = runtime;
    // Staging is stamped with the caller's time, whereas compiling and activating use the server's
    // time.
    content.stagedAt = now;
    content.compiledYaml = compiled.yaml;
    content.compiledConfig = compiled.config;
    std::function<QCoro::Task<StagedProfileCandidate>()> staging = [this, &content]() {
        return stageProfileCandidate(m_cache, std::move(content));
    };
    auto stagingStep = inOperation(operation, [&] {
        return diagnostics.runStep(DiagnosticOperation::sync, DiagnosticStage::cacheStage, std::move(staging));
    });
    prepared.candidate = co_await std::move(stagingStep);
    prepared.status = ManagedProfilePreparationStatus::prepared;
    // Moved last, because rendering and the candidate's content both read from compiled before
    // this point. The activation step still needs its configuration, and the result its node
    // statistics.
    prepared.compiled = std::move(compiled);
    co_return prepared;
}

// ---- deployment -----------------------------------------------------------------

QCoro::Task<ManagedProfileDeploymentOutcome>
ManagedProfileApplicationService::prepareAndActivate(ManagedRuntimeConfigStore &store, ProfileUpdatePreparer &preparer,
                                                     ManagedSyncRequest request, bool rewrite, bool reset, QDateTime now,
                                                     QUrl testUrl, SetupParams params)
{
    // Prepares an update and hands it to the store, with one activation at a time per service.
    // Problems of preparation are thrown; an activation that is refused or fails without throwing
    // is returned in the outcome for the caller to report.
    ManagedProfileDeploymentOutcome outcome;
    outcome.prepared = co_await preparer.prepareProfileUpdate(now, testUrl, std::move(request));
    const PreparedProfileUpdate &prepared = outcome.prepared;
    if (prepared.status == ManagedProfilePreparationStatus::notModified) {
        outcome.status = ManagedProfileDeploymentStatus::notModified;
        co_return outcome;
    }
    if (!prepared.candidate || !prepared.compiled)
        throw AppError(QStringLiteral("invalid_state"), QStringLiteral("Prepared profile must include a candidate"));
    SetupParams setup;
    // The choices are worked out against the newly compiled configuration rather than the cached
    // one, since its groups and nodes are what the core is about to load.
    setup.selectedMap = extractManagedProxySection(params.selectedMap, prepared.compiled->config, reset);
    setup.testUrl = testUrl.toString();
    ManagedProfileActivationResult activation;
    // The flag is tested and set with no suspension between, so a second coroutine on the same
    // thread cannot slip in. A busy result comes after preparation, which means the candidate has
    // already been staged by then.
    if (m_activating) {
        activation = {ManagedProfileActivationStatus::busy, QStringLiteral("Another managed profile activation is in progress"), {}, {}};
    } else {
        m_activating = true;
        std::exception_ptr failure;
        try {
            activation = co_await store.activateCandidate(*prepared.candidate, rewrite, setup, prepared.response.serverTime);
        } catch (...) {
            // The exception is held until the flag has been cleared. If it left directly, the flag
            // would stay set and later activations would be answered as busy.
            failure = std::current_exception();
        }
        m_activating = false;
        if (failure)
            std::rethrow_exception(failure);
    }
    // Busy, a failed rollback and the other statuses that are not activated collapse into
    // activationFailed. The exact status stays in outcome.activation, from which the failure code
    // and the phase are derived.
    outcome.status = activation.status == ManagedProfileActivationStatus::activated ? ManagedProfileDeploymentStatus::activated
                                                                                     : ManagedProfileDeploymentStatus::activationFailed;
    outcome.activation = std::move(activation);
    co_return outcome;
}

// Carries one request through to a result: prepare and activate, or check and reapply the cached
// version on "not modified", then project. The onApplied hook runs after a successful projection,
// so it sees the app's state already updated.
QCoro::Task<ManagedProfileApplicationResult> ManagedProfileApplicationService::deploy(ManagedProfileSyncApi &api,
                                                                                     ManagedSyncRequest request, bool rewrite,
                                                                                     bool reset, QDateTime now, QUrl testUrl,
                                                                                     SetupParams params)
{
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    // The store and the preparer live in this coroutine's frame, and prepareAndActivate works on
    // references to them. Its task must therefore finish before this function returns, which
    // awaiting it ensures.
    ManagedRuntimeConfigStore store(*m_parts.cache, *m_parts.core, m_parts.coreConfigFile);
    ProfileUpdatePreparer preparer(api, m_parts.compile, m_parts.render, *m_parts.cache);
    const QString probe = testUrl.toString();
    auto deploying = inOperation(operation, [&] {
        return prepareAndActivate(store, preparer, std::move(request), rewrite, reset, now, testUrl, params);
    });
    const ManagedProfileDeploymentOutcome outcome = co_await std::move(deploying);
    const ManagedSyncResponse &response = outcome.prepared.response;
    // Statistics come from compiling, so they are absent when the service reported no change.
    std::optional<ManagedNodeStats> stats;
    if (outcome.prepared.compiled)
        stats = outcome.prepared.compiled->stats;
    switch (outcome.status) {
    // prepareAndActivate fills in activation whenever it returns this status, and the dereferences
    // below rely on that.
    case ManagedProfileDeploymentStatus::activationFailed: {
        ManagedProfileApplicationResult r;
        r.status = AppStatus::activationFailed;
        r.response = response;
        r.stats = stats;
        r.activation = outcome.activation;
        r.message = outcome.activation->message;
        co_return r;
    }
    case ManagedProfileDeploymentStatus::activated: {
        // The fingerprint is computed from what the cache has committed, not from the prepared
        // update. A later "not modified" answer can then recognise the running setup and leave the
        // core alone.
        const std::optional<ProfileArtifactSet> committed = co_await m_parts.cache->loadActiveArtifactState();
        if (committed && committed->managedSection)
            m_fingerprint = managedFingerprint(
                committed->runtimeYaml, extractManagedProxySection(params.selectedMap, *committed->managedSection, reset), probe);
        break;
    }
    case ManagedProfileDeploymentStatus::notModified: {
        auto reading = inOperation(operation, [this] { return readActive(); });
        const std::optional<ProfileArtifactSet> active = co_await std::move(reading);
        // "Not modified" helps only if a usable version is at hand: it needs artifacts, a managed
        // section and at least one group. Otherwise projectionFailed makes apply, after an
        // incremental request, ask again without naming a version, so the service can send the
        // whole profile.
        if (!active || !active->managedSection || mergeManagedProxyGroups(*active->managedSection).empty()) {
            ManagedProfileApplicationResult r;
            r.status = AppStatus::projectionFailed;
            r.response = response;
            r.message = QStringLiteral("The server returned no update without a usable local profile");
            co_return r;
        }
        SetupParams baseline = params;
        baseline.testUrl = probe;
        // An empty result means the core already runs this setup and was not touched; it continues
        // to projection like a successful reapply.
        const std::optional<ManagedProfileActivationResult> reapplied = co_await reapplyCachedProfile(store, *active, baseline);
        if (reapplied && reapplied->status != ManagedProfileActivationStatus::activated) {
            // After a failed reapply it is unknown what the core runs, so the fingerprint is
            // dropped and the next attempt loads the configuration again.
            m_fingerprint.reset();
            ManagedProfileApplicationResult r;
            r.status = AppStatus::activationFailed;
            r.response = response;
            r.activation = reapplied;
            r.message = reapplied->message;
            co_return r;
        }
        break;
    }
    }
    const bool activated = outcome.status == ManagedProfileDeploymentStatus::activated;
    // activated separates a newly loaded version from an unchanged one, so a cached profile that
    // had to be reapplied is still reported as notModified.
    auto projecting = inOperation(operation, [&] { return projectActive(activated, stats, reset, response); });
    ManagedProfileApplicationResult result = co_await std::move(projecting);
    if (isSuccessful(result.status) && m_parts.onApplied) {
        auto applying = inOperation(operation, [this] { return m_parts.onApplied(); });
        co_await std::move(applying);
    }
    co_return result;
}

// Brings the core back to the cached version if it has drifted from it, and returns nothing when
// no reload was needed. The cached set must have a managed section, which deploy checks before
// calling. It is taken by value because its runtime text is replaced below.
QCoro::Task<std::optional<ManagedProfileActivationResult>>
ManagedProfileApplicationService::reapplyCachedProfile(ManagedRuntimeConfigStore &store, ProfileArtifactSet cached, SetupParams params)
{
    const std::vector<QString> expected = proxyMembers(*cached.managedSection);
    SetupParams setup;
    // Reset is false here whatever the sync asked for, as the configuration itself has not changed
    // and the user's choices still apply to it.
    setup.selectedMap = extractManagedProxySection(params.selectedMap, *cached.managedSection, false);
    setup.testUrl = params.testUrl;
    // The text is rendered again from the managed section instead of being taken from the cache,
    // so a renderer that now gives a different text leads to a different fingerprint and a reload.
    const QString rebuilt = co_await m_parts.render(*cached.managedSection);
    const QString fingerprint = managedFingerprint(rebuilt, setup.selectedMap, setup.testUrl);
    // A matching fingerprint says what was last loaded by this service, not what the core holds
    // now, so the core is asked as well. With no fingerprint yet, as in a new service, the
    // comparison fails and the configuration is staged.
    if (fingerprint == m_fingerprint) {
        const std::optional<ManagedGroupState> group = co_await readManagedProxyState(*m_parts.core, QStringLiteral("Proxy"));
        // The core must list the expected names in its "Proxy" group. With A and B expected and A
        // alone listed, complete is false and the configuration is staged again; extra names in
        // the core do not matter.
        const bool complete = group && std::all_of(expected.begin(), expected.end(), [&](const QString &n) {
            return std::find(group->all.begin(), group->all.end(), n) != group->all.end();
        });
        // The node in use must also match the choice. If the core runs B while the selection says
        // A, the profile is staged again even though the lists agree.
        if (complete && group->now == setup.selectedMap.value(QStringLiteral("Proxy")))
            co_return std::nullopt;
    }
    // Tested after the waits above, because another activation may have started during them. From
    // here to setting the flag there is no suspension.
    if (m_activating)
        co_return ManagedProfileActivationResult{ManagedProfileActivationStatus::busy, {}, {}, {}};
    cached.runtimeYaml = rebuilt;
    m_activating = true;
    std::exception_ptr failure;
    ManagedProfileActivationResult result;
    try {
        result = co_await store.stageRuntimeConfig(cached, setup, freshUuid(), {}, {});
    } catch (...) {
        failure = std::current_exception();
    }
    m_activating = false;
    if (failure)
        std::rethrow_exception(failure);
    // Recorded for a setup that was really activated. On other statuses the old value stays until
    // deploy clears it.
    if (result.status == ManagedProfileActivationStatus::activated)
        m_fingerprint = fingerprint;
    co_return result;
}

// Writes the cached version into the app's state and turns a failure into a projectionFailed
// result instead of throwing. By then the core may already run the new configuration, so the
// caller needs the response and statistics along with the failure.
QCoro::Task<ManagedProfileApplicationResult> ManagedProfileApplicationService::projectActive(bool activated,
                                                                                            std::optional<ManagedNodeStats> stats,
                                                                                            bool reset,
                                                                                            std::optional<ManagedSyncResponse> response)
{
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    ManagedProfileApplicationResult r;
    r.response = response;
    r.stats = stats;
    std::exception_ptr failure;
    try {
        // Both are read again because an activation has just changed the cache. State without
        // artifacts, or the reverse, is not enough to project.
        r.cacheState = m_parts.cache->readCacheState();
        r.artifacts = co_await m_parts.cache->loadActiveArtifactState();
        if (!r.cacheState || !r.artifacts) {
            r.status = AppStatus::projectionFailed;
            r.message = QStringLiteral("Control plane returned no update but local cache is empty");
            co_return r;
        }
        co_await projectManagedProfile(m_parts.binding, *r.artifacts, r.cacheState->validatedAt, reset);
        r.status = activated ? AppStatus::activated : AppStatus::notModified;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The operation number was captured on entry, so the failure is recorded under this sync
        // even if another operation became current meanwhile.
        recordSync(operation, DiagnosticStage::projection, DiagnosticOutcome::failed);
        r.status = AppStatus::projectionFailed;
        r.message = errorMessage(failure);
    }
    co_return r;
}

// Shows the cached version in the app after a start, with no request to the service and no
// activation through the store. An empty cache is an ordinary outcome, while a cache state without
// artifacts is a projection failure.
QCoro::Task<ManagedProfileApplicationResult> ManagedProfileApplicationService::restoreActive()
{
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    ManagedProfileApplicationResult r;
    std::exception_ptr failure;
    try {
        r.cacheState = m_parts.cache->readCacheState();
        if (!r.cacheState) {
            r.status = AppStatus::noActiveProfile;
            co_return r;
        }
        try {
            r.artifacts = co_await m_parts.cache->loadActiveArtifactState();
        } catch (const ManagedProfileCipherException &e) {
            // The key is gone (a run without a keyring kept it in memory
            // only) or does not open the version: the cache is reset as a
            // sync would, so the next sync is a full one.
            if (e.code() != u"cache_key_missing" && e.code() != u"cache_key_invalid"
                && e.code() != u"artifact_decryption_failed")
                throw;
            recordSync(operation, DiagnosticStage::candidateRead, DiagnosticOutcome::failed);
            m_parts.cache->resetCache();
            m_fingerprint.reset();
            // A new result is built because r already holds the cache state read before the reset,
            // and that version no longer exists.
            ManagedProfileApplicationResult reset;
            reset.status = AppStatus::noActiveProfile;
            // Tells restoreAtStart that the profile was lost rather than absent, so it leaves the
            // current profile id in place for the next sync to fill.
            reset.cacheReset = true;
            co_return reset;
        }
        if (!r.artifacts) {
            r.status = AppStatus::projectionFailed;
            r.message = QStringLiteral("Active managed Profile artifacts are unavailable");
            co_return r;
        }
        co_await projectManagedProfile(m_parts.binding, *r.artifacts, r.cacheState->validatedAt, false);
        r.status = AppStatus::restored;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        recordSync(operation, DiagnosticStage::projection, DiagnosticOutcome::failed);
        r.status = AppStatus::projectionFailed;
        r.message = errorMessage(failure);
    }
    co_return r;
}

// ---- selections ---------------------------------------------------------------------

QCoro::Task<> ProfileSelectionStore::saveProfileSelection(QString subject, Profile profile)
{
    // A blank subject throws here, before the secure storage is asked for anything.
    const QString key = selectionKey(subject);
    Json record = Json::object();
    // The subject is stored inside the record as well as hashed into its key, so
    // loadProfileSelection can check whose record it has read.
    record["profile_subject"] = toStd(subject);
    record["profile"] = toJson(profile);
    co_await m_secrets->write(key, QString::fromUtf8(dumpJson(record)));
}

// No record means the account has saved no choices yet and gives an empty result. Text that does
// not parse, or a record that names another subject, is thrown, so one account's choices are not
// applied to another.
QCoro::Task<std::optional<Profile>> ProfileSelectionStore::loadProfileSelection(QString subject)
{
    const QString key = selectionKey(subject);
    const std::optional<QString> text = co_await m_secrets->read(key);
    if (!text)
        co_return std::nullopt;
    const Json record = parseJson(*text);
    // The object test comes first because value() throws on other JSON types. A missing subject
    // reads as null, which differs from a string and so counts as a mismatch.
    if (!record.is_object() || record.value("profile_subject", Json()) != Json(toStd(subject)))
        throw formatError(QStringLiteral("Profile owner mismatch"));
    co_return fromJson<Profile>(record.value("profile", Json()));
}

// Stored under one fixed key, so writing a subject replaces the previous one. This and the reader
// below hand back the storage's task directly and are not coroutines themselves.
QCoro::Task<> ProfileSelectionStore::writeCurrentSubject(QString subject) { return m_secrets->write(kCurrentSubjectKey, subject); }

QCoro::Task<std::optional<QString>> ProfileSelectionStore::readCurrentSubject() { return m_secrets->read(kCurrentSubjectKey); }

// ---- controller -----------------------------------------------------------------------

AccountManagedProfileService::AccountManagedProfileService(Hooks hooks) : m_h(std::move(hooks)) {}

// Coroutines still suspended hold their own shared copy of the flag, so they can read it after the
// controller is gone and stop before using a member.
AccountManagedProfileService::~AccountManagedProfileService() { *m_alive = false; }

// The member is set before publishing, so a listener that reads the controller's state from inside
// the callback sees the new one.
void AccountManagedProfileService::setState(ManagedProfileActionState state)
{
    m_state = std::move(state);
    if (m_h.publish)
        m_h.publish(m_state);
}

// Reads m_state, so it has to be called after setState. A failure raises the line to a warning and
// adds the report's text on a line of its own.
void AccountManagedProfileService::logState() const
{
    // Codes and numbers only: the report never holds a message text or an
    // account datum, so the line may go to the log whatever the outcome.
    QString line = QStringLiteral("Quorvel managed profile: ") + managedProfilePhaseName(m_state.phase);
    if (m_state.activeVersion)
        line += QStringLiteral(", version %1").arg(*m_state.activeVersion);
    if (m_state.compiledNodes)
        line += QStringLiteral(", %1 nodes").arg(*m_state.compiledNodes);
    if (m_state.failure)
        line += u'\n' + m_state.failure->text();
    AppLogger::instance().log(line, m_state.failure ? LogLevel::warning : LogLevel::info);
}

// Turns a service result into the published state, after recording its outcome. The diagnostics
// record goes to the current operation, so a caller that has been suspended must restore the
// operation first, as syncAndApply does.
void AccountManagedProfileService::setStateFromResult(const ManagedProfileApplicationResult &result,
                                                      const std::optional<QString> &syncRequestId)
{
    const bool ok = isSuccessful(result.status);
    DiagnosticFacts facts;
    facts.syncRequestId = syncRequestId;
    if (!ok) {
        const SyncFailureReport report = failureReportFromResult(result, syncRequestId);
        facts.failureReport = DiagnosticFailureReport{report.code, report.requestId, report.httpStatus, report.nodeStats};
    }
    DiagnosticsRecorder::shared().record(DiagnosticOperation::sync, DiagnosticStage::projection,
                                         ok ? DiagnosticOutcome::succeeded : DiagnosticOutcome::failed, facts);
    if (result.status == AppStatus::noActiveProfile) {
        setState({});
        logState();
        return;
    }
    // Starts from the present state so that what the result does not mention survives. After a
    // failed download, for instance, the version still in use remains shown.
    ManagedProfileActionState s = m_state;
    // recoveryRequired is kept for the cases where the core and the app may disagree: a failed
    // projection, or a rollback that failed too. Other failures, such as a busy activation, become
    // failed.
    if (ok)
        s.phase = ManagedProfilePhase::ready;
    else if (result.status == AppStatus::projectionFailed
             || (result.activation && result.activation->status == ManagedProfileActivationStatus::rollbackFailed))
        s.phase = ManagedProfilePhase::recoveryRequired;
    else
        s.phase = ManagedProfilePhase::failed;
    if (result.cacheState) {
        s.activeVersion = result.cacheState->activeProfileVersion;
        s.validatedAt = result.cacheState->validatedAt;
    }
    // A "not modified" answer brings no statistics, so the node count from the last compile stays.
    if (result.stats)
        s.compiledNodes = result.stats->compiled;
    if (result.response) {
        s.user = result.response->user;
        s.entitlement = result.response->entitlement;
    }
    // An empty text becomes no message at all, so a listener has one case to test for instead of
    // two.
    s.message = result.message.isEmpty() ? std::nullopt : std::optional<QString>(result.message);
    s.failure = ok ? std::nullopt : std::optional<SyncFailureReport>(failureReportFromResult(result, syncRequestId));
    setState(std::move(s));
    logState();
}

// Handles failures that were thrown, where no result exists. The version, user and entitlement
// already in the state are kept, and phase, message and report are replaced.
void AccountManagedProfileService::setFailed(const std::exception_ptr &error, const std::optional<QString> &syncRequestId)
{
    ManagedProfileActionState s = m_state;
    s.phase = ManagedProfilePhase::failed;
    s.message = errorMessage(error);
    s.failure = classifySyncFailure(error, syncRequestId);
    setState(std::move(s));
    logState();
}

// The entry for a sync: wraps it in a recorded operation and, after a migration that worked,
// stores the new compiler generation. It returns false when busy, signed out, failed or disposed
// of, and does not pass on what the sync throws. Details of a failure are found in the published
// state.
QCoro::Task<bool> AccountManagedProfileService::syncWithDiagnostics(QDateTime nowUtc)
{
    if (m_busy || m_h.authState().phase != QuorvelAuthPhase::signedIn)
        co_return false;
    const std::shared_ptr<bool> alive = m_alive;
    const qint64 marker = co_await m_h.schemaMarker();
    if (!*alive)
        co_return false;
    // A stored marker below the current generation means the cached configuration came from an
    // older compiler. If the marker is 1 and the generation 2, this sync is a full one with reset
    // set, and stays so on later calls until one of them activates.
    const bool migration = !m_migrated && marker < kManagedCompilerGeneration;
    const QString testUrl = m_h.delayTestUrl();
    const QString baseRequestId = freshUuid();
    // The lambda copies its values and is not a coroutine itself. checkedSync takes them as its
    // own parameters, so the task it returns does not depend on the closure's copies.
    std::function<QCoro::Task<bool>(qint64)> body = [this, migration, nowUtc, testUrl, baseRequestId](qint64) {
        return checkedSync(migration, nowUtc, testUrl, baseRequestId);
    };
    bool ok = false;
    try {
        ok = co_await DiagnosticsRecorder::shared().runOperation(DiagnosticOperation::sync, DiagnosticStage::operation, std::move(body));
    } catch (...) {
        // The error is not lost: the failing step below has set the failed state and its report
        // before rethrowing or returning.
        ok = false;
    }
    if (!*alive)
        co_return false;
    // Success alone does not complete a migration. A "not modified" answer activates no newly
    // compiled version, so the marker is left for a later sync to raise.
    if (ok && migration && m_lastActivated) {
        // Set before the marker is stored, so that a storage failure does not make later syncs in
        // this run reset the node choices again.
        m_migrated = true;
        // A marker that could not be stored is said: until it is, the next
        // start restores nothing and its first sync resets the node choice.
        std::exception_ptr unsaved;
        try {
            auto marking = m_h.setSchemaMarker(kManagedCompilerGeneration);
            co_await std::move(marking);
        } catch (...) {
            unsaved = std::current_exception();
        }
        if (!*alive)
            co_return false;
        // The new profile is active at this point, but the sync still reports false, because the
        // next start depends on the marker.
        if (unsaved) {
            setFailed(unsaved, baseRequestId);
            ok = false;
        }
    }
    co_return ok;
}

QCoro::Task<bool> AccountManagedProfileService::checkedSync(bool migration, QDateTime now, QString testUrlText,
                                                           QString baseRequestId)
{
    // A delay-test URL that is no URL is refused before anything is asked:
    // on a "not modified" answer it would otherwise reach the core as is.
    const QUrl testUrl(testUrlText, QUrl::StrictMode);
    // Strict parsing refuses malformed text instead of repairing it, and an empty text is invalid
    // as well.
    if (!testUrl.isValid()) {
        const std::exception_ptr refused = std::make_exception_ptr(formatError(QStringLiteral("Invalid delay test URL")));
        // While another sync runs, the published state belongs to it and is not overwritten. The
        // refusal is still thrown, so the recorded operation fails.
        if (!m_busy)
            setFailed(refused, baseRequestId);
        std::rethrow_exception(refused);
    }
    co_return co_await syncAndApply(migration, now, testUrl, baseRequestId);
}

// Performs the sync for the account signed in at its start: finds the choices to begin from,
// applies the update under the shared lock and publishes the result. Exceptions are gathered into
// failure and handled after the alive check, so this coroutine returns false rather than throwing
// them.
QCoro::Task<bool> AccountManagedProfileService::syncAndApply(bool migration, QDateTime now, QUrl testUrl, QString baseRequestId)
{
    // Tested again because syncWithDiagnostics waited after its own test, and another sync or a
    // restore may have begun. The flag is set below without a suspension between.
    if (m_busy)
        co_return false;
    const std::shared_ptr<bool> alive = m_alive;
    const std::shared_ptr<AsyncLock> shared = sharedLock();
    // The subject is fixed here and compared again under the lock, so a profile is not applied to
    // an account that signed in during the waits.
    const std::optional<QString> subject = m_h.authState().profileSubject;
    const std::optional<qint64> operation = DiagnosticsRecorder::currentOperation();
    m_busy = true;
    // Cleared at the start, so a sync that fails cannot pass off an earlier activation as its own
    // when syncWithDiagnostics decides about the marker.
    m_lastActivated = false;
    ManagedProfileActionState s = m_state;
    s.phase = ManagedProfilePhase::synchronizing;
    s.message.reset();
    s.failure.reset();
    setState(std::move(s));

    std::exception_ptr failure;
    bool ok = false;
    try {
        ManagedProfileSyncApi *api = m_h.syncApi ? m_h.syncApi() : nullptr;
        if (!api || !subject)
            throw SessionUnavailableError(QStringLiteral("not_authenticated"));
        const std::shared_ptr<ManagedProfileApplicationService> service = co_await m_h.service(*subject);
        ensureAlive(alive);
        std::optional<Profile> baseline;
        const std::optional<QString> current = co_await m_h.selections->readCurrentSubject();
        ensureAlive(alive);
        // Decides whose choices to start from. If account A was last current and B signs in, the
        // live profile still holds A's choices, so B's saved record is loaded. If B is already
        // current, the live profile is newer than the record and is used. With no current subject
        // stored, the saved record is tried as well.
        if (current != subject) {
            baseline = co_await m_h.selections->loadProfileSelection(*subject);
            ensureAlive(alive);
        } else {
            baseline = m_h.managedProfile();
        }
        // The node chosen before the sync is remembered, since applying the update may replace the
        // live profile it came from.
        std::optional<QString> previous;
        if (baseline)
            if (const QString *p = baseline->selectedMap.find(QStringLiteral("Proxy")))
                previous = *p;
        ManagedProfileApplicationResult result;
        {
            // May wait for a restore or a sign-out to finish. The guard's scope ends before the
            // state is published, so listeners are not called with the lock held.
            auto guard = co_await shared->acquire();
            ensureAlive(alive);
            const QuorvelAuthState auth = m_h.authState();
            // Signing out, or in as someone else, may have happened while waiting for the lock.
            // Stopping here leaves the new account's profile untouched.
            if (auth.phase != QuorvelAuthPhase::signedIn || auth.profileSubject != subject)
                throw SessionUnavailableError(QStringLiteral("account_changed"));
            SetupParams params;
            if (baseline)
                params.selectedMap = baseline->selectedMap;
            params.testUrl = testUrl.toString();
            // The operation is entered again because the waits above may have changed the current
            // one. migration is passed twice, once as the request for a full sync and once as the
            // reset of the choices.
            auto applying = inOperation(operation, [&] {
                return service->apply(*api, migration, now, testUrl, baseRequestId, migration, params);
            });
            result = co_await std::move(applying);
        }
        ensureAlive(alive);
        {
            // setStateFromResult records without an operation number of its own, so the scope
            // supplies this sync's.
            const OperationScope scope(operation);
            setStateFromResult(result, baseRequestId);
        }
        m_lastActivated = result.status == AppStatus::activated;
        const std::optional<Profile> after = m_h.managedProfile();
        const QString *next = after ? after->selectedMap.find(QStringLiteral("Proxy")) : nullptr;
        // Announces a node the user had picked and lost. A change from "A" to "B" is reported as
        // "B"; a change from "Automatic" is not, since no particular node was chosen, and neither
        // is a migration, which resets choices on purpose.
        if (isSuccessful(result.status) && !migration && previous && *previous != u"Automatic" && next && *next != *previous
            && m_h.nodeChanged)
            m_h.nodeChanged(*next);
        ok = isSuccessful(result.status);
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the failure handling, as both that and clearing m_busy would touch a destroyed
    // controller. ControllerDisposed ends here unreported.
    if (!*alive)
        co_return false;
    if (failure) {
        DiagnosticFacts facts;
        facts.operationNumber = operation;
        facts.syncRequestId = baseRequestId;
        facts.failureReport = diagnosticFailureReport(failure, baseRequestId);
        DiagnosticsRecorder::shared().record(DiagnosticOperation::sync, DiagnosticStage::operation, DiagnosticOutcome::failed, facts);
        setFailed(failure, baseRequestId);
    }
    // Cleared after the final state is published, so a listener that asks for a new sync from its
    // callback is refused as busy.
    m_busy = false;
    co_return ok;
}

// Shows the cached profile at program start. It holds m_busy throughout, so a sync asked for
// meanwhile returns false instead of running beside it.
QCoro::Task<> AccountManagedProfileService::restoreAtStart()
{
    if (m_busy)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    const std::shared_ptr<AsyncLock> shared = sharedLock();
    m_busy = true;
    ManagedProfileActionState s = m_state;
    s.phase = ManagedProfilePhase::restoring;
    s.message.reset();
    s.failure.reset();
    setState(std::move(s));
    const QuorvelAuthState auth = m_h.authState();
    // Stays 0 when nobody is signed in, where the marker is not read.
    qint64 marker = 0;
    if (auth.phase == QuorvelAuthPhase::signedIn) {
        marker = co_await m_h.schemaMarker();
        if (!*alive)
            co_return;
    }
    // A cache from an older compiler generation is not restored; the next sync migrates it. A
    // current profile id of -1 is cleared here, while other ids are left alone.
    if (auth.phase != QuorvelAuthPhase::signedIn || !auth.profileSubject || marker < kManagedCompilerGeneration) {
        if (m_h.currentProfileId() == -1)
            m_h.setCurrentProfileId(std::nullopt);
        setState({});
        m_busy = false;
        co_return;
    }
    std::exception_ptr failure;
    try {
        const std::shared_ptr<ManagedProfileApplicationService> service = co_await m_h.service(*auth.profileSubject);
        ensureAlive(alive);
        // Stays empty if the account changed while waiting for the lock, so an earlier account's
        // cache is not projected for the new one.
        std::optional<ManagedProfileApplicationResult> result;
        {
            auto guard = co_await shared->acquire();
            ensureAlive(alive);
            const QuorvelAuthState now = m_h.authState();
            if (now.phase == QuorvelAuthPhase::signedIn && now.profileSubject == auth.profileSubject)
                result = co_await service->restoreActive();
        }
        ensureAlive(alive);
        if (result && m_h.authState().profileSubject == auth.profileSubject) {
            // With an empty cache the id -1 points at nothing and is cleared. After a reset it is
            // kept, because the next sync is expected to bring the profile back.
            if (result->status == AppStatus::noActiveProfile && !result->cacheReset && m_h.currentProfileId() == -1)
                m_h.setCurrentProfileId(std::nullopt);
            setStateFromResult(*result, std::nullopt);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure)
        setFailed(failure, std::nullopt);
    m_busy = false;
}

// Takes the managed profile down for a sign-out, inside the lifecycle hook when there is one and
// directly otherwise. Errors reach the caller, so it can tell that the profile is still up.
QCoro::Task<> AccountManagedProfileService::deactivateForSignOut()
{
    if (!m_h.inLifecycle) {
        auto deactivating = deactivateHeld();
        co_await std::move(deactivating);
        co_return;
    }
    std::function<QCoro::Task<>()> body = [this, alive = m_alive] {
        // The inner lambda captures nothing and receives its values as parameters, which a
        // coroutine copies into its frame. With captures it would read them from the closure,
        // which may be gone by the time it resumes.
        return [](AccountManagedProfileService *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            if (!*alive)
                co_return;
            auto deactivating = self->deactivateHeld();
            co_await std::move(deactivating);
        }(this, alive);
    };
    auto running = m_h.inLifecycle(std::move(body));
    co_await std::move(running);
}

// Saves the account's choices and then stops the profile, in that order, since the choices are
// read from the live profile. The lock makes it wait for a sync or restore that is changing the
// profile.
QCoro::Task<> AccountManagedProfileService::deactivateHeld()
{
    const std::shared_ptr<bool> alive = m_alive;
    const std::shared_ptr<AsyncLock> shared = sharedLock();
    auto guard = co_await shared->acquire();
    if (!*alive)
        co_return;
    const std::optional<QString> subject = m_h.authState().profileSubject;
    const std::optional<Profile> managed = m_h.managedProfile();
    // While the secure storage wants the user's approval, writing the record
    // would only ask again; the flag is the credential store's own.
    const bool accessRequired =
        m_h.credentialAccessRequired ? m_h.credentialAccessRequired() : CredentialAccess::instance().required();
    if (subject && managed && !accessRequired) {
        const std::optional<QString> current = co_await m_h.selections->readCurrentSubject();
        if (!*alive)
            co_return;
        // Saves the live choices only under the account they belong to. If B signed in but the
        // live profile is still A's, writing it would put A's choices into B's record.
        if (current == subject) {
            co_await m_h.selections->saveProfileSelection(*subject, *managed);
            if (!*alive)
                co_return;
        }
    }
    // The listener stops first, then the system proxy goes off, then open connections close, and
    // the id is cleared last. A failure on the way therefore leaves the profile marked as current,
    // and deactivation can be tried again.
    if (m_h.currentProfileId() == -1) {
        const bool stopped = co_await m_h.stopListener();
        if (!*alive)
            co_return;
        // Thrown before the proxy is turned off or the state cleared, so the app does not claim
        // the profile is gone while its listener still runs.
        if (!stopped)
            throw SessionUnavailableError(QStringLiteral("managed_profile_stop_failed"));
        co_await m_h.proxyOff();
        if (!*alive)
            co_return;
        co_await m_h.closeConnections();
        if (!*alive)
            co_return;
        m_h.setCurrentProfileId(std::nullopt);
        if (m_h.clearGroups)
            m_h.clearGroups();
    }
    // Reached also when another profile is current, as the account's managed state has to go in
    // either case.
    setState({});
}

namespace {

// Gives out the compiled configuration of the account signed in at the time of the call; nothing
// is kept between calls. Being signed out and having no cached version are thrown as different
// errors, so the user can be told which it is.
class AccountCompiledConfigs final : public ManagedProfileSource {
public:
    explicit AccountCompiledConfigs(AccountManagedProfileService::Hooks *hooks) : m_h(hooks) {}
    QCoro::Task<std::optional<Json>> activeCompiledConfig() override
    {
        const QuorvelAuthState auth = m_h->authState();
        if (auth.phase != QuorvelAuthPhase::signedIn || !auth.profileSubject)
            throw SessionUnavailableError::noAccountProfile();
        const std::shared_ptr<ManagedProfileApplicationService> service = co_await m_h->service(*auth.profileSubject);
        const std::optional<ProfileArtifactSet> active = co_await service->cache().loadActiveArtifactState();
        // Signed in, nothing cached (a cache reset after its key was lost):
        // the profile comes with the next sync, which is what is said.
        if (!active)
            throw SessionUnavailableError::noCachedProfile();
        // A cached version without a managed section is no error and gives an empty result.
        if (!active->managedSection)
            co_return std::nullopt;
        co_return *active->managedSection;
    }

private:
    // Points into the controller and does not own it. The source, and a call on it that is still
    // suspended, must not outlive the controller.
    AccountManagedProfileService::Hooks *m_h;
};

} // namespace

std::shared_ptr<ManagedProfileSource> AccountManagedProfileService::compiledConfigSource()
{
    return std::make_shared<AccountCompiledConfigs>(&m_h);
}

std::shared_ptr<SecretStore> managedProfileSecrets()
{
    // A keyring that refuses them does not stop the account's profile: it
    // runs from memory for this run, as without a keyring.
    return std::make_shared<RunMemorySecretStore>();
}

std::shared_ptr<SecretStore> managedProfileKeySecrets()
{
    // A key the keyring holds but will not hand over now is not a lost key:
    // the refusal fails this use (the cache stays as it is, and a later
    // action asks again) rather than a new key being made under its name.
    return std::make_shared<RunMemorySecretStore>(nullptr, RefusedRead::fails);
}

// Opens the cache for one account. The subject and the storage's scope both go into choosing the
// directory, so accounts are kept apart, and a change of scope may lead to a different cache.
QCoro::Task<std::shared_ptr<ManagedProfileCache>> openManagedProfileCache(QString homeDir, QString subject)
{
    // A cache belongs to an account: blanks name nobody, and would share
    // one directory among every such account.
    if (trimManagedWhiteSpace(subject).isEmpty())
        throw SessionUnavailableError(QStringLiteral("profile_subject_required"));
    // The desktop plug-in names the storage's default, which adds no level,
    // so caches kept before the level existed are found where they were. A
    // plug-in that cannot answer leaves the default too: a cache whose key
    // is not there is reset by its first read.
    std::optional<QString> scope;
    try {
        auto asking = CredentialAccess::instance().sharedChannel()->scope();
        scope = co_await std::move(asking);
    } catch (...) {
    }
    co_return std::make_shared<ManagedProfileCache>(ManagedProfileCache::directoryFor(homeDir, subject, scope), subject,
                                                    managedProfileKeySecrets());
}

// Keeps one application service for the account last asked for. Renewed access to the credentials
// drops it, so the next request builds one anew with what the storage now gives.
ManagedProfileServices::ManagedProfileServices(Build build) : m_build(std::move(build))
{
    m_renewed = QObject::connect(&CredentialAccess::instance(), &CredentialAccess::accessRenewed, [this] {
        m_service.reset();
        // Raising the generation also covers a service still being built: it was started before
        // the renewal, and its number no longer matches when it is done.
        ++m_generation;
    });
}

ManagedProfileServices::~ManagedProfileServices()
{
    *m_alive = false;
    // The connection has no receiver object that would end it automatically, and its lambda uses
    // this object, so it must be cut by hand.
    QObject::disconnect(m_renewed);
}

// Returns the kept service if the subject matches, and otherwise builds one. The service carries
// the fingerprint and the activation flag, so sharing it lets successive syncs of an account see
// each other's work.
QCoro::Task<std::shared_ptr<ManagedProfileApplicationService>> ManagedProfileServices::forSubject(QString subject)
{
    // Copies: `co_return` of a non-const lvalue moves from it (QCoro).
    if (m_service && m_subject == subject)
        co_return std::shared_ptr<ManagedProfileApplicationService>(m_service);
    // Another account: its service starts from what that account saved, not
    // from the choices its last service made before the other account ran.
    if (m_subject != subject) {
        // The subject is changed before the build is awaited, so a call for the same account
        // meanwhile does not count as another change of account.
        m_subject = subject;
        m_service.reset();
        ++m_generation;
    }
    std::shared_ptr<bool> alive = m_alive;
    // A snapshot to compare after the wait. If A's build starts at generation 3 and B is asked for
    // meanwhile, the number becomes 4; A's service still goes to its caller but does not replace
    // B's.
    const qint64 generation = m_generation;
    auto building = m_build(subject);
    std::shared_ptr<ManagedProfileApplicationService> service = co_await std::move(building);
    // One built over access renewed, or for an account left, meanwhile
    // serves this read only.
    if (*alive && generation == m_generation)
        m_service = service;
    co_return service;
}

} // namespace qv
