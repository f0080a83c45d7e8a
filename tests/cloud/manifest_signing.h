/*
 * Makes signed entry manifests and keeps envelopes in memory. A ManifestSigner gets its key pair
 * when it is constructed; payload builds the fields, envelope serialises them, and envelopeOfBytes
 * signs those bytes and wraps payload and signature in base64. A verifier needs trustedKeys from
 * the same signer, because a second signer has the same key id by default but its own key pair.
 * MemoryManifestCache holds the current envelope and the one it replaced.
 */
#pragma once
// Entry manifests signed in the test with keys the test makes, as the
// service signs them with its own, and a cache that keeps them in memory.

#include "cloud/cloud_crypto.h"
#include "cloud/cloud_errors.h"
#include "cloud/entry_manifest.h"
#include "cloud/entry_manifest_service.h"
#include "model/json.h"

#include <QDateTime>
#include <QMap>

namespace qv::test {

struct ManifestSigner {
    QString keyId = QStringLiteral("test-key-1");
    cloudcrypto::Ed25519KeyPair keys = cloudcrypto::generateEd25519KeyPair();

    [[nodiscard]] QMap<QString, QString> trustedKeys() const
    {
        return {{keyId, cloudcrypto::encodeBase64(keys.publicKey)}};
    }

    // A payload that passes every rule: two endpoints, one discovery address.
    static Json payload(qint64 version, const QDateTime &issuedAt, qint64 validSeconds = 7 * 24 * 3600)
    {
        Json endpoint1 = {{"id", "api-a"},
                          {"base_url", "https://api-a.example.com/api/v1/quorvel/"},
                          {"priority", 100},
                          {"provider_group", "a"}};
        Json endpoint2 = {{"id", "api-b"},
                          {"base_url", "https://api-b.example.net/api/v1/quorvel/"},
                          {"priority", 50},
                          {"provider_group", "b"},
                          {"connect_address", "8.8.4.4"}};
        return Json{{"schema", 1},
                    {"audience", "quorvel-control-plane"},
                    {"version", version},
                    {"issued_at", issuedAt.toUTC().toString(Qt::ISODate).toStdString()},
                    {"expires_at", issuedAt.toUTC().addSecs(validSeconds).toString(Qt::ISODate).toStdString()},
                    {"endpoints", Json::array({endpoint1, endpoint2})},
                    {"discovery_urls", Json::array({"https://discovery.example.org/entry.json"})}};
    }

    // Signs the prefix followed by the raw payload bytes, not their base64 text. It accepts bytes
    // of any kind, so a test can also sign a payload that is not valid JSON.
    [[nodiscard]] QString envelopeOfBytes(const QByteArray &payloadBytes) const
    {
        const QByteArray signature =
            cloudcrypto::signEd25519(keys.secretKey, QByteArray(kManifestSignaturePrefix) + payloadBytes);
        Json envelope = {{"format", "quorvel-entry-envelope-v1"},
                         {"key_id", keyId.toStdString()},
                         {"payload_b64", payloadBytes.toBase64().toStdString()},
                         {"signature_b64", signature.toBase64().toStdString()}};
        return QString::fromUtf8(dumpJson(envelope));
    }

    [[nodiscard]] QString envelope(const Json &payloadJson) const { return envelopeOfBytes(dumpJson(payloadJson)); }
};

// The manifest cache in memory, refusing writes on request.
class MemoryManifestCache final : public EntryManifestCache {
public:
    std::optional<QString> current;
    std::optional<QString> previous;
    bool failWrites = false;
    QCoro::Task<std::optional<QString>> read() override { co_return current; }
    QCoro::Task<> write(QString envelope) override
    {
        // Checked before either field changes, so a refused write leaves current and previous as
        // they were.
        if (failWrites)
            throw EntryManifestException(QStringLiteral("manifest_cache_write"));
        // Writing the same envelope again must not push it into previous: after writes of A, B and
        // B, previous is still A.
        if (current && *current != envelope)
            previous = current;
        current = envelope;
        co_return;
    }
};

} // namespace qv::test
