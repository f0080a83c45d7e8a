/*
 * Reads an account's cached managed profile from disk and checks it step by step: state.json names
 * the active version, and that version's folder holds the metadata and the artifacts its digest
 * covers. readManagedProfileCache drives this path; it answers damage a full sync can mend with
 * resetCache and passes other errors on. The recovery checkpoint carries the version floor and the
 * key id across a reset, so it is written before the old folder is moved. JSON files are replaced
 * through a flushed temporary file and a rename.
 */
#include "cloud/managed_profile_cache.h"

#include "cloud/artifact_cipher.h"
#include "cloud/cloud_crypto.h"
#include "cloud/diagnostics.h"
#include "cloud/managed_candidates.h"
#include "cloud/managed_profile_schema.h"
#include "model/l10n/msg.h"
#include "platform/secret_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace qv {

namespace {

// The code matters beyond the report: readManagedProfileCache decides by it whether the cache is
// reset.
ManagedProfileCacheException cacheError(const char *code, const char *message)
{
    return {QString::fromLatin1(code), QString::fromLatin1(message)};
}

// Refuses 3.0 as well as "3", since a JSON number with a fraction part is held as a floating-point
// value.
bool isInteger(const Json &j) { return j.is_number_integer() || j.is_number_unsigned(); }

// A missing key and an explicit null both take the absent value, or throw if there is none. A
// value that is present but wrong throws even where a default exists: with absent 0 and minimum 0,
// no key gives 0 and -1 throws.
qint64 intField(const Json &object, const char *key, std::optional<qint64> absent, qint64 minimum, const char *message)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (absent)
            return *absent;
        throw formatError(QString::fromLatin1(message));
    }
    if (!isInteger(*it) || it->get<qint64>() < minimum)
        throw formatError(QString::fromLatin1(message));
    return it->get<qint64>();
}

// A signed time: one without a zone is read as UTC, never as local time.
std::optional<QDateTime> parseUtcTime(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid())
        return std::nullopt;
    // Relabels the clock reading instead of converting it: 12:00 without a zone stays 12:00 UTC,
    // where toUTC alone would shift it by the machine's offset.
    if (t.timeSpec() == Qt::LocalTime)
        t.setTimeSpec(Qt::UTC);
    return t.toUTC();
}

QByteArray readFileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // Saved before the message is built, as further calls may change errno.
        // readManagedProfileCache uses this value to tell a vanished file from other faults.
        const int code = errno;
        throw FileError(QStringLiteral("file_read_failed"), msg::cannotReadFileReason(path, f.errorString()), path, code);
    }
    return f.readAll();
}

Json readJsonObject(const QString &path, const char *notObject)
{
    Json value = parseJson(readFileBytes(path));
    if (!value.is_object())
        throw formatError(QString::fromLatin1(notObject));
    return value;
}

// A rename lasts through a power loss only once the directory itself is flushed, so this follows
// the rename in atomicWriteBytes. It reports no failure, because the new file is already in place
// by then.
void syncDirectory(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The shape of a SHA-256 digest in lower-case hex. The type test stands first because
// get<std::string> throws on other JSON types.
bool isHex64(const Json &j)
{
    static const QRegularExpression re(QStringLiteral("^[a-f0-9]{64}$"));
    return j.is_string() && re.match(toQString(j.get<std::string>())).hasMatch();
}

// Reports encrypted_artifact_invalid for whichever field fails, a code that leads to a reset.
QString nonEmptyText(const Json &artifact, const char *field)
{
    const auto it = artifact.find(field);
    if (it == artifact.end() || !it->is_string() || it->get_ref<const std::string &>().empty())
        throw ManagedProfileCacheException(QStringLiteral("encrypted_artifact_invalid"),
                                           QStringLiteral("Encrypted profile field %1 is invalid").arg(QLatin1String(field)));
    return toQString(it->get<std::string>());
}

// Counts UTF-8 bytes and not QString units, so "é" counts as 2. Empty text is out of range too.
bool withinYamlLimit(const QString &text)
{
    const qint64 size = text.toUtf8().size();
    return size >= 1 && size <= kMaxProfileYamlBytes;
}

} // namespace

