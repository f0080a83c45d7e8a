#pragma once
// Reading the managed profile's payload: strict on the profile's shape (an
// unknown field or a wrong type fails it with DecodeError (format)),
// lenient per node (a bad node entry is set aside with its reason and the
// rest is used). Also the time form and white space every reader of the
// managed profile shares.

#include "cloud/managed_profile_types.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace qv {

// The wire values of the payload's enumerations, and their exact
// (case-sensitive) readers, which fail with DecodeError (format)
// "Unsupported node protocol: <value>" and the like.
[[nodiscard]] QString managedNodeProtocolWireValue(ManagedNodeProtocol protocol);
[[nodiscard]] QString managedGroupStrategyWireValue(ManagedGroupStrategy strategy);
[[nodiscard]] QString managedRoutingPresetWireValue(ManagedRoutingPreset preset);
[[nodiscard]] ManagedNodeProtocol parseManagedNodeProtocol(const QString &wire);
[[nodiscard]] ManagedGroupStrategy parseManagedGroupStrategy(const QString &wire);
[[nodiscard]] ManagedRoutingPreset parseManagedRoutingPreset(const QString &wire);
[[nodiscard]] ManagedDnsPreset parseManagedDnsPreset(const QString &wire);

// An ISO-8601 time as the service writes it: a date of a four- to six-digit
// year, "YYYY-MM-DD" or "YYYYMMDD", optionally "T" or a space and a time
// (hours, minutes, seconds, a fraction of which microseconds count), then
// optionally a zone ("Z" or ±HH[:MM]). Out-of-range fields roll over into
// the next unit, as the service's own reader does. A time without a zone
// is UTC: the service means UTC, and reading it in the local zone would
// move every window by the user's offset. None for any other text.
[[nodiscard]] std::optional<QDateTime> parseManagedIsoTime(const QString &text);

// The white space the managed profile trims: ASCII blanks and controls
// 9...13, the Unicode spaces, the line and paragraph separators and the
// byte-order mark.
[[nodiscard]] bool isManagedWhiteSpace(char16_t c);
[[nodiscard]] QString trimManagedWhiteSpace(const QString &text);

} // namespace qv
