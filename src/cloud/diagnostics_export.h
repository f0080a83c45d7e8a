#pragma once
// The document a user saves or copies for support: the recorder's events
// with the application's version and build, the time zone offset, the
// recorder's limits and counters, the latest sign-in and sync records, the
// latest discovery result per code and a snapshot of phase names and
// flags. Nothing in it identifies the user or the account.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace qv {

class DiagnosticsRecorder;

struct DiagnosticsExportInputs {
    bool appRunningObserved = false;
    QString authPhase;
    QString build;
    bool suspendedObserved = false;
    QString syncPhase;
    QString version;
    bool tunRequested = false;
};

// The JSON document (two-space indentation). Reads the recorder, changes nothing.
[[nodiscard]] QByteArray exportCustomerDiagnostics(const DiagnosticsRecorder &recorder,
                                                   const DiagnosticsExportInputs &inputs,
                                                   const QDateTime &nowUtc = QDateTime::currentDateTimeUtc());
// "Quorvel-diagnostics-<milliseconds since the epoch>.json"
[[nodiscard]] QString diagnosticsExportFileName(const QDateTime &nowUtc);

} // namespace qv
