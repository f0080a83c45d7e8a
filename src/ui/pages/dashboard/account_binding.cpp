// The program's account calls: the sign-in state from its provider, the
// cloud area's client for restore and sync, the platform's dialogs for the
// recovery file and the diagnostics file. What the cloud area does not
// offer yet (the sign-in itself, the saved login, the login entries)
// answers as a machine without an account would.

#include "account_models.h"

#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/startup/runtime_areas.h"
#include "app/state/cloud_providers.h"
#include "app/state/provider_container.h"
#include "cloud/cloud_services.h"
#include "ui/controls/context.h"
#include "desktop/links.h"
#include "model/messages.h"
#include "net/profile_download.h"

#include <QClipboard>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace qv::account {

namespace {

Phase toPhase(QuorvelAuthPhase phase)
{
    switch (phase) {
    case QuorvelAuthPhase::signedOut: return Phase::signedOut;
    case QuorvelAuthPhase::restoring: return Phase::checking;
    case QuorvelAuthPhase::signedIn: return Phase::signedIn;
    case QuorvelAuthPhase::failed: return Phase::failed;
    }
    return Phase::signedOut;
}

QString unavailable() { return QStringLiteral("The login entries are not available"); }

class ProgramAccountActions final : public AccountActions {
public:
    ProgramAccountActions(UiContext *context, QObject *owner) : AccountActions(owner), m_context(context)
    {
        m_sub = context->container().listen(state::quorvelAuthActionProvider,
                                            [this](const QuorvelAuthState &) { emit changed(); });
    }

    Snapshot snapshot() const override
    {
        const QuorvelAuthState auth = m_context->container().read(state::quorvelAuthActionProvider);
        Snapshot s;
        s.phase = toPhase(auth.phase);
        return s;
    }

    QCoro::Task<bool> signIn(QString, QString) override { co_return false; }
    QCoro::Task<bool> signOutAccount() override { co_return true; }

    QCoro::Task<void> restoreSession() override
    {
        if (CloudArea *area = cloudArea(); area && area->cloud) {
            auto restoring = area->cloud->restoreSession();
            co_await std::move(restoring);
        }
    }

    QCoro::Task<void> signOut() override { co_return; }

    QCoro::Task<void> afterSignIn() override
    {
        if (CloudArea *area = cloudArea(); area && area->managed) {
            auto restoring = area->managed->restoreAtStart();
            co_await std::move(restoring);
        }
        auto syncing = sync();
        co_await std::move(syncing);
    }

    QCoro::Task<bool> sync() override
    {
        CloudArea *area = cloudArea();
        if (!area || !area->managed)
            co_return false;
        auto syncing = area->managed->syncWithDiagnostics(QDateTime::currentDateTimeUtc());
        co_return co_await std::move(syncing);
    }

    QCoro::Task<Result<std::optional<SavedLogin>>> readSavedLogin() override
    {
        co_return Result<std::optional<SavedLogin>>::success(std::nullopt);
    }
    QCoro::Task<Result<void>> saveLogin(QString, QString) override { co_return Result<void>::success(); }
    QCoro::Task<Result<void>> deleteSavedLogin() override { co_return Result<void>::success(); }
    void resetSavedLoginStore() override {}

    QCoro::Task<Result<void>> refreshEntries() override
    {
        co_return Result<void>::error(unavailable(), QStringLiteral("manifest_unavailable"));
    }

    QCoro::Task<Result<std::optional<QString>>> pickRecoveryFile() override
    {
        using Picked = Result<std::optional<QString>>;
        FileDialogs *files = m_context->container().service<FileDialogs>();
        if (!files)
            co_return Picked::error(QStringLiteral("No file dialog"));
        auto picking = files->pickFile();
        const std::optional<PickedFile> picked = co_await std::move(picking);
        if (!picked)
            co_return Picked::success(std::nullopt);
        QFile file(picked->path);
        if (!file.open(QIODevice::ReadOnly))
            co_return Picked::error(file.errorString());
        // One byte past the limit is enough to refuse the file.
        QByteArray bytes;
        while (bytes.size() <= kRecoveryFileLimit && !file.atEnd()) {
            const QByteArray chunk = file.read(8192);
            if (chunk.isEmpty())
                break;
            bytes += chunk;
        }
        const Result<QString> text = recoveryFileText(file.size(), bytes);
        if (!text.isSuccess())
            co_return Picked::failed(text);
        co_return Picked::success(text.data);
    }

    QCoro::Task<Result<void>> importRecovery(QString) override
    {
        co_return Result<void>::error(unavailable(), QStringLiteral("manifest_unavailable"));
    }

    QCoro::Task<Result<QString>> diagnosticsReport() override
    {
        const QuorvelAuthState auth = m_context->container().read(state::quorvelAuthActionProvider);
        QJsonObject doc;
        doc.insert(QStringLiteral("auth_phase"), phaseName(toPhase(auth.phase)));
        doc.insert(QStringLiteral("app_version"), QCoreApplication::applicationVersion());
        co_return Result<QString>::success(QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Indented)));
    }

    QCoro::Task<Result<std::optional<QString>>> saveFile(QString fileName, QByteArray bytes) override
    {
        using Saved = Result<std::optional<QString>>;
        FileDialogs *files = m_context->container().service<FileDialogs>();
        if (!files)
            co_return Saved::error(QStringLiteral("No file dialog"));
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
        GlobalState *global = &m_context->global();
        std::function<QCoro::Task<bool>(QString)> confirm = [global](QString link) -> QCoro::Task<bool> {
            auto asking =
                global->dialogs().showMessageDialog(Messages::text(QStringLiteral("externalLink")), link, true);
            const std::optional<bool> answer = co_await std::move(asking);
            co_return answer.value_or(false);
        };
        auto opening = openExternalLink(url, std::move(confirm));
        (void)opening;
    }

    void showTip(const QString &text) override { m_context->global().showTipMessage(text); }
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }

private:
    CloudArea *cloudArea() const { return m_context->runtime() ? m_context->runtime()->cloudArea() : nullptr; }

    UiContext *m_context;
    state::Subscription m_sub;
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
