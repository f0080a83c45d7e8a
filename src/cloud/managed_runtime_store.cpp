/*
 * Brings a staged profile candidate into the running core and makes it the cache's active version,
 * or puts the previous configuration back. Control runs from reading the candidate through a
 * preflight against the cache, validation by the core, the load, a check of the resulting proxy
 * group and removal of the plaintext file to the commit in the cache. Each stage is recorded for
 * diagnostics with its duration. The store keeps the expected proxy section in a member between
 * load and check, and activations share one core configuration file, so they must not overlap. A
 * separate function mirrors a version into the application's own profile and restores the profile
 * file when that fails.
 */
#include "cloud/managed_runtime_store.h"

#include "cloud/cloud_crypto.h"
#include "cloud/diagnostics.h"
#include "cloud/profile_envelope.h"
#include "model/result.h"
#include "model/runtime.h"
#include "model/timer_source.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <cerrno>
#include <cstdio>

namespace qv {

namespace {

using Status = ManagedProfileActivationStatus;

ManagedProfileCacheException storeError(const char *code, const char *message)
{
    return {QString::fromLatin1(code), QString::fromLatin1(message)};
}

QString errorText(const std::exception_ptr &error) { return describeFailure(error).message; }

// Gives the code only for a cache exception, by throwing the stored error again and catching it by
// type. Other errors, such as a failed rename, give none, and the result then explains itself
// through its message alone.
std::optional<QString> cacheCode(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ManagedProfileCacheException &e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

// Absent facts stay absent in the record: a start has no duration, and only the baseline stage
// says whether a baseline was found.
void recordStage(std::optional<qint64> operation, DiagnosticStage stage, DiagnosticOutcome outcome,
                 std::optional<bool> baselinePresent = std::nullopt, std::optional<qint64> elapsedMs = std::nullopt,
                 std::exception_ptr error = nullptr)
{
    DiagnosticFacts facts;
    facts.operationNumber = operation;
    facts.baselinePresent = baselinePresent;
    facts.elapsedMs = elapsedMs;
    facts.error = std::move(error);
    DiagnosticsRecorder::shared().record(DiagnosticOperation::sync, stage, outcome, facts);
}

// A stage of the activation: `started` now, and its end with the time it
// took (and the error that ended it), so a slow validation or load shows in
// the report.
class TimedStage {
public:
    TimedStage(std::optional<qint64> operation, DiagnosticStage stage)
        : m_operation(operation), m_stage(stage), m_started(TimerSource::current().now())
    {
        recordStage(operation, stage, DiagnosticOutcome::started);
    }
    // Nothing ends a stage on destruction, so each path has to call this once; a path that forgets
    // it leaves a start without an end in the report.
    void end(DiagnosticOutcome outcome, std::exception_ptr error = nullptr) const
    {
        recordStage(m_operation, m_stage, outcome, std::nullopt, (TimerSource::current().now() - m_started).count(),
                    std::move(error));
    }

private:
    std::optional<qint64> m_operation;
    DiagnosticStage m_stage;
    std::chrono::milliseconds m_started;
};

// rename(2) itself, so a failure leaves its errno for the report.
bool renamePath(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // Read errno before any string is built, since later calls may overwrite it.
        const int code = errno;
        throw FileError(QStringLiteral("file_read_failed"), QStringLiteral("Cannot read %1").arg(path), path, code);
    }
    return f.readAll();
}

// A missing or unreadable file fails as a FileError, and valid JSON that is not an object as a
// format error, so callers can look up members without checking the type again.
Json readMetadata(const QString &dir)
{
    const Json meta = parseJson(readAll(dir + QStringLiteral("/metadata.json")));
    if (!meta.is_object())
        throw formatError(QStringLiteral("Profile metadata must be an object"));
    return meta;
}

// A staged candidate's metadata must name its handle's version, schema and
// this compiler generation.
void checkCandidateMetadata(const QString &staged, const StagedProfileCandidate &handle)
{
    // The defaults decide what a missing member means. Without a version the comparison is against
    // null and fails, a missing schema counts as 1, and a missing generation counts as 0, which
    // differs from the current 6 and is refused.
    const Json meta = readMetadata(staged);
    if (meta.value("profile_version", Json()) != Json(handle.profileVersion))
        throw storeError("candidate_mismatch", "Candidate metadata does not match its handle");
    if (meta.value("profile_schema_version", Json(1)) != Json(handle.profileSchemaVersion))
        throw storeError("candidate_mismatch", "Candidate schema does not match its handle");
    if (meta.value("compiler_generation", Json(0)) != Json(kManagedCompilerGeneration))
        throw storeError("compiler_generation_mismatch", "Candidate was produced by another compiler generation");
}

// Two version directories hold the same stored content: equal artifact
// digests, or (former plaintext versions) equal files.
bool sameStoredContent(const QString &a, const QString &b)
{
    const Json ma = readMetadata(a);
    const Json mb = readMetadata(b);
    const Json da = ma.value("artifact_sha256", Json());
    const Json db = mb.value("artifact_sha256", Json());
    // Digests decide only when both sides have one. Otherwise the three files are compared byte
    // for byte, and a file absent on either side, even on both, counts as a difference.
    if (da.is_string() && db.is_string())
        return da == db;
    for (const char *name : {"envelope.bin", "source.yaml", "config.yaml"}) {
        const QString fa = a + u'/' + QLatin1String(name);
        const QString fb = b + u'/' + QLatin1String(name);
        if (!QFileInfo::exists(fa) || !QFileInfo::exists(fb) || readAll(fa) != readAll(fb))
            return false;
    }
    return true;
}

// What a version says of itself through its signed envelope; none when the
// envelope cannot be read or disagrees with the version it is stored as.
struct SignedIdentity {
    QString payloadSha256;
    ProfilePayloadEncoding encoding = ProfilePayloadEncoding::json;
    QString profileId;
    qint64 schemaVersion = 0;
    QString subject;
    qint64 profileVersion = 0;
    // Compares all six members, so equal payload bytes under another profile id are a different
    // identity. Issue and expiry times, the key and the signature are left out, so the same
    // profile signed again still matches.
    bool operator==(const SignedIdentity &) const = default;
};

// Parses the envelope again and holds its header against the version, schema and subject it is
// stored under, then hashes the payload afresh. A mismatch or a DecodeError gives no identity;
// other exceptions pass through to the caller.
std::optional<SignedIdentity> signedIdentity(const ProfileArtifactSet &set, const QString &subject)
{
    try {
        const Json envelope = parseJson(set.envelope);
        if (!envelope.is_object())
            return std::nullopt;
        const ProfileEnvelope parsed = ProfileEnvelope::fromJson(envelope);
        const ProfileEnvelopeHeader &h = parsed.header;
        if (h.profileVersion != set.version || h.schemaVersion != set.schemaVersion || h.subject != subject
            || parsed.payload.size() != h.payloadSize || cloudcrypto::sha256Hex(parsed.payload) != h.payloadSha256)
            return std::nullopt;
        return SignedIdentity{h.payloadSha256, h.payloadEncoding, h.profileId, h.schemaVersion, h.subject, h.profileVersion};
    } catch (const DecodeError &) {
        return std::nullopt;
    }
}

bool isJsonObject(const QByteArray &bytes)
{
    try {
        return parseJson(bytes).is_object();
    } catch (const DecodeError &) {
        return false;
    }
}

} // namespace

QString activationStatusName(ManagedProfileActivationStatus status)
{
    switch (status) {
    case Status::activated: return QStringLiteral("activated");
    case Status::busy: return QStringLiteral("busy");
    case Status::candidateReadFailed: return QStringLiteral("candidateReadFailed");
    case Status::validationFailed: return QStringLiteral("validationFailed");
    case Status::loadFailed: return QStringLiteral("loadFailed");
    case Status::cacheCommitFailed: return QStringLiteral("cacheCommitFailed");
    case Status::rollbackFailed: return QStringLiteral("rollbackFailed");
    }
    return {};
}

// The core is taken by reference and must outlive the task, while the name is a copy that survives
// the suspension. None means that the group is missing or lacks a string "now" or an array "all";
// members that are not strings are skipped.
QCoro::Task<std::optional<ManagedGroupState>> readManagedProxyState(ManagedCoreControl &core, QString name)
{
    const ProxiesData data = co_await core.getProxies();
    const auto it = data.proxies.is_object() ? data.proxies.find(toStd(name)) : data.proxies.end();
    if (it == data.proxies.end() || !it->is_object())
        co_return std::nullopt;
    const Json now = it->value("now", Json());
    const Json all = it->value("all", Json());
    if (!now.is_string() || !all.is_array())
        co_return std::nullopt;
    ManagedGroupState state;
    state.now = toQString(now.get<std::string>());
    for (const Json &m : all)
        if (m.is_string())
            state.all.push_back(toQString(m.get<std::string>()));
    co_return state;
}

// The operation number is read once here, so stages recorded after later suspensions still carry
// the number that was current when the store was created.
ManagedRuntimeConfigStore::ManagedRuntimeConfigStore(ManagedProfileCache &cache, ManagedCoreControl &core, QString coreConfigFile)
    : m_cache(cache), m_core(core), m_coreConfigFile(std::move(coreConfigFile)),
      m_operation(DiagnosticsRecorder::currentOperation())
{
}

// The token becomes a directory name, so its form is checked before a path is built from it. For
// version 12 it is "v12-" and 32 lower-case hex digits; with version 13 in the handle the same
// token is a candidate_mismatch.
void ManagedRuntimeConfigStore::checkHandle(const StagedProfileCandidate &handle) const
{
    static const QRegularExpression pattern(QStringLiteral("^v([1-9][0-9]*)-[a-f0-9]{32}$"));
    const auto match = pattern.match(handle.token);
    if (!match.hasMatch() || handle.profileVersion < 1 || handle.profileSchemaVersion < 1)
        throw storeError("invalid_candidate", "Candidate handle is invalid");
    // Compared as text, so a digit run too long for qint64 cannot overflow; the pattern admits no
    // leading zero, which keeps the text form unique.
    if (match.captured(1) != QString::number(handle.profileVersion))
        throw storeError("candidate_mismatch", "Candidate version does not match its token");
}

// Checks the handle, then the directory, then the metadata, and only then reads the artifacts.
// Preflight, activation and the collision check all read the candidate through here, so they
// refuse it by the same rules.
QCoro::Task<ProfileArtifactSet> ManagedRuntimeConfigStore::loadStagedCandidate(StagedProfileCandidate handle)
{
    checkHandle(handle);
    const QString dir = m_cache.stagingDirectory() + u'/' + handle.token;
    if (!QFileInfo(dir).isDir())
        throw storeError("candidate_missing", "Candidate data is no longer available");
    // Without its metadata the candidate is incomplete, as reading it says.
    if (QFileInfo::exists(dir + QStringLiteral("/metadata.json")))
        checkCandidateMetadata(dir, handle);
    std::optional<ProfileArtifactSet> set = co_await m_cache.readProfileArtifacts(dir, handle.profileVersion, handle.profileSchemaVersion,
                                                                                 QStringLiteral("candidate_incomplete"));
    co_return std::move(*set);
}

// Decides whether a version number that is already stored may take different content. Returning
// means yes, and a refusal is thrown as version_collision. Both callers come here only after the
// stored contents were found to differ.
QCoro::Task<> ManagedRuntimeConfigStore::checkCollision(QString storedDir, StagedProfileCandidate handle, bool rewrite)
{
    // Only the version and schema that the state names as active may be replaced; without a state
    // there is no such version and the collision stands.
    const std::optional<ManagedProfileCacheState> state = m_cache.readCacheState();
    if (!state || state->activeProfileVersion != handle.profileVersion
        || state->activeProfileSchemaVersion != handle.profileSchemaVersion)
        throw storeError("version_collision", "The version already exists with different source content");
    // A rewrite needs no further proof: it may replace the active version's content even when the
    // signed profile differs.
    if (rewrite)
        co_return;
    // An incremental sync may only bring the same signed profile again:
    // compare what the two versions say of themselves.
    std::optional<ProfileArtifactSet> stored =
        co_await m_cache.readVersion(handle.profileVersion, handle.profileSchemaVersion, QStringLiteral("version_incomplete"));
    const ProfileArtifactSet candidate = co_await loadStagedCandidate(handle);
    // Stays false when the stored version cannot be read or when only one of the two sides has a
    // signed identity.
    bool passes = false;
    if (stored) {
        const std::optional<SignedIdentity> a = signedIdentity(*stored, m_cache.subject());
        const std::optional<SignedIdentity> b = signedIdentity(candidate, m_cache.subject());
        // Two identities must be equal. With none on either side, the envelope, source and label
        // must match exactly, and the stored envelope must not be a JSON object: a JSON envelope
        // without an identity is a broken one, and equal bytes do not excuse it.
        if (a && b)
            passes = *a == *b;
        else if (!a && !b)
            passes = !isJsonObject(stored->envelope) && stored->envelope == candidate.envelope
                && stored->sourceYaml == candidate.sourceYaml && stored->label == candidate.label;
    }
    if (!passes)
        throw storeError("version_collision", "The version already exists with different source content");
    Q_UNUSED(storedDir);
}

// Runs before the core is touched, so a candidate the cache would refuse leaves the running
// configuration alone. The commit repeats these checks, because the cache may have changed while
// validation and load were awaited.
QCoro::Task<> ManagedRuntimeConfigStore::preflightCandidate(StagedProfileCandidate handle, bool rewrite)
{
    // Loaded only for its checks; the artifacts are dropped.
    co_await loadStagedCandidate(handle);
    const std::optional<ManagedProfileCacheState> state = m_cache.readCacheState();
    // With 7 as the highest seen version, 6 is refused here, while 7 itself goes on to the
    // collision check.
    if (state && handle.profileVersion < state->highestSeenProfileVersion)
        throw storeError("rollback_candidate", "Candidate is older than the highest accepted version");
    const QString versionDir = m_cache.versionDirectory(handle.profileVersion, handle.profileSchemaVersion);
    if (QFileInfo(versionDir).isDir() && !sameStoredContent(versionDir, m_cache.stagingDirectory() + u'/' + handle.token))
        co_await checkCollision(versionDir, handle, rewrite);
}

void ManagedRuntimeConfigStore::discardCandidate(const StagedProfileCandidate &handle)
{
    // An empty token would name the staging directory itself, and a slash or a leading dot could
    // lead out of it, as ".." does. Such tokens are ignored without an error, because a handle may
    // arrive here before its form was checked.
    if (!handle.token.isEmpty() && !handle.token.contains(u'/') && !handle.token.startsWith(u'.'))
        ManagedProfileCache::removeTree(m_cache.stagingDirectory() + u'/' + handle.token);
}

// Reads and preflights the candidate, then hands it to stageRuntimeConfig with the commit and
// discard steps bound to its handle. Failures of the first two stages come back as results; a
// validation request that breaks later still leaves as an exception.
QCoro::Task<ManagedProfileActivationResult> ManagedRuntimeConfigStore::activateCandidate(StagedProfileCandidate handle, bool rewrite,
                                                                                        SetupParams params, QDateTime serverTime)
{
    ProfileArtifactSet set;
    std::exception_ptr readError;
    const TimedStage readStage(m_operation, DiagnosticStage::candidateRead);
    try {
        set = co_await loadStagedCandidate(handle);
    } catch (...) {
        readError = std::current_exception();
    }
    readStage.end(readError ? DiagnosticOutcome::failed : DiagnosticOutcome::succeeded, readError);
    if (readError)
        co_return ManagedProfileActivationResult{Status::candidateReadFailed, errorText(readError), {}, {}};
    std::exception_ptr preflightError;
    const TimedStage preflightStage(m_operation, DiagnosticStage::cachePreflight);
    try {
        co_await preflightCandidate(handle, rewrite);
    } catch (...) {
        preflightError = std::current_exception();
    }
    preflightStage.end(preflightError ? DiagnosticOutcome::failed : DiagnosticOutcome::succeeded, preflightError);
    // A preflight refusal is reported as cacheCommitFailed, the same status as a failed commit,
    // with the cache's code to tell the causes apart. The staged directory is removed, unlike
    // after a failed read.
    if (preflightError) {
        discardCandidate(handle);
        co_return ManagedProfileActivationResult{Status::cacheCommitFailed, errorText(preflightError), {}, cacheCode(preflightError)};
    }
    // Both steps copy the handle, since they run after suspensions, but they also hold this store,
    // which must live until the activation ends.
    CommitStep commit = [this, handle, rewrite, serverTime]() { return commitCandidate(handle, rewrite, serverTime); };
    std::function<void()> discard = [this, handle] { discardCandidate(handle); };
    co_return co_await stageRuntimeConfig(std::move(set), std::move(params), handle.token, std::move(commit), std::move(discard));
}

// Asks the core what it really loaded and returns none when that fits, or a message that makes the
// caller roll back. It relies on stageRuntimeConfig having set the expected section for this same
// activation.
QCoro::Task<std::optional<QString>> ManagedRuntimeConfigStore::verifyManagedSelection(QString runtimeYaml, SetupParams params)
{
    Q_UNUSED(runtimeYaml);
    std::vector<QString> expected;
    if (m_expectedSection)
        for (const Group &g : mergeManagedProxyGroups(*m_expectedSection))
            for (const Proxy &p : g.all)
                expected.push_back(p.name);
    // The pointer refers into this coroutine's own copy of the parameters, so it stays valid
    // across the await below.
    const QString *selection = params.selectedMap.find(QStringLiteral("Proxy"));
    // With no expected nodes and no chosen one there is nothing to compare, and the core is not
    // asked.
    if (expected.empty() && !selection)
        co_return std::nullopt;
    std::optional<ManagedGroupState> group;
    try {
        group = co_await readManagedProxyState(m_core, QStringLiteral("Proxy"));
    } catch (...) {
        // A failed query becomes a message, not an exception, so the caller still reaches its
        // rollback.
        co_return QStringLiteral("Unable to verify the active managed Proxy selection: ") + errorText(std::current_exception());
    }
    if (!group)
        co_return QStringLiteral("Managed Proxy group is unavailable after load");
    const auto inGroup = [&](const QString &name) { return std::find(group->all.begin(), group->all.end(), name) != group->all.end(); };
    if (!std::all_of(expected.begin(), expected.end(), inGroup))
        co_return QStringLiteral("Managed Proxy nodes are missing after load");
    // Membership comes first to give the more exact message. For a group of A and B with A active,
    // a selection of C is not a member, while B is a member but does not match the active state.
    if (selection) {
        if (!inGroup(*selection))
            co_return QStringLiteral("Managed Proxy selection is not a member of the active group");
        if (group->now != *selection)
            co_return QStringLiteral("Managed Proxy selection does not match the active Core state");
    }
    co_return std::nullopt;
}

// Puts the baseline file back and has the core load it, then deletes the file. None means the core
// accepted it; otherwise the text says why not. Exceptions are turned into that text, so the
// caller can report it beside the failure that led here.
QCoro::Task<std::optional<QString>> ManagedRuntimeConfigStore::rollbackRuntimeConfig(std::optional<QByteArray> baseline,
                                                                                    SetupParams params, QString token)
{
    std::exception_ptr failure;
    QString answer;
    // Created only once the file is in place, so the time covers the core's load alone. If writing
    // the baseline fails first, the failure is recorded without a duration.
    std::optional<TimedStage> rollbackStage;
    try {
        // Without a baseline the new file is removed and recorded as unavailable, yet the core is
        // still told to set up, so that it does not simply keep the configuration being undone.
        if (!baseline) {
            QFile::remove(m_coreConfigFile);
            recordStage(m_operation, DiagnosticStage::rollback, DiagnosticOutcome::unavailable);
        } else {
            ManagedProfileCache::atomicWriteBytes(m_coreConfigFile, *baseline, QStringLiteral(".rollback-%1.tmp").arg(token));
        }
        rollbackStage.emplace(m_operation, DiagnosticStage::rollback);
        answer = co_await m_core.setupConfig(params);
    } catch (...) {
        failure = std::current_exception();
    }
    // The restored configuration holds connection details: it stays on disk
    // only as long as the core needs to read it, whatever the load did.
    QFile::remove(m_coreConfigFile);
    const auto endRollback = [&](DiagnosticOutcome outcome, std::exception_ptr error = nullptr) {
        if (rollbackStage)
            rollbackStage->end(outcome, std::move(error));
        else
            recordStage(m_operation, DiagnosticStage::rollback, outcome, std::nullopt, std::nullopt, std::move(error));
    };
    // An exception counts as a failure even if its text is empty; for an answer from the core,
    // empty means success.
    if (failure) {
        endRollback(DiagnosticOutcome::failed, failure);
        co_return errorText(failure);
    }
    endRollback(answer.isEmpty() ? DiagnosticOutcome::succeeded : DiagnosticOutcome::failed);
    if (answer.isEmpty())
        co_return std::nullopt;
    co_return answer;
}

// Carries the artifacts through validation, baseline, load, check, cleanup and commit, in that
// order. Until the core file is overwritten a failure needs no rollback; after the load, a
// reported failure goes through rollbackRuntimeConfig. Both callbacks may be empty, and without a
// commit the activation ends once the plaintext is removed.
QCoro::Task<ManagedProfileActivationResult> ManagedRuntimeConfigStore::stageRuntimeConfig(ProfileArtifactSet set, SetupParams params,
                                                                                         QString token, CommitStep commit,
                                                                                         std::function<void()> discard)
{
    const auto runDiscard = [&] {
        if (discard)
            discard();
    };
    // Must be set before the load, since verifyManagedSelection takes the expected node names from
    // this member and not from its arguments.
    m_expectedSection = set.managedSection;
    const QByteArray runtime = set.runtimeYaml.toUtf8();
    const QString dir = QFileInfo(m_coreConfigFile).absolutePath();
    QDir().mkpath(dir);

    // Validation: the file is removed whatever the core answers, also when
    // the request itself fails.
    const QString validatePath = dir + QStringLiteral("/.quorvel-validate-%1.yaml").arg(token);
    QString validation;
    std::exception_ptr validationError;
    const TimedStage validationStage(m_operation, DiagnosticStage::validation);
    try {
        ManagedProfileCache::writeAndFlush(validatePath, runtime);
        validation = co_await m_core.validateConfig(validatePath);
    } catch (...) {
        validationError = std::current_exception();
    }
    QFile::remove(validatePath);
    // A validation that could not be asked (the core's channel broke, the
    // file could not be written) is no verdict on the configuration: it
    // ends the activation as an error, classified by its cause, and the
    // candidate is dropped as for a refusal.
    if (validationError) {
        validationStage.end(DiagnosticOutcome::failed, validationError);
        runDiscard();
        std::rethrow_exception(validationError);
    }
    // An empty answer means valid; other text is the core's reason and becomes the result's
    // message.
    validationStage.end(validation.isEmpty() ? DiagnosticOutcome::succeeded : DiagnosticOutcome::failed);
    if (!validation.isEmpty()) {
        runDiscard();
        co_return ManagedProfileActivationResult{Status::validationFailed, validation, {}, {}};
    }

    std::optional<QByteArray> baseline;
    // The baseline has to be taken before the file is overwritten. A file on disk wins; successful
    // activations and rollbacks remove it, so usually the cache's active version supplies the
    // text.
    if (QFileInfo::exists(m_coreConfigFile)) {
        // Tested by file size, before the content is read into memory.
        if (QFileInfo(m_coreConfigFile).size() > kMaxProfileYamlBytes) {
            runDiscard();
            co_return ManagedProfileActivationResult{Status::loadFailed, QStringLiteral("Existing runtime config exceeds the rollback limit"),
                                                     {}, {}};
        }
        baseline = readAll(m_coreConfigFile);
    } else if (const std::optional<ProfileArtifactSet> active = co_await m_cache.loadActiveArtifactState()) {
        QByteArray bytes = active->runtimeYaml.toUtf8();
        // Measured on the UTF-8 bytes that would be written back, since a QString's length counts
        // UTF-16 units and can be smaller.
        if (bytes.size() > kMaxProfileYamlBytes)
            throw formatError(QStringLiteral("Cached runtime config exceeds the rollback limit"));
        baseline = std::move(bytes);
    }
    // The stage succeeds without a baseline too, as on a first activation; the flag tells the two
    // cases apart.
    recordStage(m_operation, DiagnosticStage::baseline, DiagnosticOutcome::succeeded, baseline.has_value());

    // From here on the old content exists only in the baseline variable, and the new plaintext
    // lies on disk until the cleanup or the rollback removes it.
    ManagedProfileCache::atomicWriteBytes(m_coreConfigFile, runtime, QStringLiteral(".%1.tmp").arg(token));

    // A load that throws is a failed load: the baseline comes back either way.
    QString loadAnswer;
    const TimedStage loadStage(m_operation, DiagnosticStage::coreLoad);
    try {
        loadAnswer = co_await m_core.setupConfig(params);
    } catch (...) {
        loadAnswer = errorText(std::current_exception());
    }
    // The core control is told of this one answer separately; the load still counts as failed and
    // is rolled back like others.
    if (loadAnswer == u"tun_start_failed")
        m_core.tunStartFailed();
    loadStage.end(loadAnswer.isEmpty() ? DiagnosticOutcome::succeeded : DiagnosticOutcome::failed);
    std::optional<QString> failure;
    if (!loadAnswer.isEmpty()) {
        failure = loadAnswer;
    } else {
        // An empty load answer is not enough: the expected nodes and the selection must also be
        // visible in the core's Proxy group.
        failure = co_await verifyManagedSelection(set.runtimeYaml, params);
        recordStage(m_operation, DiagnosticStage::selection, failure ? DiagnosticOutcome::failed : DiagnosticOutcome::succeeded);
    }
    // Runs only after the check has passed. A file that cannot be removed fails the whole
    // activation, so plaintext is not left behind under a success; a file already gone counts as
    // removed.
    if (!failure) {
        const TimedStage cleanupStage(m_operation, DiagnosticStage::plaintextCleanup);
        QFile written(m_coreConfigFile);
        if (written.exists() && !written.remove()) {
            const int code = errno;
            failure = QStringLiteral("Unable to remove the managed runtime config: ") + written.errorString();
            cleanupStage.end(DiagnosticOutcome::failed, std::make_exception_ptr(FileError(
                                                            QStringLiteral("file_remove_failed"), *failure, m_coreConfigFile, code)));
        } else {
            cleanupStage.end(DiagnosticOutcome::succeeded);
        }
    }
    if (failure) {
        const std::optional<QString> rollbackError = co_await rollbackRuntimeConfig(baseline, params, token);
        // Discarded after the rollback, because the running core matters more than the staged
        // copy.
        runDiscard();
        // The first failure stays the message and the rollback's own error goes in beside it; the
        // status is rollbackFailed only if the rollback failed as well.
        co_return ManagedProfileActivationResult{rollbackError ? Status::rollbackFailed : Status::loadFailed, *failure, rollbackError, {}};
    }
    if (!commit)
        co_return ManagedProfileActivationResult{};

    // Kept in a variable because C++ allows no co_await inside a catch handler, and the rollback
    // below has to be awaited.
    std::exception_ptr commitError;
    const TimedStage commitStage(m_operation, DiagnosticStage::cacheCommit);
    try {
        co_await commit();
    } catch (...) {
        commitError = std::current_exception();
    }
    if (!commitError) {
        commitStage.end(DiagnosticOutcome::succeeded);
        co_return ManagedProfileActivationResult{};
    }
    // The core already runs the new configuration at this point, so a failed commit must bring the
    // baseline back, or core and cache would disagree about the active version.
    commitStage.end(DiagnosticOutcome::failed, commitError);
    const std::optional<QString> rollbackError = co_await rollbackRuntimeConfig(baseline, params, token);
    co_return ManagedProfileActivationResult{rollbackError ? Status::rollbackFailed : Status::cacheCommitFailed, errorText(commitError),
                                             rollbackError, cacheCode(commitError)};
}

// Moves the staged directory into place as the stored version and then writes the state that names
// it. The handle, metadata and version checks run again here because time has passed since the
// preflight. A failure after the stored version was moved aside puts that version back before the
// error is thrown on.
QCoro::Task<> ManagedRuntimeConfigStore::commitCandidate(StagedProfileCandidate handle, bool rewrite, QDateTime serverTime)
{
    checkHandle(handle);
    const QString staged = m_cache.stagingDirectory() + u'/' + handle.token;
    if (!QFileInfo(staged).isDir())
        throw storeError("candidate_missing", "Candidate data is no longer available");
    checkCandidateMetadata(staged, handle);
    const std::optional<ManagedProfileCacheState> old = m_cache.readCacheState();
    const RecoveryMetadata checkpoint = m_cache.readRecoveryMetadata();
    // The floor is kept in two places and the higher one counts. With 9 in the recovery metadata
    // and 7 in the state, version 8 is refused, although the state alone would admit it; a missing
    // state counts as 0.
    const qint64 floor = std::max(checkpoint.floor, old ? old->highestSeenProfileVersion : 0);
    if (handle.profileVersion < floor)
        throw storeError("rollback_candidate", "Candidate is older than the highest accepted version");

    // rename(2) creates no parent directories, so this one must exist first.
    QDir().mkpath(m_cache.directory() + QStringLiteral("/versions"));
    const QString target = m_cache.versionDirectory(handle.profileVersion, handle.profileSchemaVersion);
    QString movedAside;
    std::exception_ptr failure;
    try {
        if (QFileInfo(target).isDir()) {
            if (sameStoredContent(target, staged)) {
                // The stored copy is kept as it is. The state is still written below, which makes
                // this version active and renews its validation time.
                ManagedProfileCache::removeTree(staged);
            } else {
                // Must come before the moves, because it reads both the stored and the staged
                // directory at their usual places.
                co_await checkCollision(target, handle, rewrite);
                // rename(2) replaces a directory only if it is empty, so the stored version has to
                // step aside. The backup lies next to it, where moving it back is again a plain
                // rename.
                movedAside = target + QStringLiteral(".quorvel-") + ManagedProfileCache::newVersionToken(handle.profileVersion)
                    + QStringLiteral(".backup");
                if (!renamePath(target, movedAside)) {
                    const int code = errno;
                    // Nothing was moved, so the recovery below must not try to move it back.
                    movedAside.clear();
                    throw FileError(QStringLiteral("file_move_failed"), QStringLiteral("Cannot move the stored version aside"), target,
                                    code);
                }
                if (!renamePath(staged, target))
                    throw FileError(QStringLiteral("file_move_failed"), QStringLiteral("Cannot commit the candidate"), target, errno);
            }
        } else if (!renamePath(staged, target)) {
            throw FileError(QStringLiteral("file_move_failed"), QStringLiteral("Cannot commit the candidate"), target, errno);
        }

        ManagedProfileCacheState state;
        state.compilerGeneration = kManagedCompilerGeneration;
        state.profileSubject = m_cache.subject();
        state.activeProfileVersion = handle.profileVersion;
        state.activeProfileSchemaVersion = handle.profileSchemaVersion;
        // Taking the maximum keeps the mark from falling.
        state.highestSeenProfileVersion = std::max(old ? old->highestSeenProfileVersion : 0, handle.profileVersion);
        state.acceptedProfileVersions = old ? old->acceptedProfileVersions : std::vector<qint64>{};
        state.acceptedProfileVersions.push_back(handle.profileVersion);
        // Sorting first makes duplicates neighbours, as std::unique needs: 3, 5 with 4 becomes 3,
        // 4, 5, and with 5 again stays 3, 5.
        std::sort(state.acceptedProfileVersions.begin(), state.acceptedProfileVersions.end());
        state.acceptedProfileVersions.erase(std::unique(state.acceptedProfileVersions.begin(), state.acceptedProfileVersions.end()),
                                            state.acceptedProfileVersions.end());
        state.validatedAt = serverTime.toUTC();
        // The floor is raised before the state names the version, so it is
        // never below what the state accepts.
        m_cache.writeRecoveryMetadata(std::max(checkpoint.floor, state.highestSeenProfileVersion), checkpoint.keyId);
        // This write is the switch: until it succeeds, the state on disk still describes what was
        // active before.
        ManagedProfileCache::atomicWriteJson(m_cache.directory() + QStringLiteral("/state.json"), state.toJson());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!movedAside.isEmpty()) {
            // The target is absent when the second rename failed. If it is there, it is the new
            // version and returns to staging first, which frees the name for the backup.
            if (QFileInfo(target).isDir())
                QDir().rename(target, staged);
            QDir().rename(movedAside, target);
        }
        std::rethrow_exception(failure);
    }
    // The backup may go only now that the state is written, since the recovery above depends on
    // it.
    if (!movedAside.isEmpty())
        ManagedProfileCache::removeTree(movedAside);
    const QDir versions(m_cache.directory() + QStringLiteral("/versions"));
    for (const QString &name : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir v(versions.filePath(name));
        // Only versions that hold an encrypted artifact lose their plaintext files; in a version
        // without one these files are the content itself.
        if (v.exists(QStringLiteral("artifact.enc")))
            for (const char *plain : {"envelope.bin", "source.yaml", "config.yaml"})
                QFile::remove(v.filePath(QString::fromLatin1(plain)));
    }
    // Removes every staged candidate, not just this one, so another handle still waiting would
    // fail with candidate_missing afterwards.
    ManagedProfileCache::removeTree(m_cache.stagingDirectory());
}

