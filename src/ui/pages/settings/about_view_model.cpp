/*
 * Gives QML two view models, one for the app's identity, links and update check, the other for the
 * developer switch and test actions. Both take their UiContext in classBegin through attach and
 * test it before use, as it may be null. Actions that wait for a dialog or a job run as coroutines
 * holding QPointers, because the page or the window may close during the wait. Developer mode is
 * shared through the app settings: both view models write it there, and DeveloperViewModel learns
 * of changes by listening.
 */
#include "ui/pages/settings/about_view_model.h"

#include "app/actions/common_actions.h"
#include "app/actions/system_action.h"
#include "model/util_jobs.h"
#include "app/actions/update_check.h"
#include "cloud/cloud_services.h"
#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/startup/runtime_areas.h"
#include "core/core_facade.h"
#include "desktop/links.h"
#include "desktop/tray.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "storage/preferences_store.h"
#include "ui/pages/settings/clear_data.h"
#include "app/state/app_state_providers.h"
#include "app/state/settings_providers.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/runtime.h"
#include "model/utils.h"
#include "ui/controls/context.h"
#include "ui/pages/settings/settings_logic.h"

#include <QDir>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>

namespace qv {

// The counter's callback turns developer mode on. The counter is owned here, so the captured this
// outlives it.
AboutViewModel::AboutViewModel(QObject *parent)
    : QObject(parent), m_counter(std::make_unique<settings::TapCounter>([this] { enableDeveloperMode(); }))
{
}

AboutViewModel::~AboutViewModel() = default;

void AboutViewModel::classBegin() { attach(UiContext::of(this)); }

// The version comes from the context, so changed makes bindings read it again. With a null context
// the version is empty.
void AboutViewModel::attach(UiContext *context)
{
    m_context = context;
    emit changed();
}

QString AboutViewModel::appName() const { return QStringLiteral("Quorvel"); }

QString AboutViewModel::version() const
{
    return m_context ? m_context->global().packageVersion : QString();
}

QString AboutViewModel::projectUrl() const { return QStringLiteral("https://github.com/quorvel/quorvel"); }
QString AboutViewModel::coreUrl() const { return QStringLiteral("https://github.com/quorvel/quorvel-core"); }

QVariantList AboutViewModel::contributors() const
{
    // The link is carried with each entry; the page does not open it.
    const auto entry = [](const char *name, const char *avatar, const char *link) {
        return QVariantMap{{QStringLiteral("name"), QString::fromUtf8(name)},
                           {QStringLiteral("avatar"), QStringLiteral("qrc:/assets/images/avatar/") + QLatin1String(avatar)},
                           {QStringLiteral("link"), QString::fromUtf8(link)}};
    };
    return {entry("Mira Lund", "contributor_1.png", "https://t.me/miralund"),
            entry("Tomas Reyes", "contributor_2.png", "https://t.me/tomasreyes")};
}

void AboutViewModel::tapHeader() { m_counter->tap(); }

void AboutViewModel::enableDeveloperMode()
{
    if (!m_context)
        return;
    // The updater receives the settings by value and returns them changed, so the other settings
    // stay as they were.
    state::updateAppSettings(m_context->container(), [](AppSettingProps app) {
        app.developerMode = true;
        return app;
    });
    m_context->showCommonMessage(Messages::text(QStringLiteral("developerModeEnableTip")));
}

void AboutViewModel::openLink(const QString &url)
{
    if (!m_context)
        return;
    // The lambda captures nothing and takes its state as parameters: these live in the coroutine's
    // frame, while captures would die with the temporary lambda at the first wait. The url is
    // copied for the same reason, as the caller's string may be gone once the dialog is open.
    [](QPointer<AboutViewModel> self, QString url) -> QCoro::Task<> {
        auto asking = self->m_context->global().dialogs().showQuestion(
            Messages::text(QStringLiteral("externalLink")), url, Messages::text(QStringLiteral("go")));
        const std::optional<bool> confirmed = co_await std::move(asking);
        if (confirmed != true)
            co_return;
        auto opening = openInBrowser(QUrl(url));
        // The opening is awaited first, so a confirmed link is opened even if the view model went
        // away during the dialog; only the tip about a failure needs self and its context.
        if (!co_await std::move(opening) && self && self->m_context)
            self->m_context->global().showTipMessage(msg::browserNotOpened());
    }(this, url);
}

void AboutViewModel::checkUpdate()
{
    AppRuntime *runtime = m_context ? m_context->runtime() : nullptr;
    JobsArea *jobs = runtime ? runtime->jobsArea() : nullptr;
    if (!jobs || !jobs->updates) {
        // Only a window over a program that is not (or no longer) running
        // lacks the check.
        if (m_context)
            m_context->global().showTipMessage(msg::updateNotChecked());
        return;
    }
    // The cloud client is optional: without a cloud area the check is started with null.
    CloudArea *cloudArea = runtime->cloudArea();
    CloudClient *cloud = cloudArea ? cloudArea->cloud.get() : nullptr;
    // The check keeps what it needs for its dialogs; the result is shown
    // only while the window's context is still there.
    [](QPointer<UiContext> context, QCoro::Task<Result<void>> checking) -> QCoro::Task<> {
        const Result<void> result = co_await std::move(checking);
        if (context)
            context->global().showResult(result);
    }(m_context, jobs->updates->checkByUser(cloud));
}

// ---- developer -------------------------------------------------------------

struct DeveloperViewModel::State {
    // Holds the settings subscription of the current context; attach empties the list first, so at
    // most one is kept.
    std::vector<state::Subscription> subscriptions;
};

DeveloperViewModel::DeveloperViewModel(QObject *parent) : QObject(parent), m_state(std::make_unique<State>()) {}

// Defaulted after State is defined, because destroying m_state needs the complete type.
DeveloperViewModel::~DeveloperViewModel() = default;

void DeveloperViewModel::classBegin() { attach(UiContext::of(this)); }

void DeveloperViewModel::attach(UiContext *context)
{
    m_context = context;
    // Cleared before the null test, so that detaching drops the old subscription too. The
    // developer mode last read then stays in place.
    m_state->subscriptions.clear();
    if (!context)
        return;
    auto &c = context->container();
    auto read = [this](const AppSettingProps &app) {
        // Other settings share this provider, so an unchanged flag must not raise changed. The
        // first call below takes the current value, later ones come from the listener.
        if (app.developerMode == m_developerMode)
            return;
        m_developerMode = app.developerMode;
        emit changed();
    };
    read(c.read(state::appSettingProvider));
    m_state->subscriptions.push_back(c.listen(state::appSettingProvider, read));
}

void DeveloperViewModel::setDeveloperMode(bool on)
{
    if (!m_context)
        return;
    // Only the stored setting is written here; m_developerMode follows when the listener reports
    // the change, so the property shows what is stored.
    state::updateAppSettings(m_context->container(), [on](AppSettingProps app) {
        app.developerMode = on;
        return app;
    });
}

bool DeveloperViewModel::preRelease() const
{
    return m_context && m_context->global().showPreReleaseBanner;
}

namespace {

// The window's services as they are now: a view that waited on a dialog
// looks them up again, since the program may have ended them meanwhile.
CoreFacade *coreFacadeOf(const UiContext *context)
{
    return context ? context->coreFacade() : nullptr;
}

SystemAction *systemActionOf(const UiContext *context)
{
    if (!context)
        return nullptr;
    SystemArea *area = context->runtime() ? context->runtime()->systemArea() : nullptr;
    return area ? area->system.get() : nullptr;
}

// The exit sequence of `action`, when it is still there.
QCoro::Task<> exitThrough(QPointer<SystemAction> action)
{
    if (!action)
        co_return;
    auto exiting = action->exit();
    co_await std::move(exiting);
}

} // namespace

void DeveloperViewModel::crashTest()
{
    if (!m_context)
        return;
    // Tested before the dialog, so that nobody confirms a crash without a core to run it on.
    // Whether the core is connected is tested only after the answer, as that can change while the
    // dialog is open.
    if (!coreFacadeOf(m_context)) {
        m_context->global().showTipMessage(msg::coreNotAvailable());
        return;
    }
    [](QPointer<DeveloperViewModel> self, QPointer<UiContext> context) -> QCoro::Task<> {
        auto asking = context->global().dialogs().showMessageDialog(
            Messages::text(QStringLiteral("tip")), Messages::text(QStringLiteral("confirmForceCrashCore")), true);
        const std::optional<bool> confirmed = co_await std::move(asking);
        if (!self || !context || confirmed != true)
            co_return;
        CoreFacade *facade = coreFacadeOf(context);
        if (!facade || !facade->coreIsConnected()) {
            context->global().showTipMessage(msg::coreNotAvailable());
            co_return;
        }
        try {
            auto crashing = facade->coreCrash();
            co_await std::move(crashing);
        } catch (const std::exception &e) {
            // The core may well end before it answers: that is the test.
            AppLogger::instance().log(QStringLiteral("crash test: ") + QString::fromUtf8(e.what()));
        }
    }(this, m_context);
}

void DeveloperViewModel::clearData()
{
    if (!m_context)
        return;
    // Clearing ends with the exit sequence; without it nothing is cleared.
    if (!systemActionOf(m_context)) {
        m_context->global().showTipMessage(msg::clearDataUnavailable());
        return;
    }
    [](QPointer<DeveloperViewModel> self, QPointer<UiContext> context) -> QCoro::Task<> {
        auto asking = context->global().dialogs().showMessageDialog(
            Messages::text(QStringLiteral("tip")), Messages::text(QStringLiteral("confirmClearAllData")), true);
        const std::optional<bool> confirmed = co_await std::move(asking);
        // The exit sequence ends the program; without it nothing is cleared.
        QPointer<SystemAction> exitAction = systemActionOf(context);
        // systemActionOf gives null for a vanished context, so the exitAction test also covers the
        // context used below. No wait lies between here and the start of the clearing, so neither
        // is tested again.
        if (!self || !exitAction || confirmed != true)
            co_return;
        // Nothing of the old settings is written after they are cleared,
        // not even a change the exit makes on its way out.
        if (SystemArea *system = context->runtime() ? context->runtime()->systemArea() : nullptr; system && system->store)
            system->store->discardSettings();
        else
            Debouncer::instance().cancel(FunctionTag::savePreferences);
        exitAction->discardPendingSettings();
        // clearAllData gets its work as callbacks and paths. The exit step holds a QPointer that
        // exitThrough tests again, since the action may be gone by the time it runs.
        settings::ClearDataSteps steps;
        steps.clearPreferences = [] { return PreferencesStore::instance().clear(); };
        steps.closeDatabase = [] { return AppDatabase::instance().close(); };
        steps.databasePath = QDir(AppPaths::instance().homeDirPath()).filePath(QStringLiteral("database.sqlite"));
        steps.profilesDir = AppPaths::instance().profilesDirPath();
        steps.exit = [exitAction] { return exitThrough(exitAction); };
        auto clearing = settings::clearAllData(std::move(steps));
        co_await std::move(clearing);
    }(this, m_context);
}

void DeveloperViewModel::pruneCache()
{
    SystemArea *system = m_context && m_context->runtime() ? m_context->runtime()->systemArea() : nullptr;
    if (!system || !system->store) {
        if (m_context)
            m_context->global().showTipMessage(msg::cacheNotPruned());
        return;
    }
    [](QPointer<UiContext> context, QCoro::Task<Result<void>> pruning) -> QCoro::Task<> {
        const Result<void> result = co_await std::move(pruning);
        if (context)
            context->global().showResult(result);
    }(m_context, system->store->cleanUnusedFiles());
}

void DeveloperViewModel::messageTest()
{
    if (m_context)
        m_context->showCommonMessage(Messages::text(QStringLiteral("messageTestTip")));
}

namespace {

QString randomLogText()
{
    static const QString latin = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    auto *random = QRandomGenerator::global();
    // bounded(181) gives 0 to 180, so the length runs from 20 to 200.
    const int length = 20 + int(random->bounded(181));
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i) {
        // The bound is exclusive, so the + 1 makes 0x9FA5 itself reachable. Both kinds of
        // character take one UTF-16 unit, which keeps the text within the reserved length.
        if (random->bounded(2) == 0)
            text += QChar(char16_t(0x4E00 + random->bounded(0x9FA5 - 0x4E00 + 1)));
        else
            text += latin.at(random->bounded(int(latin.size())));
    }
    return text;
}

} // namespace

void DeveloperViewModel::logsTest()
{
    if (!m_context)
        return;
    // Adds 1000 entries within one call, numbered [0] to [999], so their order and any gap show in
    // the list. Each gets its own time stamp and its own addLog call.
    for (int i = 0; i < 1000; ++i) {
        Log log;
        log.logLevel = LogLevel::info;
        log.payload = u'[' + QString::number(i) + u']' + randomLogText();
        log.dateTime = nowStampText();
        state::addLog(m_context->container(), log);
    }
}

} // namespace qv
