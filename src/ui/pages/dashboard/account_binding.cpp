// The program's account calls. With a cloud account in this build: its
// sign-in state, managed profile (plan, expiry, traffic, last sync) and
// client configuration, its sign-in, sign-out and restore, the saved login
// in the secure storage, the flag raised when the storage needs the user's
// approval, the login entries' repair and the customer diagnostics
// document. A build without one answers as a signed-out machine.

#include "account_models.h"
#include "account_state.h"

#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/startup/periodic_jobs.h"
#include "app/startup/runtime_areas.h"
#include "app/state/app_state_providers.h"
#include "app/state/cloud_providers.h"
#include "app/state/provider_container.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "cloud/account_client.h"
#include "cloud/account_session.h"
#include "cloud/build_config.h"
#include "cloud/cloud_services.h"
#include "cloud/credential_channel.h"
#include "cloud/diagnostics.h"
#include "cloud/diagnostics_export.h"
#include "cloud/entry_manifest_service.h"
#include "cloud/managed_profile_service.h"
#include "cloud/recovery_file.h"
#include "desktop/links.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "net/profile_download.h"
#include "platform/credential_methods.h"
#include "platform/secret_store.h"
#include "storage/preferences_store.h"
#include "ui/controls/context.h"

#include <QClipboard>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QGuiApplication>
#include <QUrl>

namespace qv::account {

namespace {

Phase toPhase(QuorvelAuthPhase phase)
{
    switch (phase) {
    case QuorvelAuthPhase::idle: return Phase::idle;
    case QuorvelAuthPhase::signedOut: return Phase::signedOut;
    case QuorvelAuthPhase::checking: return Phase::checking;
    case QuorvelAuthPhase::signedIn: return Phase::signedIn;
    case QuorvelAuthPhase::failed: return Phase::failed;
    case QuorvelAuthPhase::signingIn: return Phase::signingIn;
    case QuorvelAuthPhase::signingOut: return Phase::signingOut;
    case QuorvelAuthPhase::unconfigured: return Phase::unconfigured;
    }
    return Phase::signedOut;
}

std::optional<QString> urlText(const QUrl &url)
{
    return url.isEmpty() ? std::nullopt : std::optional<QString>(url.toString());
}

class ProgramAccountActions final : public AccountActions {
public:
    ProgramAccountActions(UiContext *context, QObject *owner) : AccountActions(owner), m_context(context)
    {
        state::Container &c = context->container();
        m_subs.push_back(c.listen(state::quorvelAuthActionProvider, [this](const QuorvelAuthState &) { emit changed(); }));
        m_subs.push_back(
            c.listen(state::quorvelClientConfigActionProvider, [this](const ClientConfigState &) { emit changed(); }));
        m_subs.push_back(
            c.listen(state::managedProfileActionProvider, [this](const ManagedProfileActionState &) { emit changed(); }));
        connect(&CredentialAccess::instance(), &CredentialAccess::requiredChanged, this, &AccountActions::changed);
    }

    void beginUserAction() override { beginSecretUserAction(); }

    Snapshot snapshot() const override
    {
        const QuorvelAuthState auth = m_context->container().read(state::quorvelAuthActionProvider);
        Snapshot s;
        s.phase = toPhase(auth.phase);
        s.errorCode = auth.errorCode;
        if (auth.user)
            s.authUser = User{auth.user->displayName, auth.user->maskedAccount};
        applyManagedState(s, m_context->container().read(state::managedProfileActionProvider));
        if (AccountCloudClient *client = account()) {
            const ClientConfigRecord &config = client->clientConfig();
            s.supportUrl = urlText(config.supportUrl);
            s.purchaseUrl = urlText(config.purchaseUrl);
            if (config.passwordResetUrl)
                s.passwordResetUrl = urlText(*config.passwordResetUrl);
        }
        s.reauthRequired = CredentialAccess::instance().required();
        return s;
    }

    QCoro::Task<bool> signIn(QString account, QString password) override
    {
        // A build without a usable account still answers: its client says
        // the build is unconfigured.
        // The account registered in the container is that client's own.
        CloudArea *area = cloudArea();
        CloudClient *cloud = area && area->cloud ? area->cloud.get() : this->account();
        if (!cloud)
            co_return false;
        auto signingIn = cloud->signIn(std::move(account), std::move(password));
        co_return co_await std::move(signingIn);
    }

    bool sessionKept() const override
    {
        AccountCloudClient *client = account();
        return !client || client->sessionKept();
    }

