#include "net/http_overrides.h"

#include "net/http_client.h"
#include "model/utils.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <memory>

namespace qv {

namespace {
const QString kDirect = QStringLiteral("DIRECT");
const QString kProxyPrefix = QStringLiteral("PROXY localhost:");

// The installed state reader, shared with every client factory; replaced
// whole so a reader in use on another thread stays valid.
QMutex g_installedMutex;
std::shared_ptr<const std::function<ProxyRunState()>> g_installed;

std::shared_ptr<const std::function<ProxyRunState()>> installedState()
{
    QMutexLocker lock(&g_installedMutex);
    return g_installed;
}

class ClientFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        const auto state = installedState();
        if (!state)
            return QNetworkProxyFactory::proxyForQuery(query);
        ProxyHttpOverrides rule(*state);
        return rule.queryProxy(query);
    }
};

bool onMainThread()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
} // namespace

QString proxyRuleFor(const QUrl &url, bool isStart, qint64 mixedPort, bool suspended)
{
    if (url.host() == u"127.0.0.1" || !isStart || suspended)
        return kDirect;
    return kProxyPrefix + QString::number(mixedPort);
}

QNetworkProxy proxyFromRule(const QString &rule)
{
    if (!rule.startsWith(kProxyPrefix))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    bool ok = false;
    const uint port = rule.mid(kProxyPrefix.size()).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("localhost"), quint16(port));
}

ProxyHttpOverrides::ProxyHttpOverrides(std::function<ProxyRunState()> state) : m_state(std::move(state)) {}

void ProxyHttpOverrides::install(std::function<ProxyRunState()> state)
{
    {
        QMutexLocker lock(&g_installedMutex);
        g_installed = std::make_shared<const std::function<ProxyRunState()>>(state);
    }
    QNetworkProxyFactory::setApplicationProxyFactory(new ProxyHttpOverrides(std::move(state)));
}

void ProxyHttpOverrides::uninstall()
{
    {
        QMutexLocker lock(&g_installedMutex);
        g_installed.reset();
    }
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
}

QNetworkProxyFactory *ProxyHttpOverrides::clientFactory() { return new ClientFactory; }

QString ProxyHttpOverrides::findProxy(const QUrl &url) const
{
    if (url.host() == u"127.0.0.1")
        return kDirect;
    const ProxyRunState state = m_state ? m_state() : ProxyRunState{};
    const QString line = QStringLiteral("find %1 proxy: %2")
                             .arg(redactUrl(url), state.isStart ? QStringLiteral("true") : QStringLiteral("false"));
    // The application log's sink belongs to the UI thread; other threads
    // only reach the debug console.
    if (onMainThread())
        AppLogger::instance().log(line);
    else
        qCDebug(lcApp).noquote() << line;
    return proxyRuleFor(url, state.isStart, state.mixedPort, state.suspended);
}

QList<QNetworkProxy> ProxyHttpOverrides::queryProxy(const QNetworkProxyQuery &query)
{
    // Listening and datagram sockets never go through an HTTP proxy: that
    // would make every local server of the process fail to listen.
    if (query.queryType() != QNetworkProxyQuery::UrlRequest && query.queryType() != QNetworkProxyQuery::TcpSocket)
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    QUrl url = query.url();
    if (query.queryType() == QNetworkProxyQuery::TcpSocket || !url.isValid()) {
        url = QUrl();
        url.setScheme(query.protocolTag().isEmpty() ? QStringLiteral("tcp") : query.protocolTag());
        url.setHost(query.peerHostName());
        url.setPort(query.peerPort());
    }
    return {proxyFromRule(findProxy(url))};
}

} // namespace qv
