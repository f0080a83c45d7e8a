/*
 * Seals a JSON artifact into a self-describing JSON record with XChaCha20-Poly1305 from libsodium,
 * and opens such records again. Both directions take their key from the codec, which reads it from
 * the secret store and then holds it in memory; sealing may create the key, opening may not. The
 * associated data is not stored in the record, so the caller must supply the same bytes for
 * opening as for sealing. Failures to open a record reach the caller as one cipher exception,
 * while key problems keep their own codes.
 */
#include "cloud/artifact_cipher.h"

#include "cloud/cloud_crypto.h"
#include "platform/secret_store.h"

#include <sodium.h>

namespace qv {

QString ManagedProfileCipherException::text() const
{
    return QStringLiteral("ManagedProfileCipherException(%1): %2").arg(code(), message());
}

ManagedProfileCipherException ManagedProfileCipherException::keyInvalid()
{
    return {QStringLiteral("cache_key_invalid"), QStringLiteral("Managed profile cache key is invalid")};
}

ManagedProfileCipherException ManagedProfileCipherException::keyMissing()
{
    return {QStringLiteral("cache_key_missing"), QStringLiteral("Managed profile cache key is unavailable")};
}

ManagedProfileCipherException ManagedProfileCipherException::decryptionFailed()
{
    return {QStringLiteral("artifact_decryption_failed"), QStringLiteral("Managed profile artifact authentication failed")};
}

EncryptedArtifactCodec::EncryptedArtifactCodec(std::shared_ptr<SecretStore> store, QString keyName)
    : m_store(std::move(store)), m_keyName(std::move(keyName))
{
}

EncryptedArtifactCodec::~EncryptedArtifactCodec() { cloudcrypto::wipe(m_key); }

// With `create`, an absent key is generated; a key that is present but malformed fails either way
// and is not replaced, since records sealed under the old key could not be opened with a new one.
QCoro::Task<QByteArray> EncryptedArtifactCodec::loadKey(bool create)
{
    // Copies: `co_return` of a member moves from it (QCoro), which would
    // drop the cached key and read the secret store on every use.
    if (!m_key.isEmpty())
        co_return QByteArray(m_key);
    const std::optional<QString> stored = co_await m_store->read(m_keyName);
    if (!stored) {
        if (!create)
            throw ManagedProfileCipherException::keyMissing();
        QByteArray key = cloudcrypto::randomBytes(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
        // The key is cached only after the write succeeded. If the write throws, `m_key` stays
        // empty and nothing gets sealed under a key that the next run could not read back.
        co_await m_store->write(m_keyName, cloudcrypto::encodeBase64(key));
        m_key = key;
        co_return QByteArray(m_key);
    }
    const std::optional<QByteArray> key = cloudcrypto::decodeBase64(*stored);
    // Base64 alone proves nothing about length, and libsodium reads exactly 32 key bytes from a
    // bare pointer.
    if (!key || key->size() != int(crypto_aead_xchacha20poly1305_ietf_KEYBYTES))
        throw ManagedProfileCipherException::keyInvalid();
    m_key = *key;
    co_return QByteArray(m_key);
}

// Version 3, schema 2 and subject "abc" give "quorvel-profile:3:schema:2:subject:abc". A record
// therefore opens only for the version, schema and subject it was sealed for, and changing this
// text makes existing records unreadable. The subject is filled in last, so a "%1" inside it stays
// as it is.
QByteArray artifactAssociatedData(qint64 version, qint64 schemaVersion, const QString &subject)
{
    return QStringLiteral("quorvel-profile:%1:schema:%2:subject:%3").arg(version).arg(schemaVersion).arg(subject).toUtf8();
}

// Pass a JSON object: another kind of value would be sealed here but refused on opening. `codec`
// is held by reference across the suspension and must outlive the task.
QCoro::Task<QByteArray> encryptArtifact(EncryptedArtifactCodec &codec, Json artifact, QByteArray associatedData)
{
    const QByteArray key = co_await codec.loadKey(true);
    const QByteArray plaintext = dumpJson(artifact);
    // A nonce must not repeat under one key; 24 random bytes make that practical without keeping a
    // counter.
    const QByteArray nonce = cloudcrypto::randomBytes(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    // The cipher adds no padding, so the ciphertext is as long as the plaintext; the 16-byte tag
    // goes into `mac`.
    QByteArray ciphertext(plaintext.size(), Qt::Uninitialized);
    QByteArray mac(crypto_aead_xchacha20poly1305_ietf_ABYTES, Qt::Uninitialized);
    unsigned long long macLength = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
            reinterpret_cast<unsigned char *>(ciphertext.data()), reinterpret_cast<unsigned char *>(mac.data()), &macLength,
            reinterpret_cast<const unsigned char *>(plaintext.constData()), quint64(plaintext.size()),
            reinterpret_cast<const unsigned char *>(associatedData.constData()), quint64(associatedData.size()), nullptr,
            reinterpret_cast<const unsigned char *>(nonce.constData()), reinterpret_cast<const unsigned char *>(key.constData()))
        != 0)
        throw AppError(QStringLiteral("encrypt_failed"), QStringLiteral("Managed profile artifact encryption failed"));
    Json record = Json::object();
    record["format_version"] = 1;
    record["algorithm"] = "xchacha20-poly1305";
    record["nonce"] = toStd(cloudcrypto::encodeBase64(nonce));
    record["ciphertext"] = toStd(cloudcrypto::encodeBase64(ciphertext));
    record["mac"] = toStd(cloudcrypto::encodeBase64(mac));
    co_return dumpJson(record);
}

namespace {

QByteArray recordField(const Json &record, const char *name)
{
    const auto it = record.find(name);
    if (it == record.end() || !it->is_string() || it->get_ref<const std::string &>().empty())
        throw formatError(QStringLiteral("%1 must be a non-empty string").arg(QLatin1String(name)));
    const std::optional<QByteArray> bytes = cloudcrypto::decodeBase64(toQString(it->get<std::string>()));
    if (!bytes)
        throw formatError(QStringLiteral("%1 is not Base64").arg(QLatin1String(name)));
    return *bytes;
}

Json openArtifactRecord(const QByteArray &key, const QByteArray &recordBytes, const QByteArray &associatedData)
{
    const Json record = parseJson(recordBytes);
    if (!record.is_object())
        throw formatError(QStringLiteral("Encrypted artifact must be an object"));
    // A missing member reads as null, which equals neither value, so it is refused like an unknown
    // format.
    if (record.value("format_version", Json()) != Json(1) || record.value("algorithm", Json()) != Json("xchacha20-poly1305"))
        throw formatError(QStringLiteral("Unsupported encrypted artifact format"));
    const QByteArray ciphertext = recordField(record, "ciphertext");
    const QByteArray nonce = recordField(record, "nonce");
    const QByteArray mac = recordField(record, "mac");
    // The decrypt call takes no lengths for nonce and tag, so shorter ones would be read past
    // their end.
    if (nonce.size() != int(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES) || mac.size() != int(crypto_aead_xchacha20poly1305_ietf_ABYTES))
        throw ManagedProfileCipherException::decryptionFailed();
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    // The tag is checked over ciphertext and associated data together; a mismatch in either
    // returns non-zero, and the plaintext is parsed only after success.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
            reinterpret_cast<unsigned char *>(plaintext.data()), nullptr,
            reinterpret_cast<const unsigned char *>(ciphertext.constData()), quint64(ciphertext.size()),
            reinterpret_cast<const unsigned char *>(mac.constData()),
            reinterpret_cast<const unsigned char *>(associatedData.constData()), quint64(associatedData.size()),
            reinterpret_cast<const unsigned char *>(nonce.constData()), reinterpret_cast<const unsigned char *>(key.constData()))
        != 0)
        throw ManagedProfileCipherException::decryptionFailed();
    Json artifact = parseJson(plaintext);
    if (!artifact.is_object())
        throw formatError(QStringLiteral("Decrypted artifact must be an object"));
    return artifact;
}

} // namespace

QCoro::Task<Json> decryptArtifactRecord(EncryptedArtifactCodec &codec, QByteArray record, QByteArray associatedData)
{
    // Outside the `try`, so a missing or invalid key and failures of the secret store keep their
    // own error instead of becoming a decryption failure.
    const QByteArray key = co_await codec.loadKey(false);
    try {
        co_return openArtifactRecord(key, record, associatedData);
    } catch (const ManagedProfileCipherException &) {
        throw;
    } catch (...) {
        // Format and JSON errors from the record end up here, so a truncated record and a wrong
        // tag look the same to the caller.
        throw ManagedProfileCipherException::decryptionFailed();
    }
}

} // namespace qv