    // Only asked while the secure storage wants the user's approval: the
    // account's data is dropped and access to the storage starts afresh.
    QCoro::Task<bool> signOutAccount() override
    {
        AccountCloudClient *client = account();
        if (!client) {
            auto fresh = credentialFreshLogin();
            co_await std::move(fresh);
            co_return true;
        }
        auto resetting = client->resetCredentialAccess();
        co_return co_await std::move(resetting);
    }

    QCoro::Task<void> restoreSession() override
    {
        CloudArea *area = cloudArea();
        if (CloudClient *cloud = area && area->cloud ? area->cloud.get() : account()) {
            auto restoring = cloud->restoreSession();
            co_await std::move(restoring);
        }
    }

    QCoro::Task<void> signOut() override
    {
        if (AccountCloudClient *client = account()) {
            auto leaving = client->signOut();
            co_await std::move(leaving);
        }
    }

    // The managed profile comes back before the forced pass, which then
    // syncs the profile that is active again.
    QCoro::Task<void> afterSignIn() override
    {
        if (ManagedProfileService *managed = managedProfile()) {
            auto restoring = managed->restoreAtStart();
            co_await std::move(restoring);
        }
        if (PeriodicJobs *jobs = m_context->container().service<PeriodicJobs>()) {
            auto syncing = jobs->startBackgroundSync(true);
            co_await std::move(syncing);
        }
    }

    QCoro::Task<bool> sync() override
    {
        ManagedProfileService *managed = managedProfile();
        if (!managed)
            co_return false;
        auto syncing = managed->syncWithDiagnostics(QDateTime::currentDateTimeUtc());
        co_return co_await std::move(syncing);
    }

    QCoro::Task<Result<std::optional<SavedLogin>>> readSavedLogin() override
    {
        using Read = Result<std::optional<SavedLogin>>;
        if (!account())
            co_return Read::success(std::nullopt);
        try {
            auto reading = qv::readSavedLogin(savedLoginStoreProvider());
            const std::optional<qv::SavedLogin> login = co_await std::move(reading);
            if (login)
                co_return Read::success(SavedLogin{login->account, login->password});
            // A keyring whose unlock prompt was dismissed answers as if it
            // held nothing; with the mark of a login saved there, that
            // answer is the refusal it is (asked after the read, which is
            // where the storage learns whether a keyring answers at all).
            if (account() && keepsSecrets()) {
                auto marking = PreferencesStore::instance().getString(QString::fromLatin1(kSavedLoginStoredMarkerKey));
                if ((co_await std::move(marking)).has_value())
                    co_return Read::error(QStringLiteral("the saved login could not be unlocked"),
                                          QStringLiteral("secret_read_failed"));
            }
            co_return Read::success(std::nullopt);
        } catch (...) {
            co_return Read::error(std::current_exception());
        }
    }

    // Marks (or unmarks) in the ordinary preferences (the program's one
    // store, the account's too) that a login is saved where it outlives
    // the run; the mark holds no secret.
    QCoro::Task<> markSavedLogin(bool saved)
    {
        const QString marker = QString::fromLatin1(kSavedLoginStoredMarkerKey);
        if (saved && keepsSecrets()) {
            auto marking = PreferencesStore::instance().setString(marker, QStringLiteral("1"));
            co_await std::move(marking);
        } else {
            auto clearing = PreferencesStore::instance().remove(marker);
            co_await std::move(clearing);
        }
    }

    QCoro::Task<Result<void>> saveLogin(QString account, QString password) override
    {
        if (!this->account())
            co_return Result<void>::success();
        try {
            qv::SavedLogin login{std::move(account), std::move(password)};
            auto writing = writeSavedLogin(savedLoginStoreProvider(), std::move(login));
            co_await std::move(writing);
            auto marking = markSavedLogin(true);
            co_await std::move(marking);
            co_return Result<void>::success();
        } catch (...) {
            co_return Result<void>::error(std::current_exception());
        }
    }

    QCoro::Task<Result<void>> deleteSavedLogin() override
    {
        if (!account())
            co_return Result<void>::success();
        try {
            auto removing = qv::deleteSavedLogin(savedLoginStoreProvider());
            co_await std::move(removing);
            auto unmarking = markSavedLogin(false);
            co_await std::move(unmarking);
            co_return Result<void>::success();
        } catch (...) {
            co_return Result<void>::error(std::current_exception());
        }
    }

    void resetSavedLoginStoreProvider() override { m_store.reset(); }
    bool keepsSecrets() const override { return credentialStoreIsPersistent(); }

    QCoro::Task<Result<void>> refreshEntries() override { return refreshLoginEntries(entries()); }

