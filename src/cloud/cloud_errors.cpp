#include "cloud/cloud_errors.h"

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
    return QStringLiteral("QuorvelApiException(failure: QuorvelApiFailure.%1, statusCode: %2, errorCode: %3, "
                          "requestId: %4)")
        .arg(quorvelApiFailureName(failure), status ? QString::number(*status) : null, errorCode.value_or(null),
             requestId.value_or(null));
}
} // namespace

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

QuorvelConfigurationException::QuorvelConfigurationException(QString code)
    : QuorvelApiException(QuorvelApiFailure::invalidResponse, false), m_code(std::move(code))
{
}

EntryManifestException::EntryManifestException(QString code)
    : std::runtime_error(QStringLiteral("EntryManifestException(%1)").arg(code).toStdString()),
      m_code(std::move(code))
{
}

} // namespace qv