QString ManagedProfileCacheException::text() const
{
    return QStringLiteral("ManagedProfileCacheException(%1): %2").arg(code(), message());
}

// The validation result is a constant because fromJson accepts no other. A missing subject goes
// out as null, which fromJson reads back as none.
Json ManagedProfileCacheState::toJson() const
{
    Json j = Json::object();
    j["compiler_generation"] = compilerGeneration;
    j["profile_subject"] = profileSubject ? Json(toStd(*profileSubject)) : Json();
    j["active_profile_version"] = activeProfileVersion;
    j["active_profile_schema_version"] = activeProfileSchemaVersion;
    j["highest_seen_profile_version"] = highestSeenProfileVersion;
    j["accepted_profile_versions"] = acceptedProfileVersions;
    // Converted to UTC first, so the text names its zone and does not depend on the machine that
    // reads it.
    j["validated_at"] = toStd(validatedAt.toUTC().toString(Qt::ISODateWithMs));
    j["last_validation_result"] = "accepted";
    return j;
}

// Reads strictly: unknown keys, wrong types and numbers that contradict each other throw. A
// returned state therefore has an active version no higher than the highest seen, and a list of
// distinct accepted versions that contains the active one.
ManagedProfileCacheState ManagedProfileCacheState::fromJson(const Json &json)
{
    static const std::set<std::string> known{"compiler_generation", "profile_subject", "active_profile_version",
                                             "active_profile_schema_version", "highest_seen_profile_version",
                                             "accepted_profile_versions", "validated_at", "last_validation_result"};
    for (auto it = json.begin(); it != json.end(); ++it)
        if (!known.count(it.key()))
            throw formatError(QStringLiteral("Unknown cache state field: ") + toQString(it.key()));
    ManagedProfileCacheState s;
    // A missing generation reads as 0, so such an index still parses and loadActiveArtifactState
    // judges the generation.
    s.compilerGeneration = intField(json, "compiler_generation", 0, 0, "Invalid managed profile compiler generation");
    const Json subject = json.value("profile_subject", Json());
    if (!subject.is_null() && !subject.is_string())
        throw formatError(QStringLiteral("Invalid profile subject"));
    if (subject.is_string())
        s.profileSubject = toQString(subject.get<std::string>());
    s.activeProfileVersion = intField(json, "active_profile_version", std::nullopt, 1, "Invalid active profile version");
    s.activeProfileSchemaVersion = intField(json, "active_profile_schema_version", 1, 1, "Invalid active profile schema version");
    // The active version is the lower bound here and must be read before: with active 7, a highest
    // of 6 throws.
    s.highestSeenProfileVersion =
        intField(json, "highest_seen_profile_version", std::nullopt, s.activeProfileVersion, "Invalid highest seen profile version");
    const Json accepted = json.value("accepted_profile_versions", Json());
    if (!accepted.is_array())
        throw formatError(QStringLiteral("Invalid accepted profile versions"));
    std::set<qint64> seen;
    for (const Json &v : accepted) {
        // With highest 7, the lists [8] and [5, 5] both throw; insert tells of the duplicate. The
        // type test stands first, so get<qint64> sees only integers.
        if (!isInteger(v) || v.get<qint64>() < 1 || v.get<qint64>() > s.highestSeenProfileVersion || !seen.insert(v.get<qint64>()).second)
            throw formatError(QStringLiteral("Invalid accepted profile versions"));
        s.acceptedProfileVersions.push_back(v.get<qint64>());
    }
    if (!seen.count(s.activeProfileVersion))
        throw formatError(QStringLiteral("Invalid accepted profile versions"));
    const Json validated = json.value("validated_at", Json());
    const std::optional<QDateTime> at = validated.is_string() ? parseUtcTime(toQString(validated.get<std::string>())) : std::nullopt;
    if (!at)
        throw formatError(QStringLiteral("Invalid cache validation timestamp"));
    s.validatedAt = *at;
    // A missing key compares as null and fails like a wrong value.
    if (json.value("last_validation_result", Json()) != Json("accepted"))
        throw formatError(QStringLiteral("Active profile was not accepted"));
    return s;
}

