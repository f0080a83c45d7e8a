#pragma once
// The signed entry manifest: which API endpoints to use, where newer
// manifests are found and which DNS-over-HTTPS servers resolve them. It
// arrives as a JSON envelope around a Base64 payload signed with Ed25519 by
// one of the keys built into the application.

#include "cloud/control_endpoint.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace qv {

struct EntryManifest {
    qint64 version = 0;
    QDateTime issuedAt;
    QDateTime expiresAt;
    QList<ControlPlaneEndpoint> endpoints;
    QList<QUrl> discoveryUrls;
    std::optional<QList<QUrl>> dohServers; // none: the resolver's defaults
    QString envelope;                      // exactly as received
    bool operator==(const EntryManifest &) const = default;

    // From 300 s before its issue until its expiry.
    [[nodiscard]] bool isValidAt(const QDateTime &now) const;
    // The envelope's "payload_b64" text (two envelopes of one version must
    // carry the same payload).
    [[nodiscard]] QString payloadText() const;

    // Verifies an envelope against the trusted keys (key id -> Base64
    // public key). Fails with EntryManifestException carrying the code of the
    // first rule broken. With time checks the manifest must also be issued
    // no more than 300 s ahead of `now` and not yet expired.
    static EntryManifest parseAndVerify(const QString &envelope, const QDateTime &now,
                                        const QMap<QString, QString> &trustedKeys, bool timeChecks = false);
};

inline constexpr qint64 kManifestMaxEnvelopeBytes = 65536;
inline constexpr const char *kManifestSignaturePrefix = "quorvel-entry-manifest-v1\n";

} // namespace qv
