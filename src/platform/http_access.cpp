#include "platform/http_access.h"

#include "model/l10n/msg.h"
#include "model/util_net.h"
#include "model/utils.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QCryptographicHash>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace qv {

namespace {

// What the socket holds before we take it, and what the request body keeps
// queued on it: a server never makes either grow.
constexpr qint64 kSocketBufferBytes = 64 * 1024;
// What is read ahead of the parser: room for a whole header block and more.
constexpr qint64 kReadAheadBytes = kMaxAnswerHeadBytes + kSocketBufferBytes;
constexpr qint64 kUploadChunkBytes = 64 * 1024;
// A chunk's size line is a number and maybe extensions, never this long.
constexpr qsizetype kMaxChunkLine = 4096;
// The most one step of decompression adds to the body, so a small answer
// that inflates to gigabytes reaches the reader (and its limit) a piece at a
// time, never all at once.
constexpr qint64 kInflateStepBytes = 64 * 1024;

using Pairs = QList<QPair<QByteArray, QByteArray>>;

bool isSecure(const QUrl &url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }

int portOf(const QUrl &url) { return url.port(isSecure(url) ? 443 : 80); }

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

// Qt's code for an answer outside 2xx, set when the answer has arrived.
QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: break;
    }
    if (status >= 400 && status < 500)
        return QNetworkReply::UnknownContentError;
    if (status >= 500)
        return QNetworkReply::UnknownServerError;
    return QNetworkReply::NoError;
}

QNetworkReply::NetworkError errorOfSocket(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError: return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError: return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError: return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError: return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError: return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyProtocolError: return QNetworkReply::UnknownProxyError;
    case QAbstractSocket::NetworkError: return QNetworkReply::TemporaryNetworkFailureError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

// ---- authentication challenges -------------------------------------------------

struct Challenge {
    QByteArray scheme; // lower case
    QHash<QByteArray, QByteArray> params; // names in lower case
};

// The challenges of WWW-Authenticate values: `scheme name=value, ...`,
// several to a value, values quoted or not.
QList<Challenge> parseChallenges(const QList<QByteArray> &values)
{
    QList<Challenge> out;
    for (const QByteArray &text : values) {
        qsizetype i = 0;
        const qsizetype n = text.size();
        const auto skipSpace = [&] {
            while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == ','))
                ++i;
        };
        while (true) {
            skipSpace();
            if (i >= n)
                break;
            const qsizetype start = i;
            while (i < n && text[i] != ' ' && text[i] != '\t' && text[i] != ',' && text[i] != '=')
                ++i;
            const QByteArray token = text.mid(start, i - start).toLower();
            qsizetype j = i;
            while (j < n && (text[j] == ' ' || text[j] == '\t'))
                ++j;
            if (j < n && text[j] == '=' && !out.isEmpty()) {
                i = j + 1;
                while (i < n && (text[i] == ' ' || text[i] == '\t'))
                    ++i;
                QByteArray value;
                if (i < n && text[i] == '"') {
                    for (++i; i < n && text[i] != '"'; ++i) {
                        if (text[i] == '\\' && i + 1 < n)
                            ++i;
                        value += text[i];
                    }
                    ++i;
                } else {
                    const qsizetype from = i;
                    while (i < n && text[i] != ',' && text[i] != ' ' && text[i] != '\t')
                        ++i;
                    value = text.mid(from, i - from);
                }
                out.last().params.insert(token, value);
            } else if (!token.isEmpty()) {
                out.append({token, {}});
            } else {
                ++i;
            }
        }
    }
    return out;
}

