#pragma once
// The per-request proxy rule for every HTTP client of the process: requests
// go through the local mixed port while the proxy runs, directly otherwise.
// Certificates are not touched here: every client verifies them.

#include <QNetworkProxyFactory>
#include <QString>
#include <QUrl>

#include <functional>

namespace qv {

// What the rule needs from the application state, read for every request.
struct ProxyRunState {
    bool isStart = false;   // the proxy runs
    bool suspended = false; // the proxy runs but is suspended
    qint64 mixedPort = 7890;
};

// "DIRECT" when the host is exactly "127.0.0.1" (other loopback names are
// not special), when the proxy is not started or is suspended; otherwise
// "PROXY localhost:<mixedPort>".
[[nodiscard]] QString proxyRuleFor(const QUrl &url, bool isStart, qint64 mixedPort, bool suspended);

// The proxy of a rule text; NoProxy for "DIRECT" and anything unreadable.
[[nodiscard]] QNetworkProxy proxyFromRule(const QString &rule);

class ProxyHttpOverrides : public QNetworkProxyFactory {
public:
    // `state` may be called from any thread that opens a connection, so it
    // must read thread-safe values.
    explicit ProxyHttpOverrides(std::function<ProxyRunState()> state);

    // Installs the rule for every QNetworkAccessManager and socket of the
    // process that has no proxy of its own (replacing the one installed
    // before). Qt itself sends requests for "localhost" and loopback
    // addresses of such clients directly; our own clients (clientFactory)
    // follow the rule exactly.
    static void install(std::function<ProxyRunState()> state);
    // Back to Qt's default.
    static void uninstall();
    // A factory for one QNetworkAccessManager (which takes ownership): the
    // installed rule, read for every request; Qt's default while none is
    // installed.
    [[nodiscard]] static QNetworkProxyFactory *clientFactory();

    // The rule text for `url`; logs the decision (without the URL's query).
    [[nodiscard]] QString findProxy(const QUrl &url) const;

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

private:
    std::function<ProxyRunState()> m_state;
};

} // namespace qv
