/*
 * Asks the platform plug-in about the TUN helper, has it installed or removed, and turns each
 * unusable outcome into an error the user can read. authorizeCore queries the status first and
 * goes on to registerHelper only when registering could change something. Registration and removal
 * both pass through invokeLimited, which bounds the wait. A ChannelError from either is converted
 * by pluginFailure, while one from the status query reaches the caller unconverted.
 */
#include "core/helper_registration.h"

#include "core/core_transport.h"
#include "model/one_shot.h"
#include "model/l10n/msg.h"
#include "model/messages.h"

#include <QRegularExpression>

namespace qv {

namespace {

const QString kEnabled = QStringLiteral("enabled");
const QString kRequiresApproval = QStringLiteral("requires_approval");

QString channelName() { return QString::fromLatin1(kAppleChannel); }

// A cause longer than this is cut at its end (an installer's whole output).
constexpr qsizetype kCauseLimit = 600;

// Details become part of the shown text, in parentheses after the translated message, while the
// cause is kept apart so that callers can show the text without it.
HelperRegistrationError messageError(const QString &key, const std::optional<QString> &details = std::nullopt,
                                     const QString &cause = {})
{
    QString text = Messages::text(key);
    if (details)
        text += QStringLiteral(" (") + *details + u')';
    // Trimming comes before measuring, so blank ends do not use up the limit. A trimmed cause of
    // 700 characters ends as 601: the first 600 and the ellipsis.
    QString shownCause = cause.trimmed();
    if (shownCause.size() > kCauseLimit)
        shownCause = shownCause.left(kCauseLimit) + QStringLiteral("…");
    return HelperRegistrationError(key, text, shownCause);
}

// A handler that does not know the method answers "not implemented", which
// the platform reports the same way as a missing plug-in.
bool isMissingPlugin(const ChannelError &e)
{
    return e.code() == QLatin1String(kMissingPlugin) || e.code() == u"not_implemented";
}

HelperRegistrationError pluginFailure(const ChannelError &e);

// Reduces one error map to "domain:code", so domain "Example" with code 5 gives "Example:5".
// Anything else gives no value: not a map, a domain that fails the pattern (one with a space,
// say), or a code that is not an integer.
std::optional<QString> domainEntry(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    static const QRegularExpression domainPattern(QStringLiteral("^[A-Za-z0-9_.-]{1,128}$"));
    const QVariant domain = map.value(QStringLiteral("domain"));
    const QVariant code = map.value(QStringLiteral("code"));
    if (domain.typeId() != QMetaType::QString || !domainPattern.match(domain.toString()).hasMatch())
        return std::nullopt;
    // The stored type is tested before converting, because toLongLong would also accept a string
    // or a bool and report a number the plug-in never sent as one.
    switch (code.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return domain.toString() + u':' + QString::number(code.toLongLong());
    default:
        return std::nullopt;
    }
}

// Keeps a missing status apart from a real 0: an absent key yields an invalid variant and so no
// value, where a bare toLongLong would give 0.
std::optional<qint64> integerOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<QString> unusableStatusKey(const QString &status)
{
    if (status == QLatin1String(kTunStatusInUse))
        return QStringLiteral("macosTunHelperInUse");
    if (status == QLatin1String(kTunStatusRootNotServed))
        return QStringLiteral("macosTunRootNotServed");
    return std::nullopt;
}

// The error code always comes first, so the result is useful even when the details are not a map.
// Unusable entries are left out without a placeholder.
QString helperErrorDetails(const ChannelError &error)
{
    QStringList parts{error.code()};
    const QVariant &details = error.details();
    if (details.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = details.toMap();
        if (auto entry = domainEntry(details))
            parts << *entry;
        const QVariant underlying = map.value(QStringLiteral("underlying"));
        if (underlying.typeId() == QMetaType::QVariantList) {
            const QVariantList list = underlying.toList();
            // The limit counts the elements looked at, not those added: if the second of five is
            // unusable, two are listed and the fourth is not tried.
            for (qsizetype i = 0; i < list.size() && i < 3; ++i)
                if (auto entry = domainEntry(list[i]))
                    parts << *entry;
        }
        const auto before = integerOf(map.value(QStringLiteral("status_before")));
        const auto after = integerOf(map.value(QStringLiteral("status_after")));
        // A transition needs both ends, so one status alone is not reported.
        if (before && after)
            parts << QStringLiteral("status:%1->%2").arg(*before).arg(*after);
    }
    return parts.join(QStringLiteral("; "));
}

namespace {

// A plug-in error as the message to show, the installer's output as its cause.
HelperRegistrationError pluginFailure(const ChannelError &e)
{
    // Tested first because a missing plug-in has nothing to tell support: the message goes out
    // without details or cause.
    if (isMissingPlugin(e))
        return messageError(QStringLiteral("macosTunServiceUnavailable"));
    const QString details = helperErrorDetails(e);
    if (e.code() == u"helper_registration_failed")
        return messageError(QStringLiteral("macosTunRegistrationFailed"), details, e.message());
    if (e.code() == u"helper_unregister_failed")
        return messageError(QStringLiteral("macosTunRemovalFailed"), details, e.message());
    // Codes not named above still carry their details and the plug-in's message, so an unfamiliar
    // failure stays traceable.
    return messageError(QStringLiteral("macosTunServiceUnavailable"), details, e.message());
}

} // namespace

QCoro::Task<QString> TunHelperClient::tunStatus()
{
    auto call = m_registry.invoke(channelName(), QStringLiteral("tunStatus"));
    auto bounded = awaitWithTimeout(std::move(call), kHelperStatusLimit);
    const std::optional<QVariant> answer = co_await std::move(bounded);
    // No answer in time and a null answer are treated alike. In authorizeCore the resulting
    // "unavailable" leads on to a registration attempt.
    co_return !answer || answer->isNull() ? QStringLiteral("unavailable") : answer->toString();
}

QCoro::Task<QVariant> TunHelperClient::invokeLimited(QString method)
{
    auto call = m_registry.invoke(channelName(), method);
    auto bounded = awaitWithTimeout(std::move(call), m_actionLimit);
    auto answer = co_await std::move(bounded);
    // A timeout is thrown as a finished HelperRegistrationError, which the callers' ChannelError
    // handlers do not catch, so its text and "timeout" cause arrive unchanged.
    if (!answer)
        throw messageError(method == u"tunUnregister" ? QStringLiteral("macosTunRemovalFailed")
                                                      : QStringLiteral("macosTunServiceUnavailable"),
                           std::nullopt, Messages::text(QStringLiteral("timeout")));
    QVariant value = *answer;
    co_return value;
}

QCoro::Task<> TunHelperClient::registerHelper()
{
    // Declared outside the try block because the status is judged after it, where only plug-in
    // errors have been converted.
    QString status;
    try {
        auto call = invokeLimited(QStringLiteral("tunRegister"));
        status = (co_await std::move(call)).toString();
        if (status == kRequiresApproval) {
            auto open = m_registry.invoke(channelName(), QStringLiteral("tunOpenSettings"));
            auto bounded = awaitWithTimeout(std::move(open), kHelperStatusLimit);
            co_await std::move(bounded); // answered or not, the approval message follows
        }
    } catch (const ChannelError &e) {
        throw pluginFailure(e);
    }
    if (status == kEnabled)
        co_return;
    if (status == kRequiresApproval)
        throw messageError(QStringLiteral("macosTunApprovalRequired"));
    // The plug-in answers a registration with the status after it, and a
    // root client's status after a successful installation: done, but of
    // no use to this client.
    if (status == QLatin1String(kTunStatusRootNotServed))
        throw messageError(QStringLiteral("macosTunRootNotServed")).markInstalled();
    // The root status has been dealt with above, so the only key that can come back here is the
    // one for a helper in use.
    if (const auto key = unusableStatusKey(status))
        throw messageError(*key);
    // Whatever is left, such as "unavailable" or a status this client does not know, ends here
    // with the answer named in the cause. An empty status leaves the cause empty.
    throw messageError(QStringLiteral("macosTunServiceUnavailable"), std::nullopt,
                       status.isEmpty() ? QString() : msg::tunHelperAnswered(status));
}

QCoro::Task<AuthorizeCode> TunHelperClient::authorizeCore()
{
    auto querying = tunStatus();
    const QString status = co_await std::move(querying);
    // Another user's core under a sound helper: nothing to register; the
    // start that follows finds it held and runs the core as our own.
    if (status == kEnabled || status == QLatin1String(kTunStatusInUse))
        co_return AuthorizeCode::none;
    // Installing would not make the helper serve root, and would stop it
    // under the users it serves: the user is told, nothing is installed.
    if (status == QLatin1String(kTunStatusRootNotServed))
        throw messageError(QStringLiteral("macosTunRootNotServed"));
    // Reached for "requires_approval" and "unavailable", among others. registerHelper throws
    // unless the helper ends up enabled, so success below is never returned for a pending
    // approval.
    auto registering = registerHelper();
    co_await std::move(registering);
    co_return AuthorizeCode::success;
}

QCoro::Task<bool> TunHelperClient::unregisterHelper()
{
    QVariant answer;
    try {
        auto call = invokeLimited(QStringLiteral("tunUnregister"));
        answer = co_await std::move(call);
    } catch (const ChannelError &e) {
        throw pluginFailure(e);
    }
    // Only the one explicit answer means that nothing was there to remove; any other answer that
    // arrives without an error counts as a removal.
    co_return answer.toString() != QLatin1String(kTunNothingRemoved);
}

QString coreExecutableSuffix() { return QString(); }

} // namespace qv
