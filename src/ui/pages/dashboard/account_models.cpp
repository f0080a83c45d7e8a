/*
 * Backs three parts of a QML interface: troubleshooting actions, a sign-in dialog and an account
 * card. classBegin() gives each model its AccountActions through attach(), and until that has run
 * the other calls cannot reach the account. Longer work runs in private coroutines started with
 * detach(): they run at once up to their first suspension and go on after the QML call has
 * returned. The model or the actions may be gone by then, so the coroutines hold QPointer copies
 * and test them after waiting. m_busy and m_submitting are raised before the first wait and keep a
 * second run out.
 */
#include "account_models.h"

#include "ui/controls/context.h"
#include "model/messages.h"

#include <QCoro/QCoroTask>

#include <stdexcept>

namespace qv {

using namespace account;

namespace {
// Turns the key into its text straight away, for tips shown by AccountActions; noticeKey() and
// errorKey() hand out the bare key instead.
QString tipText(const char *key) { return Messages::text(QString::fromLatin1(key)); }

// Runs on by itself; the view follows through the model's signals.
template <class T>
void detach(QCoro::Task<T> task)
{
    (void)task;
}

// What the user asked for starts here: the keyring may ask once for it.
void userAction(AccountActions *actions)
{
    if (actions)
        actions->beginUserAction();
}

// The account's sign-out; a thrown failure is a refusal.
QCoro::Task<bool> signOutAccount(QPointer<AccountActions> actions)
{
    // Missing actions and a thrown failure both come back as false, so callers have a single
    // refusal path to handle.
    if (!actions)
        co_return false;
    try {
        auto signingOut = actions->signOutAccount();
        co_return co_await std::move(signingOut);
    } catch (...) {
        co_return false;
    }
}
} // namespace

// ---- troubleshooting actions -------------------------------------------------

AccountDiagnosticsModel::AccountDiagnosticsModel(QObject *parent) : QObject(parent) {}

// The QML engine calls this before it sets any property, so attach() has already run when the
// first binding is applied.
void AccountDiagnosticsModel::classBegin() { attach(actionsFor(UiContext::of(this), this)); }

void AccountDiagnosticsModel::attach(AccountActions *actions) { m_actions = actions; }

// The time goes into the name unformatted: nowMs 1500 gives a name ending in "-1500.json", so
// exports at different milliseconds get different names.
QString AccountDiagnosticsModel::exportFileName(qint64 nowMs)
{
    return QStringLiteral("Quorvel-diagnostics-%1.json").arg(nowMs);
}

void AccountDiagnosticsModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void AccountDiagnosticsModel::refreshEntries()
{
    detach(runEntries(false));
}

void AccountDiagnosticsModel::importEntries()
{
    detach(runEntries(true));
}

void AccountDiagnosticsModel::copyDiagnostics()
{
    detach(runDiagnostics(false));
}

void AccountDiagnosticsModel::exportDiagnostics()
{
    detach(runDiagnostics(true));
}

// Refreshes the entries, or with import set asks for a file and then imports it. A refusal or a
// throw leaves ok false, which selects a failure text at the end.
QCoro::Task<void> AccountDiagnosticsModel::runEntries(bool import)
{
    if (m_busy)
        co_return;
    // Raised before the first co_await, so a click that arrives while this run is suspended
    // returns at the test above. Each path on which the model survives has to lower it again.
    setBusy(true);
    // After a suspension `this` may be destroyed, so members are reached through self from then
    // on. The actions are copied because m_actions goes away with the model.
    QPointer<AccountDiagnosticsModel> self(this);
    QPointer<AccountActions> actions = m_actions;
    bool ok = false;
    // A build without the login entries has nothing to import into: that is
    // said, not that a file (none was chosen) could not be accepted.
    bool unavailable = false;
    try {
        if (!actions) {
            ok = false;
        } else if (!import) {
            auto refreshing = actions->refreshEntries();
            const Result<void> refreshed = co_await std::move(refreshing);
            ok = refreshed.isSuccess();
        } else {
            auto picking = actions->pickRecoveryFile();
            const Result<std::optional<QString>> picked = co_await std::move(picking);
            if (!self)
                co_return;
            // A successful pick can say "nothing" in two ways: data is empty, or data holds an
            // empty optional. Ruling out both here is what allows the double dereference in the
            // import below.
            if (picked.isSuccess() && (!picked.data || !*picked.data)) {
                // Nothing picked: no message.
                self->setBusy(false);
                co_return;
            }
            // Just this one code sets the flag; a pick that fails with another code ends in the
            // import-failed text.
            unavailable = !picked.isSuccess() && picked.code == QLatin1String("manifest_unavailable");
            // The actions may have gone while the picker was open, so they are tested again before
            // use.
            if (picked.isSuccess() && actions) {
                auto importing = actions->importRecovery(**picked.data);
                const Result<void> imported = co_await std::move(importing);
                ok = imported.isSuccess();
            }
        }
    } catch (...) {
        ok = false;
    }
    // Needs only the actions, so the result is still shown when the model went away during the
    // refresh or the import. Success wins, then unavailable; what remains is told apart by import,
    // so a failed refresh gives quorvelEntryRefreshFailed.
    if (actions)
        actions->showTip(ok            ? tipText("quorvelEntryRecoverySucceeded")
                         : unavailable ? tipText("quorvelEntryServiceUnavailable")
                         : tipText(import ? "quorvelEntryImportFailed" : "quorvelEntryRefreshFailed"));
    if (self)
        self->setBusy(false);
}

// Builds the report, then copies it or saves it to a file. Failures are thrown inside the try so
// that missing actions, a failed report and a failed save meet in one catch and share one text.
QCoro::Task<void> AccountDiagnosticsModel::runDiagnostics(bool exportFile)
{
    if (m_busy)
        co_return;
    setBusy(true);
    QPointer<AccountDiagnosticsModel> self(this);
    QPointer<AccountActions> actions = m_actions;
    // Stays empty when a save succeeds without returning a value; that case ends with no tip,
    // neither success nor failure.
    std::optional<QString> message;
    try {
        if (!actions)
            throw std::runtime_error("no account actions");
        auto building = actions->diagnosticsReport();
        const Result<QString> report = co_await std::move(building);
        // With the model gone, nothing is copied and no save is started.
        if (!self)
            co_return;
        if (!report.isSuccess() || !actions)
            throw std::runtime_error("no report");
        // A successful report without data counts as empty text and is still copied or saved.
        const QString text = report.data.value_or(QString());
        if (!exportFile) {
            actions->copyText(text);
            message = tipText("quorvelDiagnosticsCopied");
        } else {
            auto saving = actions->saveFile(exportFileName(actions->nowMs()), text.toUtf8());
            const Result<std::optional<QString>> saved = co_await std::move(saving);
            if (!saved.isSuccess())
                throw std::runtime_error("not saved");
            if (saved.data && *saved.data)
                message = tipText("quorvelDiagnosticsExported");
        }
    } catch (...) {
        message = tipText("quorvelDiagnosticsShareFailed");
    }
    // A save that outlives the model still gets its tip; only the busy flag needs self.
    if (message && actions)
        actions->showTip(*message);
    if (self)
        self->setBusy(false);
}

// ---- sign-in dialog ------------------------------------------------------------

SignInDialogModel::SignInDialogModel(QObject *parent) : QObject(parent) {}

void SignInDialogModel::classBegin() { attach(actionsFor(UiContext::of(this), this)); }

// Account changes are passed on as stateChanged because busy(), canCancel() and the message keys
// are computed from a fresh snapshot, not stored. The read starts even with null actions: it then
// ends as a failed read and clears m_loading, which would otherwise block submit() for good.
void SignInDialogModel::attach(AccountActions *actions)
{
    m_actions = actions;
    if (actions)
        connect(actions, &AccountActions::changed, this, &SignInDialogModel::stateChanged);
    detach(loadSavedLogin());
}

// Without actions a default Snapshot stands in, so the getters need no null test of their own.
Snapshot SignInDialogModel::snapshot() const { return m_actions ? m_actions->snapshot() : Snapshot{}; }

bool SignInDialogModel::busy() const { return snapshot().phase == Phase::signingIn || m_loading || m_submitting; }

// Differs from busy() only in leaving m_loading out: while just the saved login is being read,
// busy() and canCancel() are both true.
bool SignInDialogModel::canCancel() const { return snapshot().phase != Phase::signingIn && !m_submitting; }

bool SignInDialogModel::reauthRequired() const { return snapshot().reauthRequired; }

// Gives one notice, the first that applies. A failed read on a store that cannot keep logins
// therefore shows the failure, not the unavailable notice.
QString SignInDialogModel::noticeKey() const
{
    if (reauthRequired())
        return QStringLiteral("macosCredentialSignInRequired");
    if (m_savedFailed)
        return QStringLiteral("quorvelSavedLoginFailed");
    return m_canKeep ? QString() : QStringLiteral("quorvelSavedLoginUnavailable");
}

QString SignInDialogModel::errorKey() const
{
    const Snapshot s = snapshot();
    // A build without the service's settings refuses every sign-in: the
    // dialog says why rather than only emptying the password.
    if (s.phase == Phase::unconfigured)
        return QStringLiteral("quorvelBuildNotConfigured");
    // An error code counts only in the failed phase; with another phase it gives no text here.
    return s.phase == Phase::failed ? loginErrorKey(s.errorCode) : QString();
}

bool SignInDialogModel::canResetPassword() const { return !busy() && snapshot().passwordResetUrl.has_value(); }

// Returning on equal text stops a loop in which a field writes its value, hears fieldsChanged and
// writes the same value back.
void SignInDialogModel::setAccount(const QString &text)
{
    if (m_account == text)
        return;
    m_account = text;
    emit fieldsChanged();
}

void SignInDialogModel::setPassword(const QString &text)
{
    if (m_password == text)
        return;
    m_password = text;
    emit fieldsChanged();
}

void SignInDialogModel::setObscure(bool obscure)
{
    if (m_obscure == obscure)
        return;
    m_obscure = obscure;
    emit fieldsChanged();
}

// Fills the fields from the saved login. m_loading starts true and is cleared only at the end of
// this read, so submit() does nothing before then.
QCoro::Task<void> SignInDialogModel::loadSavedLogin()
{
    QPointer<SignInDialogModel> self(this);
    QPointer<AccountActions> actions = m_actions;
    // Starts as an error, so null actions take the same path as a read that failed.
    Result<std::optional<SavedLogin>> read = Result<std::optional<SavedLogin>>::error(QStringLiteral("no store"));
    if (actions) {
        try {
            auto reading = actions->readSavedLogin();
            read = co_await std::move(reading);
        } catch (...) {
            read = Result<std::optional<SavedLogin>>::error(std::current_exception());
        }
    }
    // A read that ends after close() must not put a password back into the fields close() has
    // emptied.
    if (!self || !self->m_open)
        co_return;
    // The read is what tells whether a keychain answers.
    self->m_canKeep = !self->m_actions || self->m_actions->keepsSecrets();
    if (!self->m_canKeep)
        self->m_remember = false;
    if (!read.isSuccess()) {
        self->m_savedFailed = true;
        // Makes runSubmit() leave the store alone until the user changes the box.
        self->m_storedUnknown = true;
    } else if (read.data && *read.data) {
        const SavedLogin &login = **read.data;
        self->m_account = login.account;
        self->m_password = login.password;
        // Kept apart from m_password, which the user can edit, so runSubmit() can tell the saved
        // password from a typed one.
        self->m_savedPassword = login.password;
        self->m_remember = true;
        emit self->fieldsChanged();
    }
    self->m_loading = false;
    emit self->stateChanged();
}

void SignInDialogModel::submit()
{
    // The same test as in runSubmit(), so an ignored click does not count as a user action. The
    // call comes first because the coroutine already starts signing in within the detach() line.
    if (!m_loading && !m_submitting && m_open)
        userAction(m_actions);
    detach(runSubmit());
}

QCoro::Task<void> SignInDialogModel::runSubmit()
{
    if (m_loading || m_submitting || !m_open)
        co_return;
    // Only the account is trimmed: "  " counts as empty there, while a password made of spaces is
    // passed on as typed.
    const QString account = m_account.trimmed();
    m_accountInvalid = account.isEmpty();
    m_passwordInvalid = m_password.isEmpty();
    if (m_accountInvalid || m_passwordInvalid) {
        emit stateChanged();
        co_return;
    }
    // The field can still be edited during the sign-in, so this copy is what gets sent, saved and
    // compared afterwards.
    const QString password = m_password;
    m_submitting = true;
    m_savedFailed = false;
    emit stateChanged();

    QPointer<SignInDialogModel> self(this);
    QPointer<AccountActions> actions = m_actions;
    bool ok = false;
    if (actions) {
        try {
            auto signingIn = actions->signIn(account, password);
            ok = co_await std::move(signingIn);
        } catch (...) {
            ok = false;
        }
    }
    // If the dialog was closed during the sign-in, the saved login is neither written nor deleted.
    if (!self || !self->m_open || !actions)
        co_return;

    bool savedFailed = false;
    // After a read that failed, with the box untouched (so off), the user
    // never said to forget a login: one may be stored that this run could
    // not see (a keyring whose unlock was dismissed). It is kept, and the
    // failed read is still said.
    const bool storedUnknown = self->m_storedUnknown;
    // An unknown store is left alone. With the box off the saved login is deleted, even when the
    // sign-in failed. With the box on it is written only after a successful sign-in, so a mistyped
    // password does not replace a working one.
    try {
        if (storedUnknown) {
            savedFailed = true;
        } else if (!self->m_remember) {
            auto deleting = actions->deleteSavedLogin();
            savedFailed = !(co_await std::move(deleting)).isSuccess();
        } else if (ok) {
            auto saving = actions->saveLogin(account, password);
            savedFailed = !(co_await std::move(saving)).isSuccess();
        }
    } catch (...) {
        savedFailed = true;
    }
    if (!self || !self->m_open)
        co_return;
    self->m_savedFailed = self->m_savedFailed || savedFailed;
    // A failed sign-in with the saved login's own password (the network was
    // down) leaves it in its field for the retry: emptied, it could only be
    // typed again by someone who knows it. A typed password is emptied.
    if (ok || self->m_savedPassword.isEmpty() || password != self->m_savedPassword)
        self->m_password.clear();
    self->m_submitting = false;
    // The password notifies through fieldsChanged and the flags through stateChanged, so both are
    // emitted. signedIn follows last, once the model's own state is settled.
    emit self->fieldsChanged();
    emit self->stateChanged();
    if (ok) {
        // Signed in either way: what the keyring refused is said, not taken
        // for a failed sign-in.
        if (actions && !actions->sessionKept())
            actions->showTip(tipText("quorvelSessionNotKept"));
        if (self->m_savedFailed && actions)
            actions->showTip(tipText("quorvelSavedLoginFailed"));
        emit self->signedIn();
    }
}

// Turning the box on is refused when no login can be kept; turning it off is still allowed then.
void SignInDialogModel::setRememberLogin(bool remember)
{
    if (busy() || remember == m_remember || (remember && !m_canKeep))
        return;
    userAction(m_actions);
    detach(runRememberChange(remember));
}

// Borrows m_submitting as its lock: submit() and a second change stay out while the deletion runs,
// so a sign-in cannot save a login that this deletion would then remove.
QCoro::Task<void> SignInDialogModel::runRememberChange(bool remember)
{
    // The user's own choice: from here the box says what to keep.
    m_storedUnknown = false;
    m_remember = remember;
    m_savedFailed = false;
    m_submitting = true;
    emit stateChanged();
    QPointer<SignInDialogModel> self(this);
    QPointer<AccountActions> actions = m_actions;
    bool failed = false;
    // Turning it on writes nothing until the next successful sign-in.
    if (!remember && actions) {
        try {
            auto deleting = actions->deleteSavedLogin();
            failed = !(co_await std::move(deleting)).isSuccess();
        } catch (...) {
            failed = true;
        }
    }
    if (!self || !self->m_open)
        co_return;
    self->m_savedFailed = self->m_savedFailed || failed;
    self->m_submitting = false;
    emit self->stateChanged();
}

void SignInDialogModel::signInAgain()
{
    if (m_submitting)
        return;
    userAction(m_actions);
    detach(runSignInAgain());
}

// Signs out so that the dialog can start afresh. The password and the box are reset only when the
// sign-out succeeded; a refusal leaves them as they were and shows a tip. The account name stays
// in both cases.
QCoro::Task<void> SignInDialogModel::runSignInAgain()
{
    m_submitting = true;
    emit stateChanged();
    QPointer<SignInDialogModel> self(this);
    QPointer<AccountActions> actions = m_actions;
    auto signingOut = signOutAccount(actions);
    const bool ok = co_await std::move(signingOut);
    if (!self || !self->m_open)
        co_return;
    if (ok) {
        if (actions)
            actions->resetSavedLoginStoreProvider();
        self->m_password.clear();
        self->m_savedPassword.clear();
        self->m_remember = false;
        self->m_savedFailed = false;
        emit self->fieldsChanged();
    } else if (actions) {
        actions->showTip(tipText("quorvelSignInAgainFailed"));
    }
    self->m_submitting = false;
    emit self->stateChanged();
}

// Repeats the conditions of canResetPassword(), since QML can call this whatever the button shows.
// One snapshot serves both the test and the opening, so the tested URL is the one opened.
void SignInDialogModel::forgotPassword()
{
    const Snapshot s = snapshot();
    if (busy() || !s.passwordResetUrl || !m_actions)
        return;
    m_actions->openUrl(*s.passwordResetUrl);
}

// Clears m_open, which this model's coroutines test after each wait before touching the fields. A
// second call does nothing. No method sets m_open again, so one instance serves one opening of the
// dialog.
void SignInDialogModel::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_password.clear();
    m_savedPassword.clear();
    emit fieldsChanged();
}

