#pragma once
// The canonical JSON form that signed objects are written in before their
// Ed25519 signature is checked, so the client and the service turn the same
// object into the same bytes; and the set of keys trusted to sign.

#include "model/json.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace qv {

// No white space; object members sorted by key in UTF-16 code-unit order;
// texts in the standard JSON string form (only quotation mark, reverse
// solidus and control characters escaped); integers within ±(2^53 − 1).
// Fails with DecodeError (format) for a number with a fraction or exponent
// or an integer out of that range.
[[nodiscard]] QString canonicalJson(const Json &value);

class Ed25519TrustedKeySet {
public:
    // Key id -> Base64 of a 32-byte public key. An empty id or a key of
    // another length fails with DecodeError (argument).
    static Ed25519TrustedKeySet fromConfig(const QMap<QString, QString> &keys);

    [[nodiscard]] bool contains(const QString &keyId) const { return m_keys.contains(keyId); }
    [[nodiscard]] QByteArray key(const QString &keyId) const { return m_keys.value(keyId); }
    [[nodiscard]] qsizetype size() const { return m_keys.size(); }

    // The signature over the UTF-8 of the object's canonical form, with the
    // key of `keyId`. False for an unknown key or a signature that is not 64
    // bytes (no cryptographic work then); a canonical-form failure is thrown.
    [[nodiscard]] bool verifyEnvelopeSignature(const QString &keyId, const Json &signedObject,
                                               const QByteArray &signature) const;

private:
    QMap<QString, QByteArray> m_keys;
};

} // namespace qv
