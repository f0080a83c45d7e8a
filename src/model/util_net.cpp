#include "model/util_net.h"
#include "model/l10n/msg.h"
#include "model/web_url.h"

#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QUrl>

#include <algorithm>

namespace qv {

namespace {
bool isPreferred(const QString &name)
{
    const QString n = name.toLower();
    return n.contains(u"wlan") || n.contains(u"wi-fi") || n == u"en0" || n == u"eth0";
}

bool isIPv4(const QHostAddress &a) { return a.protocol() == QAbstractSocket::IPv4Protocol; }

bool hasIPv4(const LocalInterface &i) { return std::any_of(i.addresses.begin(), i.addresses.end(), isIPv4); }
} // namespace

QList<LocalInterface> localInterfaces()
{
    QList<LocalInterface> out;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : all) {
        const auto flags = iface.flags();
        if (flags.testFlag(QNetworkInterface::IsLoopBack) || !flags.testFlag(QNetworkInterface::IsUp))
            continue;
        LocalInterface li{iface.humanReadableName(), {}};
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.isNull() || ip.isLoopback() || ip.isLinkLocal())
                continue;
            li.addresses.append(ip);
        }
        out.append(std::move(li));
    }
    return out;
}

QString pickLocalIp(QList<LocalInterface> interfaces)
{
    std::stable_sort(interfaces.begin(), interfaces.end(), [](const LocalInterface &a, const LocalInterface &b) {
        const bool pa = isPreferred(a.name), pb = isPreferred(b.name);
        if (pa != pb)
            return pa;
        return hasIPv4(a) && !hasIPv4(b);
    });
    for (const LocalInterface &iface : interfaces) {
        if (iface.addresses.isEmpty())
            continue;
        const auto it = std::find_if(iface.addresses.begin(), iface.addresses.end(), isIPv4);
        return (it != iface.addresses.end() ? *it : iface.addresses.first()).toString();
    }
    return {};
}

QString getLocalIp() { return pickLocalIp(localInterfaces()); }

QString networkReasonText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return msg::netConnectionRefused();
    case QNetworkReply::HostNotFoundError: return msg::netHostNotFound();
    case QNetworkReply::RemoteHostClosedError: return msg::netServerClosed();
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return msg::netNotAvailable();
    case QNetworkReply::ProxyConnectionRefusedError: return msg::netProxyRefused();
    case QNetworkReply::ProxyConnectionClosedError: return msg::netProxyClosed();
    case QNetworkReply::ProxyNotFoundError: return msg::netProxyNotFound();
    case QNetworkReply::ProxyTimeoutError: return msg::netProxyNoAnswer();
    case QNetworkReply::ProxyAuthenticationRequiredError: return msg::netProxyPassword();
    case QNetworkReply::SslHandshakeFailedError: return msg::netSecureSetupFailed();
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError: return msg::netNotHttp();
    default: return {};
    }
}

QString redactUrl(const QUrl &url)
{
    if (!url.isValid())
        return QStringLiteral("(invalid address)");
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QString urlWithoutPassword(const QString &text)
{
    QUrl url(text, QUrl::TolerantMode);
    if (url.isValid()) {
        if (url.password().isEmpty())
            return text;
        url.setPassword(QString());
        return url.toString();
    }
    static const QRegularExpression userInfo(QStringLiteral(R"(^([A-Za-z][A-Za-z0-9+.\-]*://[^/?#@:]*):[^/?#]*@)"));
    QString shown = text;
    shown.replace(userInfo, QStringLiteral("\\1@"));
    return shown;
}

namespace {
// A link that carries an address in its query (an "install-config" link
// with its profile address) keeps that address, itself redacted, so the log
// still says where the link points; every other query item goes.
QString redactUrlKeepingAddresses(const QUrl &url)
{
    QStringList kept;
    const QUrlQuery query(url);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        const QUrl inner(value, QUrl::StrictMode);
        if (!value.contains(QLatin1String("://")) || !inner.isValid() || inner.host().isEmpty())
            continue;
        kept << QString::fromLatin1(QUrl::toPercentEncoding(key)) + u'='
                    + QString::fromLatin1(QUrl::toPercentEncoding(redactUrl(inner)));
    }
    const QString base = redactUrl(url);
    return kept.isEmpty() ? base : base + u'?' + kept.join(u'&');
}
} // namespace

QString redactUrlsInText(const QString &text)
{
    if (!text.contains(QLatin1String("://")))
        return text;
    static const QRegularExpression address(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s"'<>]+)"));
    QString out;
    qsizetype done = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString found = match.captured();
        const QUrl url(found);
        out += QStringView(text).mid(done, match.capturedStart() - done);
        // Whatever cannot be read as an address is dropped rather than
        // guessed at: it may still carry a token.
        if (!url.isValid())
            out += redactUrl(url);
        else if (url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment())
            out += found;
        else
            out += redactUrlKeepingAddresses(url);
        done = match.capturedEnd();
    }
    out += QStringView(text).mid(done);
    return out;
}

bool isHttpUrl(const QString &text)
{
    const QString scheme = QUrl(text, QUrl::StrictMode).scheme();
    return isWebUrl(text) && (scheme == u"http" || scheme == u"https");
}

bool isWebUrl(const QString &text)
{
    const QUrl parsed(text, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    const bool knownScheme = scheme == u"http" || scheme == u"https" || scheme == u"ftp";
    return parsed.isValid() && knownScheme && !parsed.host().isEmpty();
}

} // namespace qv