// ---- account card ----------------------------------------------------------------

AccountCardModel::AccountCardModel(QObject *parent) : QObject(parent) {}

void AccountCardModel::classBegin() { attach(actionsFor(UiContext::of(this), this)); }

// The card keeps its own copy of the snapshot in m_state, and its getters read that copy. The
// previous actions are disconnected first; otherwise their signals would go on refreshing the
// card.
void AccountCardModel::attach(AccountActions *actions)
{
    if (m_actions)
        disconnect(m_actions, nullptr, this, nullptr);
    m_actions = actions;
    if (!actions)
        return;
    m_state = actions->snapshot();
    connect(actions, &AccountActions::changed, this, [this] {
        Snapshot next = m_actions->snapshot();
        // Equal snapshots are dropped because the card's properties all notify through changed(),
        // so one emission makes QML read every bound one again.
        if (next == m_state)
            return;
        m_state = std::move(next);
        emit changed();
    });
    emit changed();
}

// These strings are the names QML compares against, so renaming one means changing the view as
// well. The last return covers a value outside the listed cases.
QString AccountCardModel::view() const
{
    switch (cardView(m_state.reauthRequired, m_state.phase)) {
    case CardView::reauth: return QStringLiteral("reauth");
    case CardView::progress: return QStringLiteral("progress");
    case CardView::unconfigured: return QStringLiteral("unconfigured");
    case CardView::signedIn: return QStringLiteral("signedIn");
    case CardView::signedOut: return QStringLiteral("signedOut");
    }
    return QStringLiteral("signedOut");
}

