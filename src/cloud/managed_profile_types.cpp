/*
 * Turns the managed profile's enumerators into fixed strings and reduces the compiler's issue list
 * to the counts that diagnostics report. The strings serve as wire values and rejection codes, so
 * a changed spelling changes what readers of them see. The statistics take one pass over the
 * issues, then bring each count into 0...5000 and nest the rejection categories inside the node
 * counts.
 */
#include "cloud/managed_profile_types.h"

#include <algorithm>

namespace qv {

QString profilePayloadEncodingWireValue(ProfilePayloadEncoding encoding)
{
    // There is no default case, so a compiler can warn about an enumerator added without a string;
    // a value outside the enumerators falls through to the empty string.
    switch (encoding) {
    case ProfilePayloadEncoding::json: return QStringLiteral("json");
    case ProfilePayloadEncoding::cborZstd: return QStringLiteral("cbor+zstd");
    case ProfilePayloadEncoding::jsonZstd: return QStringLiteral("json+zstd");
    }
    return {};
}

QString profileValidationFailureName(ProfileValidationFailure failure)
{
    switch (failure) {
    case ProfileValidationFailure::unsupportedSchema: return QStringLiteral("unsupportedSchema");
    case ProfileValidationFailure::subjectMismatch: return QStringLiteral("subjectMismatch");
    case ProfileValidationFailure::rollbackDetected: return QStringLiteral("rollbackDetected");
    case ProfileValidationFailure::issuedInFuture: return QStringLiteral("issuedInFuture");
    case ProfileValidationFailure::invalidValidityWindow: return QStringLiteral("invalidValidityWindow");
    case ProfileValidationFailure::expired: return QStringLiteral("expired");
    case ProfileValidationFailure::graceExceedsAuthorization: return QStringLiteral("graceExceedsAuthorization");
    case ProfileValidationFailure::payloadTooLarge: return QStringLiteral("payloadTooLarge");
    case ProfileValidationFailure::payloadSizeMismatch: return QStringLiteral("payloadSizeMismatch");
    case ProfileValidationFailure::payloadHashMismatch: return QStringLiteral("payloadHashMismatch");
    case ProfileValidationFailure::signatureInvalid: return QStringLiteral("signatureInvalid");
    }
    return {};
}

Json ManagedNodeStats::toJson() const
{
    // Diagnostics take bounded counts only; a count beyond the payload's own
    // node limit means something is wrong, not that the number matters.
    const auto clamp = [](qint64 n) { return std::clamp<qint64>(n, 0, 5000); };
    qint64 rejected = 0, expired = 0, notObject = 0, unsupported = 0, invalid = 0, unsupportedByClient = 0;
    for (const ManagedCompilationIssue &issue : issues) {
        switch (issue.code) {
        case MihomoCompilationIssueCode::rejectedPayloadNode:
            ++rejected;
            // These three counters split the rejected count. An issue without a rejection reason
            // compares unequal to both named reasons and so counts as invalid fields.
            if (issue.rejection == ManagedNodeRejection::notObject)
                ++notObject;
            else if (issue.rejection == ManagedNodeRejection::unsupportedProtocol)
                ++unsupported;
            else
                ++invalid;
            break;
        case MihomoCompilationIssueCode::expiredNode: ++expired; break;
        case MihomoCompilationIssueCode::unsupportedProtocol: ++unsupportedByClient; break;
        // Group problems are not node counts and stay out of the report.
        case MihomoCompilationIssueCode::emptyGroup:
        case MihomoCompilationIssueCode::unknownGroupNode: break;
        }
    }
    Json categories = Json::object();
    categories["notObject"] = clamp(notObject);
    categories["unsupportedProtocol"] = clamp(unsupported);
    categories["invalidFields"] = clamp(invalid);
    categories["unsupportedByClient"] = clamp(unsupportedByClient);
    Json out = Json::object();
    out["supplied_nodes"] = clamp(supplied);
    // The subtraction uses the raw counts and is clamped afterwards: 3 supplied with 1 rejected
    // gives 2, and 0 supplied with 1 rejected gives 0, not -1.
    out["parsed_nodes"] = clamp(supplied - rejected);
    out["compiled_nodes"] = clamp(compiled);
    out["rejected_nodes"] = clamp(rejected);
    out["expired_nodes"] = clamp(expired);
    out["rejection_categories"] = std::move(categories);
    return out;
}

} // namespace qv
