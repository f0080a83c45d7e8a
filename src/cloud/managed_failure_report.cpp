/*
 * Reduces a caught exception to a short code and a few identifiers for a report.
 * classifySyncFailure rethrows the stored exception and chooses the code by its type. Codes and
 * ids carried by the exception go through reportSafeCode and reportSafeId, so an unlisted code
 * gives way to a fallback and an id of another shape is dropped. text() then prints the fields
 * that are present.
 */
#include "cloud/managed_failure_report.h"

#include "cloud/artifact_cipher.h"
#include "cloud/cloud_errors.h"
#include "cloud/managed_profile_cache.h"
#include "cloud/managed_profile_types.h"
#include "cloud/managed_runtime_store.h"
#include "core/config_managed_profile.h"

#include <QRegularExpression>
#include <QSet>

namespace qv {

namespace {

// Writes an object as text without quotes, nested objects included: {"supplied":3} becomes
// {supplied: 3}. Strings go out bare, other values as JSON. The result is for reading and cannot
// be parsed back.
QString plainMap(const Json &value)
{
    if (!value.is_object())
        return value.is_string() ? toQString(value.get<std::string>()) : toQString(value.dump());
    QStringList parts;
    for (auto it = value.begin(); it != value.end(); ++it)
        parts << toQString(it.key()) + QStringLiteral(": ") + plainMap(it.value());
    return u'{' + parts.join(QStringLiteral(", ")) + u'}';
}

} // namespace

QString SyncFailureReport::text() const
{
    QStringList lines{QStringLiteral("Quorvel sync: ") + code};
    if (httpStatus)
        lines << QStringLiteral("HTTP: %1").arg(*httpStatus);
    if (nodeStats)
        lines << QStringLiteral("Nodes: ") + plainMap(*nodeStats);
    if (requestId)
        lines << QStringLiteral("request_id: ") + *requestId;
    if (syncRequestId)
        lines << QStringLiteral("sync_request_id: ") + *syncRequestId;
    return lines.join(u'\n');
}

std::optional<QString> reportSafeCode(const std::optional<QString> &code)
{
    // Built once and matched exactly, case included. A new error code has to be added here, or
    // reports will show only the fallback for it.
    static const QSet<QString> safe = [] {
        QSet<QString> s;
        for (const char *c :
             {"unsupportedSchema", "subjectMismatch", "rollbackDetected", "issuedInFuture", "invalidValidityWindow", "expired",
              "graceExceedsAuthorization", "payloadTooLarge", "payloadSizeMismatch", "payloadHashMismatch", "signatureInvalid",
              "missing_or_invalid_build_configuration", "unsupported_client_platform", "invalid_profile_version",
              "invalid_profile_schema_version", "invalid_profile_label", "core_not_allowed", "credentials_rejected",
              "credentials_required", "invalid_login_request", "login_rate_limited", "upgrade_required", "not_authenticated",
              "refresh_expired", "session_rejected", "session_changed", "account_changed", "profile_subject_required",
              "managed_profile_stop_failed", "entitlement_expired", "entitlement_exhausted", "entitlement_suspended",
              "payload_json_invalid", "payload_must_be_object", "unsupported_payload_encoding_yaml",
              "unsupported_payload_encoding_gzip_json", "no_compatible_nodes", "profile_no_compatible_nodes", "invalid_probe_uri",
              "invalid_candidate", "candidate_missing", "candidate_mismatch", "candidate_incomplete", "active_incomplete",
              "version_incomplete", "compiler_generation_mismatch", "rollback_candidate", "version_collision",
              "active_profile_missing", "active_version_missing", "active_nodes_missing", "recovery_checkpoint_invalid",
              "rollback_version_unaccepted", "rollback_version_missing", "profile_subject_mismatch", "source_config_missing",
              "invalid_source_size", "invalid_runtime_size", "invalid_envelope_size", "invalid_encrypted_artifact_size",
              "artifact_cipher_unavailable", "encrypted_artifact_invalid", "invalid_key", "invalid_nonce", "decrypt_failed",
              "encrypt_failed", "invalid_ciphertext", "artifact_decryption_failed", "cache_key_missing", "cache_key_invalid"})
            s.insert(QString::fromLatin1(c));
        return s;
    }();
    if (code && safe.contains(*code))
        return code;
    return std::nullopt;
}

std::optional<QString> reportSafeId(const std::optional<QString> &id)
{
    // Checks the 8-4-4-4-12 shape in hex digits of either case, not the UUID version.
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    if (id && uuid.match(*id).hasMatch())
        return id;
    return std::nullopt;
}

// error must hold an exception, as rethrowing a null pointer is undefined. The sync id is kept for
// every kind of failure; HTTP status and request id come only from configuration and API errors.
SyncFailureReport classifySyncFailure(const std::exception_ptr &error, const std::optional<QString> &syncRequestId)
{
    SyncFailureReport r;
    r.syncRequestId = reportSafeId(syncRequestId);
    // The prefix tells which part failed: "api_" with the listed code session_rejected gives
    // api_session_rejected, and with an unlisted code "api_" plus the name of the failure.
    const auto prefixed = [](const char *prefix, const std::optional<QString> &code, const QString &fallback) {
        return QString::fromLatin1(prefix) + reportSafeCode(code).value_or(fallback);
    };
    // Handlers are tried from top to bottom, so a new type has to stand above its base classes.
    // The broad AppError and the catch-all therefore come last.
    try {
        std::rethrow_exception(error);
    } catch (const QuorvelConfigurationException &e) {
        r.code = prefixed("configuration_", e.code(), QStringLiteral("invalid"));
        r.httpStatus = e.statusCode();
        r.requestId = reportSafeId(e.requestId());
    } catch (const QuorvelApiException &e) {
        r.code = prefixed("api_", e.errorCode(), quorvelApiFailureName(e.failure()));
        r.httpStatus = e.statusCode();
        r.requestId = reportSafeId(e.requestId());
    } catch (const SessionUnavailableError &e) {
        r.code = prefixed("session_", e.code(), QStringLiteral("unavailable"));
    } catch (const ProfileUpdateRejectedException &e) {
        r.code = prefixed("profile_", e.code(), QStringLiteral("rejected"));
    } catch (const ManagedProfileCacheException &e) {
        r.code = prefixed("cache_", e.code(), QStringLiteral("failed"));
    } catch (const ManagedProfileCipherException &e) {
        r.code = prefixed("cipher_", e.code(), QStringLiteral("failed"));
    } catch (const MihomoCompilationException &e) {
        r.code = prefixed("compile_", e.code(), QStringLiteral("failed"));
        // The compiler attaches stats to no_compatible_nodes but not to invalid_probe_uri.
        if (e.stats())
            r.nodeStats = e.stats()->toJson();
    } catch (const ManagedProfileProjectionException &e) {
        // Has no prefix: a listed code stands alone.
        r.code = reportSafeCode(e.code()).value_or(QStringLiteral("projection_failed"));
    } catch (const FileError &e) {
        // The error number separates a missing file from a full disk without showing the path:
        // ENOENT gives filesystem_2.
        r.code = QStringLiteral("filesystem_%1").arg(e.osError());
    } catch (const DecodeError &e) {
        // Only a format error speaks about the data itself; other decoding faults share the
        // general code.
        r.code = e.kind() == DecodeError::Kind::Format ? QStringLiteral("invalid_format") : QStringLiteral("unexpected_error");
    } catch (const AppError &e) {
        // A timeout is the one application error with a code of its own here; the others end as
        // unexpected_error.
        r.code = e.code() == u"timeout" ? QStringLiteral("operation_timeout") : QStringLiteral("unexpected_error");
    } catch (...) {
        r.code = QStringLiteral("unexpected_error");
    }
    return r;
}

} // namespace qv