ManagedProfileCache::ManagedProfileCache(QString directory, QString subject, std::shared_ptr<SecretStore> secrets)
    : m_directory(std::move(directory)), m_subject(std::move(subject)), m_secrets(std::move(secrets))
{
}

ManagedProfileCache::~ManagedProfileCache() = default;

// Subject and scope enter the path only as hashes, so characters such as a slash cannot change its
// structure. A scope other than the default gets its own subfolder, which keeps caches of
// different credentials apart; no scope, an empty one and the default one share the account's
// plain folder.
QString ManagedProfileCache::directoryFor(const QString &homeDir, const QString &subject,
                                          const std::optional<QString> &credentialScope)
{
    QString dir = QDir(homeDir).filePath(QStringLiteral("quorvel/accounts/") + cloudcrypto::sha256Hex(subject.toUtf8()));
    if (credentialScope && !credentialScope->isEmpty() && *credentialScope != kSecretServiceName)
        dir += QStringLiteral("/credentials-") + cloudcrypto::sha256Hex(credentialScope->toUtf8());
    return dir + QStringLiteral("/profile-v6");
}

QString ManagedProfileCache::subjectHash() const { return cloudcrypto::sha256Hex(m_subject.toUtf8()); }

QString ManagedProfileCache::stagingDirectory() const { return m_directory + QStringLiteral("/staging"); }

// Schema 1 has the short name: version 12 lies in versions/12 for schema 1 and in
// versions/12-schema-2 for schema 2.
QString ManagedProfileCache::versionDirectory(qint64 version, qint64 schemaVersion) const
{
    if (schemaVersion == 1)
        return m_directory + QStringLiteral("/versions/%1").arg(version);
    return m_directory + QStringLiteral("/versions/%1-schema-%2").arg(version).arg(schemaVersion);
}

std::optional<ManagedProfileCacheState> ManagedProfileCache::readCacheState() const
{
    const QString path = m_directory + QStringLiteral("/state.json");
    if (!QFileInfo::exists(path))
        return std::nullopt;
    ManagedProfileCacheState state = ManagedProfileCacheState::fromJson(readJsonObject(path, "Cache metadata must be an object"));
    // An index without a subject counts as unequal and is refused as well. This code is not among
    // the resetting ones, so the error reaches the caller and the files stay.
    if (state.profileSubject != m_subject)
        throw cacheError("profile_subject_mismatch", "Cached profile belongs to another account");
    return state;
}

QCoro::Task<std::optional<ProfileArtifactSet>> ManagedProfileCache::loadActiveArtifactState()
{
    const std::optional<ManagedProfileCacheState> state = readCacheState();
    if (!state)
        co_return std::nullopt;
    // Compared before the version folder is opened, so an outdated cache costs no decryption.
    if (state->compilerGeneration != kManagedCompilerGeneration)
        throw cacheError("compiler_generation_mismatch", "Active profile cache requires a full refresh");
    std::optional<ProfileArtifactSet> set =
        co_await readVersion(state->activeProfileVersion, state->activeProfileSchemaVersion, QStringLiteral("version_incomplete"));
    // readVersion gives none for a missing folder; here that is an error, because the index names
    // this version.
    if (!set)
        throw cacheError("active_version_missing", "Active profile artifacts are missing");
    co_return set;
}

// Separates a version that is not there, which gives none, from one that is there but damaged,
// which throws. The given code is what the caller wants reported for incomplete or invalid
// artifacts.
QCoro::Task<std::optional<ProfileArtifactSet>> ManagedProfileCache::readVersion(qint64 version, qint64 schemaVersion, QString code)
{
    const QString dir = versionDirectory(version, schemaVersion);
    if (version < 1 || !QFileInfo(dir).isDir())
        co_return std::nullopt;
    co_return co_await readProfileArtifacts(dir, version, schemaVersion, code);
}

