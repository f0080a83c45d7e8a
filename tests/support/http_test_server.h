#pragma once
// A small HTTP/1.1 server for tests on 127.0.0.1 (port chosen by the system),
// plain or TLS, answering each request with what the test's handler says:
// any status and headers (repeats included), slow answers, bodies without a
// length, or raw bytes. One request per connection.
//
// TestPki makes a throw-away CA, a server certificate it signed and an
// unrelated self-signed certificate with the openssl command.

#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qv::test {

struct HttpTestRequest {
    QByteArray method;
    QByteArray target; // as sent: a path, or an absolute URL through a proxy
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body; // as far as Content-Length says

    [[nodiscard]] QByteArray header(QByteArrayView name) const
    {
        for (const auto &[k, v] : headers)
            if (QByteArrayView(k).compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
};

struct HttpTestReply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool withLength = true; // false: the body ends when the connection closes
    std::chrono::milliseconds delay{0};
    std::optional<QByteArray> raw; // written as is instead of the above
    // Sent after `body`, one piece every `trickleGap` (the length counts
    // them): a slow link that keeps delivering, or one that stalls.
    QList<QByteArray> trickle;
    std::chrono::milliseconds trickleGap{0};
    // After `body`, bytes as fast as the client takes them until it goes: a
    // body without end.
    bool endless = false;
    // After the status line, header lines as fast as the client takes them
    // until it goes: a header block without end (counted in endlessSent).
    bool endlessHeaders = false;
    // After `raw`, the connection is joined both ways to 127.0.0.1 at this
    // port, whatever the request named: a proxy's tunnel.
    quint16 tunnelTo = 0;

    static HttpTestReply ok(QByteArray body, QList<QPair<QByteArray, QByteArray>> headers = {})
    {
        HttpTestReply r;
        r.body = std::move(body);
        r.headers = std::move(headers);
        return r;
    }
    static HttpTestReply status_(int status)
    {
        HttpTestReply r;
        r.status = status;
        r.body = "status " + QByteArray::number(status);
        return r;
    }
    static HttpTestReply redirect(const QByteArray &location, int status = 302)
    {
        HttpTestReply r;
        r.status = status;
        r.headers = {{"Location", location}};
        return r;
    }
};

class HttpTestServer : public QTcpServer {
public:
    using Handler = std::function<HttpTestReply(const HttpTestRequest &)>;

    explicit HttpTestServer(Handler handler = {}) : m_handler(std::move(handler)) {}

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void useTls(const QSslCertificate &certificate, const QSslKey &key)
    {
        m_tls = true;
        m_certificate = certificate;
        m_key = key;
    }

    bool start() { return listen(QHostAddress::LocalHost, 0); }

    [[nodiscard]] QUrl url(const QString &path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
                        .arg(serverPort())
                        .arg(path));
    }

    QList<HttpTestRequest> requests;
    // Keeps each connection open after an answer with a length, for the
    // next request on it (HTTP/1.1 keep-alive); off: every answer closes.
    bool keepAlive = false;
    int connections = 0; // connections accepted
    int answered = 0;
    int abandoned = 0; // connections the client closed before the answer went out
    qint64 endlessSent = 0; // bytes of endless bodies handed to the sockets

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket *socket = nullptr;
        if (m_tls) {
            auto *ssl = new QSslSocket(this);
            if (!ssl->setSocketDescriptor(descriptor)) {
                delete ssl;
                return;
            }
            ssl->setLocalCertificate(m_certificate);
            ssl->setPrivateKey(m_key);
            ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->startServerEncryption();
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
        }
        ++connections;
        auto conn = std::make_shared<Connection>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, conn] {
            if (conn->requested)
                return;
            conn->buffer += socket->readAll();
            const qsizetype end = conn->buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            HttpTestRequest request = parse(conn->buffer.left(end));
            const qsizetype length = request.header("Content-Length").toLongLong();
            if (conn->buffer.size() < end + 4 + length)
                return;
            request.body = conn->buffer.mid(end + 4, length);
            conn->requested = true;
            handle(socket, conn, request);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, conn] {
            if (conn->requested && !conn->answered) {
                conn->answered = true; // nothing will go out any more
                ++abandoned;
            }
            socket->deleteLater();
        });
    }

