/*
 * Maps account phases and error codes to views, message keys and finished amounts and dates,
 * without keeping any state. cardView picks the view, while progressKey, signedOutKey and
 * syncErrorKey give the key of the text that goes with it; a key still has to be looked up in the
 * messages. Error codes are matched as exact text, and the order of the tests decides which
 * message wins when a code and a phase both apply.
 */
#include "account_texts.h"

#include "cloud/sign_in_flow.h"
#include "model/messages.h"
#include "model/utils.h"

#include <QLocale>

#include <algorithm>

namespace qv::account {

QString phaseName(Phase phase)
{
    switch (phase) {
    case Phase::idle: return QStringLiteral("idle");
    case Phase::checking: return QStringLiteral("checking");
    case Phase::signedOut: return QStringLiteral("signedOut");
    case Phase::signingIn: return QStringLiteral("signingIn");
    case Phase::signedIn: return QStringLiteral("signedIn");
    case Phase::signingOut: return QStringLiteral("signingOut");
    case Phase::unconfigured: return QStringLiteral("unconfigured");
    case Phase::failed: return QStringLiteral("failed");
    }
    // The switch has no default, so a compiler that checks enum switches can report a phase
    // without a name; only a value outside the enum gets here.
    return {};
}

namespace {
bool sessionExpired(const QString &c)
{
    return c == QLatin1String("session_rejected") || c == QLatin1String("refresh_expired");
}
} // namespace

QString loginErrorKey(const std::optional<QString> &code) { return loginErrorMessageKey(code); }

QString loginErrorMessage(const std::optional<QString> &code) { return Messages::text(loginErrorKey(code)); }

CardView cardView(bool reauthRequired, Phase phase)
{
    if (reauthRequired)
        return CardView::reauth;
    switch (phase) {
    case Phase::checking:
    case Phase::signingIn:
    case Phase::signingOut: return CardView::progress;
    case Phase::unconfigured: return CardView::unconfigured;
    case Phase::signedIn: return CardView::signedIn;
    case Phase::idle:
    case Phase::signedOut:
    case Phase::failed: return CardView::signedOut;
    }
    return CardView::signedOut;
}

QString progressKey(Phase phase)
{
    switch (phase) {
    case Phase::checking: return QStringLiteral("quorvelCheckingSession");
    case Phase::signingIn: return QStringLiteral("quorvelSigningIn");
    case Phase::signingOut: return QStringLiteral("quorvelSigningOut");
    default: return {};
    }
}

bool isRestoreProblem(const std::optional<QString> &code)
{
    return code && (*code == QLatin1String("session_restore_timeout") || *code == QLatin1String("session_restore_failed"));
}

QString signedOutKey(Phase phase, const std::optional<QString> &code)
{
    // The code is tested before the phase, so an expired session is reported even when the phase
    // is plain signedOut. The restore and login failures need the failed phase: signedOut with
    // session_restore_failed still gives quorvelSignedOut.
    if (code && sessionExpired(*code))
        return QStringLiteral("quorvelSessionExpired");
    if (code && *code == QLatin1String("managed_profile_stop_failed"))
        return QStringLiteral("quorvelSessionStopFailed");
    if (phase != Phase::failed)
        return QStringLiteral("quorvelSignedOut");
    return isRestoreProblem(code) ? QStringLiteral("quorvelSessionRestoreFailed") : QStringLiteral("quorvelLoginFailed");
}

QString syncErrorKey(const std::optional<QString> &code, const QVariantMap &details)
{
    if (!code)
        return QStringLiteral("quorvelSyncFailed");
    const QString &c = *code;
    if (c == QLatin1String("api_profile_no_compatible_nodes"))
        return QStringLiteral("quorvelNoNodesAvailable");
    if (c == QLatin1String("compile_no_compatible_nodes")) {
        // A missing key gives an invalid QVariant, whose conversion leaves `number` false. Text
        // such as "0" would convert, which is why the type is tested as well.
        const QVariant supplied = details.value(QStringLiteral("supplied_nodes"));
        bool number = false;
        const qlonglong count = supplied.toLongLong(&number);
        // A detail that is not a number counts as missing.
        const bool isNumber = number && supplied.typeId() != QMetaType::QString;
        // 0 gives quorvelNoNodesAvailable, while 3, a missing count or the text "0" gives
        // quorvelNodesUnavailable.
        return isNumber && count == 0 ? QStringLiteral("quorvelNoNodesAvailable")
                                      : QStringLiteral("quorvelNodesUnavailable");
    }
    if (c == QLatin1String("entitlement_expired"))
        return QStringLiteral("quorvelEntitlementExpired");
    if (c == QLatin1String("entitlement_exhausted"))
        return QStringLiteral("quorvelEntitlementExhausted");
    if (c == QLatin1String("entitlement_suspended"))
        return QStringLiteral("quorvelEntitlementSuspended");
    return QStringLiteral("quorvelSyncFailed");
}

double trafficFraction(qint64 used, qint64 total)
{
    if (total <= 0)
        return 0;
    // Use beyond the total keeps the bar full: 120 of 100 gives 1, not 1.2.
    return std::clamp(double(used) / double(total), 0.0, 1.0);
}

namespace {
QString amountText(qint64 bytes)
{
    const TrafficShow show = localTrafficShow(double(std::max<qint64>(bytes, 0)));
    return show.value + QLatin1Char(' ') + show.unit;
}
} // namespace

QString trafficSummary(qint64 used, qint64 total)
{
    return Messages::format(QStringLiteral("quorvelTrafficSummary"), {amountText(used), amountText(total)});
}

QString expiryText(bool expiresNever, const QDateTime &expiresAt, const QString &languageTag)
{
    if (expiresNever)
        return Messages::text(QStringLiteral("quorvelNoExpiry"));
    const QLocale locale(languageTag.isEmpty() ? QStringLiteral("en_US") : languageTag);
    // The short pattern is the numeric one; it may cut the year to two
    // digits, and an expiry date needs the whole year.
    QString pattern = locale.dateFormat(QLocale::ShortFormat);
    // Turns M/d/yy into M/d/yyyy. The test is needed because replace would double each pair in a
    // pattern that already has yyyy, leaving eight letters.
    if (!pattern.contains(QLatin1String("yyyy")))
        pattern.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    // The day is taken after the change to local time: 23:30 UTC on the 14th is already the 15th
    // in a zone one hour ahead. An invalid expiry gives empty text.
    return locale.toString(expiresAt.toLocalTime().date(), pattern);
}

} // namespace qv::account