// Checks the metadata first, then reads the encrypted form if artifact.enc exists, else the
// plaintext one. dir and code are passed by value because a reference could dangle once the
// coroutine is suspended.
QCoro::Task<std::optional<ProfileArtifactSet>> ManagedProfileCache::readProfileArtifacts(QString dir, qint64 version,
                                                                                         qint64 schemaVersion, QString code)
{
    const QDir d(dir);
    if (!QFileInfo::exists(d.filePath(QStringLiteral("metadata.json"))))
        throw ManagedProfileCacheException(code, QStringLiteral("Profile artifacts are incomplete"));
    const Json meta = readJsonObject(d.filePath(QStringLiteral("metadata.json")), "Profile metadata must be an object");
    // A key that is present but no integer gives none even where a default exists. So a
    // profile_schema_version of "1" as text fails the comparison below instead of passing as the
    // default 1.
    const auto metaInt = [&](const char *key, std::optional<qint64> absent) -> std::optional<qint64> {
        const auto it = meta.find(key);
        if (it == meta.end())
            return absent;
        return isInteger(*it) ? std::optional<qint64>(it->get<qint64>()) : std::nullopt;
    };
    const Json labelJson = meta.value("profile_label", Json());
    const QString label = labelJson.is_string() ? toQString(labelJson.get<std::string>()) : QString();
    if (metaInt("profile_version", std::nullopt) != version || metaInt("profile_schema_version", 1) != schemaVersion
        || metaInt("compiler_generation", 0) != kManagedCompilerGeneration || trimManagedWhiteSpace(label).isEmpty()
        || label.size() > kMaxProfileLabelLength)
        throw ManagedProfileCacheException(code, QStringLiteral("Profile metadata is invalid"));

    ProfileArtifactSet set;
    set.version = version;
    set.schemaVersion = schemaVersion;
    set.label = label;
    const QString encPath = d.filePath(QStringLiteral("artifact.enc"));
    if (QFileInfo::exists(encPath)) {
        // Without a secret store there is no codec. The error is not a resetting one, so the
        // encrypted data is kept.
        const std::shared_ptr<EncryptedArtifactCodec> codec = cipherForKeyId();
        if (!codec)
            throw cacheError("artifact_cipher_unavailable", "Encrypted profile artifacts cannot be opened");
        // Checked before reading, so an oversized file is not loaded into memory.
        const qint64 size = QFileInfo(encPath).size();
        if (size < 1 || size > kMaxEncryptedArtifactBytes)
            throw ManagedProfileCacheException(code, QStringLiteral("Encrypted profile artifact size is invalid"));
        const QByteArray record = readFileBytes(encPath);
        // The associated data is built from the requested version, schema and account, not from
        // anything found in the folder.
        const Json artifact =
            co_await decryptArtifactRecord(*codec, record, artifactAssociatedData(version, schemaVersion, m_subject));
        if (artifact.value("compiler_generation", Json()) != Json(kManagedCompilerGeneration))
            throw cacheError("compiler_generation_mismatch", "Encrypted profile uses another compiler generation");
        const Json digest = meta.value("artifact_sha256", Json());
        // The digest covers the decrypted JSON as dumpJson writes it, so a change in that output
        // would make stored versions fail here.
        if (!isHex64(digest) || toQString(digest.get<std::string>()) != cloudcrypto::sha256Hex(dumpJson(artifact)))
            throw ManagedProfileCacheException(code, QStringLiteral("Encrypted profile artifact digest is invalid"));
        // is_string comes first because get_ref throws on another type. A missing, empty or
        // undecodable envelope ends in the same error.
        const Json envelope = artifact.value("envelope_base64", Json());
        const std::optional<QByteArray> envelopeBytes =
            envelope.is_string() && !envelope.get_ref<const std::string &>().empty()
                ? cloudcrypto::decodeBase64(toQString(envelope.get<std::string>()))
                : std::nullopt;
        if (!envelopeBytes || envelopeBytes->isEmpty())
            throw cacheError("encrypted_artifact_invalid", "Encrypted profile envelope is invalid");
        set.sourceYaml = nonEmptyText(artifact, "source_yaml");
        set.runtimeYaml = nonEmptyText(artifact, "runtime_yaml");
        const auto config = artifact.find("source_config");
        if (config == artifact.end() || !config->is_object())
            throw ManagedProfileCacheException(QStringLiteral("encrypted_artifact_invalid"),
                                               QStringLiteral("Encrypted profile field source_config is invalid"));
        // Limits the decoded parts one by one, as the earlier check saw only the size of the
        // sealed record.
        if (envelopeBytes->size() > kMaxEnvelopeBytes || !withinYamlLimit(set.sourceYaml) || !withinYamlLimit(set.runtimeYaml))
            throw cacheError("encrypted_artifact_invalid", "Encrypted profile content size is invalid");
        set.envelope = *envelopeBytes;
        set.managedSection = *config;
        set.encrypted = true;
        co_return set;
    }

    // The former plaintext format is readable (to be replaced by the next
    // full sync) but never written again.
    for (const char *name : {"envelope.bin", "source.yaml", "config.yaml"})
        if (!QFileInfo::exists(d.filePath(QString::fromLatin1(name))))
            throw ManagedProfileCacheException(code, QStringLiteral("Profile artifacts are incomplete"));
    // A folder without this field compares as null and is refused like one with another format.
    if (meta.value("storage_format", Json()) != Json("plaintext_v2"))
        throw ManagedProfileCacheException(code, QStringLiteral("Plaintext profile format is no longer accepted"));
    set.envelope = readFileBytes(d.filePath(QStringLiteral("envelope.bin")));
    set.sourceYaml = QString::fromUtf8(readFileBytes(d.filePath(QStringLiteral("source.yaml"))));
    set.runtimeYaml = QString::fromUtf8(readFileBytes(d.filePath(QStringLiteral("config.yaml"))));
    // Rebuilt from the files and the metadata, so the label is covered too. Field names and
    // encoding must stay as they are, or existing folders no longer match their digest.
    Json digestInput = Json::object();
    digestInput["profile_version"] = version;
    digestInput["profile_schema_version"] = schemaVersion;
    digestInput["profile_label"] = toStd(label);
    digestInput["compiler_generation"] = kManagedCompilerGeneration;
    digestInput["envelope_base64"] = toStd(cloudcrypto::encodeBase64(set.envelope));
    digestInput["source_yaml"] = toStd(set.sourceYaml);
    digestInput["runtime_yaml"] = toStd(set.runtimeYaml);
    const Json digest = meta.value("artifact_sha256", Json());
    if (!isHex64(digest) || toQString(digest.get<std::string>()) != cloudcrypto::sha256Hex(dumpJson(digestInput)))
        throw ManagedProfileCacheException(code, QStringLiteral("Plaintext profile artifact digest is invalid"));
    // managedSection is not set for this form, so readManagedProfileCache answers it with
    // active_nodes_missing and a reset.
    co_return set;
}

