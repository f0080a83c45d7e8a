/*
 * Gives sign-in phases their text names, parses version strings, and supplies a client and a
 * profile service that work without an account. The signed-out client reports its state through
 * m_publish and then finishes, while the signed-out profile service does nothing and returns false
 * from a sync.
 */
#include "cloud/cloud_services.h"

#include <QRegularExpression>

namespace qv {

QString authPhaseName(QuorvelAuthPhase phase)
{
    switch (phase) {
    case QuorvelAuthPhase::idle:
        return QStringLiteral("idle");
    case QuorvelAuthPhase::checking:
        return QStringLiteral("checking");
    case QuorvelAuthPhase::signedOut:
        return QStringLiteral("signedOut");
    case QuorvelAuthPhase::signingIn:
        return QStringLiteral("signingIn");
    case QuorvelAuthPhase::signedIn:
        return QStringLiteral("signedIn");
    case QuorvelAuthPhase::signingOut:
        return QStringLiteral("signingOut");
    case QuorvelAuthPhase::unconfigured:
        return QStringLiteral("unconfigured");
    case QuorvelAuthPhase::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("unknown");
}

std::optional<SemanticVersion> parseSemanticVersion(const QString &text)
{
    // Two to four numeric parts are accepted, so "1" and "1.2.3.4.5" are refused.
    // "v1.2.3-beta.4+abc" yields core 1, 2, 3 and preRelease "beta", "4"; the part after the plus
    // is matched but not captured, so it is dropped.
    static const QRegularExpression pattern(QStringLiteral(
        "^[vV]?(\\d+(?:\\.\\d+){1,3})(?:-([0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*))?(?:\\+[0-9A-Za-z.-]*)?$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    SemanticVersion version;
    for (const auto &part : match.captured(1).split(QLatin1Char('.'))) {
        bool ok = false;
        const qint64 number = part.toLongLong(&ok);
        if (!ok)
            return std::nullopt; // more digits than a number holds
        version.core.push_back(number);
    }
    // Without a hyphen part, preRelease is left as constructed. Identifiers stay text even when
    // they are all digits.
    if (match.hasCaptured(2)) {
        std::vector<QString> parts;
        for (const auto &part : match.captured(2).split(QLatin1Char('.')))
            parts.push_back(part);
        version.preRelease = std::move(parts);
    }
    return version;
}

QCoro::Task<bool> CloudClient::signIn(QString, QString password)
{
    password.fill(QChar(0));
    co_return false;
}

QCoro::Task<> SignedOutCloudClient::restoreSession()
{
    QuorvelAuthState state;
    // A configuration code is what separates the two phases; errorCode stays empty for a plain
    // signed-out client.
    state.phase = m_configurationCode ? QuorvelAuthPhase::unconfigured : QuorvelAuthPhase::signedOut;
    state.errorCode = m_configurationCode;
    if (m_publish)
        m_publish(state);
    co_return;
}

QCoro::Task<bool> SignedOutCloudClient::signIn(QString, QString password)
{
    password.fill(QChar(0));
    QuorvelAuthState state;
    state.phase = QuorvelAuthPhase::unconfigured;
    // A sign-in attempt publishes unconfigured even without a stored code, so the fallback keeps
    // errorCode from being empty.
    state.errorCode = m_configurationCode.value_or(QStringLiteral("missing_or_invalid_build_configuration"));
    if (m_publish)
        m_publish(state);
    co_return false;
}

QCoro::Task<ClientConfigRefreshResult> SignedOutCloudClient::refreshClientConfig()
{
    co_return ClientConfigRefreshResult{};
}

QCoro::Task<> SignedOutManagedProfileService::restoreAtStart()
{
    co_return;
}

QCoro::Task<bool> SignedOutManagedProfileService::syncWithDiagnostics(QDateTime)
{
    co_return false;
}

} // namespace qv
