/*
 * Feeds the profiles page and turns its commands into calls on the actions and the store. attach
 * listens to the container, and readProfiles rebuilds the rows whenever the stored list, the
 * current id or a profile's updating flag changes, sending a signal only for what differs.
 * Commands look the profile up in the store by its id text and do not edit the list model; the
 * page follows the store through the listeners. Longer work runs in coroutines that are started
 * and not awaited, and that guard the objects the page may outlive or lose with QPointer where
 * they use them after a wait.
 */
#include "ui/pages/profiles/profiles_view_model.h"

#include "ui/controls/frame_texts.h"

#include "app/actions/profiles_action.h"
#include "app/actions/setup_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/startup/profile_wiring.h"
#include "app/startup/runtime_areas.h"
#include "app/state/app_state_providers.h"
#include "app/state/db_providers.h"
#include "app/state/profile_selectors.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "model/l10n/msg.h"
#include "model/messages.h"
#include "model/result_task.h"
#include "app/actions/common_actions.h"
#include "model/utils.h"
#include "ui/controls/context.h"
#include "ui/controls/id_text.h"
#include "ui/controls/subscription_line.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace qv {

// ---- pure parts ----------------------------------------------------------------

ProfileListModel::Row profileRow(const Profile &profile, bool updating)
{
    ProfileListModel::Row row;
    row.id = profile.id;
    row.label = profileDisplayLabel(profile);
    row.isUrl = !profile.url.isEmpty();
    // A profile that was never updated gets an invalid date.
    row.lastUpdate = profile.lastUpdateDate.value_or(QDateTime());
    // The subscription stays empty for a profile without a URL, whatever the stored profile holds.
    if (row.isUrl)
        row.subscription = profile.subscriptionInfo;
    row.updating = updating;
    return row;
}

QString profileUrlError(const QString &text)
{
    return ui::urlError(text, QString()).trimmed();
}

QStringList movedIds(QStringList ids, int from, int to)
{
    // QList::move needs both indexes in range, so a drop outside the list changes nothing. `to` is
    // the place in the finished list: moving 0 to 2 in a, b, c, d gives b, c, a, d.
    if (from < 0 || to < 0 || from >= ids.size() || to >= ids.size())
        return ids;
    ids.move(from, to);
    return ids;
}

// ---- list model ------------------------------------------------------------------

ProfileListModel::ProfileListModel(QObject *parent) : KeyedListModel(parent) {}
ProfileListModel::~ProfileListModel() = default;

int ProfileListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows, and a row has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ProfileListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case IdRole: return ui::idText(row.id);
    case LabelRole: return row.label;
    case IsUrlRole: return row.isUrl;
    case LastUpdateRole: return row.lastUpdate;
    case SubscriptionRole: return ui::subscriptionInfoValue(row.subscription);
    case UpdatingRole: return row.updating;
    default: return {};
    }
}

QHash<int, QByteArray> ProfileListModel::roleNames() const
{
    return {{IdRole, "profileId"},     {LabelRole, "label"},           {IsUrlRole, "isUrl"},
            {LastUpdateRole, "lastUpdate"}, {SubscriptionRole, "subscription"}, {UpdatingRole, "updating"}};
}

void ProfileListModel::setRows(const std::vector<Row> &rows)
{
    // The profile id is the row's key, since it stays the same when the label, the order or the
    // flags change.
    syncRows(m_rows, rows, [](const Row &r) { return r.id; });
}

// ---- view model ------------------------------------------------------------------

struct ProfilesViewModel::State {
    // The listeners that last as long as the attached context.
    std::vector<state::Subscription> subscriptions;
    // One listener per profile, made anew by readProfiles when the ids change.
    std::vector<state::Subscription> updatingFlags;
    // The ids, in list order, that updatingFlags was made for.
    std::vector<qint64> watchedIds;
};