// Returns the active set, or none when nothing is cached or the cache had to be reset. Errors a
// full sync would not mend, such as an index of another account, are thrown on with the files
// untouched.
QCoro::Task<std::optional<ProfileArtifactSet>> ManagedProfileCache::readManagedProfileCache(std::function<void()> onReset)
{
    // Taken before the first co_await, as another operation may be the current one after a
    // suspension.
    DiagnosticFacts underOperation;
    underOperation.operationNumber = DiagnosticsRecorder::currentOperation();
    // A code in these two lists makes resetCache discard the stored versions, so it belongs here
    // only if a full sync can bring them back.
    static const QStringList resettingCipher{QStringLiteral("cache_key_missing"), QStringLiteral("cache_key_invalid"),
                                             QStringLiteral("artifact_decryption_failed")};
    static const QStringList resettingCache{
        QStringLiteral("compiler_generation_mismatch"), QStringLiteral("active_version_missing"), QStringLiteral("active_incomplete"),
        QStringLiteral("version_incomplete"), QStringLiteral("active_nodes_missing"), QStringLiteral("encrypted_artifact_invalid"),
        QStringLiteral("invalid_encrypted_artifact_size")};
    // The handlers only set this flag, so the four kinds of damage share one reset below, and an
    // error in that reset goes to the caller.
    bool reset = false;
    try {
        std::optional<ProfileArtifactSet> active = co_await loadActiveArtifactState();
        if (!active) {
            // Version folders without an index mean that state.json was lost, not that this is a
            // first start. The reset then takes the version floor from the folder names.
            if (!versionsOnDisk().empty())
                throw cacheError("active_version_missing", "Stored versions have no usable active index");
            co_return std::nullopt;
        }
        if (!active->managedSection || mergeManagedProxyGroups(*active->managedSection).empty())
            throw cacheError("active_nodes_missing", "The active cache has no usable managed nodes");
        co_return active;
    } catch (const ManagedProfileCipherException &e) {
        if (!resettingCipher.contains(e.code()))
            throw;
        reset = true;
    } catch (const ManagedProfileCacheException &e) {
        if (!resettingCache.contains(e.code()))
            throw;
        reset = true;
    } catch (const DecodeError &e) {
        // A format error is damage a full sync repairs; other decoding
        // faults are not the stored data's and pass on.
        if (e.kind() != DecodeError::Kind::Format)
            throw;
        reset = true;
    } catch (const FileError &e) {
        // A file that vanished under the reader (or a folder of its path):
        // a full sync repairs it. Any other file error passes on.
        if (e.osError() != ENOENT && e.osError() != ENOTDIR)
            throw;
        reset = true;
    }
    if (reset) {
        // Recorded before the reset, so the entry exists even if resetCache throws.
        DiagnosticsRecorder::shared().record(DiagnosticOperation::sync, DiagnosticStage::candidateRead, DiagnosticOutcome::failed,
                                             underOperation);
        resetCache();
        if (onReset)
            onReset();
    }
    co_return std::nullopt;
}

