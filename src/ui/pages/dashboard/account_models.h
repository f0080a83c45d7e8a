#pragma once
// The view models of the cloud account: the account card, the sign-in
// dialog and the troubleshooting actions. Each reaches the account through
// the `AccountActions` of its context (the container's service, else the
// program's own binding), so tests drive them with a fake.

#include "account_actions.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qv {
class UiContext;

namespace account {
// The account's calls for `context`: its container's service when one is
// registered, else a binding over the program's cloud area made for `owner`.
AccountActions *actionsFor(UiContext *context, QObject *owner);
} // namespace account

// Refresh the login entries, import a recovery file, copy or export the
// diagnostics; one action at a time per instance.
class AccountDiagnosticsModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    explicit AccountDiagnosticsModel(QObject *parent = nullptr);
    void classBegin() override;
    void componentComplete() override {}
    void attach(account::AccountActions *actions);

    [[nodiscard]] bool busy() const { return m_busy; }
    // The export's file name at `nowMs`.
    [[nodiscard]] static QString exportFileName(qint64 nowMs);

    Q_INVOKABLE void refreshEntries();
    Q_INVOKABLE void importEntries();
    Q_INVOKABLE void copyDiagnostics();
    Q_INVOKABLE void exportDiagnostics();

signals:
    void busyChanged();

private:
    QCoro::Task<void> runEntries(bool import);
    QCoro::Task<void> runDiagnostics(bool exportFile);
    void setBusy(bool busy);

    QPointer<account::AccountActions> m_actions;
    bool m_busy = false;
};

// The sign-in dialog's state: the fields, the saved login, the submit.
class SignInDialogModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString account READ account WRITE setAccount NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(bool obscure READ obscure WRITE setObscure NOTIFY fieldsChanged)
    Q_PROPERTY(bool rememberLogin READ rememberLogin WRITE setRememberLogin NOTIFY stateChanged)
    Q_PROPERTY(bool loadingSavedLogin READ loadingSavedLogin NOTIFY stateChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY stateChanged)
    Q_PROPERTY(bool savedLoginFailed READ savedLoginFailed NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    // Cancel (and Escape) while nothing but the saved login's read runs:
    // that read may wait on the keyring's unlock prompt for as long as the
    // user leaves it.
    Q_PROPERTY(bool canCancel READ canCancel NOTIFY stateChanged)
    // Set by the last submit's validation.
    Q_PROPERTY(bool accountInvalid READ accountInvalid NOTIFY stateChanged)
    Q_PROPERTY(bool passwordInvalid READ passwordInvalid NOTIFY stateChanged)
    Q_PROPERTY(bool reauthRequired READ reauthRequired NOTIFY stateChanged)
    // False when the secure store keeps nothing past this run: the "save
    // account and password" box is then off and says why.
    Q_PROPERTY(bool canKeepLogin READ canKeepLogin NOTIFY stateChanged)
    // Message keys; empty when nothing is shown.
    Q_PROPERTY(QString noticeKey READ noticeKey NOTIFY stateChanged)
    Q_PROPERTY(QString errorKey READ errorKey NOTIFY stateChanged)
    Q_PROPERTY(bool canResetPassword READ canResetPassword NOTIFY stateChanged)
public:
    explicit SignInDialogModel(QObject *parent = nullptr);
    void classBegin() override;
    void componentComplete() override {}
    // Starts reading the saved login.
    void attach(account::AccountActions *actions);

    [[nodiscard]] QString account() const { return m_account; }
    [[nodiscard]] QString password() const { return m_password; }
    [[nodiscard]] bool obscure() const { return m_obscure; }
    [[nodiscard]] bool rememberLogin() const { return m_remember; }
    [[nodiscard]] bool loadingSavedLogin() const { return m_loading; }
    [[nodiscard]] bool submitting() const { return m_submitting; }
    [[nodiscard]] bool savedLoginFailed() const { return m_savedFailed; }
    [[nodiscard]] bool busy() const;
    [[nodiscard]] bool canCancel() const;
    [[nodiscard]] bool accountInvalid() const { return m_accountInvalid; }
    [[nodiscard]] bool passwordInvalid() const { return m_passwordInvalid; }
    [[nodiscard]] bool reauthRequired() const;
    [[nodiscard]] bool canKeepLogin() const { return m_canKeep; }
    [[nodiscard]] QString noticeKey() const;
    [[nodiscard]] QString errorKey() const;
    [[nodiscard]] bool canResetPassword() const;

    void setAccount(const QString &text);
    void setPassword(const QString &text);
    void setObscure(bool obscure);
    void setRememberLogin(bool remember);

    Q_INVOKABLE void submit();
    Q_INVOKABLE void signInAgain();
    Q_INVOKABLE void forgotPassword();
    // The dialog closed: later results are dropped, the password is emptied.
    Q_INVOKABLE void close();

signals:
    void fieldsChanged();
    void stateChanged();
    // A sign-in succeeded: the dialog closes with true.
    void signedIn();

private:
    QCoro::Task<void> loadSavedLogin();
    QCoro::Task<void> runSubmit();
    QCoro::Task<void> runRememberChange(bool remember);
    QCoro::Task<void> runSignInAgain();
    [[nodiscard]] account::Snapshot snapshot() const;

    QPointer<account::AccountActions> m_actions;
    QString m_account;
    QString m_password;
    QString m_savedPassword; // the saved login's, as read when the dialog opened
    bool m_obscure = true;
    bool m_remember = false;
    bool m_loading = true;
    bool m_submitting = false;
    bool m_savedFailed = false;
    // The saved login could not be read, and the box has not been touched
    // since: what the store holds is unknown, so a submit leaves it alone.
    bool m_storedUnknown = false;
    bool m_canKeep = true;
    bool m_accountInvalid = false;
    bool m_passwordInvalid = false;
    bool m_open = true;
};