// Writes the version to the profile file, saves and selects the matching profile, and restores the
// file if a step throws. The binding is held by reference and must outlive the task; its callbacks
// are optional, and an empty one is skipped.
QCoro::Task<> projectManagedProfile(const ProfileStoreBinding &binding, ProfileArtifactSet set, QDateTime validatedAt,
                                    bool selectionReset)
{
    const QString file = binding.managedProfileFile;
    std::optional<QByteArray> baseline;
    if (QFileInfo::exists(file)) {
        // The old file is held in memory for the restore, so its size is tested before it is read.
        if (QFileInfo(file).size() > kMaxProfileYamlBytes)
            throw ManagedProfileProjectionException(QStringLiteral("projection_baseline_too_large"),
                                                    QStringLiteral("Existing managed Profile exceeds the rollback limit"));
        baseline = readAll(file);
    }
    std::optional<Profile> existing = binding.readProfile ? binding.readProfile() : std::nullopt;
    Profile profile;
    // An existing profile is the starting point, so fields not set below keep their values. A new
    // one starts with id -1.
    if (existing) {
        profile = *existing;
    } else {
        profile.id = -1;
        profile.autoUpdateDuration = Duration(std::chrono::hours(24));
    }
    profile.label = set.label;
    // Whatever the existing profile held, a managed one has no URL, no automatic update and no
    // script, and uses the standard overwrite type.
    profile.url.clear();
    profile.lastUpdateDate = validatedAt.toLocalTime();
    profile.autoUpdate = false;
    profile.overwriteType = OverwriteType::standard;
    profile.scriptId.reset();
    if (set.managedSection)
        profile.selectedMap = extractManagedProxySection(profile.selectedMap, *set.managedSection, selectionReset);
    // The current group stays only when the managed section names it; a
    // plaintext version has none, so it shows "Proxy".
    std::optional<QString> group;
    // A selection reset skips this search. Otherwise a current group "Auto" stays if the section
    // has a group of that name, and becomes "Proxy" if not.
    if (!selectionReset && profile.currentGroupName && set.managedSection) {
        const Json groups = set.managedSection->value("proxy-groups", Json());
        if (groups.is_array())
            for (const Json &g : groups)
                if (g.is_object() && g.value("name", Json()) == Json(toStd(*profile.currentGroupName)))
                    group = profile.currentGroupName;
    }
    profile.currentGroupName = group.value_or(QStringLiteral("Proxy"));

    std::exception_ptr failure;
    try {
        // For an encrypted version the file gets only a placeholder, which keeps the source text
        // out of the profile file.
        const QByteArray content = set.encrypted ? QByteArray(kManagedProfilePlaceholder) : set.sourceYaml.toUtf8();
        QDir().mkpath(QFileInfo(file).absolutePath());
        ManagedProfileCache::atomicWriteBytes(
            file, content, QStringLiteral(".quorvel-%1.tmp").arg(QDateTime::currentMSecsSinceEpoch() * 1000));
        // The save is awaited before the state and the selection change, so a failed save leaves
        // both as they were.
        if (binding.saveProfile)
            co_await binding.saveProfile(profile);
        if (binding.replaceInState)
            binding.replaceInState(profile);
        if (binding.selectProfile)
            binding.selectProfile(profile.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    try {
        // Without an earlier file, undoing means removing the new one.
        if (baseline)
            ManagedProfileCache::atomicWriteBytes(file, *baseline, QStringLiteral(".quorvel-rollback.tmp"));
        else
            QFile::remove(file);
    } catch (...) {
        // Both texts go into one error, since the cause of the failed projection would otherwise
        // be lost behind the failed restore.
        throw ManagedProfileProjectionException(QStringLiteral("projection_rollback_failed"),
                                                errorText(failure) + QStringLiteral("; rollback failed: ")
                                                    + errorText(std::current_exception()));
    }
    // The file is restored, but the projection still failed, so the caller gets the first error
    // with its type intact.
    std::rethrow_exception(failure);
}

} // namespace qv