RecoveryMetadata ManagedProfileCache::readRecoveryMetadata() const
{
    const QString path = recoveryPath();
    if (!QFileInfo::exists(path))
        return {};
    Json object;
    try {
        object = readJsonObject(path, "Recovery checkpoint must be an object");
    } catch (const DecodeError &) {
        // Thrown instead of starting from a default floor, which would forget the highest version
        // seen. The code is not a resetting one, so the cache stays.
        throw cacheError("recovery_checkpoint_invalid", "The recovery checkpoint must be repaired before continuing");
    }
    // The form resetCache writes. A checkpoint without a key id is valid and stands for the plain
    // key name in cipherForKeyId; one with a malformed id is refused.
    static const QRegularExpression keyIdPattern(QStringLiteral("^v1-[a-f0-9]{32}$"));
    const Json subject = object.value("profile_subject", Json());
    const Json floor = object.value("minimum_profile_version", Json());
    const auto keyIt = object.find("cipher_key_id");
    const bool keyOk = keyIt == object.end()
        || (keyIt->is_string() && keyIdPattern.match(toQString(keyIt->get<std::string>())).hasMatch());
    if (!subject.is_string() || toQString(subject.get<std::string>()) != m_subject || !isInteger(floor) || floor.get<qint64>() < 0
        || !keyOk)
        throw cacheError("recovery_checkpoint_invalid", "The recovery checkpoint is invalid or belongs to another account");
    RecoveryMetadata m;
    m.floor = floor.get<qint64>();
    if (keyIt != object.end())
        m.keyId = toQString(keyIt->get<std::string>());
    return m;
}