QString AccountCardModel::progressKey() const { return account::progressKey(m_state.phase); }
bool AccountCardModel::signingOut() const { return m_state.phase == Phase::signingOut; }
QString AccountCardModel::signedOutKey() const { return account::signedOutKey(m_state.phase, m_state.errorCode); }
bool AccountCardModel::failed() const { return m_state.phase == Phase::failed; }
bool AccountCardModel::restoreProblem() const { return isRestoreProblem(m_state.errorCode); }

// The managed user wins when both are present. displayName() and maskedAccount() both ask here, so
// they describe the same user.
std::optional<User> AccountCardModel::user() const
{
    return m_state.managedUser ? m_state.managedUser : m_state.authUser;
}

QString AccountCardModel::displayName() const
{
    const auto u = user();
    return u ? u->displayName : QString();
}

QString AccountCardModel::maskedAccount() const
{
    const auto u = user();
    return u && u->maskedAccount ? *u->maskedAccount : QString();
}

bool AccountCardModel::hasEntitlement() const { return m_state.entitlement.has_value(); }
QString AccountCardModel::planName() const { return m_state.entitlement ? m_state.entitlement->planName : QString(); }

QString AccountCardModel::expiryText() const
{
    if (!m_state.entitlement)
        return {};
    return account::expiryText(m_state.entitlement->expiresNever, m_state.entitlement->expiresAt,
                               Messages::currentLanguage());
}

