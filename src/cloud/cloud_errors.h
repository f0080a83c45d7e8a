#pragma once
// The failures of the cloud client's control plane and of its entry
// discovery. Callers branch on the codes; none of them is shown as a
// sentence.

#include <QString>

#include <chrono>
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

private:
    QString m_code;
};

// A refused or unusable entry manifest.
class EntryManifestException : public std::runtime_error {
public:
    explicit EntryManifestException(QString code);
    [[nodiscard]] const QString &code() const { return m_code; }

private:
    QString m_code;
};

} // namespace qv
