/*
 * Finds addresses for a control host from three sources and hands each batch to the caller's sink
 * as it arrives: cached verified addresses first, then DNS-over-HTTPS queries, then the system
 * resolver. The queries are staggered by server, ask for A and AAAA together, and are shared
 * between callers that ask the same question at the same time. Failures travel as an error code
 * inside a batch. The cache is filled only through storeVerified, so a resolved address is not
 * reused until a caller reports it. Coroutines may outlive the resolver and test a shared flag
 * after waiting.
 */
#include "cloud/doh_resolver.h"

#include "cloud/clock_wait.h"
#include "cloud/control_endpoint.h"
#include "cloud/https_transport.h"
#include "model/one_shot.h"
#include "model/timer_source.h"
#include "model/util_error.h"

#include <QHostInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

namespace qv {

using namespace std::chrono_literals;

namespace {
constexpr auto kServerStagger = 250ms;
// Slightly longer than kDohExchangeLimit, so a slow exchange can end with its own error before the
// waiting caller gives up with "doh_timeout".
constexpr auto kQueryDeadline = 1600ms;
constexpr auto kDohConnectTimeout = 1200ms;
constexpr auto kDohExchangeLimit = 1500ms;
constexpr auto kSystemLookupLimit = 1000ms;
constexpr qint64 kMaxDnsMessage = 16384;
constexpr int kMaxAnswers = 128;
constexpr int kMaxBatchAddresses = 8;
// Counts the names in a CNAME chain, the queried one included: 15 hops are followed and the
// sixteenth is refused.
constexpr int kMaxChain = 16;
// In seconds. Caps both the lifetime reported for an answer and the one kept in the cache.
constexpr qint64 kMaxTtl = 600;
constexpr int kMaxPending = 64;
constexpr int kMaxCachedPerHost = 4;
constexpr int kMaxCachedHosts = 64;

// The code serves as both arguments of the error; runQuery and resolveControlHost catch it and put
// the code into the batch.
[[noreturn]] void refuseDns(const char *code)
{
    throw AppError(QString::fromLatin1(code), QString::fromLatin1(code));
}

// Gives one spelling for cache keys, outgoing queries and the comparison with names in a reply:
// "Example.COM." becomes "example.com". Only one trailing dot is dropped.
QString normalisedName(const QString &host)
{
    QString name = host.toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name;
}

// Reads big-endian fields at absolute offsets and refuses the message when a read would pass its
// end. It keeps a reference, so the message must outlive the reader.
struct DnsReader {
    const QByteArray &m;
    int pos = 0;
    quint16 u16(int at) const
    {
        if (at + 2 > m.size())
            refuseDns("dns_response");
        return quint16((quint8(m[at]) << 8) | quint8(m[at + 1]));
    }
    quint32 u32(int at) const { return (quint32(u16(at)) << 16) | u16(at + 2); }
    // Reads a possibly compressed name at `at`; returns it and the offset after it.
    std::pair<QString, int> name(int at) const
    {
        QStringList labels;
        // The offset after the name where it was first met. The first compression pointer fixes
        // it, because the labels read after a jump lie elsewhere in the message; -1 means no jump
        // yet.
        int next = -1;
        int jumps = 0;
        int length = 0;
        while (true) {
            if (at >= m.size())
                refuseDns("dns_response");
            const quint8 len = quint8(m[at]);
            // Both top bits set mark a pointer whose other 14 bits are an offset from the start of
            // the message: 0xC00C leads to byte 12. The jump limit ends pointers that form a loop.
            if ((len & 0xC0) == 0xC0) {
                if (++jumps > 32)
                    refuseDns("dns_response");
                const int target = u16(at) & 0x3FFF;
                if (next < 0)
                    next = at + 2;
                at = target;
                continue;
            }
            // Only one of the two top bits is set: neither a plain label nor a pointer.
            if (len & 0xC0)
                refuseDns("dns_response");
            if (len == 0) {
                if (next < 0)
                    next = at + 1;
                break;
            }
            if (at + 1 + len > m.size())
                refuseDns("dns_response");
            // Counts each label with its length byte, so "example.com" makes 8 + 4 = 12. The
            // closing zero byte is not counted.
            length += len + 1;
            if (length > 255)
                refuseDns("dns_response");
            labels << QString::fromLatin1(m.mid(at + 1, len)).toLower();
            at += 1 + len;
        }
        return {labels.join(QLatin1Char('.')), next};
    }
};

bool isPrivateForResolution(const QHostAddress &address)
{
    return !isPublicAddress(address);
}
} // namespace

// Writes a query with a single question. Throws "dns_name" for an empty label, a label over 63
// characters or a character outside the pattern, so an international name must arrive already in
// its ASCII form.
QByteArray buildDnsQuery(quint16 id, const QString &host, int type)
{
    static const QRegularExpression label(QStringLiteral("^[a-z0-9_-]+$"));
    const QString name = normalisedName(host);
    if (name.size() > 253 || (type != kDnsTypeA && type != kDnsTypeAaaa))
        refuseDns("dns_name");
    const QStringList labels = name.split(QLatin1Char('.'));
    QByteArray out;
    out.append(char(id >> 8)).append(char(id & 0xFF));
    out.append(char(0x01)).append(char(0x00)); // recursion desired
    // The four record counts of the header: one question, and no answer, authority or additional
    // records.
    out.append(QByteArray::fromHex("0001000000000000"));
    for (const QString &l : labels) {
        if (l.isEmpty() || l.size() > 63 || !label.match(l).hasMatch())
            refuseDns("dns_name");
        // Each label follows its length, and a zero byte ends the name: "a.example" becomes 1, a,
        // 7, example, 0. The pattern admits ASCII only, so the Latin-1 conversion loses nothing.
        out.append(char(l.size())).append(l.toLatin1());
    }
    out.append(char(0));
    out.append(char(type >> 8)).append(char(type & 0xFF));
    out.append(char(0)).append(char(1));
    return out;
}

// Checks that the reply belongs to this query, collects the usable answer records, then follows
// CNAMEs from the queried name to the addresses. Damage anywhere in the answer section refuses the
// whole reply.
DnsAnswer parseDnsResponse(const QByteArray &message, quint16 id, const QString &host, int type)
{
    if (message.size() < 12 || message.size() > kMaxDnsMessage)
        refuseDns("dns_response");
    const DnsReader r{message};
    // The mask keeps the response bit, the opcode, the truncation bit and the result code. Flags
    // 0x8180 reduce to 0x8000 and pass; 0x8183, a missing name, leaves 0x8003 and is refused.
    if (r.u16(0) != id || (r.u16(2) & 0xFA0F) != 0x8000 || r.u16(4) != 1)
        refuseDns("dns_response");
    const int answers = r.u16(6);
    if (answers > kMaxAnswers)
        refuseDns("dns_response");
    const QString queried = normalisedName(host);
    // The question starts right after the 12-byte header and must repeat the name, type and class
    // that were asked.
    auto [qname, at] = r.name(12);
    if (qname != queried || r.u16(at) != type || r.u16(at + 2) != 1)
        refuseDns("dns_response");
    at += 4;
    struct Record {
        QString owner;
        int type;
        qint64 ttl;
        QByteArray data;
        QString target; // CNAME
    };
    QList<Record> records;
    for (int i = 0; i < answers; ++i) {
        auto [owner, next] = r.name(at);
        // After the owner name come type, class, TTL and data length, 10 bytes together, then the
        // data.
        const int rtype = r.u16(next);
        const int rclass = r.u16(next + 2);
        const qint64 ttl = r.u32(next + 4);
        const int length = r.u16(next + 8);
        const int data = next + 10;
        if (data + length > message.size())
            refuseDns("dns_response");
        // A CNAME target may contain pointers, so it is read from the whole message and not from a
        // cut-out piece. Records of another class, type or address length are passed over without
        // an error.
        if (rclass == 1 && rtype == 5)
            records.append({owner, rtype, ttl, {}, r.name(data).first});
        else if (rclass == 1 && rtype == type && length == (type == kDnsTypeA ? 4 : 16))
            records.append({owner, rtype, ttl, message.mid(data, length), {}});
        // Advances by the declared length for skipped records too, which keeps the next record
        // aligned.
        at = data + length;
    }
    DnsAnswer answer;
    answer.answerCount = answers;
    // All records are collected before this walk, so the chain is found in whatever order the
    // server sent it. The lifetime is the smallest one met: a CNAME with 300 and an address with
    // 60 give 60.
    QString current = queried;
    QSet<QString> seen{current};
    qint64 ttl = kMaxTtl;
    while (true) {
        const auto cname = std::find_if(records.cbegin(), records.cend(),
                                        [&](const Record &rec) { return rec.type == 5 && rec.owner == current; });
        if (cname == records.cend())
            break;
        ttl = std::min(ttl, cname->ttl);
        current = cname->target;
        // A name met twice means a loop.
        if (seen.contains(current) || seen.size() >= kMaxChain)
            refuseDns("dns_response");
        seen.insert(current);
    }
    for (const Record &rec : records) {
        // Only addresses owned by the last name of the chain count. The collecting loop has
        // checked their data length, so the byte reads below stay in range.
        if (rec.type != type || rec.owner != current || answer.addresses.size() >= kMaxBatchAddresses)
            continue;
        QHostAddress address;
        if (type == kDnsTypeA) {
            address = QHostAddress(quint32((quint8(rec.data[0]) << 24) | (quint8(rec.data[1]) << 16)
                                           | (quint8(rec.data[2]) << 8) | quint8(rec.data[3])));
        } else {
            Q_IPV6ADDR six;
            std::copy(rec.data.cbegin(), rec.data.cend(), six.c);
            address = QHostAddress(six);
        }
        // A duplicate is dropped before its TTL is considered, as are addresses beyond the batch
        // limit.
        if (answer.addresses.contains(address))
            continue;
        answer.addresses.append(address);
        ttl = std::min(ttl, rec.ttl);
    }
    // No matching address is not an error: the list is simply empty.
    answer.ttlSeconds = ttl;
    return answer;
}

bool isAcceptableResolvedAddress(const QHostAddress &address)
{
    if (isPublicAddress(address))
        return true;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 && address.protocol() == QAbstractSocket::IPv4Protocol && isInIpv4Network(v4, 0xC6120000, 15);
}

// The host must be an IP literal, so reaching the DNS server needs no name lookup of its own.
bool isUsableDohServer(const QUrl &url)
{
    return isAcceptableApiUrl(url) && parseIpLiteral(url.host()) && url.path() == QLatin1String("/dns-query");
}

// One query under way, shared by its callers. `result` is complete before `done` fires.
struct DohResolver::Pending {
    std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
    ResolvedAddresses result;
};

namespace {
QCoro::Task<QByteArray> dohOverHttps(QUrl server, QByteArray message)
{
    DirectExchange exchange;
    exchange.url = server;
    exchange.method = "POST";
    exchange.headers = {{"content-type", "application/dns-message"}, {"accept", "application/dns-message"}};
    exchange.body = message;
    exchange.connectTimeout = kDohConnectTimeout;
    exchange.totalLimit = kDohExchangeLimit;
    exchange.maxBodyBytes = kMaxDnsMessage;
    exchange.bodyLimitCode = QStringLiteral("doh_size");
    auto sending = exchangeDirect(exchange);
    const TransportResponse response = co_await std::move(sending);
    const auto length = response.header("content-length");
    // The content type must match exactly; one with added parameters is refused. A missing
    // content-length is accepted, as the exchange has its own body limit.
    if (response.status != 200 || (length && length->toLongLong() > kMaxDnsMessage)
        || response.header("content-type").value_or(QString()) != QLatin1String("application/dns-message"))
        refuseDns("doh_response");
    co_return response.body;
}

QCoro::Task<QList<QHostAddress>> systemLookup(QString host)
{
    struct Lookup {
        QList<QHostAddress> addresses;
        bool failed = false;
        std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
    };
    // The callback holds the state too, so it can still write its result after this coroutine has
    // stopped waiting.
    auto state = std::make_shared<Lookup>();
    const int id = QHostInfo::lookupHost(host, state->done.get(), [state](const QHostInfo &info) {
        state->addresses = info.addresses();
        state->failed = info.error() != QHostInfo::NoError;
        state->done->complete();
    });
    auto waiting = waitOnClock(state->done, kSystemLookupLimit, TimerSource::current());
    if (!co_await std::move(waiting)) {
        QHostInfo::abortHostLookup(id);
        refuseDns("system_timeout");
    }
    if (state->failed)
        refuseDns("system_lookup");
    co_return state->addresses;
}
} // namespace

DohResolver::DohResolver() : DohResolver(Options()) {}

// Options left empty get the real HTTPS query, the system lookup and the built-in servers.
DohResolver::DohResolver(Options options) : m_options(std::move(options))
{
    if (!m_options.query)
        m_options.query = dohOverHttps;
    if (!m_options.systemLookup)
        m_options.systemLookup = systemLookup;
    if (m_options.defaultServers.isEmpty())
        m_options.defaultServers = {QUrl(QStringLiteral("https://1.1.1.1/dns-query")),
                                    QUrl(QStringLiteral("https://8.8.8.8/dns-query"))};
}

// Clears the flag that waiting coroutines share, so one that resumes later can tell that its
// resolver is gone.
DohResolver::~DohResolver()
{
    *m_alive = false;
}

DohResolver &DohResolver::shared()
{
    static DohResolver resolver;
    return resolver;
}

TimerSource &DohResolver::timers() const
{
    return m_options.timers ? *m_options.timers : TimerSource::current();
}

void DohResolver::setServers(const std::optional<QList<QUrl>> &servers, const std::optional<QDateTime> &validUntil)
{
    m_servers = servers;
    m_serversValidUntil = validUntil;
}

QList<QUrl> DohResolver::currentServers() const
{
    // The given list applies strictly before its expiry time, or without limit when it has none.
    // The test runs at each call, so falling back to the defaults needs no timer.
    if (m_servers && !m_servers->isEmpty() && !(m_serversValidUntil && !(timers().nowUtc() < *m_serversValidUntil)))
        return *m_servers;
    return m_options.defaultServers;
}

void DohResolver::storeVerified(const QString &host, const QHostAddress &address, qint64 ttlSeconds)
{
    if (!isAcceptableResolvedAddress(address) || ttlSeconds <= 0)
        return;
    const QString key = normalisedName(host);
    const QDateTime now = timers().nowUtc();
    // The new address goes first with a fresh expiry: a TTL of 3600 is kept as 600 seconds. Older
    // unexpired addresses follow until the host has four.
    QList<CacheEntry> entries{{address, now.addSecs(std::min(ttlSeconds, kMaxTtl))}};
    for (const CacheEntry &old : m_verified.value(key))
        if (old.address != address && now < old.expires && entries.size() < kMaxCachedPerHost)
            entries.append(old);
    m_verified.insert(key, entries);
    // Storing moves the host to the end, so the first entry is the one stored longest ago and goes
    // when a 65th host arrives. Looking a host up does not move it.
    m_hostOrder.removeAll(key);
    m_hostOrder.append(key);
    while (m_hostOrder.size() > kMaxCachedHosts)
        m_verified.remove(m_hostOrder.takeFirst());
}

void DohResolver::removeVerified(const QString &host, const QHostAddress &address)
{
    const QString key = normalisedName(host);
    auto it = m_verified.find(key);
    if (it == m_verified.end())
        return;
    // The host may keep an empty list; its key stays so that m_verified and m_hostOrder name the
    // same hosts.
    it->removeIf([&](const CacheEntry &e) { return e.address == address; });
}

void DohResolver::networkChanged()
{
    // The generation is part of each in-flight key, so later calls do not join a query started
    // before the change. Such a query still runs and answers its own callers.
    ++m_generation;
    m_verified.clear();
    m_hostOrder.clear();
}

// Joins an identical query under way or starts one, then waits for it within this caller's own
// deadline. Problems come back in `error`.
QCoro::Task<ResolvedAddresses> DohResolver::runQuery(QUrl server, QString host, int type)
{
    ResolvedAddresses batch;
    batch.source = QStringLiteral("doh");
    batch.query = type == kDnsTypeA ? QStringLiteral("A") : QStringLiteral("AAAA");
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(m_generation)
                            .arg(server.toString(), normalisedName(host))
                            .arg(type);
    std::shared_ptr<Pending> pending = m_inFlight.value(key);
    if (!pending) {
        // Limits new queries only; joining an existing one is still possible when the table is
        // full.
        if (m_inFlight.size() >= kMaxPending) {
            batch.error = QStringLiteral("dns_busy");
            co_return batch;
        }
        pending = std::make_shared<Pending>();
        m_inFlight.insert(key, pending);
        const auto started = timers().now();
        // Runs apart from its callers, so a caller that times out does not stop it for the others.
        // The lambda captures nothing because captures would die with the temporary lambda, while
        // parameters live in the coroutine's frame.
        [](DohResolver *self, std::shared_ptr<bool> alive, std::shared_ptr<Pending> p, QString k, QUrl srv,
           QString name, int t, std::chrono::milliseconds start) -> QCoro::Task<> {
            ResolvedAddresses &out = p->result;
            out.source = QStringLiteral("doh");
            out.query = t == kDnsTypeA ? QStringLiteral("A") : QStringLiteral("AAAA");
            try {
                if (!isUsableDohServer(srv))
                    refuseDns("doh_server");
                const quint16 id = quint16(QRandomGenerator::system()->bounded(65536));
                const QByteArray message = buildDnsQuery(id, name, t);
                auto asking = self->m_options.query(srv, message);
                const QByteArray reply = co_await std::move(asking);
                if (!*alive)
                    co_return;
                const DnsAnswer answer = parseDnsResponse(reply, id, name, t);
                out.answerCount = answer.answerCount;
                out.ttlSeconds = answer.ttlSeconds;
                // Addresses from DoH must pass isPublicAddress; the extra range that
                // isAcceptableResolvedAddress admits does not apply here. answerCount still
                // includes the records dropped.
                for (const QHostAddress &a : answer.addresses)
                    if (!isPrivateForResolution(a) && out.addresses.size() < kMaxBatchAddresses)
                        out.addresses.append(a);
            } catch (const AppError &e) {
                out.error = e.code();
            } catch (const TransportError &e) {
                out.error = e.code();
            } catch (...) {
                out.error = QStringLiteral("doh_failed");
            }
            if (!*alive)
                co_return;
            out.elapsedMs = (self->timers().now() - start).count();
            // Removed before waking the callers, so a call made from then on starts a fresh query.
            // The comparison ensures that only this query's own entry goes.
            if (self->m_inFlight.value(k) == p)
                self->m_inFlight.remove(k);
            p->done->complete();
        }(this, m_alive, pending, key, server, host, type, started);
    }
    auto waiting = waitOnClock(pending->done, kQueryDeadline, timers());
    if (!co_await std::move(waiting)) {
        batch.error = QStringLiteral("doh_timeout");
        co_return batch;
    }
    // A copy: every caller sharing the query reads this result, and
    // `co_return` of a non-const lvalue would move it out (QCoro).
    const ResolvedAddresses result = pending->result;
    co_return result;
}

QCoro::Task<> DohResolver::queryAfter(std::chrono::milliseconds delay, QUrl server, QString host, int type,
                                      BatchSink sink, std::shared_ptr<int> left, std::shared_ptr<OneShot> allDone)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (delay.count() > 0) {
        auto sleeping = sleepOnClock(delay, timers());
        co_await std::move(sleeping);
    }
    if (!*alive)
        co_return;
    auto asking = runQuery(server, host, type);
    const ResolvedAddresses batch = co_await std::move(asking);
    // The sink runs before the count drops, so every DoH batch is delivered before `allDone` lets
    // the system lookup begin.
    sink(batch);
    if (--*left == 0)
        allDone->complete();
}

