#pragma once
// What the cloud client knows before it has talked to the service, fixed
// when the program is built: the API's entry points and the addresses of
// the signed entry manifests (sealed in the protected entry bundle, never
// in plain text), the keys that sign manifests and managed profiles, the
// build's version, release channel and architecture, and the maker's web
// addresses. Every value is a build setting; a build without them has no
// cloud (there are no built-in defaults). docs/cloud.md says how a build
// gets its own.

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace qv {

struct QuorvelBuildConfig {
    std::optional<QUrl> primaryApiUrl;
    std::optional<QUrl> backupApiUrl;
    // The primary URL with its host replaced by the direct route's TLS name.
    std::optional<QUrl> directApiUrl;
    std::optional<QString> directIp;
    QString profileKeyId;
    QString profileVerificationKey; // Base64 of a 32-byte Ed25519 public key
    QString architecture;           // "x86_64", "arm64", "armv7" or "universal"
    std::optional<QUrl> supportUrl;
    std::optional<QUrl> purchaseUrl;
    std::optional<QUrl> updateDownloadUrl;
    std::optional<QUrl> passwordResetUrl;
    QString applicationVersion;
    QString releaseChannel; // "beta" or "stable"
    QList<QUrl> manifestUrls;
    QMap<QString, QString> trustedManifestKeys; // key id -> Base64 Ed25519 public key
    bool operator==(const QuorvelBuildConfig &) const = default;
};

// The settings a build embeds (build/generated/cloud/cloud_build_settings.h
// from the CMake cache). Tests make their own.
struct EmbeddedBuildSettings {
    QString sealedBundle; // Base64 of nonce, ciphertext, tag
    QString keyPieceA;    // Base64 of 32 bytes
    QString keyPieceB;    // Base64 of 32 bytes; the key is A xor B
    QString trustedManifestKeysJson; // a JSON object: key id -> Base64 key; empty for none
    QString profileKeyId;
    QString profileVerificationKey;
    QString architecture;
    QString applicationVersion;
    QString releaseChannel;
    QString supportUrl; // also the purchase address
    QString updateDownloadUrl;

    // What this build was configured with.
    static const EmbeddedBuildSettings &builtIn();
};

// This build's number (digits; the CMake setting QUORVEL_BUILD_NUMBER).
[[nodiscard]] QString embeddedBuildNumber();

// The five members of the bundle, in plain text.
inline constexpr const char *kBundleManifestUrls = "QUORVEL_ENTRY_MANIFEST_URLS";
inline constexpr const char *kBundleApiPrimary = "QUORVEL_API_PRIMARY";
inline constexpr const char *kBundleApiBackup = "QUORVEL_API_BACKUP";
inline constexpr const char *kBundleDirectIp = "QUORVEL_API_DIRECT_IP";
inline constexpr const char *kBundleDirectTlsName = "QUORVEL_API_DIRECT_TLS_NAME";

// Opens the sealed bundle: exactly the five members, each a text. Fails with
// DecodeError (format) "invalid_protected_entry_bundle" for anything after
// the key pieces were combined (wrong tag, not UTF-8 or JSON, a member
// missing, extra or not a text); the key and the plain text are wiped in
// every case.
[[nodiscard]] QMap<QString, QString> decodeProtectedEntryBundle(const EmbeddedBuildSettings &settings);
[[nodiscard]] QMap<QString, QString> decodeProtectedEntryBundle();

// A sealed bundle with fresh random key pieces, as the sealing tool and the
// tests make one: sealedBundle, keyPieceA and keyPieceB are filled in.
struct SealedEntryBundle {
    QString sealedBundle;
    QString keyPieceA;
    QString keyPieceB;
};
[[nodiscard]] SealedEntryBundle sealProtectedEntryBundle(const QMap<QString, QString> &members);
// The bundle member text for a list of manifest addresses ("" for none).
[[nodiscard]] QString manifestUrlsMemberText(const QStringList &urls);

namespace BuildConfig {
// Fails with QuorvelConfigurationException "invalid_protected_entries" when
// the bundle or its entries cannot be read, "invalid_entry_discovery_configuration"
// when the manifest address list or the trusted key table cannot.
[[nodiscard]] QuorvelBuildConfig load(const EmbeddedBuildSettings &settings);
[[nodiscard]] QuorvelBuildConfig load();
[[nodiscard]] bool isValid(const QuorvelBuildConfig &config);
} // namespace BuildConfig

// Standard Base64 of exactly 32 bytes.
[[nodiscard]] bool isBase64Key32(const QString &text);

// CMake's processor name as the service knows architectures: "x86_64",
// "arm64", "armv7"; any other name is kept (and fails the validity check).
[[nodiscard]] QString architectureForProcessor(const QString &processor);

} // namespace qv