private:
    static HttpTestRequest parse(const QByteArray &head)
    {
        HttpTestRequest r;
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        return r;
    }

    struct Connection {
        QByteArray buffer;
        bool requested = false;
        bool answered = false;
    };

    void handle(QTcpSocket *socket, const std::shared_ptr<Connection> &conn, const HttpTestRequest &request)
    {
        requests << request;
        const HttpTestReply reply = m_handler ? m_handler(request) : HttpTestReply::status_(404);
        QPointer<QTcpSocket> guard(socket);
        auto write = [this, guard, conn, reply] {
            if (conn->answered || !guard || guard->state() != QAbstractSocket::ConnectedState)
                return;
            conn->answered = true;
            ++answered;
            if (reply.endlessHeaders) {
                guard->write("HTTP/1.1 " + QByteArray::number(reply.status) + " Test\r\n");
            } else if (reply.raw) {
                guard->write(*reply.raw);
            } else {
                QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Test\r\n";
                for (const auto &[k, v] : reply.headers)
                    out += k + ": " + v + "\r\n";
                qsizetype length = reply.body.size();
                for (const QByteArray &piece : reply.trickle)
                    length += piece.size();
                if (reply.withLength)
                    out += "Content-Length: " + QByteArray::number(length) + "\r\n";
                const bool kept = keepAlive && reply.withLength && reply.trickle.isEmpty();
                out += kept ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
                guard->write(out);
                guard->write(reply.body);
                if (kept) {
                    // Ready for the next request on this connection.
                    conn->buffer.clear();
                    conn->requested = false;
                    conn->answered = false;
                    return;
                }
            }
            if (reply.tunnelTo) {
                auto *upstream = new QTcpSocket(guard);
                connect(upstream, &QTcpSocket::readyRead, guard, [guard, upstream] { guard->write(upstream->readAll()); });
                connect(guard, &QTcpSocket::readyRead, upstream, [guard, upstream] { upstream->write(guard->readAll()); });
                connect(upstream, &QTcpSocket::disconnected, guard, [guard] { guard->disconnectFromHost(); });
                connect(guard, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
                upstream->connectToHost(QHostAddress::LocalHost, reply.tunnelTo);
                return;
            }
            if (reply.endless || reply.endlessHeaders) {
                static const QByteArray body(64 * 1024, 'x');
                static const QByteArray headerLines = QByteArray("X-Filler: " + QByteArray(88, 'h') + "\r\n").repeated(656);
                auto more = [this, guard, &chunk = reply.endlessHeaders ? headerLines : body] {
                    while (guard && guard->state() == QAbstractSocket::ConnectedState && guard->bytesToWrite() < 4 * chunk.size()) {
                        // A socket the client has reset takes nothing more
                        // (and still reads as connected until its error is
                        // handled).
                        if (guard->write(chunk) <= 0)
                            return;
                        endlessSent += chunk.size();
                    }
                };
                connect(guard, &QTcpSocket::bytesWritten, guard, more);
                more();
                return;
            }
            if (reply.trickle.isEmpty()) {
                guard->disconnectFromHost();
                return;
            }
            auto *pacer = new QTimer(guard);
            auto next = std::make_shared<qsizetype>(0);
            connect(pacer, &QTimer::timeout, guard, [guard, pacer, next, pieces = reply.trickle] {
                guard->write(pieces.at((*next)++));
                if (*next == pieces.size()) {
                    pacer->stop();
                    guard->disconnectFromHost();
                }
            });
            pacer->start(reply.trickleGap);
        };
        if (reply.delay.count() > 0)
            QTimer::singleShot(reply.delay, this, write);
        else
            write();
    }

    Handler m_handler;
    bool m_tls = false;
    QSslCertificate m_certificate;
    QSslKey m_key;
};

// The parameters of an Authorization value (`Digest username="u", nc=1`).
inline QHash<QByteArray, QByteArray> authParams(const QByteArray &value)
{
    QHash<QByteArray, QByteArray> params;
    static const QRegularExpression param(QStringLiteral("(\\w+)=(?:\"([^\"]*)\"|([^,\\s]*))"));
    for (auto it = param.globalMatch(QString::fromLatin1(value)); it.hasNext();) {
        const auto m = it.next();
        params.insert(m.captured(1).toLatin1(), (m.captured(2) + m.captured(3)).toLatin1());
    }
    return params;
}

// A server's check of Digest credentials (MD5, qop "auth", one nonce): the
// answer must be made for the request's own method and target, and every
// use of the nonce must count higher than the last one taken.
struct DigestCheck {
    QByteArray realm = "dav";
    QByteArray nonce = "n1";
    qint64 lastCount = 0;

