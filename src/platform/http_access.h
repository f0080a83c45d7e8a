#pragma once
// The network access of the program's HTTP clients (subscriptions, the IP
// check, icons, WebDAV): a QNetworkAccessManager whose http and https
// requests are read by our own HTTP/1.1 reply, so the header block of an
// answer is bounded as it arrives. Qt (6.4) reads a header block into memory
// with no size limit and tells nothing until it ends: a server that sent
// header lines without end grew the client by megabytes a second.
//
// The reply keeps what the clients rely on from Qt's: the manager's proxy
// factory (the first proxy of its list that can carry the request, else
// ProxyNotFoundError; HTTP proxies as Qt uses them: plain requests in
// absolute form, secure ones tunnelled with CONNECT, whose answer is read
// here under the same bound; SOCKS5), the request's redirect policy and
// maximum redirects, its SSL configuration (certificate errors are reported
// with sslErrors and never ignored), its transfer timeout, the manager's
// cookie jar, Basic or Digest credentials (an address's own user name and
// password first, else authenticationRequired, one retry), the signals and
// the attributes of status and reason, and Qt's error codes. requestSent is
// told for the CONNECT to a proxy as well, so a caller's time limit for a
// header block covers the proxy's answer too. It speaks HTTP/1.1 only, one
// connection per request, asks for gzip and deflate and decodes them (a
// piece at a time, so a reader's limit meets the decoded size), refuses
// any other content coding, any transfer coding but chunked, and a body
// whose end is ambiguous (two lengths). The reply and the manager may be
// deleted inside any of the reply's signals.

#include <QNetworkAccessManager>

#include <memory>

class QNetworkReply;

namespace qv {

// The most an answer's status line and header block may take (a trailer
// block after a chunked body too); an answer that passes it ends with
// QNetworkReply::ProtocolFailure and headTooLarge().
inline constexpr qint64 kMaxAnswerHeadBytes = 64 * 1024;

class HttpAccessManager : public QNetworkAccessManager {
public:
    explicit HttpAccessManager(QObject *parent = nullptr);
    ~HttpAccessManager() override;

    // The credentials each origin took, sent with the next requests there
    // at once, as Qt's own cache does (so an upload is not sent twice); a
    // request whose address carries its own sends those instead.
    struct KnownCredentials;
    [[nodiscard]] KnownCredentials &knownCredentials() { return *m_known; }

    // True when `reply` ended because its header block passed kMaxAnswerHeadBytes.
    [[nodiscard]] static bool headTooLarge(const QNetworkReply *reply);
    // The status line a proxy answered a tunnel with, when it refused it
    // other than by asking for a password or refusing outright; else empty.
    [[nodiscard]] static QString proxyAnswer(const QNetworkReply *reply);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    std::unique_ptr<KnownCredentials> m_known;
};

} // namespace qv