// Without an entitlement a default-built one supplies the figures, so the shared helper deals with
// that case too; trafficText() does the same.
double AccountCardModel::trafficFraction() const
{
    const Entitlement e = m_state.entitlement.value_or(Entitlement{});
    return account::trafficFraction(e.trafficUsed, e.trafficTotal);
}

QString AccountCardModel::trafficText() const
{
    const Entitlement e = m_state.entitlement.value_or(Entitlement{});
    return trafficSummary(e.trafficUsed, e.trafficTotal);
}

// Looks only at whether an error code is present; the phase is not considered.
bool AccountCardModel::signOutFailed() const { return m_state.errorCode.has_value(); }

// Outside the two failing phases the key is empty, even if a sync error is still in the state. In
// them, a missing error is passed on as nullopt, which keeps "no code given" distinct from an
// empty code.
QString AccountCardModel::syncErrorKey() const
{
    if (m_state.managed != ManagedProfilePhase::failed && m_state.managed != ManagedProfilePhase::recoveryRequired)
        return {};
    const SyncError e = m_state.syncError.value_or(SyncError{});
    return account::syncErrorKey(m_state.syncError ? std::optional<QString>(e.code) : std::nullopt, e.details);
}

bool AccountCardModel::synchronizing() const { return m_state.managed == ManagedProfilePhase::synchronizing; }
bool AccountCardModel::hasSupportUrl() const { return m_state.supportUrl.has_value(); }
bool AccountCardModel::hasPurchaseUrl() const { return m_state.purchaseUrl.has_value(); }