    [[nodiscard]] QByteArray challenge() const
    {
        return "Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\", qop=\"auth\"";
    }

    bool accepts(const HttpTestRequest &request, const QByteArray &user, const QByteArray &password)
    {
        const QByteArray given = request.header("Authorization");
        const auto p = authParams(given);
        const auto md5 = [](const QByteArray &text) { return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex(); };
        const QByteArray ha1 = md5(user + ':' + realm + ':' + password);
        const QByteArray ha2 = md5(request.method + ':' + p.value("uri"));
        bool counted = false;
        const qint64 count = p.value("nc").toLongLong(&counted, 16);
        const bool ok = given.startsWith("Digest ") && p.value("username") == user && p.value("uri") == request.target
            && p.value("nonce") == nonce && counted && count > lastCount
            && p.value("response") == md5(ha1 + ':' + nonce + ':' + p.value("nc") + ':' + p.value("cnonce") + ":auth:" + ha2);
        if (ok)
            lastCount = count;
        return ok;
    }
};

// Certificates for TLS tests, made fresh in a temporary directory, or kept
// in `keepIn` and reused while they are there (the local control plane).
struct TestPki {
    QTemporaryDir tempDir;
    QDir dir;
    QSslCertificate ca;           // the test CA; trusted only where a test says so
    QSslCertificate server;       // for 127.0.0.1, signed by `ca`
    QSslKey serverKey;
    QSslCertificate selfSigned;   // for 127.0.0.1, signed by nobody
    QSslKey selfSignedKey;
    QString error;                // why making them failed, empty on success

    static bool opensslAvailable() { return !QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty(); }

    explicit TestPki(const QString &keepIn = {}) : dir(keepIn.isEmpty() ? tempDir.path() : keepIn)
    {
        if (!keepIn.isEmpty() && QDir().mkpath(keepIn) && QFile::exists(path("self.pem"))) {
            loadAll();
            if (error.isEmpty())
                return;
            error.clear();
        }
        if (!tempDir.isValid()) {
            error = QStringLiteral("no temporary directory");
            return;
        }
        const QString ec = QStringLiteral("ec");
        const QStringList curve{QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1")};
        QFile ext(path("server.ext"));
        if (!ext.open(QIODevice::WriteOnly)
            || ext.write("subjectAltName=IP:127.0.0.1,DNS:*.quorvel.test\nbasicConstraints=CA:FALSE\n"
                         "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
                   < 0) {
            error = QStringLiteral("cannot write server.ext");
            return;
        }
        ext.close();
        const bool made =
            run(QStringList{"req", "-x509", "-newkey", ec} + curve
                + QStringList{"-nodes", "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2", "-subj",
                              "/CN=Quorvel Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                              "keyUsage=critical,keyCertSign,cRLSign"})
            && run(QStringList{"req", "-newkey", ec} + curve
                   + QStringList{"-nodes", "-keyout", path("server.key"), "-out", path("server.csr"), "-subj",
                                 "/CN=127.0.0.1"})
            && run(QStringList{"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                               "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile",
                               path("server.ext")})
            && run(QStringList{"req", "-x509", "-newkey", ec} + curve
                   + QStringList{"-nodes", "-keyout", path("self.key"), "-out", path("self.pem"), "-days", "2", "-subj",
                                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        if (!made)
            return;
        loadAll();
    }

private:
    void loadAll()
    {
        ca = load(path("ca.pem"));
        server = load(path("server.pem"));
        selfSigned = load(path("self.pem"));
        serverKey = loadKey(path("server.key"));
        selfSignedKey = loadKey(path("self.key"));
        if (ca.isNull() || server.isNull() || selfSigned.isNull() || serverKey.isNull() || selfSignedKey.isNull())
            error = QStringLiteral("generated certificates do not load");
    }

public:
    QString path(const QString &name) const { return dir.filePath(name); }

    bool run(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            error = QStringLiteral("openssl %1 failed: %2").arg(args.value(0), QString::fromUtf8(p.readAllStandardError()));
            return false;
        }
        return true;
    }
    static QSslCertificate load(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QSslCertificate(f.readAll(), QSsl::Pem) : QSslCertificate();
    }
    static QSslKey loadKey(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QSslKey(f.readAll(), QSsl::Ec, QSsl::Pem) : QSslKey();
    }
};

} // namespace qv::test