QByteArray quoted(const QByteArray &value)
{
    QByteArray out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

QByteArray basicAuthorization(const Challenge &challenge, const QAuthenticator &auth)
{
    const QString pair = auth.user() + u':' + auth.password();
    const bool utf8 = challenge.params.value("charset").compare("utf-8", Qt::CaseInsensitive) == 0;
    const bool latin1 = !utf8 && std::all_of(pair.begin(), pair.end(), [](QChar c) { return c.unicode() < 256; });
    return "Basic " + (latin1 ? pair.toLatin1() : pair.toUtf8()).toBase64();
}

// RFC 7616 with MD5 or SHA-256 (and their session forms), qop "auth" or none;
// empty when the challenge asks for something else.
QByteArray digestAuthorization(const Challenge &challenge, const QAuthenticator &auth, const QByteArray &verb,
                               const QByteArray &uri, int use)
{
    const QByteArray algorithm = challenge.params.value("algorithm", "MD5").toUpper();
    QCryptographicHash::Algorithm hash = QCryptographicHash::Md5;
    if (algorithm == "SHA-256" || algorithm == "SHA-256-SESS")
        hash = QCryptographicHash::Sha256;
    else if (algorithm != "MD5" && algorithm != "MD5-SESS")
        return {};
    const auto h = [hash](const QByteArray &text) { return QCryptographicHash::hash(text, hash).toHex(); };
    const QByteArray realm = challenge.params.value("realm");
    const QByteArray nonce = challenge.params.value("nonce");
    bool qopAuth = false;
    if (challenge.params.contains("qop")) {
        for (const QByteArray &option : challenge.params.value("qop").split(','))
            qopAuth = qopAuth || option.trimmed().compare("auth", Qt::CaseInsensitive) == 0;
        if (!qopAuth)
            return {};
    }
    const QByteArray user = auth.user().toUtf8();
    const QByteArray cnonce = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const QByteArray count = QByteArray::number(use, 16).rightJustified(8, '0');
    QByteArray ha1 = h(user + ':' + realm + ':' + auth.password().toUtf8());
    if (algorithm.endsWith("-SESS"))
        ha1 = h(ha1 + ':' + nonce + ':' + cnonce);
    const QByteArray ha2 = h(verb + ':' + uri);
    const QByteArray response = qopAuth ? h(ha1 + ':' + nonce + ':' + count + ':' + cnonce + ":auth:" + ha2)
                                        : h(ha1 + ':' + nonce + ':' + ha2);
    QByteArray out = "Digest username=" + quoted(user) + ", realm=" + quoted(realm) + ", nonce=" + quoted(nonce)
        + ", uri=" + quoted(uri) + ", algorithm=" + algorithm + ", response=" + quoted(response);
    if (challenge.params.contains("opaque"))
        out += ", opaque=" + quoted(challenge.params.value("opaque"));
    if (qopAuth)
        out += ", qop=auth, nc=" + count + ", cnonce=" + quoted(cnonce);
    return out;
}

// The answer to `challenge` with `auth`; empty when it asks for something
// this client does not answer.
QByteArray authorizationFor(const Challenge &challenge, const QAuthenticator &auth, const QByteArray &verb,
                            const QByteArray &uri, int use)
{
    if (challenge.scheme == "digest")
        return digestAuthorization(challenge, auth, verb, uri, use);
    if (challenge.scheme == "basic")
        return basicAuthorization(challenge, auth);
    return {};
}

QString originOf(const QUrl &url)
{
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + u':' + QString::number(portOf(url));
}

// ---- compressed bodies -------------------------------------------------------------

// Undoes a gzip or deflate Content-Encoding as the body arrives: what was
// fed is inflated on demand into at most the room the caller gives.
class BodyDecoder {
public:
    enum class Coding { gzip, deflate };

    // The decoder for a Content-Encoding's codings; none when there is
    // nothing to undo. `unsupported` names the codings when they are not
    // one that this decoder reads.
    static std::optional<Coding> codingOf(const QList<QByteArray> &values, QByteArray *unsupported)
    {
        QByteArrayList codings;
        for (const QByteArray &value : values)
            for (const QByteArray &token : value.split(','))
                if (const QByteArray coding = token.trimmed().toLower(); !coding.isEmpty() && coding != "identity")
                    codings << coding;
        if (codings.isEmpty())
            return std::nullopt;
        if (codings.size() == 1 && (codings[0] == "gzip" || codings[0] == "x-gzip"))
            return Coding::gzip;
        if (codings.size() == 1 && codings[0] == "deflate")
            return Coding::deflate;
        *unsupported = codings.join(", ");
        return std::nullopt;
    }

    explicit BodyDecoder(Coding coding) : m_coding(coding) {}
    ~BodyDecoder()
    {
        if (m_started)
            inflateEnd(&m_z);
    }
    BodyDecoder(const BodyDecoder &) = delete;
    BodyDecoder &operator=(const BodyDecoder &) = delete;

    void feed(QByteArrayView bytes) { m_input += bytes; }
    [[nodiscard]] qsizetype pendingInput() const { return m_input.size() - m_offset; }
    // True when the input so far ends where a compressed stream ends (or
    // there was none at all: an empty body).
    [[nodiscard]] bool atEnd() const { return pendingInput() == 0 && (m_atEnd || !m_started); }

    // Inflates into `out`, adding at most `room` bytes; false when the
    // input is not what its coding says. `last`: no more input follows.
    bool inflateInto(QByteArray &out, qint64 room, bool last)
    {
        while (room > 0 && pendingInput() > 0) {
            if (!m_started && !start())
                return pendingInput() < 2 && !last; // a deflate header not yet whole
            if (m_atEnd) {
                // Another gzip member may follow one that ended; anything
                // else after the end of the stream is not part of it.
                if (m_coding != Coding::gzip || inflateReset(&m_z) != Z_OK)
                    return false;
                m_atEnd = false;
            }
            char buffer[16 * 1024];
            const auto inputSize = uInt(std::min<qsizetype>(pendingInput(), 1 << 30));
            m_z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(m_input.constData() + m_offset));
            m_z.avail_in = inputSize;
            m_z.next_out = reinterpret_cast<Bytef *>(buffer);
            m_z.avail_out = uInt(std::min<qint64>(room, qint64(sizeof buffer)));
            const uInt outputSize = m_z.avail_out;
            const int rc = inflate(&m_z, Z_NO_FLUSH);
            const qsizetype consumed = inputSize - m_z.avail_in;
            const qsizetype produced = outputSize - m_z.avail_out;
            m_offset += consumed;
            out.append(buffer, produced);
            room -= produced;
            if (rc == Z_STREAM_END) {
                m_atEnd = true;
                continue;
            }
            if (rc == Z_BUF_ERROR || (rc == Z_OK && consumed == 0 && produced == 0))
                break; // it needs more input than there is
            if (rc != Z_OK)
                return false;
        }
        if (m_offset > kInflateStepBytes) {
            m_input.remove(0, m_offset);
            m_offset = 0;
        }
        return true;
    }

private:
    bool start()
    {
        int windowBits = 16 + MAX_WBITS; // gzip
        if (m_coding == Coding::deflate) {
            // "deflate" is the zlib format, but servers also send the raw
            // stream without its header; the header's check bits tell.
            if (pendingInput() < 2)
                return false;
            const auto b0 = uchar(m_input[m_offset]);
            const auto b1 = uchar(m_input[m_offset + 1]);
            const bool zlibHeader = (b0 & 0x0f) == 8 && ((b0 << 8) | b1) % 31 == 0;
            windowBits = zlibHeader ? MAX_WBITS : -MAX_WBITS;
        }
        if (inflateInit2(&m_z, windowBits) != Z_OK)
            return false;
        m_started = true;
        return true;
    }

    Coding m_coding;
    z_stream m_z{};
    bool m_started = false;
    bool m_atEnd = false;
    QByteArray m_input;
    qsizetype m_offset = 0;
};

} // namespace

struct HttpAccessManager::KnownCredentials {
    struct Entry {
        Challenge challenge;
        // None when only addresses with their own credentials were let in:
        // the scheme is known, and no account is kept for other requests.
        std::optional<QAuthenticator> auth;
        int uses = 0;
    };
    QHash<QString, Entry> byOrigin;
};

namespace {

// ---- the reply ---------------------------------------------------------------------

class WireReply final : public QNetworkReply {
public:
    WireReply(HttpAccessManager *manager, QNetworkAccessManager::Operation op, const QNetworkRequest &request,
              QByteArray verb, QIODevice *body)
        : QNetworkReply(manager), m_manager(manager), m_verb(std::move(verb)), m_upload(body)
    {
        setOperation(op);
        setRequest(request);
        setUrl(request.url());
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        m_policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute).value<QNetworkRequest::RedirectPolicy>();
        m_idle.setSingleShot(true);
        m_idle.setInterval(request.transferTimeout());
        connect(&m_idle, &QTimer::timeout, this, [this] { abort(); });
        QMetaObject::invokeMethod(this, [this] { begin(); }, Qt::QueuedConnection);
    }

    ~WireReply() override { dropSocket(); }

