#pragma once
// The per-account cache of accepted managed-profile versions: one encrypted
// directory per version, "state.json" naming the active one, and a recovery
// checkpoint beside the directory that keeps the anti-rollback floor and the
// key generation even when the directory is reset.
//
//   D = home/quorvel/accounts/<subject hash>[/credentials-<namespace>]/profile-v6
//   D/state.json, D/versions/<v>-schema-<s>/{metadata.json, artifact.enc},
//   D/staging/<token>/..., D.recovery.json

#include "cloud/managed_profile_types.h"
#include "model/json.h"
#include "model/util_error.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

class EncryptedArtifactCodec;
class SecretStore;

inline constexpr qint64 kMaxEnvelopeBytes = 14680064;
inline constexpr qint64 kMaxProfileYamlBytes = 20971520;
inline constexpr qint64 kMaxEncryptedArtifactBytes = 67108864;
inline constexpr int kMaxProfileLabelLength = 120;

class ManagedProfileCacheException : public AppError {
public:
    using AppError::AppError;
    [[nodiscard]] QString text() const;
};

struct ManagedProfileCacheState {
    qint64 compilerGeneration = 0;
    std::optional<QString> profileSubject;
    qint64 activeProfileVersion = 1;
    qint64 activeProfileSchemaVersion = 1;
    qint64 highestSeenProfileVersion = 1;
    std::vector<qint64> acceptedProfileVersions;
    QDateTime validatedAt; // UTC
    [[nodiscard]] Json toJson() const;
    // Format errors with the field's text.
    static ManagedProfileCacheState fromJson(const Json &json);
};

// One readable version.
struct ProfileArtifactSet {
    qint64 version = 0;
    qint64 schemaVersion = 1;
    int compilerGeneration = kManagedCompilerGeneration;
    QString label;
    QByteArray envelope;
    QString sourceYaml;
    QString runtimeYaml;
    std::optional<Json> managedSection; // "source_config"; none for a plaintext version
    bool encrypted = false;
};

struct RecoveryMetadata {
    qint64 floor = 0;
    std::optional<QString> keyId;
};

class ManagedProfileCache {
public:
    // Without `secrets` there is no cipher: nothing can be staged or opened.
    ManagedProfileCache(QString directory, QString subject, std::shared_ptr<SecretStore> secrets);
    ~ManagedProfileCache();

    // The cache directory of an account; `credentialScope` none or the
    // storage's default service name means no credential namespace.
    static QString directoryFor(const QString &homeDir, const QString &subject,
                                const std::optional<QString> &credentialScope = std::nullopt);

    [[nodiscard]] const QString &directory() const { return m_directory; }
    [[nodiscard]] const QString &subject() const { return m_subject; }
    [[nodiscard]] QString subjectHash() const;
    [[nodiscard]] QString stagingDirectory() const;
    [[nodiscard]] QString versionDirectory(qint64 version, qint64 schemaVersion) const;
    [[nodiscard]] QString recoveryPath() const { return m_directory + QStringLiteral(".recovery.json"); }

    [[nodiscard]] std::optional<ManagedProfileCacheState> readCacheState() const;
    QCoro::Task<std::optional<ProfileArtifactSet>> loadActiveArtifactState();
    QCoro::Task<std::optional<ProfileArtifactSet>> readVersion(qint64 version, qint64 schemaVersion, QString code);
    QCoro::Task<std::optional<ProfileArtifactSet>> readProfileArtifacts(QString dir, qint64 version, qint64 schemaVersion,
                                                                        QString code);
    // The active version; damage a full sync can repair resets the cache,
    // runs `onReset` and answers none.
    QCoro::Task<std::optional<ProfileArtifactSet>> readManagedProfileCache(std::function<void()> onReset = {});

    [[nodiscard]] RecoveryMetadata readRecoveryMetadata() const;
    void writeRecoveryMetadata(qint64 floor, const std::optional<QString> &keyId) const;
    [[nodiscard]] std::vector<qint64> versionsOnDisk() const;
    // Starts a new key generation and keeps the version floor; the former
    // directory is moved aside and then removed.
    void resetCache();
    // The codec of the checkpoint's key generation; null without a secret store.
    [[nodiscard]] std::shared_ptr<EncryptedArtifactCodec> cipherForKeyId();

    static void atomicWriteJson(const QString &file, const Json &value);
    // Writes, flushes and syncs the bytes to disk before closing.
    static void writeAndFlush(const QString &file, const QByteArray &bytes);
    // Writes into a temporary sibling (`file` + suffix), syncs, renames it over `file`.
    static void atomicWriteBytes(const QString &file, const QByteArray &bytes, const QString &tempSuffix);
    // "v<version>-" + 32 random lower-case hexadecimal digits.
    static QString newVersionToken(qint64 version);
    static bool removeTree(const QString &path);

private:
    QString m_directory;
    QString m_subject;
    std::shared_ptr<SecretStore> m_secrets;
    std::shared_ptr<EncryptedArtifactCodec> m_codec;
};

} // namespace qv
