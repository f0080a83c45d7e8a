/*
 * Decides which control-plane addresses may be used and in what order a request tries them. The
 * code keeps no state of its own: times come in as arguments and the health functions return
 * changed copies, so the caller must store what they return. `seedEndpoints` builds the starting
 * list, `isEligibleAt` drops what is malformed or outside its validity window, and
 * `EndpointSelector::order` ranks the rest with the caller's health records. The URL rules build
 * on each other, the control rule adding port, length and host checks to the API rule.
 */
#include "cloud/control_endpoint.h"

#include "cloud/build_config.h"
#include "cloud/cloud_errors.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

namespace qv {

namespace {
constexpr int kApiPort = 443;
constexpr qsizetype kMaxControlUrlLength = 2048;
constexpr qint64 kRecentSuccessSeconds = 600;
} // namespace

// Prefix 0 has its own case because shifting a 32-bit value by 32 is undefined. A prefix of 12
// shifts by 20 and gives the mask 0xFFF00000, so only the top 12 bits are compared.
bool isInIpv4Network(quint32 address, quint32 network, int prefix)
{
    const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    return (address & mask) == (network & mask);
}

qint64 endpointCooldownSeconds(int consecutiveFailures)
{
    if (consecutiveFailures <= 0)
        return 0;
    // The clamp keeps the shift small however long the failures go on. The results run 15, 30, 60,
    // 120, 240 and then 300, since the sixth step would be 480.
    const int m = std::min(consecutiveFailures, 8);
    return std::min<qint64>(15LL << (m - 1), 300);
}

EndpointHealth EndpointHealth::afterFailure(const QDateTime &now) const
{
    // The copy keeps the last success and the latency average, so an endpoint that recovers does
    // not lose its history.
    EndpointHealth next = *this;
    next.consecutiveFailures = consecutiveFailures + 1;
    next.cooldownUntil = now.addSecs(endpointCooldownSeconds(next.consecutiveFailures));
    next.lastFailureAt = now;
    return next;
}

EndpointHealth EndpointHealth::afterSuccess(const QDateTime &now, double elapsedMs) const
{
    EndpointHealth next = *this;
    next.consecutiveFailures = 0;
    next.lastSuccessAt = now;
    next.cooldownUntil.reset();
    // The first measurement is taken as it is, as there is nothing to average with. After that an
    // average of 100 ms and a new 200 ms give 120 ms.
    next.latencyAverageMs = latencyAverageMs ? 0.8 * *latencyAverageMs + 0.2 * elapsedMs : elapsedMs;
    return next;
}

std::optional<QHostAddress> parseIpLiteral(const QString &text)
{
    QString bare = text;
    // IPv6 hosts may be written in brackets, which are removed before parsing.
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
        bare = bare.mid(1, bare.size() - 2);
    // Only the plain forms: QHostAddress would also take "127.1" or a scope id.
    static const QRegularExpression dottedQuad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    const bool looksV6 = bare.contains(QLatin1Char(':')) && !bare.contains(QLatin1Char('%'));
    if (!looksV6 && !dottedQuad.match(bare).hasMatch())
        return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(bare))
        return std::nullopt;
    const auto protocol = address.protocol();
    if (protocol != QAbstractSocket::IPv4Protocol && protocol != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    return address;
}

bool isPublicAddress(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 a = address.toIPv4Address();
        static constexpr std::pair<quint32, int> kNotPublic[] = {
            {0x00000000, 8},  {0x0A000000, 8},  {0x7F000000, 8},  {0xA9FE0000, 16},
            {0xAC100000, 12}, {0xC0A80000, 16}, {0x64400000, 10}, {0xC6120000, 15}};
        return a < 0xE0000000 && std::none_of(std::begin(kNotPublic), std::end(kNotPublic), [a](const auto &net) {
                   return isInIpv4Network(a, net.first, net.second);
               });
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return (address.toIPv6Address()[0] & 0xE0) == 0x20;
    // An address of neither protocol, such as a null one, counts as not public.
    return false;
}

bool isAcceptableApiUrl(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()
        && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

bool isAcceptableSiteUrl(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()
        && url.userInfo().isEmpty();
}

bool isAcceptableControlUrl(const QUrl &url)
{
    if (!isAcceptableApiUrl(url) || url.port(kApiPort) != kApiPort
        || url.toString(QUrl::FullyEncoded).size() > kMaxControlUrlLength)
        return false;
    const QString host = url.host().toLower();
    if (const auto literal = parseIpLiteral(host))
        return isPublicAddress(*literal);
    // The final dot of a fully qualified name is dropped first. Otherwise "printer.local." would
    // miss the suffix check and "localhost." would count as a dotted name.
    QString name = host;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name.contains(QLatin1Char('.')) && !name.endsWith(QLatin1String(".local"))
        && !name.endsWith(QLatin1String(".localhost"));
}

bool isStructurallyValid(const ControlPlaneEndpoint &endpoint)
{
    if (!isAcceptableApiUrl(endpoint.baseUrl))
        return false;
    if (!endpoint.connectAddress)
        return true;
    const auto connect = parseIpLiteral(*endpoint.connectAddress);
    if (!connect || endpoint.tunnelOnly)
        return false;
    const auto hostLiteral = parseIpLiteral(endpoint.baseUrl.host());
    // A host name may be paired with any literal, but a base URL that is itself an IP must name
    // the same address as the connect address.
    return !hostLiteral || *hostLiteral == *connect;
}

bool isEligibleAt(const ControlPlaneEndpoint &endpoint, const QDateTime &now)
{
    // The window includes its start and excludes its end: at exactly `validUntil` the endpoint is
    // no longer eligible.
    return isStructurallyValid(endpoint) && !(endpoint.validFrom && now < *endpoint.validFrom)
        && !(endpoint.validUntil && !(now < *endpoint.validUntil));
}

QList<ControlPlaneEndpoint> seedEndpoints(const QuorvelBuildConfig &config)
{
    if (!BuildConfig::isValid(config))
        throw QuorvelConfigurationException(QStringLiteral("missing_or_invalid_build_configuration"));
    QList<ControlPlaneEndpoint> seeds;
    if (config.primaryApiUrl)
        seeds.append(ControlPlaneEndpoint::make(QStringLiteral("seed-primary"), *config.primaryApiUrl, 200,
                                               QStringLiteral("primary")));
    if (config.backupApiUrl)
        seeds.append(ControlPlaneEndpoint::make(QStringLiteral("seed-backup"), *config.backupApiUrl, 100,
                                               QStringLiteral("backup")));
    // The direct route needs both its URL and its IP; with one of them missing it is left out.
    // `order` multiplies priority by 1000, so the seeds' steps of 100 outweigh ordinary penalties.
    if (config.directApiUrl && config.directIp) {
        auto direct = ControlPlaneEndpoint::make(QStringLiteral("seed-direct-ip"), *config.directApiUrl, 0,
                                                 QStringLiteral("origin"));
        direct.connectAddress = config.directIp;
        seeds.append(direct);
    }
    return seeds;
}

namespace EndpointSelector {

QList<ControlPlaneEndpoint> order(const QList<ControlPlaneEndpoint> &endpoints,
                                  const QHash<QString, EndpointHealth> &health,
                                  const std::optional<QString> &lastProviderGroup, const QDateTime &now)
{
    QList<ControlPlaneEndpoint> candidates;
    for (const auto &endpoint : endpoints)
        if (isEligibleAt(endpoint, now))
            candidates.append(endpoint);
    if (candidates.isEmpty())
        return candidates;

    // The penalty for repeating the last provider group applies only when a candidate from another
    // group exists.
    const bool otherGroupPresent =
        lastProviderGroup && std::any_of(candidates.cbegin(), candidates.cend(), [&](const auto &e) {
            return e.providerGroup != *lastProviderGroup;
        });
    struct Ranked {
        ControlPlaneEndpoint endpoint;
        bool coolingDown;
        bool recentSuccess;
        double score;
    };
    std::vector<Ranked> ranked;
    for (const auto &endpoint : candidates) {
        // An endpoint without a record gets a default one: no failures, no cool-down and no
        // latency.
        const EndpointHealth h = health.value(endpoint.id);
        const bool cooling = h.isCoolingDown(now);
        // A success counts as recent when it is not in the future, is under ten minutes old and is
        // later than the last failure.
        const bool recent = h.lastSuccessAt && *h.lastSuccessAt <= now
            && h.lastSuccessAt->msecsTo(now) < kRecentSuccessSeconds * 1000
            && (!h.lastFailureAt || *h.lastSuccessAt > *h.lastFailureAt);
        // For example, priority 2 in the last used group with one failure and 100 ms average
        // latency scores 2000 - 250 - 200 - 10 = 1540.
        double score = 1000.0 * endpoint.priority;
        if (otherGroupPresent && endpoint.providerGroup == *lastProviderGroup)
            score -= 250;
        score -= 200.0 * h.consecutiveFailures;
        score -= h.latencyAverageMs.value_or(0) / 10;
        if (cooling)
            score -= 500;
        ranked.push_back({endpoint, cooling, recent, score});
    }
    // Endpoints that are cooling down go to the back but stay in the list, so a call still has
    // something to try when all of them are failing. The id settles equal scores, which keeps the
    // order repeatable.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
        if (a.coolingDown != b.coolingDown)
            return !a.coolingDown;
        if (a.recentSuccess != b.recentSuccess)
            return a.recentSuccess;
        if (a.score != b.score)
            return a.score > b.score;
        return a.endpoint.id < b.endpoint.id;
    });
    QList<ControlPlaneEndpoint> out;
    for (auto &r : ranked)
        out.append(std::move(r.endpoint));
    return out;
}

} // namespace EndpointSelector

} // namespace qv
