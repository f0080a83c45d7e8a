/*
 * Turns the recorder's in-memory history and the caller's inputs into one indented JSON document,
 * and makes the name of the file that holds it. The free-text inputs pass a filter first, so a
 * version, build or phase outside the expected form appears as "unknown" and not in its own words.
 * Recorded events are copied unchanged, since the recorder already limits what they can contain.
 * The document is built in one synchronous pass.
 */
#include "cloud/diagnostics_export.h"

#include "cloud/diagnostics.h"
#include "model/json.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace qv {
namespace {

QString exportedVersion(const QString &version)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{1,8}\\.\\d{1,8}\\.\\d{1,8}(?:\\.\\d{1,8}|-beta\\.\\d{1,8})?$"));
    if (version.size() > 20 || !pattern.match(version).hasMatch())
        return QStringLiteral("unknown");
    return version;
}

QString exportedPhase(const QString &phase)
{
    // The match is exact and case-sensitive, so a new phase name is exported as "unknown" until it
    // is listed here.
    static const QStringList reportable{"idle",     "checking", "signingIn",     "signingOut",
                                        "unconfigured", "signedIn", "signedOut",  "failed",
                                        "restoring", "synchronizing", "ready",    "recoveryRequired"};
    return reportable.contains(phase) ? phase : QStringLiteral("unknown");
}

std::string iso(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

} // namespace

QByteArray exportCustomerDiagnostics(const DiagnosticsRecorder &recorder, const DiagnosticsExportInputs &in,
                                     const QDateTime &nowUtc)
{
    static const QRegularExpression buildPattern(QStringLiteral("^\\d{1,12}$"));
    Json doc = Json::object();
    doc["format"] = "quorvel-customer-diagnostics-v3";
    doc["version"] = exportedVersion(in.version).toStdString();
    doc["build"] = buildPattern.match(in.build).hasMatch() ? in.build.toStdString() : std::string("unknown");
    doc["mode"] = "release";
    doc["platform"] = "linux";
    // The offset in force at `nowUtc`, daylight saving included. Qt gives seconds: 19800 becomes
    // 330 minutes.
    doc["utc_offset_minutes"] = QTimeZone::systemTimeZone().offsetFromUtc(nowUtc) / 60;
    doc["session_started_utc"] = iso(recorder.sessionStarted());
    doc["exported_utc"] = iso(nowUtc);
    doc["retention"] = "current_process_only";
    doc["capacity"] = DiagnosticsRecorder::kCapacity;
    doc["dropped_events"] = recorder.droppedEvents();
    doc["operation_capacity"] = DiagnosticsRecorder::kOperationCapacity;
    Json operations = Json::array();
    for (const auto &[op, record] : recorder.latestOperations())
        operations.push_back(record.toJson());
    doc["latest_operations"] = operations;
    std::vector<Json> summary;
    for (const auto &[code, event] : recorder.discoverySummary())
        summary.push_back(event);
    // The map yields events in the order of their codes; sorting by sequence number restores the
    // order in which they were recorded. An event without a number counts as 0 and comes first.
    std::stable_sort(summary.begin(), summary.end(), [](const Json &a, const Json &b) {
        return a.value("sequence", qint64(0)) < b.value("sequence", qint64(0));
    });
    doc["discovery_summary"] = Json(summary);
    Json endpointSlots = Json::object();
    endpointSlots["meaning"] = "position_in_request_endpoint_snapshot";
    endpointSlots["source"] = "event.endpoint_source";
    endpointSlots["revision"] = "event.manifest_version";
    doc["endpoint_slots"] = endpointSlots;
    Json state = Json::object();
    state["auth"] = exportedPhase(in.authPhase).toStdString();
    state["sync"] = exportedPhase(in.syncPhase).toStdString();
    state["app_running_observed"] = in.appRunningObserved;
    state["suspended_observed"] = in.suspendedObserved;
    state["tun_requested"] = in.tunRequested;
    // Fixed texts: nothing here asks the helper or compares the configuration, and the document
    // says so.
    state["native_helper_status"] = "not_probed";
    state["runtime_config_unchanged"] = "not_verified";
    doc["state"] = state;
    Json events = Json::array();
    for (const Json &event : recorder.events())
        events.push_back(event);
    doc["events"] = events;
    return dumpJson(doc, 2);
}

QString diagnosticsExportFileName(const QDateTime &nowUtc)
{
    return QStringLiteral("Quorvel-diagnostics-%1.json").arg(nowUtc.toMSecsSinceEpoch());
}

} // namespace qv
