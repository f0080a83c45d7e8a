#pragma once
// The application's HTTP client: one GET at a time per call, with a time
// limit, a bounded header block and body, cancellation, verified certificates and error texts
// that never show a URL's query or user information (subscription URLs carry
// access tokens there).

#include "model/util_error.h"
#include "model/util_net.h" // redactUrl, networkReasonText

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace qv {

inline constexpr qint64 kMaxDownloadBytes = 16 * 1024 * 1024;

// A flag the caller raises to abort requests in flight and keep further ones
// from starting. Shared by pointer between the caller and the requests.
class CancelToken : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] bool isCancelled() const { return m_cancelled; }
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        emit cancelled();
    }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

class HttpError : public AppError {
public:
    enum class Kind {
        badUrl,      // not an http or https URL
        noResponse,  // the server could not be reached (name not found, connection refused)
        status,      // the server answered outside 2xx
        timeout,     // no complete answer within the time limit
        cancelled,   // the caller cancelled
        certificate, // the server's certificate is not trusted
        tooLarge,    // the body or the header block is above the client's limit
        redirect,    // too many or insecure redirects
        connection,  // the connection failed after it was made
    };

    HttpError(Kind kind, QString message, int status = 0,
              QNetworkReply::NetworkError networkError = QNetworkReply::NoError, QUrl url = {});

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The HTTP status when the server answered, else 0.
    [[nodiscard]] int status() const { return m_status; }
    // Why the transfer failed, when the network said (a refused connection,
    // a name not found).
    [[nodiscard]] QNetworkReply::NetworkError networkError() const { return m_networkError; }
    // The address the request was at when it failed (after redirects),
    // when it had started; else empty.
    [[nodiscard]] QUrl url() const { return m_url; }

private:
    Kind m_kind;
    int m_status;
    QNetworkReply::NetworkError m_networkError;
    QUrl m_url;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpResponse {
    int status = 0;
    QUrl url; // after redirects
    HttpHeaders headers;
    QByteArray body;

    // Values of the header `name` (compared without regard to case).
    [[nodiscard]] QList<QByteArray> headerValues(QByteArrayView name) const;
};

struct HttpClientOptions {
    // Read for every request, so a changed setting applies to the next one;
    // empty function or empty text: Qt's default.
    std::function<QString()> userAgent;
    std::chrono::milliseconds timeLimit{std::chrono::seconds(60)}; // the whole request, redirects included
    std::chrono::milliseconds idleLimit{std::chrono::seconds(30)}; // no data for this long fails the request
    // The answer's header block must be complete this long after the request
    // went out (its size is bounded too, at kMaxAnswerHeadBytes): a server
    // that sends header lines slowly is stopped by time.
    std::chrono::milliseconds headLimit{std::chrono::seconds(15)};
    qint64 maxBodyBytes = kMaxDownloadBytes;
    int maxRedirects = 10;
    // Trusted in addition to the system's trust store (tests, private CAs).
    QList<QSslCertificate> extraCaCertificates;
};

// One long-lived client. The proxy of each request comes from the rule
// installed with ProxyHttpOverrides (http_overrides.h), read per request;
// certificates are verified against the system trust store plus
// `extraCaCertificates`, and an untrusted one fails the request.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(HttpClientOptions options = {}, QObject *parent = nullptr);
    ~HttpClient() override;

    // Fails with HttpError; a non-2xx answer is Kind::status with the status.
    QCoro::Task<HttpResponse> get(QUrl url, std::shared_ptr<CancelToken> token = {});

    [[nodiscard]] const HttpClientOptions &options() const { return m_options; }
    void setExtraCaCertificates(QList<QSslCertificate> certificates);

private:
    HttpClientOptions m_options;
    QNetworkAccessManager *m_nam;
};

} // namespace qv
