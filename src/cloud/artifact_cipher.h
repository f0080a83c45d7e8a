#pragma once
// Encryption of the cached managed-profile versions: every "artifact.enc"
// is XChaCha20-Poly1305 under a per-account key that lives in the system's
// secure storage, bound by its associated data to one profile version,
// schema and account, so a record copied to another version or account
// does not open.

#include "model/json.h"
#include "model/util_error.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace qv {

class SecretStore;

// code: "cache_key_invalid", "cache_key_missing", "artifact_decryption_failed".
class ManagedProfileCipherException : public AppError {
public:
    using AppError::AppError;
    [[nodiscard]] QString text() const;
    static ManagedProfileCipherException keyInvalid();
    static ManagedProfileCipherException keyMissing();
    static ManagedProfileCipherException decryptionFailed();
};

// The default key's storage name; a key generation's name appends
// "." + subject hash + "." + key id.
inline constexpr char kArtifactKeyName[] = "bmvpziy.ouquawc_uetsfca.leili_zko.e0";

class EncryptedArtifactCodec {
public:
    EncryptedArtifactCodec(std::shared_ptr<SecretStore> store, QString keyName);
    ~EncryptedArtifactCodec();

    [[nodiscard]] const QString &keyName() const { return m_keyName; }
    // The 32-byte key; created and stored only when `create` is set.
    QCoro::Task<QByteArray> loadKey(bool create);

private:
    std::shared_ptr<SecretStore> m_store;
    QString m_keyName;
    QByteArray m_key;
};

// "quorvel-profile:<version>:schema:<schema>:subject:<subject>".
[[nodiscard]] QByteArray artifactAssociatedData(qint64 version, qint64 schemaVersion, const QString &subject);

// The record's bytes: {"format_version", "algorithm", "nonce", "ciphertext", "mac"}.
QCoro::Task<QByteArray> encryptArtifact(EncryptedArtifactCodec &codec, Json artifact, QByteArray associatedData);
// The artifact object; every failure other than the key's is
// "artifact_decryption_failed".
QCoro::Task<Json> decryptArtifactRecord(EncryptedArtifactCodec &codec, QByteArray record, QByteArray associatedData);

} // namespace qv
