#pragma once
// One short, report-safe code for any failed managed-profile sync, restore
// or activation, with the identifiers support staff need; never a message
// text, URL or account datum.

#include "model/json.h"

#include <QString>

#include <exception>
#include <optional>

namespace qv {

struct SyncFailureReport {
    QString code;
    std::optional<QString> requestId;
    std::optional<QString> syncRequestId;
    std::optional<int> httpStatus;
    std::optional<Json> nodeStats;
    // "Quorvel sync: <code>", then the lines of what is present.
    [[nodiscard]] QString text() const;
    bool operator==(const SyncFailureReport &) const = default;
};

// The code when it is one of the known report-safe codes, else none.
[[nodiscard]] std::optional<QString> reportSafeCode(const std::optional<QString> &code);
// The id when it is a UUID text, else none.
[[nodiscard]] std::optional<QString> reportSafeId(const std::optional<QString> &id);
[[nodiscard]] SyncFailureReport classifySyncFailure(const std::exception_ptr &error,
                                                    const std::optional<QString> &syncRequestId = std::nullopt);

} // namespace qv
