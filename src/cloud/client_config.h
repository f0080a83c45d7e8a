#pragma once
// The service's client configuration: its pages (support, purchase,
// update download, password reset), the newest version and an optional
// update message, whether releases are enabled, and how often the client
// refreshes this record and the managed profile. Decoded strictly: an
// answer that breaks any rule is refused whole. The last answer is cached
// in the preferences under "quorvel_client_config_v1".

#include "cloud/cloud_services.h"
#include "model/json.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

namespace qv {

class ControlPlaneClient;
class PreferencesStore;
struct QuorvelBuildConfig;

inline constexpr auto kClientConfigCacheKey = "quorvel_client_config_v1";

struct ClientConfigRecord {
    QUrl supportUrl;
    QUrl purchaseUrl;
    QUrl updateDownloadUrl;
    std::optional<QUrl> passwordResetUrl;
    QString latestVersion = QStringLiteral("0.8.95-beta.22");
    std::optional<QString> updateMessage;
    qint64 managedProfileRefreshIntervalSeconds = 4 * 3600;
    qint64 clientConfigRefreshIntervalSeconds = 8 * 3600;
    QString releaseChannel = QStringLiteral("beta");
    bool releaseEnabled = true;
    std::optional<QDateTime> fetchedAt;
    bool operator==(const ClientConfigRecord &) const = default;

    // The build's pages and the built-in values, before any answer.
    [[nodiscard]] static ClientConfigRecord defaults(const QuorvelBuildConfig &build);
    // Optional keys that are absent take the fallback's values (none: the
    // built-in ones). DecodeError (format) on any broken rule.
    [[nodiscard]] static ClientConfigRecord fromJson(const Json &object, const QDateTime &fetchedAt,
                                                     const std::optional<ClientConfigRecord> &fallback);
    // Only a fetched record can be written ("Only fetched client config can be cached").
    [[nodiscard]] Json toJson() const;
    // What the update check and the periodic jobs read.
    [[nodiscard]] ClientConfigState toState() const;
};

// POST "client/bootstrap"; QuorvelApiException for a non-2xx answer, and
// invalidResponse for one that does not decode.
QCoro::Task<ClientConfigRecord> fetchClientConfig(ControlPlaneClient &client, ClientConfigRecord defaults,
                                                  QString appVersion, QString arch, QString releaseChannel);

class ClientConfigCache {
public:
    explicit ClientConfigCache(PreferencesStore &preferences) : m_preferences(preferences) {}
    // None for a missing or undecodable entry.
    QCoro::Task<std::optional<ClientConfigRecord>> load();
    QCoro::Task<bool> save(ClientConfigRecord record);

private:
    PreferencesStore &m_preferences;
};

} // namespace qv