    void abort() override
    {
        if (!m_done)
            fail(OperationCanceledError, tr("Operation canceled"));
    }

    void setReadBufferSize(qint64 size) override
    {
        QNetworkReply::setReadBufferSize(size);
        resumeLater();
    }

    [[nodiscard]] qint64 bytesAvailable() const override { return m_body.size() + QNetworkReply::bytesAvailable(); }
    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] bool headTooLarge() const { return m_headTooLarge; }
    [[nodiscard]] QString proxyAnswer() const { return m_proxyAnswer; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_body.isEmpty())
            return m_done ? -1 : 0;
        const qint64 n = std::min<qint64>(maxSize, m_body.size());
        memcpy(data, m_body.constData(), size_t(n));
        m_body.remove(0, n);
        resumeLater();
        return n;
    }

private:
    // draining: the body has arrived whole and its decoder still holds input.
    enum class Phase { tunnel, head, body, chunkSize, chunkData, chunkEnd, trailers, draining };

    // The start, and every request again after a redirect or a challenge.
    void begin()
    {
        if (m_done)
            return;
        if (m_upload && !m_uploadReady) {
            m_uploadReady = true;
            // The body is read from its start at every send; one that cannot
            // go back is kept in memory, as Qt does.
            if (m_upload->isSequential()) {
                m_uploadCopy = new QBuffer(this);
                m_uploadCopy->setData(m_upload->readAll());
                m_uploadCopy->open(QIODevice::ReadOnly);
                m_upload = m_uploadCopy;
            }
            m_uploadStart = m_upload->pos();
            const QVariant length = request().header(QNetworkRequest::ContentLengthHeader);
            m_uploadSize = length.isValid() ? length.toLongLong() : m_upload->size() - m_uploadStart;
        }
        if (m_upload && !m_upload->seek(m_uploadStart))
            return fail(UnknownContentError, m_upload->errorString());

        dropSocket();
        m_in.clear();
        m_body.clear();
        m_decoder.reset();
        m_phase = Phase::head;
        m_peerClosed = false;
        m_written = 0;
        m_bodyQueued = 0;
        m_received = 0;
        m_requestSent = false;
        m_scanned = 0;
        m_authorization = authorizationNow();
        idleRestart();

        const QUrl target = url();
        const std::optional<QNetworkProxy> chosen = proxyFor(target);
        if (!chosen)
            return fail(ProxyNotFoundError, tr("No suitable proxy found"));
        const QNetworkProxy proxy = *chosen;
        const bool secure = isSecure(target);
        // A secure request through an HTTP proxy goes through a tunnel we
        // open ourselves: Qt's proxy socket reads the proxy's answer to
        // CONNECT with no bound on its header block.
        const bool tunnel = secure && proxy.type() == QNetworkProxy::HttpProxy;
        QTcpSocket *socket = nullptr;
        if (secure) {
            auto *ssl = new QSslSocket(this);
            ssl->setSslConfiguration(request().sslConfiguration());
            if (tunnel)
                connect(ssl, &QSslSocket::connected, this, [this] { sendConnect(); });
            connect(ssl, &QSslSocket::encrypted, this, [this] { sendRequest(); });
            connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
                // Told, never ignored: the handshake then fails.
                emit sslErrors(errors);
            });
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
            connect(socket, &QTcpSocket::connected, this, [this] { sendRequest(); });
        }
        m_socket = socket;
        socket->setReadBufferSize(kSocketBufferBytes);
        connect(socket, &QIODevice::readyRead, this, [this] { pull(); });
        connect(socket, &QIODevice::bytesWritten, this, [this](qint64 n) { written(n); });
        connect(socket, &QAbstractSocket::disconnected, this, [this] { peerClosed(); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                return peerClosed();
            if (!m_socket)
                return;
            if (m_phase == Phase::tunnel || m_absoluteForm) {
                // Before the tunnel stands, and for every plain request
                // through an HTTP proxy, the peer is the proxy.
                if (error == QAbstractSocket::ConnectionRefusedError)
                    error = QAbstractSocket::ProxyConnectionRefusedError;
                else if (error == QAbstractSocket::HostNotFoundError)
                    error = QAbstractSocket::ProxyNotFoundError;
                else if (error == QAbstractSocket::SocketTimeoutError)
                    error = QAbstractSocket::ProxyConnectionTimeoutError;
            }
            fail(errorOfSocket(error), m_socket->errorString());
        });

        // An HTTP proxy takes a plain request as it is, with the whole
        // address, and opens a tunnel for a secure one (CONNECT).
        m_absoluteForm = !secure
            && (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy);
        m_proxyAuthorization.clear();
        if (m_absoluteForm || tunnel) {
            socket->setProxy(QNetworkProxy::NoProxy);
            if (!proxy.user().isEmpty())
                m_proxyAuthorization = "Basic " + (proxy.user() + u':' + proxy.password()).toUtf8().toBase64();
            m_phase = tunnel ? Phase::tunnel : Phase::head;
            socket->connectToHost(proxy.hostName(), proxy.port());
            return;
        }
        socket->setProxy(proxy.type() == QNetworkProxy::Socks5Proxy ? proxy : QNetworkProxy(QNetworkProxy::NoProxy));
        if (secure)
            static_cast<QSslSocket *>(socket)->connectToHostEncrypted(target.host(), quint16(portOf(target)));
        else
            socket->connectToHost(target.host(), quint16(portOf(target)));
    }

    // The first proxy of the list that can carry the request, as Qt picks
    // it; none when none can (never a direct connection in its place).
    std::optional<QNetworkProxy> proxyFor(const QUrl &target) const
    {
        QList<QNetworkProxy> proxies;
        const QNetworkProxyQuery query(target);
        if (m_manager && m_manager->proxyFactory())
            proxies = m_manager->proxyFactory()->queryProxy(query);
        else if (m_manager && m_manager->proxy().type() != QNetworkProxy::DefaultProxy)
            proxies = {m_manager->proxy()};
        else
            proxies = QNetworkProxyFactory::proxyForQuery(query);
        const bool secure = isSecure(target);
        const auto suitable = [secure](const QNetworkProxy &proxy) {
            switch (proxy.type()) {
            case QNetworkProxy::NoProxy:
            case QNetworkProxy::HttpProxy:
            case QNetworkProxy::Socks5Proxy: return true;
            case QNetworkProxy::HttpCachingProxy: return !secure; // it cannot tunnel
            default: return false;
            }
        };
        for (const QNetworkProxy &proxy : proxies) {
            if (suitable(proxy))
                return proxy;
            if (proxy.type() != QNetworkProxy::DefaultProxy)
                continue;
            // The application's own setting.
            for (const QNetworkProxy &resolved : QNetworkProxyFactory::proxyForQuery(query))
                if (suitable(resolved))
                    return resolved;
        }
        return std::nullopt;
    }

    // Asks the proxy for a tunnel to the request's server.
    void sendConnect()
    {
        if (m_done || m_phase != Phase::tunnel)
            return;
        const QUrl target = url();
        QByteArray authority = target.host(QUrl::FullyEncoded).toLatin1();
        if (authority.contains(':'))
            authority = '[' + authority + ']';
        authority += ':' + QByteArray::number(portOf(target));
        QByteArray head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
        if (!m_proxyAuthorization.isEmpty())
            head += "Proxy-Authorization: " + m_proxyAuthorization + "\r\n";
        head += "\r\n";
        m_headBytes = head.size();
        m_written = 0;
        m_socket->write(head);
    }

    // The proxy's answer to CONNECT: on 2xx the secure connection to the
    // server starts inside the tunnel, else the error Qt gives for it.
    void tunnelAnswered(const QByteArray &block)
    {
        const QByteArray statusLine = block.left(block.indexOf('\n')).trimmed();
        const QList<QByteArray> parts = statusLine.split(' ');
        bool ok = false;
        const int status = parts.value(1).toInt(&ok);
        if (!statusLine.startsWith("HTTP/1.") || !ok)
            return fail(UnknownProxyError, msg::netNotHttp());
        if (status < 200 || status > 299) {
            // Qt's codes; the text is the proxy's own answer, save for the
            // two it says plainly (a refusal, a password asked for).
            QAbstractSocket::SocketError error = QAbstractSocket::ProxyProtocolError;
            if (status == 407)
                error = QAbstractSocket::ProxyAuthenticationRequiredError;
            else if (status == 403 || status == 405)
                error = QAbstractSocket::ProxyConnectionRefusedError;
            else if (status == 404)
                error = QAbstractSocket::HostNotFoundError;
            else if (status == 503)
                error = QAbstractSocket::ConnectionRefusedError;
            const NetworkError code = errorOfSocket(error);
            if (code == ProxyAuthenticationRequiredError || code == ProxyConnectionRefusedError)
                return fail(code, networkReasonText(code));
            m_proxyAnswer = QString::fromLatin1(statusLine.left(200));
            return fail(code, msg::netProxyAnswered(m_proxyAnswer));
        }
        // The server has not been spoken to yet: nothing can have come from it.
        if (!m_in.isEmpty() || m_socket->bytesAvailable() > 0)
            return fail(UnknownProxyError, msg::netNotHttp());
        m_proxyAuthorization.clear(); // for the proxy only, never into the tunnel
        m_phase = Phase::head;
        m_written = 0;
        m_requestSent = false;
        auto *ssl = static_cast<QSslSocket *>(m_socket);
        ssl->setPeerVerifyName(url().host()); // checked and named (SNI) as the server, not the proxy
        ssl->startClientEncryption();
    }

    QByteArray originForm() const
    {
        const QByteArray path = url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        return path.isEmpty() ? QByteArray("/") : path.startsWith('?') ? '/' + path : path;
    }

    void sendRequest()
    {
        if (m_done)
            return;
        const QUrl target = url();
        const QNetworkRequest req = request();
        QByteArray host = target.host(QUrl::FullyEncoded).toLatin1();
        if (host.contains(':'))
            host = '[' + host + ']';
        if (target.port() != -1 && target.port() != portOf(target.adjusted(QUrl::RemovePort)))
            host += ':' + QByteArray::number(target.port());
        QByteArray head = m_verb + ' '
            + (m_absoluteForm ? target.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment) : originForm())
            + " HTTP/1.1\r\nHost: " + host + "\r\n";
        bool agent = false;
        bool cookies = false;
        bool encodings = false;
        for (const QByteArray &name : req.rawHeaderList()) {
            const QByteArray lower = name.toLower();
            if (lower == "host" || lower == "connection" || lower == "content-length" || lower == "transfer-encoding")
                continue;
            agent = agent || lower == "user-agent";
            cookies = cookies || lower == "cookie";
            encodings = encodings || lower == "accept-encoding";
            head += name + ": " + req.rawHeader(name) + "\r\n";
        }
        if (!agent)
            head += "User-Agent: Mozilla/5.0\r\n"; // Qt's own
        if (!encodings)
            head += "Accept-Encoding: gzip, deflate\r\n"; // as Qt asks, and decoded here
        QNetworkCookieJar *jar = m_manager ? m_manager->cookieJar() : nullptr;
        if (jar && !cookies
            && req.attribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Automatic).toInt()
                == QNetworkRequest::Automatic) {
            QByteArrayList pairs;
            for (const QNetworkCookie &cookie : jar->cookiesForUrl(target))
                pairs << cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
            if (!pairs.isEmpty())
                head += "Cookie: " + pairs.join("; ") + "\r\n";
        }
        if (!m_authorization.isEmpty())
            head += "Authorization: " + m_authorization + "\r\n";
        if (!m_proxyAuthorization.isEmpty())
            head += "Proxy-Authorization: " + m_proxyAuthorization + "\r\n";
        if (m_upload)
            head += "Content-Length: " + QByteArray::number(m_uploadSize) + "\r\n";
        head += "Connection: close\r\n\r\n";
        m_headBytes = head.size();
        m_socket->write(head);
        pump();
    }

    // Feeds the body to the socket a bounded piece ahead of the network.
    void pump()
    {
        if (!m_upload || m_done)
            return;
        while (m_bodyQueued < m_uploadSize && m_socket->bytesToWrite() < 2 * kUploadChunkBytes) {
            const QByteArray chunk = m_upload->read(std::min(kUploadChunkBytes, m_uploadSize - m_bodyQueued));
            if (chunk.isEmpty())
                return fail(UnknownContentError, m_upload->errorString());
            m_bodyQueued += chunk.size();
            m_socket->write(chunk);
        }
    }

    void written(qint64 n)
    {
        if (m_done)
            return;
        idleRestart();
        m_written += n;
        QPointer<WireReply> alive(this);
        if (m_phase == Phase::tunnel) {
            // Told for the CONNECT too, so a caller's limit for a header
            // block covers the proxy's answer.
            if (!m_requestSent && m_written >= m_headBytes) {
                m_requestSent = true;
                emit requestSent();
            }
            return;
        }
        if (m_upload) {
            const qint64 sent = std::clamp<qint64>(m_written - m_headBytes, 0, m_uploadSize);
            if (sent > 0)
                emit uploadProgress(sent, m_uploadSize);
            if (!alive || m_done)
                return;
            pump();
        }
        if (!m_requestSent && m_written >= m_headBytes + (m_upload ? m_uploadSize : 0)) {
            m_requestSent = true;
            emit requestSent();
        }
    }

    void resumeLater()
    {
        if (m_paused && !m_done)
            QMetaObject::invokeMethod(this, [this] { pull(); }, Qt::QueuedConnection);
    }

    // True when the reader holds as much as it asked Qt to keep ahead.
    [[nodiscard]] bool readerFull() const { return readBufferSize() > 0 && m_body.size() >= readBufferSize(); }

    void pull()
    {
        m_paused = false;
        while (!m_done && m_socket) {
            if (readerFull()) {
                m_paused = true;
                return;
            }
            if (m_in.size() < kReadAheadBytes && m_socket->bytesAvailable() > 0) {
                m_in += m_socket->read(kReadAheadBytes - m_in.size());
                idleRestart();
            }
            const qsizetype before = m_in.size();
            const qint64 received = m_received;
            const Phase phase = m_phase;
            QPointer<WireReply> alive(this);
            parse();
            if (!alive || m_done)
                return;
            if (m_phase == phase && m_in.size() == before && m_received == received
                && (m_socket->bytesAvailable() == 0 || m_in.size() >= kReadAheadBytes))
                break; // nothing more to do until more arrives
        }
        if (!m_done && m_peerClosed && m_socket && m_socket->bytesAvailable() == 0)
            closedWith();
    }

    // Where the header block (or trailer block) in m_in ends: the size of
    // the block and of the blank line after it; nothing when it has not
    // ended yet. The search goes on where the last one stopped, so a block
    // that arrives a byte at a time is not scanned again for every byte.
    std::optional<std::pair<qsizetype, qsizetype>> blockEnd()
    {
        if (m_in.startsWith("\r\n"))
            return std::pair{qsizetype(0), qsizetype(2)};
        if (m_in.startsWith("\n"))
            return std::pair{qsizetype(0), qsizetype(1)};
        const qsizetype from = std::max<qsizetype>(0, m_scanned - 2); // an end may straddle the last read
        const qsizetype crlf = m_in.indexOf("\n\r\n", from);
        const qsizetype lf = m_in.indexOf("\n\n", from);
        if (crlf < 0 && lf < 0) {
            m_scanned = m_in.size();
            return std::nullopt;
        }
        if (lf < 0 || (crlf >= 0 && crlf < lf))
            return std::pair{crlf + 1, qsizetype(2)};
        return std::pair{lf + 1, qsizetype(1)};
    }

    // The header block at the start of m_in once it has ended, taken out;
    // nothing before that, or when it passed the bound (the reply failed).
    std::optional<QByteArray> takeBlock()
    {
        const auto end = blockEnd();
        if ((!end && m_in.size() > kMaxAnswerHeadBytes) || (end && end->first > kMaxAnswerHeadBytes)) {
            failHead();
            return std::nullopt;
        }
        if (!end)
            return std::nullopt;
        QByteArray block = m_in.left(end->first);
        m_in.remove(0, end->first + end->second);
        m_scanned = 0;
        return block;
    }

    // How much more of the body's bytes as sent may be taken now: what the
    // reader has room for, or with a coding what the decoder may hold
    // before it has inflated it.
    [[nodiscard]] qint64 bodyRoom() const
    {
        if (m_decoder)
            return std::max<qint64>(0, kSocketBufferBytes - m_decoder->pendingInput());
        return readBufferSize() > 0 ? readBufferSize() - m_body.size() : std::numeric_limits<qint64>::max();
    }

    // The body has arrived whole; with a coding, what its decoder still
    // holds is inflated before the reply ends.
    void bodyArrived()
    {
        if (!m_decoder)
            return complete();
        m_phase = Phase::draining;
    }

    void parse()
    {
        if (m_decoder && m_decoder->pendingInput() > 0
            && (m_phase == Phase::chunkSize || m_phase == Phase::chunkEnd || m_phase == Phase::trailers)) {
            const qint64 before = m_received;
            if (!deliver(0) || m_received != before)
                return;
        }
        switch (m_phase) {
        case Phase::tunnel:
            if (const auto block = takeBlock())
                tunnelAnswered(*block);
            return;
        case Phase::head:
            if (const auto block = takeBlock())
                answerHead(*block);
            return;
        case Phase::body: {
            qint64 take = std::min<qint64>(m_in.size(), bodyRoom());
            if (m_remaining >= 0)
                take = std::min(take, m_remaining);
            if (deliver(take) && m_remaining == 0)
                bodyArrived();
            return;
        }
        case Phase::chunkSize: {
            const qsizetype eol = m_in.indexOf('\n');
            if (eol < 0) {
                if (m_in.size() > kMaxChunkLine)
                    fail(ProtocolFailure, msg::netNotHttp());
                return;
            }
            QByteArray line = m_in.left(eol).trimmed();
            m_in.remove(0, eol + 1);
            const qsizetype semicolon = line.indexOf(';');
            if (semicolon >= 0)
                line.truncate(semicolon);
            // Hexadecimal digits only: no "0x", no sign, and few enough to fit.
            line = line.trimmed();
            const bool hex = !line.isEmpty() && line.size() <= 15
                && std::all_of(line.begin(), line.end(), [](char c) { return std::isxdigit(uchar(c)) != 0; });
            bool ok = false;
            m_remaining = hex ? line.toLongLong(&ok, 16) : -1;
            if (!ok || m_remaining < 0)
                return fail(ProtocolFailure, msg::netNotHttp());
            m_phase = m_remaining == 0 ? Phase::trailers : Phase::chunkData;
            m_scanned = 0;
            return;
        }
        case Phase::chunkData: {
            const qint64 take = std::min({qint64(m_in.size()), m_remaining, bodyRoom()});
            if (deliver(take) && m_remaining == 0)
                m_phase = Phase::chunkEnd;
            return;
        }
        case Phase::chunkEnd: {
            // Only the line end may follow a chunk: more bytes mean its
            // size was wrong, and what the body is cannot be told.
            const qsizetype eol = m_in.indexOf('\n');
            const QByteArrayView rest = QByteArrayView(m_in).first(eol < 0 ? m_in.size() : eol);
            if (!rest.isEmpty() && rest != "\r")
                return fail(ProtocolFailure, msg::netNotHttp());
            if (eol < 0)
                return;
            m_in.remove(0, eol + 1);
            m_phase = Phase::chunkSize;
            return;
        }
        case Phase::trailers:
            if (takeBlock())
                bodyArrived();
            return;
        case Phase::draining: {
            // The reader has room (else the loop would not have come here):
            // a step that adds nothing has inflated all there is.
            const qint64 before = m_received;
            if (!deliver(0) || m_received != before)
                return;
            if (m_decoder->atEnd())
                complete();
            else
                fail(ProtocolFailure, msg::netCodedBodyBroken());
            return;
        }
        }
    }

    // Takes `take` bytes of the body as sent and hands on what the reader
    // may now read (with a coding: one bounded step of inflating). False
    // when the reply ended (or is gone) meanwhile.
    bool deliver(qint64 take)
    {
        const qint64 before = m_received;
        if (take > 0) {
            const QByteArrayView sent = QByteArrayView(m_in).first(take);
            if (m_decoder) {
                m_decoder->feed(sent);
            } else {
                m_body += sent;
                m_received += take;
            }
            m_in.remove(0, take);
            if (m_remaining > 0)
                m_remaining -= take;
        }
        if (m_decoder && !readerFull()) {
            const qint64 room = readBufferSize() > 0 ? std::min(kInflateStepBytes, readBufferSize() - m_body.size())
                                                     : kInflateStepBytes;
            const qsizetype had = m_body.size();
            if (!m_decoder->inflateInto(m_body, room, m_phase == Phase::draining)) {
                fail(ProtocolFailure, msg::netCodedBodyBroken());
                return false;
            }
            m_received += m_body.size() - had;
        }
        if (m_received == before)
            return !m_done;
        QPointer<WireReply> alive(this);
        // A decoded body's size is known only at its end.
        emit downloadProgress(m_received, m_decoder ? -1 : m_total);
        if (!alive || m_done)
            return false;
        emit readyRead();
        return alive && !m_done;
    }

    void answerHead(const QByteArray &block)
    {
        // A NUL has no place in a header block, and where readers disagree
        // on what it ends, the answer is not taken.
        if (block.contains('\0'))
            return fail(ProtocolFailure, msg::netNotHttp());
        QList<QByteArray> lines = block.split('\n');
        for (QByteArray &line : lines)
            if (line.endsWith('\r'))
                line.chop(1);
        const QByteArray statusLine = lines.value(0);
        const QList<QByteArray> parts = statusLine.split(' ');
        const QByteArray code = parts.value(1);
        const bool threeDigits = code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
        const int status = code.toInt();
        if (!statusLine.startsWith("HTTP/1.") || !threeDigits || status < 100)
            return fail(ProtocolFailure, msg::netNotHttp());
        const QByteArray reason = statusLine.mid(std::min<qsizetype>(statusLine.size(), parts[0].size() + parts[1].size() + 2));
        Pairs headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines[i];
            if ((line.startsWith(' ') || line.startsWith('\t')) && !headers.isEmpty()) {
                headers.last().second += ' ' + line.trimmed();
                continue;
            }
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            // "Content-Length : 60": a name with blanks is no name, and
            // taking it as one would read another body than others read.
            const QByteArray name = line.left(colon);
            if (name.contains(' ') || name.contains('\t'))
                return fail(ProtocolFailure, msg::netNotHttp());
            headers.append({name, line.mid(colon + 1).trimmed()});
        }
        if (status < 200 && status != 101)
            return; // an interim answer; the real one follows

        const auto values = [&headers](QByteArrayView name) {
            QList<QByteArray> out;
            for (const auto &[key, value] : headers)
                if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
                    out << value;
            return out;
        };
        // Two places to go: which one is meant cannot be told.
        const QList<QByteArray> locations = values("location");
        if (std::any_of(locations.begin(), locations.end(), [&](const QByteArray &l) { return l != locations.first(); }))
            return fail(ProtocolFailure, msg::netNotHttp());
        storeCookies(values("set-cookie"));

        if (m_manager && !m_authorization.isEmpty()) {
            auto &known = m_manager->knownCredentials().byOrigin;
            const QString origin = originOf(url());
            if (status == 401 && m_sentSaved) {
                known.remove(origin);
            } else if (status != 401 && m_answer) {
                // The scheme is kept for the next requests there; an
                // address's own credentials are not kept for others.
                auto &entry = known[origin];
                // A nonce's count only grows, whichever request used it last.
                const QByteArray nonce = m_answer->challenge.params.value("nonce");
                entry.uses = entry.challenge.params.value("nonce") == nonce ? std::max(entry.uses, m_answer->uses)
                                                                            : m_answer->uses;
                entry.challenge = m_answer->challenge;
                if (!m_answer->fromAddress)
                    entry.auth = m_answer->auth;
            }
        }
        if (followRedirect(status, locations))
            return;
        if (status == 401 && answerChallenge(values("www-authenticate")))
            return;

        const bool noBody = m_verb == "HEAD" || status == 204 || status == 304 || status == 101;
        // A gzip or deflate body is decoded here, as Qt does: servers send
        // one even when none was asked for (a static file kept compressed).
        QByteArray unsupported;
        const auto coding = noBody ? std::nullopt : BodyDecoder::codingOf(values("content-encoding"), &unsupported);
        if (!unsupported.isEmpty())
            return fail(ProtocolFailure, msg::netCodingNotSupported(QString::fromLatin1(unsupported)));
        if (coding)
            m_decoder = std::make_unique<BodyDecoder>(*coding);

        // The answer itself, its headers joined as Qt joins them. The
        // length of a decoded body is not the length sent.
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromUtf8(reason));
        setAttribute(QNetworkRequest::ConnectionEncryptedAttribute, isSecure(url()));
        for (const auto &[key, value] : headers) {
            if (m_decoder && key.compare("content-length", Qt::CaseInsensitive) == 0)
                continue;
            QByteArray joined = rawHeader(key);
            if (key.compare("location", Qt::CaseInsensitive) == 0)
                joined.clear();
            if (!joined.isEmpty())
                joined += key.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ";
            setRawHeader(key, joined + value);
        }
        m_statusError = errorOfStatus(status);
        // No transfer coding is asked for, so the only one a body may come
        // in is "chunked", last ("identity" is none); any other would hand
        // its bytes on as the body.
        QByteArrayList codings;
        for (const QByteArray &value : values("transfer-encoding"))
            for (const QByteArray &token : value.split(','))
                if (const QByteArray coding = token.trimmed().toLower(); !coding.isEmpty() && coding != "identity")
                    codings << coding;
        const bool chunked = !codings.isEmpty() && codings.last() == "chunked";
        if (chunked)
            codings.removeLast();
        if (!noBody && !codings.isEmpty())
            return fail(ProtocolFailure, msg::netCodingNotAskedFor(QString::fromLatin1(codings.join(", "))));
        m_total = -1;
        m_remaining = -1;
        if (noBody || chunked) {
            m_remaining = 0;
        } else if (const auto length = contentLength(values("content-length")); !length) {
            return fail(ProtocolFailure, msg::netNotHttp());
        } else if (*length >= 0) {
            m_total = *length;
            m_remaining = m_total;
        }
        m_phase = chunked && !noBody ? Phase::chunkSize : Phase::body;
        QPointer<WireReply> alive(this);
        emit metaDataChanged();
        if (!alive || m_done)
            return;
        if (m_phase == Phase::body && m_remaining == 0)
            bodyArrived();
    }

    // The body's length from Content-Length values: -1 when there is none,
    // nothing when they are not one number (two lengths that differ leave
    // the body's end unknown).
    static std::optional<qint64> contentLength(const QList<QByteArray> &values)
    {
        qint64 length = -1;
        for (const QByteArray &value : values) {
            for (const QByteArray &token : value.split(',')) {
                const QByteArray digits = token.trimmed();
                bool ok = false;
                const qint64 n = digits.toLongLong(&ok);
                const bool number = ok && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
                if (!number || (length >= 0 && n != length))
                    return std::nullopt;
                length = n;
            }
        }
        return length;
    }

    bool followRedirect(int status, const QList<QByteArray> &locations)
    {
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || locations.isEmpty()
            || (m_policy != QNetworkRequest::NoLessSafeRedirectPolicy && m_policy != QNetworkRequest::SameOriginRedirectPolicy))
            return false;
        const QUrl current = url();
        const QUrl target = current.resolved(QUrl::fromEncoded(locations.last()));
        if (m_redirects >= request().maximumRedirectsAllowed()) {
            fail(TooManyRedirectsError, msg::httpTooManyRedirects(shownUrl()));
            return true;
        }
        if (!target.isValid()) {
            fail(ProtocolFailure, msg::netNotHttp());
            return true;
        }
        const QString scheme = target.scheme().toLower();
        if ((scheme != u"http" && scheme != u"https") || target.host().isEmpty()) {
            fail(ProtocolUnknownError, msg::httpRedirectNotFetched(shownUrl(), redactUrl(target)));
            return true;
        }
        if ((m_policy == QNetworkRequest::SameOriginRedirectPolicy && !sameOrigin(current, target))
            || (isSecure(current) && !isSecure(target))) {
            fail(InsecureRedirectError, msg::httpInsecureRedirect(shownUrl()));
            return true;
        }
        ++m_redirects;
        if (status == 303 || ((status == 301 || status == 302) && m_verb == "POST")) {
            m_verb = m_verb == "HEAD" ? "HEAD" : "GET";
            m_upload = nullptr;
        }
        // Credentials belong to the server that asked for them.
        if (!sameOrigin(current, target))
            m_answer.reset();
        setUrl(target);
        QPointer<WireReply> alive(this);
        emit redirected(target);
        if (alive && !m_done)
            begin();
        return true;
    }

    bool answerChallenge(const QList<QByteArray> &values)
    {
        if (m_challenged)
            return false;
        const QList<Challenge> challenges = parseChallenges(values);
        const auto find = [&challenges](QByteArrayView scheme) -> const Challenge * {
            for (const Challenge &c : challenges)
                if (c.scheme == scheme)
                    return &c;
            return nullptr;
        };
        const Challenge *digest = find("digest");
        const Challenge *basic = find("basic");
        if (!digest && !basic)
            return false;
        m_challenged = true;
        const std::optional<QAuthenticator> own = addressCredentials();
        QAuthenticator auth = own.value_or(QAuthenticator());
        auth.setRealm(QString::fromUtf8((digest ? digest : basic)->params.value("realm")));
        if (!own && m_manager) {
            QPointer<WireReply> alive(this);
            emit m_manager->authenticationRequired(this, &auth);
            if (!alive || m_done)
                return true;
        }
        if (auth.user().isEmpty() && auth.password().isEmpty())
            return false;
        // Digest when this client can answer it, else Basic.
        const Challenge *chosen = digest && !authorizationFor(*digest, auth, m_verb, originForm(), 1).isEmpty() ? digest : basic;
        if (!chosen)
            return false;
        m_answer = Answer{*chosen, auth, 0, own.has_value()};
        begin();
        return true;
    }

    // The user name and password the address itself carries.
    std::optional<QAuthenticator> addressCredentials() const
    {
        if (url().userName().isEmpty() && url().password().isEmpty())
            return std::nullopt;
        QAuthenticator auth;
        auth.setUser(url().userName());
        auth.setPassword(url().password());
        return auth;
    }

    // The Authorization of the request about to go out, made afresh for
    // each (a Digest answer names the method and path, and counts its uses):
    // what answered this request's challenge, else what the origin took
    // before. An address with its own credentials sends those, in the
    // origin's known scheme, and never the account kept for others.
    QByteArray authorizationNow()
    {
        m_sentSaved = false;
        if (m_answer)
            return authorizationFor(m_answer->challenge, m_answer->auth, m_verb, originForm(), ++m_answer->uses);
        if (!m_manager)
            return {};
        auto &known = m_manager->knownCredentials().byOrigin;
        const auto it = known.find(originOf(url()));
        if (it == known.end())
            return {};
        if (const auto own = addressCredentials())
            return authorizationFor(it->challenge, *own, m_verb, originForm(), ++it->uses);
        if (!it->auth)
            return {};
        m_sentSaved = true;
        return authorizationFor(it->challenge, *it->auth, m_verb, originForm(), ++it->uses);
    }

    void storeCookies(const QList<QByteArray> &values)
    {
        QNetworkCookieJar *jar = m_manager ? m_manager->cookieJar() : nullptr;
        if (!jar || values.isEmpty()
            || request().attribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic).toInt()
                != QNetworkRequest::Automatic)
            return;
        QList<QNetworkCookie> cookies;
        for (const QByteArray &value : values)
            cookies += QNetworkCookie::parseCookies(value);
        jar->setCookiesFromUrl(cookies, url());
    }

    void failHead()
    {
        m_headTooLarge = true;
        fail(ProtocolFailure, msg::httpHeadTooLarge(shownUrl(), byteLimitText(kMaxAnswerHeadBytes)));
    }

    // The server closed its side; what it sent before is still read.
    void peerClosed()
    {
        if (m_peerClosed || m_done)
            return;
        m_peerClosed = true;
        pull();
    }

    void closedWith()
    {
        if (m_phase == Phase::draining)
            return; // all has arrived; what is left is inflated as the reader takes it
        if (m_phase == Phase::tunnel)
            return fail(ProxyConnectionClosedError, msg::netProxyClosed());
        if (!m_in.isEmpty() && m_phase == Phase::body && readerFull())
            return; // the rest is delivered as the reader takes it
        if (m_phase == Phase::body && m_remaining < 0 && m_in.isEmpty()) {
            bodyArrived();
            if (m_phase == Phase::draining)
                pull();
            return;
        }
        fail(RemoteHostClosedError, msg::netServerClosed());
    }

    void complete()
    {
        if (m_done)
            return;
        m_done = true;
        m_idle.stop();
        dropSocket();
        QPointer<WireReply> alive(this);
        setFinished(true);
        if (m_statusError != NoError) {
            setError(m_statusError, attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
            emit errorOccurred(m_statusError);
            if (!alive)
                return;
        }
        emit readChannelFinished();
        if (alive)
            emit finished();
    }

    void fail(NetworkError code, const QString &text)
    {
        if (m_done)
            return;
        m_done = true;
        m_idle.stop();
        dropSocket();
        setError(code, text);
        setFinished(true);
        QPointer<WireReply> alive(this);
        emit errorOccurred(code);
        if (alive)
            emit finished();
    }

    [[nodiscard]] QString shownUrl() const { return redactUrl(url()); }

    void idleRestart()
    {
        if (m_idle.interval() > 0)
            m_idle.start();
    }

    void dropSocket()
    {
        if (!m_socket)
            return;
        QTcpSocket *socket = m_socket;
        m_socket = nullptr;
        // Not a child: the reply may be deleted inside one of the socket's
        // own signals, and the socket must outlive that emission.
        socket->disconnect(this);
        socket->setParent(nullptr);
        socket->abort();
        socket->deleteLater();
    }

    QPointer<HttpAccessManager> m_manager;
    QByteArray m_verb;
    QIODevice *m_upload = nullptr;
    QBuffer *m_uploadCopy = nullptr;
    bool m_uploadReady = false;
    qint64 m_uploadStart = 0;
    qint64 m_uploadSize = 0;
    QNetworkRequest::RedirectPolicy m_policy = QNetworkRequest::NoLessSafeRedirectPolicy;
    QTimer m_idle;
    QTcpSocket *m_socket = nullptr;
    bool m_absoluteForm = false;
    QByteArray m_proxyAuthorization;
    QByteArray m_authorization; // of the request in flight
    bool m_sentSaved = false;   // it is the account the origin took before
    bool m_challenged = false;
    struct Answer {
        Challenge challenge;
        QAuthenticator auth;
        int uses = 0;
        bool fromAddress = false;
    };
    std::optional<Answer> m_answer; // to this request's challenge; kept by the origin once it takes it
    int m_redirects = 0;

    Phase m_phase = Phase::head;
    QByteArray m_in;   // read from the socket, not parsed yet
    QByteArray m_body; // parsed (and decoded), not read by the caller yet
    std::unique_ptr<BodyDecoder> m_decoder; // the body's Content-Encoding, when it has one
    qint64 m_headBytes = 0;
    qsizetype m_scanned = 0; // of m_in, for the end of a header block
    qint64 m_written = 0;
    qint64 m_bodyQueued = 0;
    qint64 m_received = 0;
    qint64 m_total = -1;
    qint64 m_remaining = -1; // of the body or the chunk; -1: until the connection closes
    bool m_requestSent = false;
    bool m_peerClosed = false;
    bool m_paused = false;
    bool m_done = false;
    bool m_headTooLarge = false;
    QString m_proxyAnswer; // the status line of a proxy that refused a tunnel
    NetworkError m_statusError = NoError;
};

} // namespace

