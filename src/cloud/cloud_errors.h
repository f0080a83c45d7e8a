#pragma once
// The failures of the cloud client's control plane and of its entry
// discovery. Callers branch on the codes; none of them is shown as a
// sentence.

#include "model/json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace qv {

// What went wrong with a control-plane call; the bare name doubles as an
// error code.
enum class QuorvelApiFailure {
    network,
    timeout,
    badRequest,
    unauthorized,
    forbidden,
    conflict,
    upgradeRequired,
    rateLimited,
    server,
    invalidResponse,
};
[[nodiscard]] QString quorvelApiFailureName(QuorvelApiFailure failure);

class QuorvelApiException : public std::runtime_error {
public:
    // The failure for a non-2xx answer: the kind from the status, the rest
    // from the body's "error" object (members of the wrong type are
    // ignored), "retry-after" only when the body gave no delay.
    [[nodiscard]] static QuorvelApiException fromResponse(const QByteArray &body, int statusCode,
                                                          const std::optional<QString> &retryAfterHeader);
    [[nodiscard]] static QuorvelApiException fromResponse(const Json &body, int statusCode,
                                                          const std::optional<QString> &retryAfterHeader);

    // A 2xx answer whose body does not decode as required: invalidResponse,
    // not retryable, nothing else (not even the status that came with it).
    [[nodiscard]] static QuorvelApiException invalidResponseError()
    {
        return QuorvelApiException(QuorvelApiFailure::invalidResponse, false);
    }

    explicit QuorvelApiException(QuorvelApiFailure failure, bool retryable, std::optional<int> statusCode = {},
                                 std::optional<QString> errorCode = {}, std::optional<QString> requestId = {},
                                 std::optional<std::chrono::seconds> retryAfter = {});

    [[nodiscard]] QuorvelApiFailure failure() const { return m_failure; }
    [[nodiscard]] bool retryable() const { return m_retryable; }
    [[nodiscard]] const std::optional<int> &statusCode() const { return m_statusCode; }
    [[nodiscard]] const std::optional<QString> &errorCode() const { return m_errorCode; }
    [[nodiscard]] const std::optional<QString> &requestId() const { return m_requestId; }
    [[nodiscard]] const std::optional<std::chrono::seconds> &retryAfter() const { return m_retryAfter; }
    // "QuorvelApiException(failure: QuorvelApiFailure.network, statusCode: null, ...)"
    [[nodiscard]] QString text() const;

private:
    QuorvelApiFailure m_failure;
    bool m_retryable;
    std::optional<int> m_statusCode;
    std::optional<QString> m_errorCode;
    std::optional<QString> m_requestId;
    std::optional<std::chrono::seconds> m_retryAfter;
};

// A local configuration problem (the build's own settings), never a server
// answer: always invalidResponse and not retryable.
class QuorvelConfigurationException : public QuorvelApiException {
public:
    explicit QuorvelConfigurationException(QString code);
    [[nodiscard]] const QString &code() const { return m_code; }
    // "QuorvelConfigurationException(code: <code>)": a state or log line
    // that shows the failure names which setting is wrong.
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_code;
    QByteArray m_what;
};

// The first value of header `name` (compared without regard to case).
[[nodiscard]] std::optional<QString> firstHeaderValue(const QList<QPair<QByteArray, QByteArray>> &headers,
                                                      QByteArrayView name);

// What the request layer hands back: any status, the raw body, the headers.
struct ControlPlaneResponse {
    int statusCode = 0; // 0 when the transport reported none
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    [[nodiscard]] std::optional<QString> header(QByteArrayView name) const { return firstHeaderValue(headers, name); }
};

// Returns for 200..299; otherwise throws QuorvelApiException::fromResponse.
void ensureSuccessStatus(const ControlPlaneResponse &response);
// The body as a JSON object; else DecodeError(Format) "Response body must be an object".
[[nodiscard]] Json decodeJsonObjectBody(const QByteArray &body);
// Seconds from a "retry-after" value; none for a date, a word or a negative number.
[[nodiscard]] std::optional<std::chrono::seconds> parseRetryAfter(const std::optional<QString> &header);
// The short code account state and messages use: the service's code, else
// the failure's name; a session failure's own code; "unexpected_error" for
// anything else.
[[nodiscard]] QString controlPlaneErrorCode(const std::exception_ptr &error);

// A refused or unusable entry manifest.
class EntryManifestException : public std::runtime_error {
public:
    explicit EntryManifestException(QString code);
    [[nodiscard]] const QString &code() const { return m_code; }

private:
    QString m_code;
};

} // namespace qv
