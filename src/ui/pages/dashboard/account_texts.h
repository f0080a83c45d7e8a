#pragma once
// What the account card and the sign-in dialog show for a state of the
// cloud account, as plain functions: which view the card takes, its texts
// (the message keys and the formatted amounts and dates) and the text of a
// sign-in or session error code. Tested without QML.

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace qv::account {

// The sign-in phases the interface tells apart, in their order.
enum class Phase { idle, checking, signedOut, signingIn, signedIn, signingOut, unconfigured, failed };

// The view the account card shows.
enum class CardView { reauth, progress, unconfigured, signedIn, signedOut };

[[nodiscard]] QString phaseName(Phase phase);

// The message key of a sign-in or session error code (the cloud's table:
// codes compared exactly; any other code, or none, is the general failure).
[[nodiscard]] QString loginErrorKey(const std::optional<QString> &code);
// Its text in the current language.
[[nodiscard]] QString loginErrorMessage(const std::optional<QString> &code);

// The stored sign-in data could not be unlocked: that view wins over every
// phase, also while signed in.
[[nodiscard]] CardView cardView(bool reauthRequired, Phase phase);
// The key of the progress view's text (checking, signing in, signing out);
// empty for the other phases.
[[nodiscard]] QString progressKey(Phase phase);

// The session could not be restored (the signed-out view offers Retry).
[[nodiscard]] bool isRestoreProblem(const std::optional<QString> &code);
// The signed-out view's message key: expired sessions first, then the
// plain signed-out text unless the phase is failed.
[[nodiscard]] QString signedOutKey(Phase phase, const std::optional<QString> &code);

// The key of a failed sync's text by its code and details.
[[nodiscard]] QString syncErrorKey(const std::optional<QString> &code, const QVariantMap &details);

// The traffic bar's value: used / total within 0 .. 1, 0 without a total.
[[nodiscard]] double trafficFraction(qint64 used, qint64 total);
// "1.5 GB / 100 GB" in the current language's pattern.
[[nodiscard]] QString trafficSummary(qint64 used, qint64 total);
// "No expiry" when it never expires, else the local date in the numeric
// year-month-day pattern of `languageTag` ("en" 12/14/2026, "ru" 14.12.2026).
[[nodiscard]] QString expiryText(bool expiresNever, const QDateTime &expiresAt, const QString &languageTag);

} // namespace qv::account
