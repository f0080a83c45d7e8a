#pragma once
// Fetching one entry-manifest envelope from a discovery address: HTTP/3
// when the path allows it, else a GET over HTTPS on TCP through the cloud's
// own resolver; 200 only, at most 65,536 bytes of strict UTF-8, 4.5 s.

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

class ConnectionAttemptTrace;
enum class DiagnosticFailureKind;
class DohResolver;
class Http3Path;
class TimerSource;

struct ManifestFetchOptions {
    std::shared_ptr<Http3Path> http3; // the shared path to our plug-in when none
    DohResolver *resolver = nullptr;  // the shared resolver when none
    TimerSource *timers = nullptr;
    // Checks a text that came over HTTP/3 while the origin was on probation
    // (throws to refuse it); only a text it passes brings HTTP/3 back for
    // the origin. Without one such a text proves nothing.
    std::function<void(const QString &)> validator;
};

// Fails with EntryManifestException "manifest_source", "manifest_http" or
// "manifest_too_large", a TransportError, AppError "discovery_deadline", or
// DecodeError (format) for a text that is not UTF-8.
QCoro::Task<QString> fetchManifestEnvelope(QUrl url, std::shared_ptr<ConnectionAttemptTrace> trace,
                                           ManifestFetchOptions options = ManifestFetchOptions());

// The kind a failed discovery fetch is recorded and its trace closed with:
// `discoveryDeadline` for the discovery's own time-out, else the
// transport's kind (time-outs, cancellation), else none.
[[nodiscard]] std::optional<DiagnosticFailureKind> discoveryFailureKindOf(const std::exception_ptr &error);

} // namespace qv
