#include "cloud/transport_diagnostics.h"

#include "cloud/diagnostics.h"
#include "cloud/https_transport.h"

#include <QRegularExpression>

#include <array>

namespace qv {

std::optional<DiagnosticFailureKind> diagnosticFailureKindOf(const TransportError &error)
{
    switch (error.kind()) {
    case TransportError::Kind::connectionTimeout: return DiagnosticFailureKind::connectTimeout;
    case TransportError::Kind::sendTimeout: return DiagnosticFailureKind::sendTimeout;
    case TransportError::Kind::receiveTimeout: return DiagnosticFailureKind::receiveTimeout;
    case TransportError::Kind::cancelled: return DiagnosticFailureKind::cancelled;
    default: return std::nullopt;
    }
}

std::optional<QString> classifyNetworkError(const TransportError &error)
{
    if (error.kind() == TransportError::Kind::badCertificate || error.cause() == TransportError::Cause::tls
        || error.cause() == TransportError::Cause::certificate)
        return QStringLiteral("tls_handshake_or_certificate");
    if (error.cause() == TransportError::Cause::socket)
        return classifySocketErrorCode(error.osCode());
    return std::nullopt;
}

TlsFailureDescription describeTlsText(const QString &source, const QString &message, const QString &osMessage,
                                      std::optional<int> osCode)
{
    static const std::array<std::pair<const char *, const char *>, 12> reasons{{
        {"CERTIFICATE_VERIFY_FAILED", "certificate_verify_failed"},
        {"TLSV1_ALERT_PROTOCOL_VERSION", "peer_protocol_version"},
        {"TLSV1_ALERT_UNKNOWN_CA", "peer_unknown_ca"},
        {"SSLV3_ALERT_BAD_CERTIFICATE", "peer_bad_certificate"},
        {"SSLV3_ALERT_HANDSHAKE_FAILURE", "peer_handshake_failure"},
        {"HANDSHAKE_FAILURE_ON_CLIENT_HELLO", "client_hello_failure"},
        {"WRONG_VERSION_NUMBER", "wrong_version_number"},
        {"UNSUPPORTED_PROTOCOL", "unsupported_protocol"},
        {"NO_SHARED_CIPHER", "no_shared_cipher"},
        {"NO_SUITABLE_SIGNATURE_ALGORITHM", "no_suitable_signature_algorithm"},
        {"DECRYPTION_FAILED_OR_BAD_RECORD_MAC", "record_integrity_failure"},
        {"UNEXPECTED_EOF_WHILE_READING", "unexpected_eof"},
    }};
    static const std::array<std::pair<const char *, const char *>, 13> verifications{{
        {"unable to get local issuer certificate", "local_issuer_unavailable"},
        {"unable to get issuer certificate", "issuer_unavailable"},
        {"unable to verify the first certificate", "chain_unverifiable"},
        {"self-signed certificate", "self_signed"},
        {"self signed certificate", "self_signed"},
        {"hostname mismatch", "hostname_mismatch"},
        {"ip address mismatch", "ip_address_mismatch"},
        {"certificate has expired", "expired"},
        {"certificate is not yet valid", "not_yet_valid"},
        {"certificate revoked", "revoked"},
        {"certificate signature failure", "signature_failure"},
        {"invalid ca certificate", "invalid_ca"},
        {"unsupported certificate purpose", "unsupported_purpose"},
    }};
    const QString text = message.left(4096) + QLatin1Char('\n') + osMessage.left(4096);
    QString reason = QStringLiteral("unclassified");
    for (const auto &[token, name] : reasons) {
        const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(QString::fromLatin1(token)));
        if (word.match(text).hasMatch()) {
            reason = QString::fromLatin1(name);
            break;
        }
    }
    const QString lower = text.toLower();
    if (reason == QLatin1String("unclassified") && lower.contains(QLatin1String("connection terminated during handshake")))
        reason = QStringLiteral("connection_terminated_during_handshake");
    TlsFailureDescription out;
    out.source = source;
    out.reason = reason;
    if (reason == QLatin1String("certificate_verify_failed")) {
        out.verification = QStringLiteral("unclassified");
        for (const auto &[phrase, name] : verifications) {
            if (lower.contains(QLatin1String(phrase))) {
                out.verification = QString::fromLatin1(name);
                break;
            }
        }
    }
    out.osCode = osCode;
    return out;
}

TlsFailureDescription describeTlsFailure(const TransportError &error)
{
    if (error.cause() == TransportError::Cause::tls || error.cause() == TransportError::Cause::certificate) {
        // Qt reports a refused chain as a list of certificate errors, not in
        // OpenSSL's words; it is the same verify failure.
        QString text = error.detail();
        if (error.cause() == TransportError::Cause::certificate)
            text.prepend(QStringLiteral("CERTIFICATE_VERIFY_FAILED\n"));
        return describeTlsText(error.cause() == TransportError::Cause::certificate
                                   ? QStringLiteral("certificate_exception")
                                   : QStringLiteral("handshake_exception"),
                               text, QString(), std::nullopt);
    }
    if (error.kind() == TransportError::Kind::badCertificate) {
        TlsFailureDescription out;
        out.source = QStringLiteral("http_client_certificate_rejection");
        out.reason = QStringLiteral("certificate_rejected");
        return out;
    }
    return {};
}

void addTransportErrorFacts(DiagnosticFacts &facts, const TransportError &error)
{
    if (!facts.failureKind)
        facts.failureKind = diagnosticFailureKindOf(error);
    facts.networkError = classifyNetworkError(error);
    const TlsFailureDescription tls = describeTlsFailure(error);
    facts.tlsSource = tls.source;
    facts.tlsReason = tls.reason;
    facts.tlsVerification = tls.verification;
    facts.tlsOsCode = tls.osCode;
    if (error.cause() == TransportError::Cause::socket)
        facts.socketOsCode = error.osCode();
}

void addErrorFacts(DiagnosticFacts &facts, const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TransportError &e) {
        addTransportErrorFacts(facts, e);
    } catch (...) {
    }
}

} // namespace qv
