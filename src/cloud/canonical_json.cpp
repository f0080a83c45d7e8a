/*
 * Writes a JSON value in one fixed textual form and checks Ed25519 signatures over the UTF-8 bytes
 * of that form. appendCanonical walks the value recursively and appends to a single string, with
 * appendCanonicalText handling both texts and object keys. verifyEnvelopeSignature relies on this
 * output byte for byte, so any change in escaping, ordering or number format makes existing
 * signatures fail.
 */
#include "cloud/canonical_json.h"

#include "cloud/cloud_crypto.h"

#include <algorithm>
#include <vector>

namespace qv {

namespace {
// 2^53 − 1, the largest bound within which a double represents every integer exactly and without
// ambiguity.
constexpr qint64 kMaxSafeInteger = 9007199254740991LL;

void appendCanonicalText(QString &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    out += QLatin1Char('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        switch (c) {
        case u'"': out += QLatin1String("\\\""); continue;
        case u'\\': out += QLatin1String("\\\\"); continue;
        case u'\b': out += QLatin1String("\\b"); continue;
        case u'\t': out += QLatin1String("\\t"); continue;
        case u'\n': out += QLatin1String("\\n"); continue;
        case u'\f': out += QLatin1String("\\f"); continue;
        case u'\r': out += QLatin1String("\\r"); continue;
        default: break;
        }
        const bool high = QChar::isHighSurrogate(c);
        const bool low = QChar::isLowSurrogate(c);
        // A high surrogate counts as paired only when a low one follows directly; at the end of
        // the text it is alone.
        const bool paired = high && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (c < 0x20 || (low) || (high && !paired)) {
            out += QLatin1String("\\u");
            for (int shift = 12; shift >= 0; shift -= 4)
                out += QLatin1Char(hex[(c >> shift) & 0xF]);
            continue;
        }
        out += QChar(c);
        // Takes the low half along and steps past it; otherwise the next round would see it as a
        // lone surrogate and escape it.
        if (paired)
            out += text.at(++i);
    }
    out += QLatin1Char('"');
}

void appendCanonical(QString &out, const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null: out += QLatin1String("null"); return;
    case Json::value_t::boolean: out += value.get<bool>() ? QLatin1String("true") : QLatin1String("false"); return;
    case Json::value_t::string: appendCanonicalText(out, toQString(value.get<std::string>())); return;
    case Json::value_t::number_integer: {
        const qint64 n = value.get<qint64>();
        if (n < -kMaxSafeInteger || n > kMaxSafeInteger)
            throw formatError(QStringLiteral("Signed integer exceeds the safe JSON range"));
        out += QString::number(n);
        return;
    }
    // The JSON library stores parsed non-negative integers as unsigned, so they need their own
    // case, and the limit is compared as unsigned.
    case Json::value_t::number_unsigned: {
        const quint64 n = value.get<quint64>();
        if (n > quint64(kMaxSafeInteger))
            throw formatError(QStringLiteral("Signed integer exceeds the safe JSON range"));
        out += QString::number(n);
        return;
    }
    case Json::value_t::array: {
        out += QLatin1Char('[');
        bool first = true;
        for (const auto &item : value) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            appendCanonical(out, item);
        }
        out += QLatin1Char(']');
        return;
    }
    case Json::value_t::object: {
        std::vector<std::pair<QString, const Json *>> members;
        // Keeps pointers to the members instead of copying whole subtrees; they stay valid because
        // the value is not modified during the walk.
        for (auto it = value.begin(); it != value.end(); ++it)
            members.emplace_back(toQString(it.key()), &it.value());
        // QString orders by UTF-16 code units, which is the order the
        // service sorts in (not by code points or UTF-8 bytes).
        std::sort(members.begin(), members.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        out += QLatin1Char('{');
        bool first = true;
        for (const auto &[key, member] : members) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            appendCanonicalText(out, key);
            out += QLatin1Char(':');
            appendCanonical(out, *member);
        }
        out += QLatin1Char('}');
        return;
    }
    // Refused by type and not by value, so even 1.0 fails.
    case Json::value_t::number_float:
        throw formatError(QStringLiteral("Unsupported signed JSON value: double"));
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    throw formatError(QStringLiteral("Unsupported signed JSON value: ") + QString::fromLatin1(value.type_name()));
}
} // namespace

QString canonicalJson(const Json &value)
{
    QString out;
    appendCanonical(out, value);
    return out;
}

// All or nothing: one bad entry throws and no partial set is returned.
Ed25519TrustedKeySet Ed25519TrustedKeySet::fromConfig(const QMap<QString, QString> &keys)
{
    Ed25519TrustedKeySet set;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        const auto key = cloudcrypto::decodeBase64(it.value());
        if (it.key().isEmpty() || !key || key->size() != 32)
            throw argumentError(QStringLiteral("Ed25519 trusted keys require a key ID and 32-byte public key"));
        set.m_keys.insert(it.key(), *key);
    }
    return set;
}

bool Ed25519TrustedKeySet::verifyEnvelopeSignature(const QString &keyId, const Json &signedObject,
                                                   const QByteArray &signature) const
{
    const auto found = m_keys.constFind(keyId);
    // Unknown ids and wrong lengths are settled first, so canonicalJson, which may throw, runs
    // only for a plausible signature.
    if (found == m_keys.cend() || signature.size() != 64)
        return false;
    const QByteArray message = canonicalJson(signedObject).toUtf8();
    return cloudcrypto::verifyEd25519(*found, message, signature);
}

} // namespace qv