namespace {

QCoro::Task<> confirmAndDelete(QPointer<ProfilesViewModel> model, GlobalState *global, ProfilesAction *action, qint64 id)
{
    // The action is guarded as well as the model, because the dialog may stay open for any length
    // of time.
    QPointer<ProfilesAction> guard(action);
    const QString message = Messages::format(QStringLiteral("deleteTip"), {Messages::text(QStringLiteral("profile"))});
    auto asking = global->dialogs().showMessageDialog(Messages::text(QStringLiteral("tip")), message, true);
    const std::optional<bool> answer = co_await std::move(asking);
    // Only an explicit yes deletes; a dialog closed without an answer gives an empty optional and
    // counts as no.
    if (!model || !guard || answer != std::optional<bool>(true))
        co_return;
    auto deleting = guard->deleteProfile(id);
    const Result<void> deleted = co_await std::move(deleting);
    global->showResult(deleted);
}

QCoro::Task<> runUpdateAll(QPointer<ProfilesViewModel> model, ProfilesAction *action, std::vector<Profile> profiles,
                           std::function<void(std::vector<ProfileUpdateFailure>)> done)
{
    auto updating = action->updateAllProfiles(std::move(profiles));
    std::vector<ProfileUpdateFailure> failures = co_await std::move(updating);
    // `done` uses the model without a check of its own, so it may run only while the model is
    // there.
    if (model)
        done(std::move(failures));
}

QCoro::Task<> runSync(GlobalState *global, ProfilesAction *action, Profile profile)
{
    SafeRunOptions options = SafeRunOptions::tipDialog();
    // The flag is the one attach listens to, which is how the page's loading state follows the
    // update. The callbacks need only the global state, so the flag is cleared even if the page
    // has closed.
    options.onStart = [global] { global->loadingFlags().start(LoadingTag::profiles); };
    options.onEnd = [global] { global->loadingFlags().stop(LoadingTag::profiles); };
    std::function<QCoro::Task<Result<void>>()> update = [action, profile] { return action->updateProfile(profile, true); };
    auto run = global->safeRunResult(std::move(update), std::move(options));
    co_await std::move(run);
}

QCoro::Task<> runExport(GlobalState *global, std::shared_ptr<FileDialogs> dialogs, QString label, QString path,
                        UiContext *context)
{
    QPointer<UiContext> guard(context);
    // Reading the file is part of the guarded step, so a file that can't be opened is reported in
    // the same way as a failed save.
    std::function<QCoro::Task<Result<bool>>()> save = [dialogs, label, path]() -> QCoro::Task<Result<bool>> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            co_return Result<bool>::error(file.errorString());
        const QByteArray bytes = file.readAll();
        if (!dialogs)
            co_return Result<bool>::error(msg::noFilePicker());
        auto saving = resultOf(dialogs->saveFile(label, bytes));
        const Result<std::optional<QString>> saved = co_await std::move(saving);
        if (!saved.isSuccess())
            co_return Result<bool>::failed(saved);
        // True only when the dialog gave back a path. No path is a success with false, so the code
        // below shows neither an error nor the success message.
        co_return Result<bool>::success(saved.data->has_value());
    };
    auto run = global->safeRunResult(std::move(save), SafeRunOptions::tipDialog());
    const Result<bool> saved = co_await std::move(run);
    if (guard && saved.isSuccess() && *saved.data)
        guard->showCommonMessage(Messages::text(QStringLiteral("exportSuccess")));
}

QCoro::Task<> runPreview(QPointer<ProfilesViewModel> model, GlobalState *global, SetupAction *setup, qint64 id)
{
    // The profile with the settings as stored, as the profile editors show it.
    std::function<void(const QString &)> showTip = [global](const QString &tip) { global->showTipMessage(tip); };
    auto building = state::applySetupState(global->container(), setup->configBuild(), id, std::move(showTip));
    const QString text = co_await std::move(building);
    if (model)
        emit model->previewReady(ui::idText(id), text);
}

template <class T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    // The task is moved into this coroutine, which holds it until it ends and drops its result;
    // the caller goes on without waiting.
    co_await std::move(task);
}

} // namespace

// The list model exists from the start, so profiles() and count() work before a context is
// attached.
ProfilesViewModel::ProfilesViewModel(QObject *parent)
    : QObject(parent), m_state(std::make_unique<State>()), m_model(std::make_unique<ProfileListModel>())
{
}

ProfilesViewModel::~ProfilesViewModel() = default;

void ProfilesViewModel::classBegin()
{
    attach(UiContext::of(this));
}

void ProfilesViewModel::attach(UiContext *context)
{
    m_context = context;
    // The listeners of a former context go first, also when the new one is null; their callbacks
    // would otherwise still reach readProfiles, which uses m_context unchecked.
    m_state->subscriptions.clear();
    m_state->updatingFlags.clear();
    // Has to be emptied together with the flags: with the same ids in the new container,
    // readProfiles would take them for watched and add no listeners.
    m_state->watchedIds.clear();
    if (!context)
        return;
    auto &c = context->container();
    m_state->subscriptions.push_back(c.listen(state::profilesProvider, [this](const auto &) { readProfiles(); }));
    m_state->subscriptions.push_back(c.listen(state::currentProfileIdProvider, [this](const auto &) { readProfiles(); }));
    m_state->subscriptions.push_back(c.listen(state::loadingProvider(LoadingTag::profiles), [this](const bool &on) {
        if (on != m_loading) {
            m_loading = on;
            emit loadingChanged();
        }
    }));
    m_loading = c.read(state::loadingProvider(LoadingTag::profiles));
    const auto takeColumns = [this](const ProfilesState &s) {
        // At least one column: a stored 0 or -3 becomes 1. The comparison is made in 64 bits,
        // before the value is narrowed.
        const int columns = int(std::max<qint64>(1, s.columns));
        if (columns != m_columns) {
            m_columns = columns;
            emit columnsChanged();
        }
    };
    m_state->subscriptions.push_back(c.listen(state::profilesStateProvider, takeColumns));
    // The value already stored is taken by the same function that takes later changes.
    takeColumns(c.read(state::profilesStateProvider));
    // Fills the rows for the first time and sets up the listeners of the updating flags.
    readProfiles();
}

