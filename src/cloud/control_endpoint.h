#pragma once
// The control plane's endpoints: the value, the rules every control-plane
// address meets, the per-endpoint health record and the order in which a
// request tries them.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class QHostAddress;

namespace qv {

struct QuorvelBuildConfig;

struct ControlPlaneEndpoint {
    QString id;
    QUrl baseUrl;
    int priority = 0; // higher is preferred
    QString providerGroup;
    // Reachable only through a tunnel: the manifest says so and gives no
    // address to connect to.
    bool tunnelOnly = false;
    // An IP literal connected to instead of resolving the base URL's host.
    std::optional<QString> connectAddress;
    std::optional<QDateTime> validFrom;
    std::optional<QDateTime> validUntil;
    bool operator==(const ControlPlaneEndpoint &) const = default;

    // An endpoint without connect address or validity window (a seed's form).
    static ControlPlaneEndpoint make(QString id, QUrl baseUrl, int priority, QString providerGroup)
    {
        ControlPlaneEndpoint e;
        e.id = std::move(id);
        e.baseUrl = std::move(baseUrl);
        e.priority = priority;
        e.providerGroup = std::move(providerGroup);
        return e;
    }
};

struct EndpointHealth {
    std::optional<QDateTime> lastSuccessAt;
    std::optional<QDateTime> lastFailureAt;
    int consecutiveFailures = 0;
    std::optional<double> latencyAverageMs;
    std::optional<QDateTime> cooldownUntil;
    bool operator==(const EndpointHealth &) const = default;

    [[nodiscard]] bool isCoolingDown(const QDateTime &now) const { return cooldownUntil && now < *cooldownUntil; }
    // One more failure at `now`: a cool-down of 15 s doubling per failure up
    // to 300 s.
    [[nodiscard]] EndpointHealth afterFailure(const QDateTime &now) const;
    // A success at `now` that took `elapsedMs`: failures and cool-down
    // cleared, latency averaged (0.8 old + 0.2 new).
    [[nodiscard]] EndpointHealth afterSuccess(const QDateTime &now, double elapsedMs) const;
};

// The cool-down after `consecutiveFailures` failures in a row.
[[nodiscard]] qint64 endpointCooldownSeconds(int consecutiveFailures);

// Whether an IPv4 address (host order) lies in network/prefix.
[[nodiscard]] bool isInIpv4Network(quint32 address, quint32 network, int prefix);
// An IPv4 (dotted quad) or IPv6 literal; none for a host name.
[[nodiscard]] std::optional<QHostAddress> parseIpLiteral(const QString &text);
// Public as the resolver understands it: IPv4 outside the private,
// loopback, link-local, shared, benchmark and multicast ranges; IPv6 in 2000::/3.
[[nodiscard]] bool isPublicAddress(const QHostAddress &address);

// https, a host, no user information, query or fragment.
[[nodiscard]] bool isAcceptableApiUrl(const QUrl &url);
// https, a host, no user information (a page may have a query or fragment).
[[nodiscard]] bool isAcceptableSiteUrl(const QUrl &url);
// The rule for every address of the control plane and its discovery: an
// acceptable API URL on port 443, at most 2,048 characters, whose host is a
// public IP literal or a dotted name outside ".local" and ".localhost".
[[nodiscard]] bool isAcceptableControlUrl(const QUrl &url);

[[nodiscard]] bool isStructurallyValid(const ControlPlaneEndpoint &endpoint);
[[nodiscard]] bool isEligibleAt(const ControlPlaneEndpoint &endpoint, const QDateTime &now);

// The endpoints built into the application: primary, backup and the direct
// route, each only when set. Fails with QuorvelConfigurationException
// "missing_or_invalid_build_configuration" for a configuration that is not usable.
[[nodiscard]] QList<ControlPlaneEndpoint> seedEndpoints(const QuorvelBuildConfig &config);

namespace EndpointSelector {
// The eligible endpoints, best first: not cooling down, then a recent
// success, then the score (priority, a change of provider group, failures,
// latency), then the id.
[[nodiscard]] QList<ControlPlaneEndpoint> order(const QList<ControlPlaneEndpoint> &endpoints,
                                                const QHash<QString, EndpointHealth> &health,
                                                const std::optional<QString> &lastProviderGroup,
                                                const QDateTime &now);
} // namespace EndpointSelector

} // namespace qv
