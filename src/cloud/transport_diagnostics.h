#pragma once
// What a transport failure contributes to a diagnostics event: its failure
// kind, its network class, the classified words of a TLS failure and a
// socket's OS code. Only fixed vocabularies leave here, never the message.

#include <QMap>
#include <QString>

#include <exception>
#include <optional>

namespace qv {

class TransportError;
struct DiagnosticFacts;
enum class DiagnosticFailureKind;

[[nodiscard]] std::optional<DiagnosticFailureKind> diagnosticFailureKindOf(const TransportError &error);
// "tls_handshake_or_certificate", a socket class by OS code, or none.
[[nodiscard]] std::optional<QString> classifyNetworkError(const TransportError &error);

struct TlsFailureDescription {
    std::optional<QString> source;       // "handshake_exception", "certificate_exception", "tls_exception",
                                         // "http_client_certificate_rejection"
    std::optional<QString> reason;       // "certificate_verify_failed", ..., "unclassified"
    std::optional<QString> verification; // only for "certificate_verify_failed"
    std::optional<int> osCode;
};
// Classifies the TLS library's words (each cut to 4096 characters); empty
// for a failure that is not a TLS one.
[[nodiscard]] TlsFailureDescription describeTlsFailure(const TransportError &error);
// The same from the words alone, for a TLS failure of the given source.
[[nodiscard]] TlsFailureDescription describeTlsText(const QString &source, const QString &message,
                                                    const QString &osMessage, std::optional<int> osCode);

// Puts the failure kind, network class, TLS keys and socket OS code of `error` into `facts`.
void addTransportErrorFacts(DiagnosticFacts &facts, const TransportError &error);
// The same for any error; facts stay unchanged for one that is not a transport error.
void addErrorFacts(DiagnosticFacts &facts, const std::exception_ptr &error);

} // namespace qv