QObject *ProfilesViewModel::profiles() const
{
    return m_model.get();
}

int ProfilesViewModel::count() const
{
    return m_model->rowCount();
}

void ProfilesViewModel::readProfiles()
{
    // Needs a context: attach calls this after its null check, and the listeners are cleared when
    // the context goes.
    auto &c = m_context->container();
    const std::vector<Profile> &profiles = c.read(state::profilesProvider);
    std::vector<qint64> ids;
    std::vector<ProfileListModel::Row> rows;
    for (const Profile &p : profiles) {
        ids.push_back(p.id);
        rows.push_back(profileRow(p, c.read(state::isUpdatingProvider(profileUpdatingKey(p.id)))));
    }
    // One listener per profile's updating flag, renewed when the ids change.
    if (ids != m_state->watchedIds) {
        m_state->watchedIds = ids;
        m_state->updatingFlags.clear();
        for (qint64 id : ids)
            m_state->updatingFlags.push_back(
                c.listen(state::isUpdatingProvider(profileUpdatingKey(id)), [this](const bool &) { readProfiles(); }));
    }
    // Taken before setRows, because count() reads the model itself.
    const int before = count();
    m_model->setRows(rows);
    if (before != count())
        emit countChanged();
    // Comes after the rows, so that whoever handles currentIdChanged finds the new current profile
    // in the list.
    const std::optional<qint64> current = c.read(state::currentProfileIdProvider);
    if (current != m_currentId) {
        m_currentId = current;
        emit currentIdChanged();
    }
}

ProfilesAction *ProfilesViewModel::action() const
{
    return m_context ? m_context->container().service<ProfilesAction>() : nullptr;
}

QString ProfilesViewModel::currentIdText() const
{
    return ui::idText(m_currentId);
}

std::optional<Profile> ProfilesViewModel::profileOf(const QString &id, const char *where) const
{
    // `where` names the calling method for the parser. An unreadable id, a missing context and an
    // id the store doesn't know all end in nullopt.
    const std::optional<qint64> parsed = ui::idFromText(id, where);
    if (!m_context || !parsed)
        return std::nullopt;
    return findById(m_context->container().read(state::profilesProvider), *parsed);
}

QStringList ProfilesViewModel::profileIds() const
{
    QStringList out;
    // In the order of the rows, and as the id texts that movedIds and reorder work with.
    for (const auto &row : m_model->rows())
        out.push_back(ui::idText(row.id));
    return out;
}

QString ProfilesViewModel::labelOf(const QString &id) const
{
    // Looks in the rows and not in the store, so it needs no context; an unreadable or unknown id
    // gives an empty label.
    const std::optional<qint64> parsed = ui::idFromText(id, "ProfilesViewModel.labelOf");
    for (const auto &row : m_model->rows())
        if (parsed && row.id == *parsed)
            return row.label;
    return {};
}

void ProfilesViewModel::select(const QString &id)
{
    // Only the store is written; m_currentId follows through the listener on
    // currentProfileIdProvider.
    if (const std::optional<Profile> profile = profileOf(id, "ProfilesViewModel.select"))
        m_context->container().set(state::currentProfileIdProvider, std::optional<qint64>(profile->id));
}

void ProfilesViewModel::sync(const QString &id)
{
    ProfilesAction *a = action();
    if (!a)
        return;
    const std::optional<Profile> profile = profileOf(id, "ProfilesViewModel.sync");
    // A profile without a URL has no address to update from.
    if (!profile || profile->url.isEmpty())
        return;
    // The context needs no check here, since action() is null without one.
    runSync(&m_context->global(), a, *profile);
}

void ProfilesViewModel::setUpdatingAll(bool running)
{
    if (running == m_updatingAll)
        return;
    m_updatingAll = running;
    emit updatingAllChanged();
}

