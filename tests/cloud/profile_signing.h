#pragma once
// Managed-profile envelopes signed in the test with keys the test makes,
// as the service signs them with its own: the canonical form of "signed".

#include "cloud/canonical_json.h"
#include "cloud/cloud_crypto.h"
#include "model/json.h"

#include <QDateTime>
#include <QFile>
#include <QMap>

namespace qv::test {

inline Json managedFixture(const QString &name)
{
    QFile file(qEnvironmentVariable("QUORVEL_FIXTURES") + QStringLiteral("/managed/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseJson(file.readAll());
}

struct ProfileSigner {
    QString keyId = QStringLiteral("profile-key-1");
    cloudcrypto::Ed25519KeyPair keys = cloudcrypto::generateEd25519KeyPair();

    [[nodiscard]] Ed25519TrustedKeySet trusted() const
    {
        return Ed25519TrustedKeySet::fromConfig({{keyId, cloudcrypto::encodeBase64(keys.publicKey)}});
    }

    // A header that passes every check at `issuedAt` + 1 minute for subject
    // "acct-1": valid for a day, a day of grace after that.
    [[nodiscard]] Json header(const QByteArray &payload, const QDateTime &issuedAt, qint64 version = 7) const
    {
        const auto iso = [](const QDateTime &t) { return t.toUTC().toString(Qt::ISODate).toStdString(); };
        return Json{{"schema_version", 1},
                    {"profile_id", "prof-1"},
                    {"profile_version", version},
                    {"subject", "acct-1"},
                    {"issued_at", iso(issuedAt)},
                    {"expires_at", iso(issuedAt.addDays(1))},
                    {"grace_until", iso(issuedAt.addDays(2))},
                    {"payload_encoding", "json"},
                    {"payload_sha256", cloudcrypto::sha256Hex(payload).toStdString()},
                    {"payload_size", payload.size()},
                    {"key_id", keyId.toStdString()},
                    {"policy", "not read, still signed"}};
    }

    [[nodiscard]] QByteArray sign(const Json &signedObject) const
    {
        return cloudcrypto::signEd25519(keys.secretKey, canonicalJson(signedObject).toUtf8());
    }

    [[nodiscard]] static Json envelope(const Json &signedObject, const QByteArray &payload, const QByteArray &signature)
    {
        return Json{{"signed", signedObject},
                    {"payload", payload.toBase64().toStdString()},
                    {"signature", signature.toBase64().toStdString()}};
    }

    [[nodiscard]] Json envelope(const QByteArray &payload, const QDateTime &issuedAt, qint64 version = 7) const
    {
        const Json h = header(payload, issuedAt, version);
        return envelope(h, payload, sign(h));
    }
};

} // namespace qv::test