// The dashboard's account card: which view it shows and what it says, and
// the sign-in flow it starts.
class AccountCardModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // "reauth", "progress", "unconfigured", "signedIn" or "signedOut".
    Q_PROPERTY(QString view READ view NOTIFY changed)
    Q_PROPERTY(QString progressKey READ progressKey NOTIFY changed)
    Q_PROPERTY(bool signingOut READ signingOut NOTIFY changed)
    Q_PROPERTY(QString signedOutKey READ signedOutKey NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool restoreProblem READ restoreProblem NOTIFY changed)
    // The user's display name; empty without a user (the view says "Account").
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString maskedAccount READ maskedAccount NOTIFY changed)
    Q_PROPERTY(bool hasEntitlement READ hasEntitlement NOTIFY changed)
    Q_PROPERTY(QString planName READ planName NOTIFY changed)
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY changed)
    Q_PROPERTY(double trafficFraction READ trafficFraction NOTIFY changed)
    Q_PROPERTY(QString trafficText READ trafficText NOTIFY changed)
    Q_PROPERTY(bool signOutFailed READ signOutFailed NOTIFY changed)
    // Empty unless the last sync failed.
    Q_PROPERTY(QString syncErrorKey READ syncErrorKey NOTIFY changed)
    Q_PROPERTY(bool synchronizing READ synchronizing NOTIFY changed)
    Q_PROPERTY(bool hasSupportUrl READ hasSupportUrl NOTIFY changed)
    Q_PROPERTY(bool hasPurchaseUrl READ hasPurchaseUrl NOTIFY changed)
public:
    explicit AccountCardModel(QObject *parent = nullptr);
    void classBegin() override;
    void componentComplete() override {}
    void attach(account::AccountActions *actions);

    [[nodiscard]] QString view() const;
    [[nodiscard]] QString progressKey() const;
    [[nodiscard]] bool signingOut() const;
    [[nodiscard]] QString signedOutKey() const;
    [[nodiscard]] bool failed() const;
    [[nodiscard]] bool restoreProblem() const;
    [[nodiscard]] QString displayName() const;
    [[nodiscard]] QString maskedAccount() const;
    [[nodiscard]] bool hasEntitlement() const;
    [[nodiscard]] QString planName() const;
    [[nodiscard]] QString expiryText() const;
    [[nodiscard]] double trafficFraction() const;
    [[nodiscard]] QString trafficText() const;
    [[nodiscard]] bool signOutFailed() const;
    [[nodiscard]] QString syncErrorKey() const;
    [[nodiscard]] bool synchronizing() const;
    [[nodiscard]] bool hasSupportUrl() const;
    [[nodiscard]] bool hasPurchaseUrl() const;

    // The sign-in flow: signs out first when the stored sign-in data must
    // be unlocked again, then asks the view to open the dialog.
    Q_INVOKABLE void startSignIn();
    // The dialog's answer: after a sign-in, the managed profile is restored
    // and the cloud synced.
    Q_INVOKABLE void dialogFinished(bool signedIn);
    Q_INVOKABLE void retrySession();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void syncNow();
    Q_INVOKABLE void openSupport();
    Q_INVOKABLE void openPurchase();

signals:
    void changed();
    void openSignInDialog();

private:
    QCoro::Task<void> runStartSignIn();
    [[nodiscard]] std::optional<account::User> user() const;

    QPointer<account::AccountActions> m_actions;
    account::Snapshot m_state;
};

} // namespace qv