HttpAccessManager::HttpAccessManager(QObject *parent)
    : QNetworkAccessManager(parent), m_known(std::make_unique<KnownCredentials>())
{
}

HttpAccessManager::~HttpAccessManager() = default;

bool HttpAccessManager::headTooLarge(const QNetworkReply *reply)
{
    const auto *wire = dynamic_cast<const WireReply *>(reply);
    return wire && wire->headTooLarge();
}

QString HttpAccessManager::proxyAnswer(const QNetworkReply *reply)
{
    const auto *wire = dynamic_cast<const WireReply *>(reply);
    return wire ? wire->proxyAnswer() : QString();
}

QNetworkReply *HttpAccessManager::createRequest(Operation op, const QNetworkRequest &original, QIODevice *outgoingData)
{
    const QString scheme = original.url().scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return QNetworkAccessManager::createRequest(op, original, outgoingData);
    QNetworkRequest request(original);
    if (!request.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid())
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, redirectPolicy());
    if (request.transferTimeout() == 0 && transferTimeout() > 0)
        request.setTransferTimeout(transferTimeout());
    QByteArray verb;
    switch (op) {
    case HeadOperation: verb = "HEAD"; break;
    case GetOperation: verb = "GET"; break;
    case PutOperation: verb = "PUT"; break;
    case PostOperation: verb = "POST"; break;
    case DeleteOperation: verb = "DELETE"; break;
    case CustomOperation: verb = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray(); break;
    default: return QNetworkAccessManager::createRequest(op, original, outgoingData);
    }
    return new WireReply(this, op, request, verb, outgoingData);
}

} // namespace qv
