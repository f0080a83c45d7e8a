/*
 * Turns the text of a signed envelope into an EntryManifest, or throws an EntryManifestException
 * whose code tells which rule broke first. verify() works from the outside in: size, envelope
 * JSON, key and signature, and only then the payload's fields, so that no payload field is read
 * before its signature has held. The helpers read one member each and leave through refuse(), so a
 * half-filled manifest does not reach the caller. Nothing is kept between calls; the clock and the
 * keys come in as arguments.
 */
#include "cloud/entry_manifest.h"

#include "cloud/cloud_crypto.h"
#include "cloud/cloud_errors.h"
#include "model/json.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace qv {

namespace {
// 2^53 - 1, the end of the range in which a double holds each integer exactly. integerMember()
// applies it to priorities as well, before their own range is checked.
constexpr qint64 kMaxManifestVersion = 9007199254740991LL;
constexpr qint64 kMaxValiditySeconds = 30LL * 24 * 3600;
constexpr qint64 kClockSkewSeconds = 300;
constexpr int kMaxTimestampLength = 32;
constexpr qsizetype kMaxEndpoints = 8;
constexpr qsizetype kMaxDiscoveryUrls = 4;

[[noreturn]] void refuse(const char *code)
{
    throw EntryManifestException(QString::fromLatin1(code));
}

// A member of the expected JSON type; anything else is "manifest_invalid".
const Json &member(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end())
        refuse("manifest_invalid");
    return *found;
}

QString textMember(const Json &object, const char *key)
{
    const Json &value = member(object, key);
    if (!value.is_string())
        refuse("manifest_invalid");
    return toQString(value.get<std::string>());
}

// A parsed number may be held as unsigned, so it is compared with the limit before the cast: 2^63
// would otherwise come out negative. rangeCode reports only that excess, while a fraction or a
// string is "manifest_invalid". Negative numbers pass, and the caller has to check its own lower
// bound.
qint64 integerMember(const Json &object, const char *key, const char *rangeCode)
{
    const Json &value = member(object, key);
    if (value.is_number_unsigned()) {
        if (value.get<quint64>() > quint64(kMaxManifestVersion))
            refuse(rangeCode);
        return qint64(value.get<quint64>());
    }
    if (!value.is_number_integer())
        refuse("manifest_invalid");
    return value.get<qint64>();
}

// The text must end in Z, because without a zone Qt would read it as local time; an offset such as
// +00:00 is refused although it means the same instant.
QDateTime timestampMember(const Json &payload, const char *key)
{
    const Json &value = member(payload, key);
    if (!value.is_string())
        refuse("manifest_time");
    const QString text = toQString(value.get<std::string>());
    if (text.size() > kMaxTimestampLength || !text.endsWith(QLatin1Char('Z')))
        refuse("manifest_time");
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        refuse("manifest_invalid");
    return time.toUTC();
}

QUrl parseUrl(const QString &text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        refuse("manifest_invalid");
    return url;
}

bool matchesName(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9-]{0,47}$"));
    return pattern.match(text).hasMatch();
}

