/*
 * Turns control-plane answers and local failures into typed exceptions and short codes.
 * ensureSuccessStatus lets a 2xx response pass and hands the others to fromResponse, which takes
 * the kind from the status and the details from the JSON body. That error path tolerates an
 * unreadable body, whereas decodeJsonObjectBody throws when the body is no object.
 * controlPlaneErrorCode finally reduces a caught exception to one code string.
 */
#include "cloud/cloud_errors.h"

#include "core/config_managed_profile.h"

namespace qv {

QString quorvelApiFailureName(QuorvelApiFailure failure)
{
    switch (failure) {
    case QuorvelApiFailure::network: return QStringLiteral("network");
    case QuorvelApiFailure::timeout: return QStringLiteral("timeout");
    case QuorvelApiFailure::badRequest: return QStringLiteral("badRequest");
    case QuorvelApiFailure::unauthorized: return QStringLiteral("unauthorized");
    case QuorvelApiFailure::forbidden: return QStringLiteral("forbidden");
    case QuorvelApiFailure::conflict: return QStringLiteral("conflict");
    case QuorvelApiFailure::upgradeRequired: return QStringLiteral("upgradeRequired");
    case QuorvelApiFailure::rateLimited: return QStringLiteral("rateLimited");
    case QuorvelApiFailure::server: return QStringLiteral("server");
    case QuorvelApiFailure::invalidResponse: return QStringLiteral("invalidResponse");
    }
    return QStringLiteral("invalidResponse");
}

namespace {
QString apiExceptionText(QuorvelApiFailure failure, const std::optional<int> &status,
                         const std::optional<QString> &errorCode, const std::optional<QString> &requestId)
{
    const QString null = QStringLiteral("null");
    // One arg call with four values fills the places in a single pass, so a "%4" inside a server's
    // error code is not itself replaced.
    return QStringLiteral("QuorvelApiException(failure: QuorvelApiFailure.%1, statusCode: %2, errorCode: %3, "
                          "requestId: %4)")
        .arg(quorvelApiFailureName(failure), status ? QString::number(*status) : null, errorCode.value_or(null),
             requestId.value_or(null));
}
} // namespace

// The base class is initialised first, so the text is built before errorCode and requestId are
// moved into the members.
QuorvelApiException::QuorvelApiException(QuorvelApiFailure failure, bool retryable, std::optional<int> statusCode,
                                         std::optional<QString> errorCode, std::optional<QString> requestId,
                                         std::optional<std::chrono::seconds> retryAfter)
    : std::runtime_error(apiExceptionText(failure, statusCode, errorCode, requestId).toStdString()),
      m_failure(failure), m_retryable(retryable), m_statusCode(statusCode), m_errorCode(std::move(errorCode)),
      m_requestId(std::move(requestId)), m_retryAfter(retryAfter)
{
}

QString QuorvelApiException::text() const
{
    return apiExceptionText(m_failure, m_statusCode, m_errorCode, m_requestId);
}

QuorvelApiException QuorvelApiException::fromResponse(const QByteArray &body, int statusCode,
                                                      const std::optional<QString> &retryAfterHeader)
{
    Json decoded; // null: no body
    if (!body.isEmpty()) {
        try {
            decoded = parseJson(body);
        } catch (const DecodeError &) {
            // An error page that is not JSON counts like an empty body: the status alone then
            // decides the failure kind, and the caller still gets a QuorvelApiException rather
            // than a DecodeError.
            decoded = nullptr;
        }
    }
    return fromResponse(decoded, statusCode, retryAfterHeader);
}

QuorvelApiException QuorvelApiException::fromResponse(const Json &body, int statusCode,
                                                      const std::optional<QString> &retryAfterHeader)
{
    // The status only gives the starting value; a boolean "retryable" in the body overrides it. A
    // bare 503 is retryable, a 503 with "retryable": false is not, and a bare 429 is not either.
    bool retryable = statusCode >= 500;
    std::optional<QString> errorCode;
    std::optional<QString> requestId;
    std::optional<std::chrono::seconds> retryAfter;
    if (body.is_object() && body.contains("error") && body["error"].is_object()) {
        const Json &error = body["error"];
        if (error.contains("code") && error["code"].is_string())
            errorCode = QString::fromStdString(error["code"].get<std::string>());
        if (error.contains("request_id") && error["request_id"].is_string())
            requestId = QString::fromStdString(error["request_id"].get<std::string>());
        if (error.contains("retryable") && error["retryable"].is_boolean())
            retryable = error["retryable"].get<bool>();
        if (error.contains("retry_after_seconds")) {
            // A negative, fractional or text value matches neither branch and leaves the delay
            // unset, so the header can still supply it.
            const Json &after = error["retry_after_seconds"];
            if (after.is_number_unsigned())
                retryAfter = std::chrono::seconds(qint64(after.get<quint64>()));
            else if (after.is_number_integer() && after.get<qint64>() >= 0)
                retryAfter = std::chrono::seconds(after.get<qint64>());
        }
    }
    if (!retryAfter)
        retryAfter = parseRetryAfter(retryAfterHeader);
    QuorvelApiFailure failure = QuorvelApiFailure::invalidResponse;
    switch (statusCode) {
    case 400: failure = QuorvelApiFailure::badRequest; break;
    case 401: failure = QuorvelApiFailure::unauthorized; break;
    case 403: failure = QuorvelApiFailure::forbidden; break;
    case 409: failure = QuorvelApiFailure::conflict; break;
    case 426: failure = QuorvelApiFailure::upgradeRequired; break;
    case 429: failure = QuorvelApiFailure::rateLimited; break;
    default:
        // Statuses without a case of their own split at 500: 503 becomes server, while 404, 302
        // and the 0 of a transport without a status become invalidResponse.
        failure = statusCode >= 500 ? QuorvelApiFailure::server : QuorvelApiFailure::invalidResponse;
    }
    return QuorvelApiException(failure, retryable, statusCode, errorCode, requestId, retryAfter);
}

std::optional<QString> firstHeaderValue(const QList<QPair<QByteArray, QByteArray>> &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers)
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(value);
    return std::nullopt;
}