// Replaces the whole file, so a caller that changes only the floor has to pass the present key id
// along or it is lost.
void ManagedProfileCache::writeRecoveryMetadata(qint64 floor, const std::optional<QString> &keyId) const
{
    Json j = Json::object();
    j["profile_subject"] = toStd(m_subject);
    j["minimum_profile_version"] = floor;
    if (keyId)
        j["cipher_key_id"] = toStd(*keyId);
    atomicWriteJson(recoveryPath(), j);
}

// Reads versions from folder names alone: 12-schema-2 gives 12, and a name without a schema part
// does not match. A version stored under two schemas appears twice.
std::vector<qint64> ManagedProfileCache::versionsOnDisk() const
{
    static const QRegularExpression pattern(QStringLiteral("^([1-9][0-9]*)-schema-[1-9][0-9]*$"));
    std::vector<qint64> versions;
    for (const QString &name : QDir(m_directory + QStringLiteral("/versions")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto match = pattern.match(name);
        // toLongLong gives 0 for a number beyond its range, which cannot raise a floor.
        if (match.hasMatch())
            versions.push_back(match.captured(1).toLongLong());
    }
    return versions;
}

// Empties the cache but keeps the version floor, the highest of checkpoint, index and folder
// names: with 4 in the checkpoint, 9 in the index and a folder 11-schema-2 it becomes 11. The
// checkpoint is written before anything is moved, so a crash in between does not lose the floor.
void ManagedProfileCache::resetCache()
{
    const RecoveryMetadata checkpoint = readRecoveryMetadata();
    qint64 floor = checkpoint.floor;
    const QString statePath = m_directory + QStringLiteral("/state.json");
    const bool hasState = QFileInfo::exists(statePath);
    if (hasState) {
        Json state;
        // An unreadable index is tolerated here, as its damage may be the reason for the reset.
        // The floor then rests on the checkpoint and the folders.
        try {
            state = parseJson(readFileBytes(statePath));
        } catch (const DecodeError &) {
        } catch (const FileError &) {
        }
        if (state.is_object()) {
            const Json subject = state.value("profile_subject", Json());
            // Thrown before anything is written or moved, so another account's cache stays as it
            // is.
            if (!subject.is_string() || toQString(subject.get<std::string>()) != m_subject)
                throw cacheError("profile_subject_mismatch", "Cached profile belongs to another account");
            // Read without the other checks of fromJson, so a partly damaged index still yields
            // its floor.
            const Json highest = state.value("highest_seen_profile_version", Json());
            if (isInteger(highest) && highest.get<qint64>() > 0)
                floor = std::max(floor, highest.get<qint64>());
        }
    }
    for (qint64 v : versionsOnDisk())
        floor = std::max(floor, v);
    // An index was there, yet no source gives a version number. Going on with 0 would record that
    // no version had ever been seen.
    if (hasState && floor == 0)
        throw cacheError("recovery_checkpoint_invalid", "The accepted version floor cannot be recovered safely");
    // mid(3) cuts off the token's own "v1-", so the prefix appears once. The fresh id gives
    // cipherForKeyId a new key name.
    writeRecoveryMetadata(floor, QStringLiteral("v1-") + newVersionToken(1).mid(3));
    // Drops the codec of the former key; cipherForKeyId builds the next one from the new
    // checkpoint.
    m_codec.reset();

    // The former generation is moved aside first, so a crash mid-removal
    // never leaves a half-deleted cache in place; every directory moved aside
    // (also by an earlier reset that did not finish) is then removed, as its
    // key is never read again.
    const QFileInfo dirInfo(m_directory);
    if (dirInfo.exists()) {
        // Stays in the same parent folder, so a single rename moves the whole tree. The random
        // part avoids a clash with a leftover from an earlier reset.
        const QString aside = m_directory + QStringLiteral(".backup-") + newVersionToken(1);
        if (::rename(QFile::encodeName(m_directory).constData(), QFile::encodeName(aside).constData()) != 0) {
            const int code = errno;
            throw FileError(QStringLiteral("file_move_failed"),
                            msg::cacheNotMovedAside(m_directory, QString::fromLocal8Bit(strerror(code))), m_directory, code);
        }
    }
    const QDir parent = dirInfo.absoluteDir();
    // A folder that cannot be removed does not fail the reset; the pattern finds it again next
    // time.
    for (const QString &name : parent.entryList({dirInfo.fileName() + QStringLiteral(".backup-*")}, QDir::Dirs | QDir::NoDotAndDotDot))
        removeTree(parent.filePath(name));
    QDir().mkpath(m_directory);
}

// Derives the key name from the checkpoint on each call, and keeps the codec only while that name
// stays the same. Returns null without a secret store, which the caller must test for.
std::shared_ptr<EncryptedArtifactCodec> ManagedProfileCache::cipherForKeyId()
{
    if (!m_secrets)
        return nullptr;
    const RecoveryMetadata checkpoint = readRecoveryMetadata();
    const QString name = checkpoint.keyId
        ? QStringLiteral("%1.%2.%3").arg(QLatin1String(kArtifactKeyName), subjectHash(), *checkpoint.keyId)
        : QString::fromLatin1(kArtifactKeyName);
    if (!m_codec || m_codec->keyName() != name)
        m_codec = std::make_shared<EncryptedArtifactCodec>(m_secrets, name);
    return m_codec;
}

// Returns only after fsync has succeeded, which atomicWriteBytes needs before its rename:
// otherwise the new name could point to content that never reached the disk.
void ManagedProfileCache::writeAndFlush(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const int code = errno;
        throw FileError(QStringLiteral("file_write_failed"), msg::cannotWriteFileReason(file, f.errorString()), file, code);
    }
    // The order matters: flush hands Qt's buffer to the system and fsync sends it on to the disk,
    // so fsync alone would miss what Qt still holds. A short write counts as a failure.
    if (f.write(bytes) != bytes.size() || !f.flush() || ::fsync(f.handle()) != 0) {
        const int code = errno;
        throw FileError(QStringLiteral("file_write_failed"), msg::cannotWriteFileReason(file, f.errorString()), file, code);
    }
    f.close();
}