    QCoro::Task<Result<std::optional<QString>>> pickRecoveryFile() override
    {
        using Picked = Result<std::optional<QString>>;
        // Without the entries service there is nothing to import into: no
        // picker is opened for a file that would be refused anyway.
        if (!entries())
            co_return Picked::error(QStringLiteral("The login entries are not available"),
                                    QStringLiteral("manifest_unavailable"));
        FileDialogs *files = m_context->container().service<FileDialogs>();
        if (!files)
            co_return Picked::error(msg::noFilePicker());
        auto picking = files->pickFile();
        const std::optional<PickedFile> picked = co_await std::move(picking);
        if (!picked)
            co_return Picked::success(std::nullopt);
        try {
            co_return Picked::success(readRecoveryFile(picked->path));
        } catch (...) {
            co_return Picked::error(std::current_exception());
        }
    }

    QCoro::Task<Result<void>> importRecovery(QString text) override
    {
        return importLoginEntries(entries(), std::move(text));
    }

    QCoro::Task<Result<QString>> diagnosticsReport() override
    {
        state::Container &c = m_context->container();
        DiagnosticsExportInputs in;
        in.appRunningObserved = c.read(state::isStartProvider);
        in.authPhase = authPhaseName(c.read(state::quorvelAuthActionProvider).phase);
        in.build = embeddedBuildNumber();
        in.version = m_context->global().packageVersion;
        in.suspendedObserved = c.read(state::suspendProvider);
        in.syncPhase = managedProfilePhaseName(c.read(state::managedProfileActionProvider).phase);
        in.tunRequested = c.read(state::patchClashConfigProvider).tun.enable;
        co_return Result<QString>::success(QString::fromUtf8(exportCustomerDiagnostics(DiagnosticsRecorder::shared(), in)));
    }

    QCoro::Task<Result<std::optional<QString>>> saveFile(QString fileName, QByteArray bytes) override
    {
        using Saved = Result<std::optional<QString>>;
        FileDialogs *files = m_context->container().service<FileDialogs>();
        if (!files)
            co_return Saved::error(msg::noFilePicker());
        auto saving = files->saveFile(std::move(fileName), std::move(bytes));
        co_return Saved::success(co_await std::move(saving));
    }

    void copyText(const QString &text) override
    {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    }

    void openUrl(const QString &url) override
    {
        auto opening = openConfirmed(&m_context->global(), url);
        (void)opening;
    }

    void showTip(const QString &text) override { m_context->global().showTipMessage(text); }
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }

private:
    // Asks first; a link the user wanted that no browser opened is said.
    static QCoro::Task<> openConfirmed(GlobalState *global, QString url)
    {
        auto confirmed = std::make_shared<bool>(false);
        std::function<QCoro::Task<bool>(QString)> confirm = [global, confirmed](QString link) -> QCoro::Task<bool> {
            if (!global)
                co_return false;
            auto asking = global->dialogs().showQuestion(Messages::text(QStringLiteral("externalLink")), link,
                                                         Messages::text(QStringLiteral("go")));
            const std::optional<bool> answer = co_await std::move(asking);
            *confirmed = answer.value_or(false);
            co_return *confirmed;
        };
        bool opened = false;
        try {
            auto opening = openExternalLink(url, std::move(confirm));
            opened = co_await std::move(opening);
        } catch (...) {
            opened = false;
        }
        if (global && *confirmed && !opened)
            global->showTipMessage(msg::browserNotOpened());
    }

    CloudArea *cloudArea() const { return m_context->runtime() ? m_context->runtime()->cloudArea() : nullptr; }
    EntryManifestService *entries() const
    {
        CloudArea *area = cloudArea();
        return area ? area->entries.get() : nullptr;
    }
    AccountCloudClient *account() const { return m_context->container().service<AccountCloudClient>(); }
    ManagedProfileService *managedProfile() const { return m_context->container().service<ManagedProfileService>(); }
    // Built at the first use after a reset, so a store that lost access is
    // not reused. A refusal of the saved login is the dialog's to say; it
    // does not ask to sign in again (the session is not what was refused).
    std::shared_ptr<SecureCredentialStore> savedLoginStoreProvider()
    {
        if (!m_store)
            m_store = std::make_shared<SecureCredentialStore>(CredentialAccess::instance().sharedChannel(),
                                                              RefusalFlag::leftToCaller);
        return m_store;
    }

    UiContext *m_context;
    std::vector<state::Subscription> m_subs;
    std::shared_ptr<SecureCredentialStore> m_store;
};

} // namespace

AccountActions *actionsFor(UiContext *context, QObject *owner)
{
    if (!context)
        return nullptr;
    if (auto *service = context->container().service<AccountActions>())
        return service;
    return new ProgramAccountActions(context, owner);
}

} // namespace qv::account
