#pragma once
// What the account's views read and call: one snapshot of the account (the
// sign-in state, the managed profile, the client configuration's links and
// whether the stored sign-in data must be unlocked again) and the calls out
// (sign-in and sign-out, the saved login, sync, the troubleshooting
// actions). The program registers one as a container service; tests give a
// fake, so the views' behaviour is tested without the cloud.

#include "account_texts.h"
#include "cloud/managed_profile_phase.h"
#include "model/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace qv::account {

struct User {
    QString displayName;
    std::optional<QString> maskedAccount;
    bool operator==(const User &) const = default;
};

struct Entitlement {
    QString planName;
    qint64 trafficUsed = 0;
    qint64 trafficTotal = 0;
    QDateTime expiresAt;
    bool expiresNever = false;
    bool operator==(const Entitlement &) const = default;
};

struct SyncError {
    QString code;
    QVariantMap details;
    bool operator==(const SyncError &) const = default;
};

struct Snapshot {
    Phase phase = Phase::signedOut;
    std::optional<QString> errorCode;
    std::optional<User> authUser;
    ManagedProfilePhase managed = ManagedProfilePhase::idle;
    std::optional<User> managedUser;
    std::optional<Entitlement> entitlement;
    std::optional<SyncError> syncError;
    std::optional<QString> supportUrl;
    std::optional<QString> purchaseUrl;
    std::optional<QString> passwordResetUrl;
    bool reauthRequired = false;
    bool operator==(const Snapshot &) const = default;
};

struct SavedLogin {
    QString account;
    QString password;
};

class AccountActions : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    [[nodiscard]] virtual Snapshot snapshot() const = 0;
    // The user asked for something: the keyring may ask to unlock once
    // more (once per such action).
    virtual void beginUserAction() {}

    // True when signed in.
    virtual QCoro::Task<bool> signIn(QString account, QString password) = 0;
    // False after a sign-in whose session the keyring would not take: the
    // account is signed in for this run only.
    [[nodiscard]] virtual bool sessionKept() const = 0;
    // True when the account is signed out (its configuration deactivated and
    // its stored sign-in data removed).
    virtual QCoro::Task<bool> signOutAccount() = 0;
    virtual QCoro::Task<void> restoreSession() = 0;
    virtual QCoro::Task<void> signOut() = 0;
    // The managed-profile restore, then a forced cloud sync.
    virtual QCoro::Task<void> afterSignIn() = 0;
    virtual QCoro::Task<bool> sync() = 0;

    // The saved login of the secure store; none when nothing is saved.
    virtual QCoro::Task<Result<std::optional<SavedLogin>>> readSavedLogin() = 0;
    virtual QCoro::Task<Result<void>> saveLogin(QString account, QString password) = 0;
    virtual QCoro::Task<Result<void>> deleteSavedLogin() = 0;
    // The next use of the saved login builds its store anew.
    virtual void resetSavedLoginStoreProvider() = 0;
    // False when the secure store keeps nothing past this run (no system
    // keychain): a saved login would be gone at the next start.
    [[nodiscard]] virtual bool keepsSecrets() const = 0;

    // The login entries fetched anew; a failure carries the entries code.
    virtual QCoro::Task<Result<void>> refreshEntries() = 0;
    // The text of a picked recovery file; none when nothing was picked.
    virtual QCoro::Task<Result<std::optional<QString>>> pickRecoveryFile() = 0;
    virtual QCoro::Task<Result<void>> importRecovery(QString text) = 0;
    virtual QCoro::Task<Result<QString>> diagnosticsReport() = 0;
    // Where the file was saved; none when the user cancelled.
    virtual QCoro::Task<Result<std::optional<QString>>> saveFile(QString fileName, QByteArray bytes) = 0;

    virtual void copyText(const QString &text) = 0;
    // Asks the user first, then opens the address.
    virtual void openUrl(const QString &url) = 0;
    virtual void showTip(const QString &text) = 0;
    [[nodiscard]] virtual qint64 nowMs() const = 0;

signals:
    void changed();
};

} // namespace qv::account
