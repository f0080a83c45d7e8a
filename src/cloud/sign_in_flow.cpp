/*
 * Runs one sign-in followed by the matching change to the saved login, and maps error codes to
 * message keys. The sign-in is awaited first because its result decides whether a login may be
 * written.
 */
#include "cloud/sign_in_flow.h"

#include "cloud/account_session.h"
#include "cloud/credential_channel.h"

#include <QHash>

namespace qv {

QCoro::Task<SignInSubmitResult> submitSignIn(std::function<QCoro::Task<bool>(QString, QString)> signIn,
                                             std::shared_ptr<SecureCredentialStore> savedLogins, QString account,
                                             QString password, bool rememberLogin)
{
    SignInSubmitResult result;
    // The trimmed account is used for both the sign-in and the saved login, so the two cannot
    // differ.
    account = account.trimmed();
    auto signing = signIn(account, password);
    // This stands outside the try block: an exception from the sign-in reaches the caller, and the
    // saved login is then neither written nor removed.
    result.signedIn = co_await std::move(signing);
    try {
        // Removal does not look at the result, so a failed sign-in with the box off still drops
        // the old login.
        if (!rememberLogin) {
            auto removing = deleteSavedLogin(savedLogins);
            co_await std::move(removing);
        } else if (result.signedIn) {
            auto writing = writeSavedLogin(savedLogins, SavedLogin{account, password});
            co_await std::move(writing);
        }
    } catch (...) {
        result.savedLoginFailed = true;
    }
    password.fill(QChar(0));
    co_return result;
}

QString loginErrorMessageKey(const std::optional<QString> &code)
{
    // Several codes share one message. Lookup is exact and case-sensitive: "rateLimited" is found,
    // while "RateLimited" gets the general message.
    static const QHash<QString, QString> keys{
        {QStringLiteral("session_rejected"), QStringLiteral("quorvelSessionExpired")},
        {QStringLiteral("refresh_expired"), QStringLiteral("quorvelSessionExpired")},
        {QStringLiteral("managed_profile_stop_failed"), QStringLiteral("quorvelSessionStopFailed")},
        {QStringLiteral("credentials_rejected"), QStringLiteral("quorvelLoginCredentialsRejected")},
        {QStringLiteral("unauthorized"), QStringLiteral("quorvelLoginCredentialsRejected")},
        {QStringLiteral("network"), QStringLiteral("quorvelLoginNetworkFailed")},
        {QStringLiteral("timeout"), QStringLiteral("quorvelLoginTimedOut")},
        {QStringLiteral("login_rate_limited"), QStringLiteral("quorvelLoginRateLimited")},
        {QStringLiteral("rateLimited"), QStringLiteral("quorvelLoginRateLimited")},
        {QStringLiteral("server"), QStringLiteral("quorvelLoginServerUnavailable")},
        {QStringLiteral("upgrade_required"), QStringLiteral("quorvelLoginUpgradeRequired")},
        {QStringLiteral("upgradeRequired"), QStringLiteral("quorvelLoginUpgradeRequired")},
        {QStringLiteral("credentials_required"), QStringLiteral("quorvelLoginInvalidRequest")},
        {QStringLiteral("invalid_login_request"), QStringLiteral("quorvelLoginInvalidRequest")},
        {QStringLiteral("badRequest"), QStringLiteral("quorvelLoginInvalidRequest")},
    };
    return code ? keys.value(*code, QStringLiteral("quorvelLoginFailed")) : QStringLiteral("quorvelLoginFailed");
}

} // namespace qv