void ProfilesViewModel::updateAll()
{
    ProfilesAction *a = action();
    // A second call during a running round is ignored.
    if (!a || m_updatingAll)
        return;
    // Set before the round starts: if it ended without ever waiting, `done` would clear the flag
    // first, and setting it afterwards would leave it on.
    setUpdatingAll(true);
    QPointer<ProfilesViewModel> self(this);
    std::function<void(std::vector<ProfileUpdateFailure>)> done = [self](std::vector<ProfileUpdateFailure> failures) {
        QVariantList rows;
        for (const auto &f : failures)
            rows.push_back(QVariantMap{{QStringLiteral("label"), f.label}, {QStringLiteral("error"), f.error}});
        // Cleared before the failures are sent, so that a handler of updateAllFailed can start
        // another round.
        self->setUpdatingAll(false);
        if (!rows.isEmpty())
            emit self->updateAllFailed(rows);
    };
    // The round works on a copy of the list as it is now; a profile added later is not part of it.
    runUpdateAll(self, a, m_context->container().read(state::profilesProvider), std::move(done));
}

void ProfilesViewModel::remove(const QString &id)
{
    ProfilesAction *a = action();
    const std::optional<Profile> profile = profileOf(id, "ProfilesViewModel.remove");
    // Only the id is handed on, so the deletion doesn't depend on a copy of the profile that may
    // age while the dialog is open.
    if (a && profile)
        confirmAndDelete(QPointer<ProfilesViewModel>(this), &m_context->global(), a, profile->id);
}

void ProfilesViewModel::copyLink(const QString &id)
{
    const std::optional<Profile> profile = profileOf(id, "ProfilesViewModel.copyLink");
    if (!profile || profile->url.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(profile->url);
    m_context->showCommonMessage(Messages::text(QStringLiteral("copySuccess")));
}

void ProfilesViewModel::preview(const QString &id)
{
    CoreArea *core = m_context && m_context->runtime() ? m_context->runtime()->coreArea() : nullptr;
    const std::optional<Profile> profile = profileOf(id, "ProfilesViewModel.preview");
    // The page gets an answer in any case: without a core, a setup action or the profile it is an
    // empty text, sent at once under the id as given.
    if (!core || !core->setup || !profile) {
        emit previewReady(id, QString());
        return;
    }
    runPreview(QPointer<ProfilesViewModel>(this), &m_context->global(), core->setup.get(), profile->id);
}

void ProfilesViewModel::editClosed()
{
    CoreArea *core = m_context && m_context->runtime() ? m_context->runtime()->coreArea() : nullptr;
    // Without a running core there is nothing to apply to, but the signal below is sent all the
    // same.
    if (core && core->setup)
        core->setup->applyProfileAfterFrame();
    emit profileReapplied();
}

void ProfilesViewModel::exportFile(const QString &id)
{
    ProfilesAction *a = action();
    if (!a)
        return;
    const std::optional<Profile> profile = profileOf(id, "ProfilesViewModel.exportFile");
    if (!profile)
        return;
    // The label goes along as the name for the saved file, and the context for the message after a
    // success.
    runExport(&m_context->global(), a->fileDialogs(), profileDisplayLabel(*profile), a->profilePath(profile->id),
              m_context);
}

void ProfilesViewModel::addFromUrl(const QString &url)
{
    if (ProfilesAction *a = action())
        discard(a->addProfileFromUrl(url));
}

void ProfilesViewModel::addFromFile()
{
    if (ProfilesAction *a = action())
        discard(a->addProfileFromFile());
}

void ProfilesViewModel::addFromQrImage()
{
    if (ProfilesAction *a = action())
        discard(a->addProfileFromQrImage());
}

void ProfilesViewModel::reorder(const QStringList &ids)
{
    if (!m_context)
        return;
    const std::vector<Profile> &profiles = m_context->container().read(state::profilesProvider);
    std::vector<Profile> ordered;
    // Ids whose profile is gone by now are skipped. With 1, 2, 3 stored, the ids 3, 1 give 3, 1
    // here, and the loop below adds 2.
    for (const QString &id : ids)
        if (std::optional<Profile> p = profileOf(id, "ProfilesViewModel.reorder"))
            ordered.push_back(*p);
    // Profiles added while the sheet was open keep their place at the end.
    for (const Profile &p : profiles)
        if (std::none_of(ordered.begin(), ordered.end(), [&p](const Profile &o) { return o.id == p.id; }))
            ordered.push_back(p);
    GlobalState *global = &m_context->global();
    // The callback holds only the global state, so a failed write can be shown without the view
    // model.
    if (auto *db = m_context->container().service<state::DbProviders>())
        state::Profiles(*db, [global](const Result<void> &failure) { global->showResult(failure); }).reorder(ordered);
}

} // namespace qv