void ensureSuccessStatus(const ControlPlaneResponse &response)
{
    if (response.statusCode >= 200 && response.statusCode < 300)
        return;
    throw QuorvelApiException::fromResponse(response.body, response.statusCode, response.header("retry-after"));
}

Json decodeJsonObjectBody(const QByteArray &body)
{
    Json value;
    try {
        value = parseJson(body);
    } catch (const DecodeError &) {
        value = nullptr;
    }
    if (!value.is_object())
        throw DecodeError(DecodeError::Kind::Format, QStringLiteral("Response body must be an object"));
    return value;
}

std::optional<std::chrono::seconds> parseRetryAfter(const std::optional<QString> &header)
{
    if (!header)
        return std::nullopt;
    bool ok = false;
    // " 120 " gives 120 seconds after trimming and "0" is a valid delay, while an HTTP date fails
    // the conversion.
    const qlonglong seconds = header->trimmed().toLongLong(&ok, 10);
    if (!ok || seconds < 0)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

QString controlPlaneErrorCode(const std::exception_ptr &error)
{
    // Rethrowing the pointer is the way to branch on the type it holds. A null one skips the throw
    // and ends at "unexpected_error".
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const QuorvelApiException &e) {
        // QuorvelConfigurationException is caught here as well; its base is built without an
        // errorCode, so the result is "invalidResponse" and not its own code().
        return e.errorCode().value_or(quorvelApiFailureName(e.failure()));
    } catch (const SessionUnavailableError &e) {
        return e.code();
    } catch (...) {
    }
    return QStringLiteral("unexpected_error");
}

// m_what reads m_code, so m_code has to stay declared before it. Keeping the bytes in a member
// lets what() return a pointer that lives as long as the exception.
QuorvelConfigurationException::QuorvelConfigurationException(QString code)
    : QuorvelApiException(QuorvelApiFailure::invalidResponse, false), m_code(std::move(code)),
      m_what(QStringLiteral("QuorvelConfigurationException(code: %1)").arg(m_code).toUtf8())
{
}

EntryManifestException::EntryManifestException(QString code)
    : std::runtime_error(QStringLiteral("EntryManifestException(%1)").arg(code).toStdString()),
      m_code(std::move(code))
{
}

} // namespace qv
