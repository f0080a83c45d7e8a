#pragma once
// Resolves control-plane host names by itself, so that a poisoned or
// blocked system resolver cannot redirect or stall sign-in and sync: first
// the addresses that recently completed a verified TLS connection, then
// DNS-over-HTTPS answers (RFC 8484 wire format over POST) from two servers
// queried 250 ms apart for A and AAAA, and last the system resolver.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

class OneShot;
class TimerSource;

// One batch of candidate addresses.
struct ResolvedAddresses {
    QString source; // "verified_cache", "doh", "system"; the transport adds "literal"
    QString query;  // "A", "AAAA", "system", "cache", "literal"
    QList<QHostAddress> addresses; // at most 8
    qint64 ttlSeconds = 0;
    qint64 elapsedMs = 0;
    std::optional<QString> error; // the code of a failed query
    int answerCount = 0;          // answers before filtering
};

// One parsed DNS answer: the kept addresses and the smallest TTL met.
struct DnsAnswer {
    QList<QHostAddress> addresses;
    qint64 ttlSeconds = 600;
    int answerCount = 0;
};

inline constexpr int kDnsTypeA = 1;
inline constexpr int kDnsTypeAaaa = 28;

// The query message; AppError "dns_name" for a name or type the resolver refuses.
[[nodiscard]] QByteArray buildDnsQuery(quint16 id, const QString &host, int type);
// AppError "dns_response" for anything but a clean answer to exactly this question.
[[nodiscard]] DnsAnswer parseDnsResponse(const QByteArray &message, quint16 id, const QString &host, int type);
// A public address, or IPv4 in 198.18.0.0/15 (the core's fake-IP answers while it runs).
[[nodiscard]] bool isAcceptableResolvedAddress(const QHostAddress &address);
// https, an IP-literal host, path exactly "/dns-query", no user, query or fragment.
[[nodiscard]] bool isUsableDohServer(const QUrl &url);

class DohResolver {
public:
    // Sends one DNS message to a server and yields the answer message; fails
    // with AppError (a code such as "doh_response", "doh_size") or a transport error.
    using Query = std::function<QCoro::Task<QByteArray>(QUrl server, QByteArray message)>;
    // The operating system's lookup (any family).
    using SystemLookup = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;
    using BatchSink = std::function<void(const ResolvedAddresses &)>;

    struct Options {
        TimerSource *timers = nullptr; // the process-wide source when none
        Query query;                   // HTTPS POST through the control-plane transport when none
        SystemLookup systemLookup;     // QHostInfo with a 1 s limit when none
        QList<QUrl> defaultServers;    // two public resolvers when empty
    };

    DohResolver();
    explicit DohResolver(Options options);
    ~DohResolver();
    static DohResolver &shared();

    // The manifest's servers (none: the defaults) until `validUntil`.
    void setServers(const std::optional<QList<QUrl>> &servers, const std::optional<QDateTime> &validUntil);
    [[nodiscard]] QList<QUrl> currentServers() const;

    // Hands each batch to `sink` as it arrives; ends after the system batch.
    QCoro::Task<> resolveControlHost(QString host, BatchSink sink);

    void storeVerified(const QString &host, const QHostAddress &address, qint64 ttlSeconds);
    void removeVerified(const QString &host, const QHostAddress &address);
    // The verified answers are stale, and queries in flight are not shared with later ones.
    void networkChanged();
    [[nodiscard]] int generation() const { return m_generation; }

private:
    struct Pending;
    struct CacheEntry {
        QHostAddress address;
        QDateTime expires;
    };
    QCoro::Task<ResolvedAddresses> runQuery(QUrl server, QString host, int type);
    QCoro::Task<> queryAfter(std::chrono::milliseconds delay, QUrl server, QString host, int type, BatchSink sink,
                             std::shared_ptr<int> left, std::shared_ptr<OneShot> allDone);
    [[nodiscard]] TimerSource &timers() const;

    Options m_options;
    QHash<QString, QList<CacheEntry>> m_verified;
    QList<QString> m_hostOrder; // oldest first
    QHash<QString, std::shared_ptr<Pending>> m_inFlight;
    int m_generation = 0;
    std::optional<QList<QUrl>> m_servers;
    std::optional<QDateTime> m_serversValidUntil;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qv
