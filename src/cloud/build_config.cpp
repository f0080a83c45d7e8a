/*
 * Turns the settings embedded at build time into a QuorvelBuildConfig and judges whether it can be
 * used. load opens the AES-256-GCM bundle with a key formed from two embedded pieces, reads the
 * manifest addresses and trusted keys strictly, and reads the other addresses leniently, leaving
 * out what does not parse. It does not judge the result: isValid is a separate step that a caller
 * has to run on what load returns. sealProtectedEntryBundle is the inverse of
 * decodeProtectedEntryBundle, and the two share the member list, the key length and the associated
 * data, so a change to one of these affects both directions.
 */
#include "cloud/build_config.h"

#include "cloud/cloud_crypto.h"
#include "cloud/cloud_errors.h"
#include "cloud/control_endpoint.h"
#include "model/json.h"

// Generated from the CMake cache (src/cloud/cloud_build_settings.h.in).
#include "cloud_build_settings.h"

#include <QHostAddress>
#include <QStringDecoder>

namespace qv {

namespace {
// Length of each key piece, of the combined key, and of the public keys that isBase64Key32 checks.
constexpr int kBundleKeyBytes = 32;
constexpr qsizetype kMaxManifestUrls = 4;
constexpr qsizetype kMaxTrustedKeys = 4;
// Authenticated together with the ciphertext: a bundle sealed under another text fails its tag
// check, so changing this makes already sealed bundles unreadable.
const QByteArray kBundleAssociatedData = QByteArrayLiteral("quorvel-entry-bundle-v1");

[[noreturn]] void invalidBundle()
{
    throw formatError(QStringLiteral("invalid_protected_entry_bundle"));
}

// The sealing side writes exactly these names and the opening side demands exactly these, so a
// name added here invalidates bundles sealed before.
const QStringList &bundleMemberNames()
{
    static const QStringList names{QString::fromLatin1(kBundleManifestUrls), QString::fromLatin1(kBundleApiPrimary),
                                   QString::fromLatin1(kBundleApiBackup), QString::fromLatin1(kBundleDirectIp),
                                   QString::fromLatin1(kBundleDirectTlsName)};
    return names;
}

QMap<QString, QString> bundleMembersFromPlaintext(const QByteArray &plain)
{
    // Stateless makes a sequence cut off at the end of the input an error instead of state kept
    // for a next call. Decoding happens in the conversion to QString, so hasError has to be asked
    // after it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(plain);
    if (utf8.hasError())
        invalidBundle();
    Json json;
    try {
        json = parseJson(text);
    } catch (const DecodeError &) {
        invalidBundle();
    }
    // An equal count here, together with every expected name being found below, proves that there
    // is no extra member.
    if (!json.is_object() || json.size() != size_t(bundleMemberNames().size()))
        invalidBundle();
    QMap<QString, QString> members;
    for (const auto &name : bundleMemberNames()) {
        const auto found = json.find(name.toStdString());
        if (found == json.end() || !found->is_string())
            invalidBundle();
        members.insert(name, toQString(found->get<std::string>()));
    }
    return members;
}

// Empty, malformed and scheme-less texts all become "absent" without an error. load can therefore
// finish with such a setting, and isValid then decides whether the address was required.
std::optional<QUrl> lenientUrl(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// An empty text means no manifest addresses. Anything else must be a JSON array of parseable URLs:
// a single bad item fails the whole list instead of being skipped, and load reports that as a
// configuration failure.
QList<QUrl> manifestUrlsFromMember(const QString &text)
{
    QList<QUrl> urls;
    if (text.isEmpty())
        return urls;
    const Json list = parseJson(text);
    if (!list.is_array())
        throw formatError(QStringLiteral("manifest URLs must be a list"));
    for (const auto &item : list) {
        if (!item.is_string())
            throw formatError(QStringLiteral("manifest URLs must be texts"));
        QUrl url(toQString(item.get<std::string>()), QUrl::StrictMode);
        if (!url.isValid())
            throw formatError(QStringLiteral("manifest URL does not parse"));
        urls.append(url);
    }
    return urls;
}

QMap<QString, QString> trustedKeysFromJson(const QString &text)
{
    QMap<QString, QString> keys;
    if (text.trimmed().isEmpty())
        return keys; // no trusted keys: this build has no entry discovery
    const Json object = parseJson(text);
    if (!object.is_object())
        throw formatError(QStringLiteral("trusted manifest keys must be an object"));
    // Every value must be a text, but its Base64 and length are not checked here; isValid does
    // that through isBase64Key32.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().is_string())
            throw formatError(QStringLiteral("trusted manifest keys must be texts"));
        keys.insert(toQString(it.key()), toQString(it.value().get<std::string>()));
    }
    return keys;
}

bool isApiUrlOrAbsent(const std::optional<QUrl> &url)
{
    return !url || isAcceptableApiUrl(*url);
}
} // namespace

// Built on the first call and shared from then on. The values are matched to the struct's fields
// by position, so their order must follow the declaration in the header. The Base64 texts of the
// bundle and its key pieces are trimmed, so that white space around a setting does not reach the
// decoder.
const EmbeddedBuildSettings &EmbeddedBuildSettings::builtIn()
{
    static const EmbeddedBuildSettings settings{
        QString::fromUtf8(QUORVEL_ENTRY_BUNDLE).trimmed(),
        QString::fromUtf8(QUORVEL_ENTRY_BUNDLE_KEY_A).trimmed(),
        QString::fromUtf8(QUORVEL_ENTRY_BUNDLE_KEY_B).trimmed(),
        QString::fromUtf8(QUORVEL_TRUSTED_MANIFEST_KEYS),
        QString::fromUtf8(QUORVEL_PROFILE_KEY_ID),
        QString::fromUtf8(QUORVEL_PROFILE_VERIFICATION_KEY),
        architectureForProcessor(QString::fromUtf8(QUORVEL_SYSTEM_PROCESSOR)),
        QString::fromUtf8(QUORVEL_APPLICATION_VERSION),
        QString::fromUtf8(QUORVEL_RELEASE_CHANNEL),
        QString::fromUtf8(QUORVEL_SUPPORT_URL),
        QString::fromUtf8(QUORVEL_UPDATE_DOWNLOAD_URL),
    };
    return settings;
}

QString embeddedBuildNumber() { return QStringLiteral(QUORVEL_BUILD_NUMBER); }

// Compares without regard to case or surrounding white space: "AMD64" gives "x86_64" and "armv7l"
// gives "armv7" through the prefix test. An unknown name such as "riscv64" comes back in lower
// case and is later refused by isValid.
QString architectureForProcessor(const QString &processor)
{
    const QString p = processor.trimmed().toLower();
    if (p == QLatin1String("x86_64") || p == QLatin1String("amd64") || p == QLatin1String("x64"))
        return QStringLiteral("x86_64");
    if (p == QLatin1String("aarch64") || p == QLatin1String("arm64"))
        return QStringLiteral("arm64");
    if (p.startsWith(QLatin1String("armv7")) || p == QLatin1String("arm") || p == QLatin1String("armhf"))
        return QStringLiteral("armv7");
    return p;
}

bool isBase64Key32(const QString &text)
{
    const auto bytes = cloudcrypto::decodeBase64(text);
    return bytes && bytes->size() == kBundleKeyBytes;
}

// Combines the key pieces, opens the bundle and returns its members. Pieces that are unusable fail
// with their own message before any decryption; later failures in the contents go through
// invalidBundle, so the caller cannot tell a wrong tag from bad JSON.
QMap<QString, QString> decodeProtectedEntryBundle(const EmbeddedBuildSettings &settings)
{
    auto pieceA = cloudcrypto::decodeBase64(settings.keyPieceA);
    auto pieceB = cloudcrypto::decodeBase64(settings.keyPieceB);
    if (!pieceA || !pieceB || pieceA->size() != kBundleKeyBytes || pieceB->size() != kBundleKeyBytes) {
        // One piece may have decoded although the other did not, so each is wiped on its own
        // before the throw.
        if (pieceA)
            cloudcrypto::wipe(*pieceA);
        if (pieceB)
            cloudcrypto::wipe(*pieceB);
        throw formatError(QStringLiteral("protected entry bundle key pieces must be 32 bytes each"));
    }
    QByteArray key(kBundleKeyBytes, Qt::Uninitialized);
    // Each key byte is the XOR of the two bytes at the same place: 0x5A and 0x0F give 0x55.
    // Neither piece alone determines the key.
    for (int i = 0; i < kBundleKeyBytes; ++i)
        key[i] = char(pieceA->at(i) ^ pieceB->at(i));
    cloudcrypto::wipe(*pieceA);
    cloudcrypto::wipe(*pieceB);

    // Declared outside the try block so that the handler can still wipe it when parsing the
    // members throws.
    QByteArray plain;
    try {
        const auto sealed = cloudcrypto::decodeBase64(settings.sealedBundle);
        if (!sealed)
            invalidBundle();
        auto opened = cloudcrypto::openAes256Gcm(key, *sealed, kBundleAssociatedData);
        // Wiped before the result is looked at, since the key has no further use. The handler
        // below covers a throw that comes earlier, such as a bundle that is not Base64.
        cloudcrypto::wipe(key);
        if (!opened)
            invalidBundle();
        plain = std::move(*opened);
        auto members = bundleMembersFromPlaintext(plain);
        cloudcrypto::wipe(plain);
        return members;
    } catch (...) {
        cloudcrypto::wipe(key);
        cloudcrypto::wipe(plain);
        throw;
    }
}

QMap<QString, QString> decodeProtectedEntryBundle()
{
    return decodeProtectedEntryBundle(EmbeddedBuildSettings::builtIn());
}

// Draws new random pieces on each call, so sealing the same members twice gives different texts. A
// name missing from the map is sealed as an empty text and an unknown name is dropped, which keeps
// the member set exactly what the opening side requires.
SealedEntryBundle sealProtectedEntryBundle(const QMap<QString, QString> &members)
{
    Json object = Json::object();
    for (const auto &name : bundleMemberNames())
        object[name.toStdString()] = members.value(name).toStdString();
    QByteArray plain = dumpJson(object);
    QByteArray pieceA = cloudcrypto::randomBytes(kBundleKeyBytes);
    QByteArray pieceB = cloudcrypto::randomBytes(kBundleKeyBytes);
    QByteArray key(kBundleKeyBytes, Qt::Uninitialized);
    for (int i = 0; i < kBundleKeyBytes; ++i)
        key[i] = char(pieceA.at(i) ^ pieceB.at(i));
    SealedEntryBundle sealed{cloudcrypto::encodeBase64(cloudcrypto::sealAes256Gcm(key, plain, kBundleAssociatedData)),
                             cloudcrypto::encodeBase64(pieceA), cloudcrypto::encodeBase64(pieceB)};
    cloudcrypto::wipe(key);
    cloudcrypto::wipe(plain);
    return sealed;
}

// An empty list becomes an empty text, not "[]"; manifestUrlsFromMember reads either one as no
// addresses.
QString manifestUrlsMemberText(const QStringList &urls)
{
    if (urls.isEmpty())
        return {};
    Json list = Json::array();
    for (const auto &url : urls)
        list.push_back(url.toStdString());
    return QString::fromUtf8(dumpJson(list));
}

namespace BuildConfig {

// Translates failures into two configuration codes, one for the bundle and one for entry
// discovery. A result that loads without a throw may still lack its primary address or hold an
// unsupported architecture, so it needs isValid before use.
QuorvelBuildConfig load(const EmbeddedBuildSettings &settings)
{
    QMap<QString, QString> bundle;
    try {
        bundle = decodeProtectedEntryBundle(settings);
    } catch (const DecodeError &) {
        throw QuorvelConfigurationException(QStringLiteral("invalid_protected_entries"));
    }
    QuorvelBuildConfig config;
    try {
        config.manifestUrls = manifestUrlsFromMember(bundle.value(QString::fromLatin1(kBundleManifestUrls)));
        config.trustedManifestKeys = trustedKeysFromJson(settings.trustedManifestKeysJson);
    } catch (...) {
        throw QuorvelConfigurationException(QStringLiteral("invalid_entry_discovery_configuration"));
    }
    const QString primaryText = bundle.value(QString::fromLatin1(kBundleApiPrimary));
    const QString tlsName = bundle.value(QString::fromLatin1(kBundleDirectTlsName));
    const QString directIp = bundle.value(QString::fromLatin1(kBundleDirectIp));
    config.primaryApiUrl = lenientUrl(primaryText);
    config.backupApiUrl = lenientUrl(bundle.value(QString::fromLatin1(kBundleApiBackup)));
    // The direct route keeps the primary URL's scheme, port and path and changes only the host, so
    // it cannot exist without a primary URL. The IP is stored independently below; if only one
    // half of the pair results, isValid refuses the configuration.
    if (!tlsName.isEmpty() && config.primaryApiUrl) {
        QUrl direct = *config.primaryApiUrl;
        direct.setHost(tlsName);
        if (direct.isValid())
            config.directApiUrl = direct;
    }
    if (!directIp.isEmpty())
        config.directIp = directIp;
    config.profileKeyId = settings.profileKeyId;
    config.profileVerificationKey = settings.profileVerificationKey;
    config.architecture = settings.architecture;
    config.supportUrl = lenientUrl(settings.supportUrl);
    config.purchaseUrl = config.supportUrl;
    config.updateDownloadUrl = lenientUrl(settings.updateDownloadUrl);
    if (config.supportUrl) {
        // Works on a copy, so the support address keeps its own fragment. Without a support
        // address there is no reset address either.
        QUrl reset = *config.supportUrl;
        reset.setFragment(QStringLiteral("/forgetpassword"));
        config.passwordResetUrl = reset;
    }
    config.applicationVersion = settings.applicationVersion;
    config.releaseChannel = settings.releaseChannel;
    return config;
}

QuorvelBuildConfig load()
{
    return load(EmbeddedBuildSettings::builtIn());
}

// Stops at the first broken rule and returns false without saying which one it was.
bool isValid(const QuorvelBuildConfig &config)
{
    if (config.manifestUrls.size() > kMaxManifestUrls
        || !std::all_of(config.manifestUrls.cbegin(), config.manifestUrls.cend(), isAcceptableControlUrl))
        return false;
    if (config.trustedManifestKeys.size() > kMaxTrustedKeys
        || !std::all_of(config.trustedManifestKeys.cbegin(), config.trustedManifestKeys.cend(), isBase64Key32))
        return false;
    // Manifest addresses and the keys to verify them come together or not at all. Both empty is
    // accepted and means no entry discovery.
    if (config.manifestUrls.isEmpty() != config.trustedManifestKeys.isEmpty())
        return false;
    if (!config.primaryApiUrl || !isAcceptableApiUrl(*config.primaryApiUrl))
        return false;
    if (!isApiUrlOrAbsent(config.backupApiUrl))
        return false;
    if (config.directApiUrl.has_value() != config.directIp.has_value())
        return false;
    if (config.directApiUrl) {
        const auto ip = parseIpLiteral(*config.directIp);
        if (!isAcceptableApiUrl(*config.directApiUrl) || !ip)
            return false;
        // When the direct URL's host is itself an IP literal, it must be the same address as
        // directIp. For a DNS name nothing parses as a literal and this comparison does not apply.
        const auto hostLiteral = parseIpLiteral(config.directApiUrl->host());
        if (hostLiteral && *hostLiteral != *ip)
            return false;
    }
    if (!isBase64Key32(config.profileVerificationKey))
        return false;
    static const QStringList architectures{QStringLiteral("x86_64"), QStringLiteral("arm64"),
                                           QStringLiteral("armv7"), QStringLiteral("universal")};
    if (!architectures.contains(config.architecture))
        return false;
    if (config.releaseChannel != QLatin1String("beta") && config.releaseChannel != QLatin1String("stable"))
        return false;
    // Pointers avoid copying the optionals; the first dereference gives the optional, the second
    // its URL. All three addresses are required, while the password reset address below may be
    // absent.
    for (const auto *site : {&config.supportUrl, &config.purchaseUrl, &config.updateDownloadUrl})
        if (!*site || !isAcceptableSiteUrl(**site))
            return false;
    return !config.passwordResetUrl || isAcceptableSiteUrl(*config.passwordResetUrl);
}

} // namespace BuildConfig

} // namespace qv