// One bad entry refuses the whole manifest. seenIds is shared by the calls for one manifest, so a
// second entry with the same id fails as "manifest_endpoint".
ControlPlaneEndpoint readEndpoint(const Json &entry, const QDateTime &issuedAt, const QDateTime &expiresAt,
                                  QSet<QString> &seenIds)
{
    if (!entry.is_object())
        refuse("manifest_invalid");
    ControlPlaneEndpoint endpoint;
    endpoint.id = textMember(entry, "id");
    endpoint.baseUrl = parseUrl(textMember(entry, "base_url"));
    const qint64 priority = integerMember(entry, "priority", "manifest_endpoint");
    endpoint.providerGroup = textMember(entry, "provider_group");
    const auto connect = entry.find("connect_address");
    if (connect != entry.end() && !connect->is_null()) {
        if (!connect->is_string())
            refuse("manifest_invalid");
        endpoint.connectAddress = toQString(connect->get<std::string>());
    }
    const auto tunnel = entry.find("supports_tunnel");
    bool supportsTunnel = false;
    if (tunnel != entry.end() && !tunnel->is_null()) {
        if (!tunnel->is_boolean())
            refuse("manifest_invalid");
        supportsTunnel = tunnel->get<bool>();
    }
    if (!matchesName(endpoint.id) || seenIds.contains(endpoint.id) || !matchesName(endpoint.providerGroup)
        || priority < 0 || priority > 1000 || !isAcceptableControlUrl(endpoint.baseUrl)
        || endpoint.baseUrl.path() != QLatin1String("/api/v1/quorvel/"))
        refuse("manifest_endpoint");
    if (endpoint.connectAddress) {
        const auto address = parseIpLiteral(*endpoint.connectAddress);
        if (!address || !isPublicAddress(*address))
            refuse("manifest_endpoint");
    }
    seenIds.insert(endpoint.id);
    endpoint.priority = int(priority);
    // Tunnel support alone makes an endpoint tunnel-only; with a connect_address beside it the
    // flag stays false.
    endpoint.tunnelOnly = supportsTunnel && !endpoint.connectAddress;
    // The same 300 s allowance as in isValidAt(), so that endpoints and manifest begin to count at
    // the same moment.
    endpoint.validFrom = issuedAt.addSecs(-kClockSkewSeconds);
    endpoint.validUntil = expiresAt;
    if (!isStructurallyValid(endpoint))
        refuse("manifest_endpoint");
    return endpoint;
}