QCoro::Task<> DohResolver::resolveControlHost(QString host, BatchSink sink)
{
    const QString key = normalisedName(host);
    const QDateTime now = timers().nowUtc();
    auto cached = m_verified.find(key);
    if (cached != m_verified.end()) {
        cached->removeIf([&](const CacheEntry &e) { return !(now < e.expires); });
        // A copy, because the sink may call storeVerified or removeVerified and change the list
        // during the loop.
        const QList<CacheEntry> entries = *cached;
        for (const CacheEntry &entry : entries) {
            ResolvedAddresses batch;
            batch.source = QStringLiteral("verified_cache");
            batch.query = QStringLiteral("cache");
            batch.addresses = {entry.address};
            batch.ttlSeconds = now.secsTo(entry.expires);
            batch.answerCount = 1;
            sink(batch);
        }
    }

    const QList<QUrl> servers = currentServers();
    // Two queries per server, A and AAAA. The full count is set before the first query starts, so
    // an early finish cannot complete `allDone` too soon.
    auto left = std::make_shared<int>(int(servers.size()) * 2);
    auto allDone = std::make_shared<OneShot>();
    if (*left == 0)
        allDone->complete();
    // The tasks are started without being awaited: with two servers, the first pair goes at once
    // and the second after 250 ms. They run even when the cache supplied addresses.
    for (qsizetype i = 0; i < servers.size(); ++i)
        for (const int type : {kDnsTypeA, kDnsTypeAaaa})
            queryAfter(kServerStagger * i, servers[i], host, type, sink, left, allDone);
    const std::shared_ptr<bool> alive = m_alive;
    // Needs no time limit of its own, because each query gives up at kQueryDeadline.
    auto waiting = OneShot::wait(allDone);
    co_await std::move(waiting);
    if (!*alive)
        co_return;

    ResolvedAddresses system;
    system.source = QStringLiteral("system");
    system.query = QStringLiteral("system");
    // A fixed lifetime, as QHostInfo reports no TTL.
    system.ttlSeconds = 60;
    const auto started = timers().now();
    try {
        auto looking = m_options.systemLookup(host);
        const QList<QHostAddress> found = co_await std::move(looking);
        if (!*alive)
            co_return;
        system.answerCount = int(found.size());
        for (const QHostAddress &a : found)
            if (isAcceptableResolvedAddress(a) && system.addresses.size() < kMaxBatchAddresses)
                system.addresses.append(a);
    } catch (const AppError &e) {
        system.error = e.code();
    } catch (...) {
        system.error = QStringLiteral("system_lookup");
    }
    system.elapsedMs = (timers().now() - started).count();
    // The last batch, delivered also when the lookup failed or found nothing usable.
    sink(system);
}

} // namespace qv