// Writes beside the target and renames over it, so a crash leaves the old content or the new, not
// a mixture. tempSuffix must not lead to another folder, as rename replaces in one step only
// within a file system.
void ManagedProfileCache::atomicWriteBytes(const QString &file, const QByteArray &bytes, const QString &tempSuffix)
{
    const QString temp = file + tempSuffix;
    try {
        writeAndFlush(temp, bytes);
        if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(file).constData()) != 0) {
            const int code = errno;
            throw FileError(QStringLiteral("file_move_failed"),
                            msg::cannotReplaceFileReason(file, QString::fromLocal8Bit(strerror(code))), file, code);
        }
        syncDirectory(QFileInfo(file).absolutePath());
    } catch (...) {
        // Clears the leftover of a failed write or rename, then passes the original error on.
        QFile::remove(temp);
        throw;
    }
}

void ManagedProfileCache::atomicWriteJson(const QString &file, const Json &value)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    // The random suffix keeps two writers of one file from sharing a temporary file.
    atomicWriteBytes(file, dumpJson(value), QStringLiteral(".tmp-") + newVersionToken(1));
}

// Gives "v", the version, a dash and 32 hex digits from 16 random bytes. resetCache relies on the
// prefix for version 1 being three characters long.
QString ManagedProfileCache::newVersionToken(qint64 version)
{
    return QStringLiteral("v%1-").arg(version) + QString::fromLatin1(cloudcrypto::randomBytes(16).toHex());
}

// True means that nothing is left at the path, also when nothing was there before.
bool ManagedProfileCache::removeTree(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so a link with a missing target looks absent; the second test
    // catches it and it is removed below.
    if (!info.exists() && !info.isSymLink())
        return true;
    // A link to a folder is itself removed and not followed, so the content of its target
    // survives.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace qv