EntryManifest verify(const QString &envelopeText, const QDateTime &now, const QMap<QString, QString> &trustedKeys,
                     bool timeChecks)
{
    if (envelopeText.toUtf8().size() > kManifestMaxEnvelopeBytes)
        refuse("manifest_too_large");
    Json envelope;
    try {
        envelope = parseJson(envelopeText);
    } catch (const DecodeError &) {
        refuse("manifest_invalid");
    }
    if (!envelope.is_object())
        refuse("manifest_invalid");
    if (textMember(envelope, "format") != QLatin1String("quorvel-entry-envelope-v1"))
        refuse("manifest_format");

    // key_id lies outside the signature, yet a changed one only selects another trusted key, with
    // which the signature check below fails.
    const QString keyId = textMember(envelope, "key_id");
    if (!trustedKeys.contains(keyId))
        refuse("manifest_unknown_key");
    const auto key = cloudcrypto::decodeBase64(trustedKeys.value(keyId));
    const auto payload = cloudcrypto::decodeBase64(textMember(envelope, "payload_b64"));
    const auto signature = cloudcrypto::decodeBase64(textMember(envelope, "signature_b64"));
    if (!key || !payload || !signature)
        refuse("manifest_invalid");
    // Lengths first: Ed25519 public keys have 32 bytes and signatures 64. The prefix is part of
    // the signed bytes, so a signature the same key made over the bare payload does not count
    // here.
    if (key->size() != 32 || signature->size() != 64
        || !cloudcrypto::verifyEd25519(*key, QByteArray(kManifestSignaturePrefix) + *payload, *signature))
        refuse("manifest_bad_signature");

    // Stateless makes a sequence cut off at the end an error too. The conversion to QString is
    // what runs the decoder, so hasError() has to be asked after it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString payloadText = utf8(*payload);
    if (utf8.hasError())
        refuse("manifest_invalid");
    Json body;
    try {
        body = parseJson(payloadText);
    } catch (const DecodeError &) {
        refuse("manifest_invalid");
    }
    if (!body.is_object())
        refuse("manifest_invalid");
    const Json &schema = member(body, "schema");
    if (!schema.is_number_integer() || schema.get<qint64>() != 1)
        refuse(schema.is_number() ? "manifest_audience" : "manifest_invalid");
    if (textMember(body, "audience") != QLatin1String("quorvel-control-plane"))
        refuse("manifest_audience");
    const qint64 version = integerMember(body, "version", "manifest_version");
    // Versions start at 1, which leaves 0 for the service to mean that no manifest is active.
    if (version < 1 || version > kMaxManifestVersion)
        refuse("manifest_version");

    EntryManifest manifest;
    manifest.version = version;
    manifest.issuedAt = timestampMember(body, "issued_at");
    manifest.expiresAt = timestampMember(body, "expires_at");
    // secsTo() drops the fraction, so a span of 30 days and half a second, 2592000.5 s, passes the
    // test in seconds and is caught by the one in milliseconds.
    if (!(manifest.expiresAt > manifest.issuedAt)
        || manifest.issuedAt.secsTo(manifest.expiresAt) > kMaxValiditySeconds
        || manifest.issuedAt.msecsTo(manifest.expiresAt) > kMaxValiditySeconds * 1000)
        refuse("manifest_validity");
    if (timeChecks) {
        if (now.msecsTo(manifest.issuedAt) > kClockSkewSeconds * 1000)
            refuse("manifest_validity");
        if (!(now < manifest.expiresAt))
            refuse("manifest_expired");
    }

    const Json &endpoints = member(body, "endpoints");
    const Json &discovery = member(body, "discovery_urls");
    if (!endpoints.is_array() || !discovery.is_array())
        refuse("manifest_invalid");
    if (endpoints.empty() || endpoints.size() > size_t(kMaxEndpoints) || discovery.size() > size_t(kMaxDiscoveryUrls))
        refuse("manifest_count");

    QSet<QString> seenIds;
    for (const auto &entry : endpoints)
        manifest.endpoints.append(readEndpoint(entry, manifest.issuedAt, manifest.expiresAt, seenIds));

    for (const auto &item : discovery) {
        if (!item.is_string())
            refuse("manifest_invalid");
        const QUrl url = parseUrl(toQString(item.get<std::string>()));
        if (!isAcceptableControlUrl(url))
            refuse("manifest_source");
        manifest.discoveryUrls.append(url);
    }

    // A missing member leaves dohServers unset, which means the resolver's defaults; null or an
    // empty list is refused.
    const auto doh = body.find("doh_servers");
    if (doh != body.end()) {
        if (!doh->is_array())
            refuse("manifest_invalid");
        QList<QUrl> servers;
        for (const auto &item : *doh) {
            if (!item.is_string())
                refuse("manifest_invalid");
            servers.append(parseUrl(toQString(item.get<std::string>())));
        }
        if (servers.isEmpty() || servers.size() > 2)
            refuse("manifest_dns_policy");
        // The host must be an IP literal, since a name would itself need resolving before the
        // first query.
        for (const auto &server : servers)
            if (!isAcceptableControlUrl(server) || !parseIpLiteral(server.host())
                || server.path() != QLatin1String("/dns-query"))
                refuse("manifest_dns_policy");
        manifest.dohServers = servers;
    }
    manifest.envelope = envelopeText;
    return manifest;
}
} // namespace

bool EntryManifest::isValidAt(const QDateTime &now) const
{
    return !(now < issuedAt.addSecs(-kClockSkewSeconds)) && now < expiresAt;
}

// Parses the kept envelope again at each call and gives the text still in Base64. The result is an
// empty string when the envelope is not JSON or has no such text.
QString EntryManifest::payloadText() const
{
    try {
        const Json json = parseJson(envelope);
        const auto found = json.find("payload_b64");
        if (found != json.end() && found->is_string())
            return toQString(found->get<std::string>());
    } catch (const DecodeError &) {
    }
    return {};
}

// Other exceptions, whatever their type, become "manifest_invalid", so callers need to handle a
// single exception type and still get a code.
EntryManifest EntryManifest::parseAndVerify(const QString &envelope, const QDateTime &now,
                                            const QMap<QString, QString> &trustedKeys, bool timeChecks)
{
    try {
        return verify(envelope, now, trustedKeys, timeChecks);
    } catch (const EntryManifestException &) {
        throw;
    } catch (...) {
        throw EntryManifestException(QStringLiteral("manifest_invalid"));
    }
}

} // namespace qv
