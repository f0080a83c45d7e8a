#include "net/http_client.h"

#include "net/http_overrides.h"
#include "platform/http_access.h"
#include "model/l10n/msg.h"
#include "model/one_shot.h"
#include "model/utils.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>

namespace qv {

namespace {

using Kind = HttpError::Kind;

const char *errorCode(Kind kind)
{
    switch (kind) {
    case Kind::badUrl: return "http_bad_url";
    case Kind::noResponse: return "http_no_response";
    case Kind::status: return "http_status";
    case Kind::timeout: return "http_timeout";
    case Kind::cancelled: return "http_cancelled";
    case Kind::certificate: return "http_certificate";
    case Kind::tooLarge: return "http_too_large";
    case Kind::redirect: return "http_redirect";
    case Kind::connection: return "http_connection";
    }
    return "http_error";
}

// Qt's own error strings name the full URL (query included), so the texts
// people and logs see are built from the error code alone.
QString reasonText(QNetworkReply::NetworkError error)
{
    const QString known = networkReasonText(error);
    return known.isEmpty() ? msg::netErrorNumber(QString::number(int(error))) : known;
}

QString secondsText(std::chrono::milliseconds limit)
{
    const double seconds = double(limit.count()) / 1000.0;
    return QString::number(seconds, 'g', 3);
}

struct Pending {
    QByteArray body;
    std::optional<Kind> abortedAs; // set when this client ended the request
    bool headOverdue = false;      // ended because the header block did not end in time
    QStringList sslErrors;
    std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
};

void abortAs(Pending &pending, QNetworkReply *reply, Kind kind)
{
    if (!pending.abortedAs)
        pending.abortedAs = kind;
    reply->abort();
}

// Deletes the reply whichever way the request ends.
struct ReplyRelease {
    QPointer<QNetworkReply> reply;
    ~ReplyRelease()
    {
        if (reply) {
            reply->disconnect();
            reply->deleteLater();
        }
    }
};

} // namespace

HttpError::HttpError(Kind kind, QString message, int status, QNetworkReply::NetworkError networkError, QUrl url)
    : AppError(QString::fromLatin1(errorCode(kind)), std::move(message)), m_kind(kind), m_status(status),
      m_networkError(networkError), m_url(std::move(url))
{
}

QList<QByteArray> HttpResponse::headerValues(QByteArrayView name) const
{
    QList<QByteArray> out;
    for (const auto &[key, value] : headers)
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            out << value;
    return out;
}

HttpClient::HttpClient(HttpClientOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_nam(new HttpAccessManager(this))
{
    m_nam->setAutoDeleteReplies(false);
    // Qt's application-wide factory is skipped for loopback names; this one
    // applies the proxy rule to every request of this client.
    m_nam->setProxyFactory(ProxyHttpOverrides::clientFactory());
    m_nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpClient::~HttpClient() = default;

void HttpClient::setExtraCaCertificates(QList<QSslCertificate> certificates)
{
    m_options.extraCaCertificates = std::move(certificates);
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, std::shared_ptr<CancelToken> token)
{
    QString shown = redactUrl(url);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        throw HttpError(Kind::badUrl, msg::httpNotWebAddress(shown));
    if (token && token->isCancelled())
        throw HttpError(Kind::cancelled, msg::httpCancelled(shown));

    // Everything the rest needs is copied now: the client may be gone when
    // the answer arrives.
    const qint64 maxBytes = m_options.maxBodyBytes;
    const auto timeLimit = m_options.timeLimit;
    const auto idleLimit = m_options.idleLimit;
    const auto headLimit = m_options.headLimit;

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(m_options.maxRedirects);
    request.setTransferTimeout(int(idleLimit.count()));
    if (m_options.userAgent) {
        const QString agent = m_options.userAgent();
        if (!agent.isEmpty())
            request.setHeader(QNetworkRequest::UserAgentHeader, agent);
    }
    if (!m_options.extraCaCertificates.isEmpty()) {
        // Also for a plain address: it may redirect to a secure one. Adding
        // CAs switches off Qt's on-demand use of the system store, so the
        // system's certificates are listed explicitly.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + m_options.extraCaCertificates);
        request.setSslConfiguration(ssl);
    }

    QNetworkReply *raw = m_nam->get(request);
    ReplyRelease release{raw};
    auto pending = std::make_shared<Pending>();

    // The header block's time runs from the moment the request (or the
    // last of its redirects) went out until the headers are complete.
    auto *head = new QTimer(raw);
    head->setSingleShot(true);
    head->setInterval(int(headLimit.count()));
    connect(raw, &QNetworkReply::requestSent, head, qOverload<>(&QTimer::start));
    connect(raw, &QNetworkReply::redirected, head, &QTimer::stop);
    connect(raw, &QNetworkReply::metaDataChanged, head, &QTimer::stop);
    connect(head, &QTimer::timeout, raw, [pending, raw] {
        pending->headOverdue = !pending->abortedAs;
        abortAs(*pending, raw, Kind::timeout);
    });
    connect(raw, &QNetworkReply::metaDataChanged, raw, [pending, raw, maxBytes] {
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (status >= 200 && status < 300 && length.isValid() && length.toLongLong() > maxBytes)
            abortAs(*pending, raw, Kind::tooLarge);
    });
    connect(raw, &QNetworkReply::readyRead, raw, [pending, raw, maxBytes] {
        if (pending->abortedAs)
            return;
        if (pending->body.size() + raw->bytesAvailable() > maxBytes) {
            pending->body.clear();
            abortAs(*pending, raw, Kind::tooLarge);
            return;
        }
        pending->body += raw->readAll();
    });
    connect(raw, &QNetworkReply::sslErrors, raw, [pending](const QList<QSslError> &errors) {
        // Never ignored: an untrusted certificate ends the request.
        for (const auto &e : errors)
            pending->sslErrors << e.errorString();
    });
    connect(raw, &QNetworkReply::finished, pending->done.get(), &OneShot::complete);
    // Queued: a client destroyed with requests in flight must not resume
    // them inside its own destructor.
    connect(raw, &QObject::destroyed, pending->done.get(), &OneShot::complete, Qt::QueuedConnection);
    if (token)
        connect(token.get(), &CancelToken::cancelled, raw, [pending, raw] { abortAs(*pending, raw, Kind::cancelled); });

    auto waiting = OneShot::wait(pending->done, timeLimit);
    const bool finished = co_await std::move(waiting);
    QNetworkReply *reply = release.reply.data();
    if (!finished && reply)
        abortAs(*pending, reply, Kind::timeout);
    if (!reply)
        throw HttpError(Kind::cancelled, msg::httpCancelled(shown));
    // From here the texts name the address the reply was at when it ended:
    // after a redirect, the server that failed, not the first one.
    url = reply->url();
    shown = redactUrl(url);
    const auto failed = [&url](Kind kind, QString message, int status = 0,
                               QNetworkReply::NetworkError networkError = QNetworkReply::NoError) {
        return HttpError(kind, std::move(message), status, networkError, url);
    };

    if (pending->abortedAs) {
        switch (*pending->abortedAs) {
        case Kind::tooLarge:
            throw failed(Kind::tooLarge, msg::httpAnswerTooLarge(shown, byteLimitText(maxBytes)));
        case Kind::timeout:
            throw failed(Kind::timeout,
                         msg::httpNoAnswerInTime(shown, secondsText(pending->headOverdue ? headLimit : timeLimit)));
        default:
            throw failed(Kind::cancelled, msg::httpCancelled(shown));
        }
    }

    if (HttpAccessManager::headTooLarge(reply))
        throw failed(Kind::tooLarge, msg::httpHeadTooLarge(shown, byteLimitText(kMaxAnswerHeadBytes)));
    // A proxy that would not open the tunnel: what it answered is the cause.
    if (const QString answer = HttpAccessManager::proxyAnswer(reply); !answer.isEmpty())
        throw failed(Kind::connection, msg::httpConnectionFailed(shown, msg::netProxyAnswered(answer)), 0, reply->error());
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const bool answered = status != 0;
    // Content and server errors (codes 200 and up) are Qt's names for an
    // answer outside 2xx; codes below are the network's own failures.
    if (answered && (status < 200 || status >= 300) && (error == QNetworkReply::NoError || int(error) >= 200))
        throw failed(Kind::status, msg::httpAnsweredStatus(shown, QString::number(status)), status);

    switch (error) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::SslHandshakeFailedError: {
        const QString where = url.host() + u':' + QString::number(url.port(443)); // the server that failed
        if (!pending->sslErrors.isEmpty())
            throw failed(Kind::certificate,
                         msg::httpCertificateNotTrusted(where, pending->sslErrors.join(QStringLiteral("; "))));
        throw failed(Kind::certificate, msg::httpSecureConnectionFailed(where));
    }
    case QNetworkReply::TooManyRedirectsError:
        throw failed(Kind::redirect, msg::httpTooManyRedirects(shown));
    case QNetworkReply::InsecureRedirectError:
        throw failed(Kind::redirect, msg::httpInsecureRedirect(shown));
    case QNetworkReply::ProtocolUnknownError:
        // A redirect to an address that is not http or https, named.
        throw failed(Kind::redirect, reply->errorString());
    case QNetworkReply::ProtocolFailure:
        // Our own reply says which rule of HTTP the answer broke, in the
        // catalogue's words.
        throw failed(Kind::connection, msg::httpConnectionFailed(shown, reply->errorString()));
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
        throw failed(Kind::noResponse, msg::httpCannotReach(shown, reasonText(error)), 0, error);
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        // Not aborted by this client: Qt's idle limit ended the transfer.
        throw failed(Kind::timeout, msg::httpNoDataInTime(shown, secondsText(idleLimit)));
    default:
        throw failed(Kind::connection, msg::httpConnectionFailed(shown, reasonText(error)));
    }

    if (pending->body.size() + reply->bytesAvailable() > maxBytes)
        throw failed(Kind::tooLarge, msg::httpAnswerTooLarge(shown, byteLimitText(maxBytes)));
    pending->body += reply->readAll();

    HttpResponse response;
    response.status = status;
    response.url = reply->url();
    response.headers = reply->rawHeaderPairs();
    response.body = std::move(pending->body);
    co_return response;
}

} // namespace qv
