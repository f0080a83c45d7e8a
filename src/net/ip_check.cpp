#include "net/ip_check.h"

#include "model/json.h"
#include "model/utils.h"

namespace qv {

std::vector<IpSource> defaultIpSources()
{
    // Hosts are ours to choose; the path and the answer's fields go together.
    return {
        {QUrl(QStringLiteral("https://ipwho.is/")), &IpInfo::fromIpCountryCode},
        {QUrl(QStringLiteral("https://api.myip.com/")), &IpInfo::fromIpCc},
        {QUrl(QStringLiteral("https://ipapi.co/json")), &IpInfo::fromIpCountryCode},
        {QUrl(QStringLiteral("https://ident.me/json")), &IpInfo::fromIpCc},
        // This service answers its free tier over plain HTTP only.
        {QUrl(QStringLiteral("http://ip-api.com/json")), &IpInfo::fromQueryCountryCode},
        {QUrl(QStringLiteral("https://api.ip.sb/geoip")), &IpInfo::fromIpCountryCode},
        {QUrl(QStringLiteral("https://ipinfo.io/json")), &IpInfo::fromIpCountry},
    };
}

HttpClientOptions ipCheckClientOptions()
{
    HttpClientOptions options;
    options.userAgent = [] { return QString::fromLatin1(kIpCheckUserAgent); };
    options.timeLimit = kIpCheckLimit;
    options.idleLimit = kIpCheckLimit;
    options.maxBodyBytes = kIpAnswerMaxBytes;
    return options;
}

QCoro::Task<std::optional<IpInfo>> askIpSource(HttpClient &client, IpSource source, std::shared_ptr<CancelToken> token,
                                               std::function<void(IpSourceFailure)> failed)
{
    if (token && token->isCancelled())
        co_return std::nullopt;
    const auto report = [&failed](LogLevel level, const QString &text) {
        if (failed)
            failed(IpSourceFailure{level, text});
        else
            AppLogger::instance().log(text, level);
    };
    try {
        auto request = client.get(source.url, token);
        const HttpResponse response = co_await std::move(request);
        if (response.status != 200 || response.body.isEmpty()) {
            report(LogLevel::info, QStringLiteral("checkIp data empty"));
            co_return std::nullopt;
        }
        const Json answer = parseJson(response.body);
        co_return source.parse(answer);
    } catch (const HttpError &e) {
        if (e.kind() == HttpError::Kind::status && !(token && token->isCancelled())) {
            report(LogLevel::info, QStringLiteral("checkIp data empty"));
            co_return std::nullopt;
        }
        if (!(token && token->isCancelled()))
            report(LogLevel::warning, QStringLiteral("checkIp error ") + e.message());
    } catch (const std::exception &e) {
        if (!(token && token->isCancelled()))
            report(LogLevel::warning, QStringLiteral("checkIp error ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

namespace {
// One call of the race; a plain function so no lambda object has to outlive
// the coroutine it starts.
struct AskSource {
    HttpClient *client;
    std::shared_ptr<CancelToken> token;
    std::shared_ptr<std::vector<IpSourceFailure>> failures;
    QCoro::Task<std::optional<IpInfo>> operator()(IpSource source) const
    {
        std::function<void(IpSourceFailure)> failed = [list = failures](IpSourceFailure f) {
            list->push_back(std::move(f));
        };
        return askIpSource(*client, std::move(source), token, std::move(failed));
    }
};
} // namespace

QCoro::Task<Result<IpInfo>> checkIp(HttpClient &client, std::shared_ptr<CancelToken> token,
                                    std::vector<IpSource> sources, std::chrono::milliseconds limit)
{
    if (!token)
        token = std::make_shared<CancelToken>();
    // The race asks one service after another while they fail: without a
    // network every one of them fails the same way, and a line each said the
    // same thing seven times. A check that found an address logs none of its
    // losers; one that found none logs the first failure once.
    auto failures = std::make_shared<std::vector<IpSourceFailure>>();
    std::function<QCoro::Task<std::optional<IpInfo>>(IpSource)> ask = AskSource{&client, token, failures};
    auto race = firstNonNull<IpSource, IpInfo>(std::move(sources), std::move(ask), limit);
    std::optional<IpInfo> winner = co_await std::move(race);
    if (token->isCancelled())
        co_return Result<IpInfo>::error(QStringLiteral("cancelled"));
    token->cancel();
    if (!winner) {
        if (!failures->empty()) {
            const IpSourceFailure &first = failures->front();
            const qsizetype others = qsizetype(failures->size()) - 1;
            AppLogger::instance().log(
                others > 0 ? first.text + QStringLiteral(" (and %1 other services failed)").arg(others) : first.text,
                first.level);
        }
        co_return Result<IpInfo>{}; // no service answered: no address, no failure
    }
    co_return Result<IpInfo>::success(std::move(*winner));
}

} // namespace qv
