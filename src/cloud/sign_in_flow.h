#pragma once
// What the sign-in dialog does with a submit, apart from its view: sign in
// with the account trimmed and the password as typed, then keep or drop the
// saved login by the "Save account and password" box (off: always removed;
// on: written after a successful sign-in, left alone after a failed one).
// A failure of the saved login never blocks the sign-in; it is reported.

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qv {

class SecureCredentialStore;

struct SignInSubmitResult {
    bool signedIn = false;
    bool savedLoginFailed = false; // the removal or write of the saved login failed
};

// `signIn` is the account's sign-in (true when signed in).
QCoro::Task<SignInSubmitResult> submitSignIn(std::function<QCoro::Task<bool>(QString, QString)> signIn,
                                             std::shared_ptr<SecureCredentialStore> savedLogins, QString account,
                                             QString password, bool rememberLogin);

// The message key of a sign-in or session error code ("quorvelLoginFailed"
// for any code the table does not name, and for none).
[[nodiscard]] QString loginErrorMessageKey(const std::optional<QString> &code);

} // namespace qv
