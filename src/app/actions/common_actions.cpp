#include "app/actions/common_actions.h"

#include "model/web_url.h"
#include "app/state/app_state_providers.h"
#include "model/l10n/msg.h"
#include "app/state/db_providers.h"
#include "app/startup/global_state.h"
#include "app/state/settings_providers.h"
#include "core/core_facade.h"
#include "model/one_shot.h"
#include "model/result_task.h"
#include "model/utils.h"
#include "storage/app_paths.h"
#include "storage/preferences_store.h"

#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>

namespace qv {

namespace {

constexpr std::array<Mode, 3> kModeCycle{Mode::rule, Mode::global, Mode::direct};

// The loaded list of an asynchronous list provider. A list that is still
// loading or failed is an error, not an empty list: the sweep would take
// every file for unused.
template <class T>
QCoro::Task<T> loadedValue(state::Container *c, const state::StateProvider<state::AsyncValue<T>> *provider,
                           std::chrono::milliseconds limit, QString (*lateText)(), QString (*missingText)())
{
    auto settled = std::make_shared<OneShot>();
    auto sub = c->listen(*provider, [settled](const state::AsyncValue<T> &v) {
        if (!v.loading)
            settled->complete();
    });
    if (c->read(*provider).loading) {
        auto waiting = OneShot::wait(settled, limit);
        if (!co_await std::move(waiting))
            throw AppError(QStringLiteral("timeout"), lateText());
    }
    const state::AsyncValue<T> current = c->read(*provider);
    if (current.error)
        throw AppError(QStringLiteral("load_failed"), *current.error);
    if (!current.value)
        throw AppError(QStringLiteral("load_failed"), missingText());
    T value = *current.value;
    co_return value;
}

struct DeleteRound {
    std::vector<QString> errors; // in the order the deletions finished
};

QCoro::Task<> deleteOne(StoreAction::DeleteFile deleteFile, QString path, std::shared_ptr<DeleteRound> round)
{
    QString error;
    try {
        auto deleting = deleteFile(path);
        error = co_await std::move(deleting);
    } catch (...) {
        error = errorText(std::current_exception());
        if (error.isEmpty())
            error = msg::unknownError();
    }
    if (!error.isEmpty())
        round->errors.push_back(error);
}

} // namespace

struct StoreAction::Pending {
    std::vector<std::function<void()>> undos; // for the changes the next save carries
    std::optional<Config> undone;             // what the last undo left; not written again
};

namespace {

QCoro::Task<> saveConfigDetached(PreferencesStore *store, Config config,
                                 std::function<void(const Result<void> &)> refused,
                                 std::vector<std::function<void()>> undos = {},
                                 std::function<void()> afterUndo = {})
{
    bool saved = false;
    const bool runOnlyBefore = store->passwordKeptForThisRunOnly();
    try {
        auto saving = store->saveConfig(std::move(config));
        saved = co_await std::move(saving);
    } catch (...) {
        saved = false;
    }
    if (saved) {
        // The settings are stored, but the WebDAV password only for this run
        // (the keychain refused it, as after a cancelled keyring prompt): the
        // backups work now, and the user learns why the next start asks for
        // the password again. Said once, when it begins.
        if (!runOnlyBefore && store->passwordKeptForThisRunOnly()) {
            AppLogger::instance().log(QStringLiteral("The WebDAV password is kept in memory for this run only"),
                                      LogLevel::warning);
            if (refused)
                refused(Result<void>::error(msg::webDavPasswordNotKept(), QStringLiteral("secret_not_kept")));
        }
        co_return;
    }
    // The log keeps the system's reason; the user reads what was not stored.
    AppLogger::instance().log(QStringLiteral("The settings were not saved: ") + (store->unavailableReason().isEmpty() ? store->lastWriteError() : store->unavailableReason()),
                              LogLevel::warning);
    for (auto undo = undos.rbegin(); undo != undos.rend(); ++undo)
        (*undo)();
    if (!undos.empty() && afterUndo)
        afterUndo();
    if (refused)
        refused(Result<void>::error(msg::settingsNotSaved(), QStringLiteral("write_refused")));
}

} // namespace

// ---- CommonAction ---------------------------------------------------------------

void CommonAction::toggleShowTrayTitle()
{
    state::updateAppSettings(m_c, [](AppSettingProps props) {
        props.showTrayTitle = !props.showTrayTitle;
        return props;
    });
}

void CommonAction::cycleMode()
{
    m_c.updateIfChanged(state::patchClashConfigProvider, [](PatchClashConfig config) {
        const auto it = std::find(kModeCycle.begin(), kModeCycle.end(), config.mode);
        if (it != kModeCycle.end())
            config.mode = std::next(it) == kModeCycle.end() ? kModeCycle.front() : *std::next(it);
        return config;
    });
}

// ---- StoreAction ----------------------------------------------------------------

StoreAction::StoreAction(Services services) : m_s(std::move(services)), m_pending(std::make_shared<Pending>())
{
    if (!m_s.debouncer)
        m_s.debouncer = &Debouncer::instance();
    if (!m_s.deleteFile) {
        m_s.deleteFile = [](QString path) -> QCoro::Task<QString> {
            CoreFacade *facade = CoreFacade::instance();
            if (!facade)
                throw AppError(QStringLiteral("core_unavailable"), msg::coreNotAvailable());
            return facade->coreDeleteFile(std::move(path));
        };
    }
}

StoreAction::~StoreAction()
{
    // The pending write refers to this action's container and store.
    m_s.debouncer->cancel(FunctionTag::savePreferences);
}

void StoreAction::savePreferencesDebounced()
{
    if (m_discarded)
        return;
    state::Container *container = m_s.container;
    PreferencesStore *store = m_s.preferences;
    m_s.debouncer->call(FunctionTag::savePreferences, [container, store, refused = m_s.refused, pending = m_pending] {
        Config config = container->read(state::configProvider);
        const std::optional<Config> undone = std::exchange(pending->undone, std::nullopt);
        std::vector<std::function<void()>> undos = std::exchange(pending->undos, {});
        if (undone == config && undos.empty())
            return;
        auto afterUndo = [container, pending] { pending->undone = container->read(state::configProvider); };
        saveConfigDetached(store, std::move(config), refused, std::move(undos), std::move(afterUndo));
    });
}

void StoreAction::undoIfRefused(std::function<void()> undo)
{
    if (!m_discarded && undo)
        m_pending->undos.push_back(std::move(undo));
}

void StoreAction::discardSettings()
{
    // Only this action arms the save: cancelling the waiting one and arming
    // no other is all it takes.
    m_discarded = true;
    m_s.debouncer->cancel(FunctionTag::savePreferences);
}

QCoro::Task<Result<void>> StoreAction::cleanUnusedFiles()
{
    // A list that did not load or a directory that cannot be listed ends the
    // sweep before anything is deleted; it is the result like a failed
    // deletion.
    auto finding = resultOf(unusedFiles());
    const Result<std::vector<QString>> unused = co_await std::move(finding);
    if (!unused.isSuccess())
        co_return Result<void>::failed(unused);
    if (unused.data->empty())
        co_return Result<void>::success();

    auto round = std::make_shared<DeleteRound>();
    std::vector<QCoro::Task<>> deletions;
    deletions.reserve(unused.data->size());
    for (const QString &path : *unused.data)
        deletions.push_back(deleteOne(m_s.deleteFile, path, round));
    for (auto &deletion : deletions)
        co_await std::move(deletion);
    if (!round->errors.empty())
        co_return Result<void>::error(round->errors.front(), QStringLiteral("delete_failed"));
    co_return Result<void>::success();
}

QCoro::Task<std::vector<QString>> StoreAction::unusedFiles()
{
    state::Container *c = m_s.container;
    // Holding the feeds keeps both lists current while we wait for them.
    state::Subscription scriptsFeed = m_s.db->attachScripts();
    auto loadingProfiles = loadedValue(c, &state::profilesStreamProvider, m_s.listLoadLimit, msg::profilesNotLoadedInTime, msg::profilesNotLoaded);
    (void)co_await std::move(loadingProfiles);
    auto loadingScripts = loadedValue(c, &state::scriptsProvider, m_s.listLoadLimit, msg::scriptsNotLoadedInTime, msg::scriptsNotLoaded);
    const std::vector<Script> scripts = co_await std::move(loadingScripts);
    scriptsFeed.cancel();

    QSet<qint64> profileIds;
    for (const Profile &p : c->read(state::profilesProvider))
        profileIds.insert(p.id);
    QSet<qint64> scriptIds;
    for (const Script &s : scripts)
        scriptIds.insert(s.id);

    auto listing = m_s.paths->listUnusedFiles(profileIds, scriptIds);
    std::vector<QString> unused = co_await std::move(listing);
    co_return unused;
}

// ---- ThemeAction ----------------------------------------------------------------

ThemeAction::ThemeAction(state::Container &container, std::function<Brightness()> platformBrightness,
                         AfterNextFrame afterNextFrame)
    : m_c(container), m_platformBrightness(std::move(platformBrightness)), m_afterNextFrame(std::move(afterNextFrame)),
      m_guard(std::make_unique<QObject>())
{
    // The job writes to the container: it must not run once this action (and
    // with it, possibly, the container's owner) is gone.
    if (!m_afterNextFrame)
        m_afterNextFrame = [guard = m_guard.get()](std::function<void()> job) {
            QTimer::singleShot(0, guard, std::move(job));
        };
}

void ThemeAction::updateBrightnessAfterFrame()
{
    state::Container *c = &m_c;
    m_afterNextFrame([c, brightness = m_platformBrightness] { c->set(state::systemBrightnessProvider, brightness()); });
}

void ThemeAction::updateViewSizeAfterFrame(ViewSize size)
{
    state::Container *c = &m_c;
    m_afterNextFrame([c, size] { c->set(state::viewSizeProvider, size); });
}

// ---- GeoResourceAction ----------------------------------------------------------

Result<void> GeoResourceAction::updateGeoUrl(GeoResource resource, const QString &url)
{
    if (!isWebUrl(url))
        return Result<void>::error(msg::invalidUrl(), QStringLiteral("invalid_url"));
    m_c.updateIfChanged(state::patchClashConfigProvider, [resource, &url](PatchClashConfig config) {
        GeoXUrl next;
        for (const auto &[key, value] : config.geoXUrl)
            next.insert(key, value);
        next.insert(resource, url);
        config.geoXUrl = std::move(next);
        return config;
    });
    return Result<void>::success();
}

} // namespace qv