void AccountCardModel::startSignIn()
{
    userAction(m_actions);
    detach(runStartSignIn());
}

// Without reauthRequired there is no wait, and openSignInDialog is emitted before startSignIn()
// returns. With it, the sign-out has to succeed first; after a refusal the dialog is not opened.
QCoro::Task<void> AccountCardModel::runStartSignIn()
{
    QPointer<AccountCardModel> self(this);
    QPointer<AccountActions> actions = m_actions;
    if (!actions)
        co_return;
    if (actions->snapshot().reauthRequired) {
        auto signingOut = signOutAccount(actions);
        const bool ok = co_await std::move(signingOut);
        if (!self || !actions)
            co_return;
        if (!ok) {
            // The user asked to sign in: the words are about that.
            actions->showTip(tipText("quorvelSignInAgainFailed"));
            co_return;
        }
        actions->resetSavedLoginStoreProvider();
    }
    emit self->openSignInDialog();
}

// A dialog that ended without a sign-in passes false and starts nothing. The task's result is not
// awaited; new state reaches the card through the changed signal.
void AccountCardModel::dialogFinished(bool signedIn)
{
    if (!signedIn || !m_actions)
        return;
    detach(m_actions->afterSignIn());
}

void AccountCardModel::retrySession()
{
    if (!m_actions)
        return;
    userAction(m_actions);
    detach(m_actions->restoreSession());
}

void AccountCardModel::signOut()
{
    if (!m_actions)
        return;
    userAction(m_actions);
    detach(m_actions->signOut());
}

// A click during a running sync is dropped before it counts as a user action. The test reads
// m_state, which is as recent as the last changed signal.
void AccountCardModel::syncNow()
{
    if (!m_actions || synchronizing())
        return;
    userAction(m_actions);
    detach(m_actions->sync());
}

// Tests the URL itself as well as the actions, since QML can call this without asking
// hasSupportUrl and dereferencing an empty optional is undefined.
void AccountCardModel::openSupport()
{
    if (m_actions && m_state.supportUrl)
        m_actions->openUrl(*m_state.supportUrl);
}

void AccountCardModel::openPurchase()
{
    if (m_actions && m_state.purchaseUrl)
        m_actions->openUrl(*m_state.purchaseUrl);
}

} // namespace qv
