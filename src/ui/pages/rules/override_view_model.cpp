/*
 * Turns the providers of one profile into properties for its override page, and turns taps into
 * database writes. Setting the context or the profile id runs `reattach`, which drops the old
 * subscriptions and listens anew. The getters keep no copies but read the providers when called,
 * so the listeners have nothing to do but emit the signals that make bindings read again. Mode and
 * script changes go through `updateById`; quick fill runs as a coroutine that asks first. Without
 * a context the state getters give neutral values and the writes do nothing.
 */
#include "ui/pages/rules/override_view_model.h"

#include "app/actions/rules_action.h"
#include "app/startup/global_state.h"
#include "app/state/db_providers.h"
#include "app/state/profile_selectors.h"
#include "app/state/selectors.h"
#include "model/messages.h"
#include "model/utils.h"
#include "ui/controls/context.h"
#include "ui/controls/id_text.h"

#include <QFile>
#include <QPointer>

namespace qv {

struct OverrideViewModel::State {
    std::vector<state::Subscription> subscriptions;
};

namespace {

// The model may be destroyed during any of the waits, hence the QPointer. `db` and `global` are
// plain pointers used after the waits, so both must outlive the coroutine. From the loaded
// configuration on, the fill no longer depends on the model: it is written even when the page has
// closed.
QCoro::Task<> runQuickFill(QPointer<OverrideViewModel> model, state::DbProviders *db, GlobalState *global,
                           qint64 profileId)
{
    auto asking = global->dialogs().showMessageDialog(Messages::text(QStringLiteral("tip")),
                                                      Messages::text(QStringLiteral("confirmOverwriteTip")), true);
    const std::optional<bool> answer = co_await std::move(asking);
    // The answer has three states: yes, no and none. No and none both end here without
    // `quickFillDone`, so a listener must not wait for that signal after a cancelled question.
    if (!model || answer != std::optional<bool>(true))
        co_return;
    ClashConfig config;
    try {
        auto loading = db->container().future(state::clashConfigProvider(profileId));
        config = co_await std::move(loading);
    } catch (...) {
        // A configuration that does not load ends quick fill before any write.
        if (model)
            emit model->quickFillDone(false);
        co_return;
    }
    RulesAction action(*db);
    auto filling = action.quickFill(profileId, config);
    const Result<void> filled = co_await std::move(filling);
    // The write was undone as a whole; it says what was not stored.
    if (!filled.isSuccess())
        global->showResult(filled, SafeRunOptions::tipDialog());
    if (model)
        emit model->quickFillDone(filled.isSuccess());
}

// The mode or script choice that fails to store goes back, and says so here.
state::WriteFailureReport overrideWriteReport(GlobalState *global)
{
    // The report may run after this function has returned, so it captures the pointer by value;
    // the GlobalState must outlive the write.
    return [global](const Result<void> &failure) { global->showResult(failure); };
}

std::optional<Profile> profileById(state::Container &c, qint64 id)
{
    for (const Profile &p : c.read(state::profilesProvider))
        if (p.id == id)
            return p;
    return std::nullopt;
}

} // namespace

// With counts 0 and 4 and a configuration that has rules but no groups the answer is false: the
// groups half lacks configured groups, and the rules half fails because 4 is not 0.
bool quickFillOffered(qint64 groupsCount, qint64 rulesCount, bool configHasGroups, bool configHasRules)
{
    return (groupsCount == 0 && configHasGroups) || (rulesCount == 0 && configHasRules);
}

OverrideViewModel::OverrideViewModel(QObject *parent) : QObject(parent), m_state(std::make_unique<State>()) {}
OverrideViewModel::~OverrideViewModel() = default;

// QML calls this before it assigns properties, so `attach` usually finds no profile yet and the
// later assignment of the id does the subscribing.
void OverrideViewModel::classBegin()
{
    attach(UiContext::of(this));
}

void OverrideViewModel::attach(UiContext *context)
{
    m_context = context;
    reattach();
}

QString OverrideViewModel::profileIdText() const
{
    return ui::idText(m_profileId);
}

void OverrideViewModel::setProfileIdText(const QString &id)
{
    setProfileId(ui::idFromText(id, "OverrideViewModel.profileId"));
}

void OverrideViewModel::setProfileId(std::optional<qint64> id)
{
    if (id == m_profileId)
        return;
    // Stored before the signal, so that a handler of `profileChanged` already reads the new
    // profile.
    m_profileId = id;
    emit profileChanged();
    reattach();
}

void OverrideViewModel::reattach()
{
    // Cleared before the early returns: listeners of the former profile must not go on signalling
    // once the id or the context is gone.
    m_state->subscriptions.clear();
    if (!m_context || !m_profileId)
        return;
    auto &c = m_context->container();
    auto *db = c.service<state::DbProviders>();
    if (!db)
        return;
    auto &subs = m_state->subscriptions;
    const qint64 id = *m_profileId;
    // The lists the editors open on stay loaded while the page is shown.
    subs.push_back(db->attachScripts());
    subs.push_back(db->attachProxyGroupsCount(id));
    subs.push_back(db->attachCustomRulesCount(id));
    subs.push_back(db->attachProxyGroups(id));
    subs.push_back(db->attachCustomRules(id));
    // The listeners capture a bare `this`, which holds because their subscriptions live in
    // `m_state` and go with the model.
    subs.push_back(c.listen(state::overwriteTypeProvider(id), [this](const auto &) { emit modeChanged(); }));
    // `scriptId` is read from the profile and shares its signal with the script list, so a change
    // of the profiles has to raise `scriptsChanged` too.
    subs.push_back(c.listen(state::profilesProvider, [this](const auto &) { emit scriptsChanged(); }));
    subs.push_back(c.listen(state::scriptsProvider, [this](const auto &) { emit scriptsChanged(); }));
    subs.push_back(c.listen(state::proxyGroupsCountProvider(id), [this](const auto &) { emit countsChanged(); }));
    subs.push_back(c.listen(state::customRulesCountProvider(id), [this](const auto &) { emit countsChanged(); }));
    // `showQuickFill` also depends on the configuration, and it is notified through
    // `countsChanged`.
    subs.push_back(c.listen(state::clashConfigProvider(id), [this](const auto &) { emit countsChanged(); }));
    subs.push_back(c.listen(state::customOverwriteDateProvider(id), [](const auto &) {}));
    // Bindings may still show the former profile's values; these signals make them read the new
    // one.
    emit modeChanged();
    emit scriptsChanged();
    emit countsChanged();
}

int OverrideViewModel::mode() const
{
    if (!m_context || !m_profileId)
        return 0;
    return int(m_context->container().read(state::overwriteTypeProvider(*m_profileId)));
}

QVariantList OverrideViewModel::scripts() const
{
    QVariantList out;
    if (!m_context)
        return out;
    // Ids go to QML as text because a JavaScript number cannot hold every 64-bit integer exactly.
    // A list still loading gives no entries.
    for (const Script &s : m_context->container().read(state::scriptsProvider).valueOr())
        out.push_back(QVariantMap{{QStringLiteral("id"), ui::idText(s.id)}, {QStringLiteral("label"), s.label}});
    return out;
}

std::optional<qint64> OverrideViewModel::scriptId() const
{
    if (!m_context || !m_profileId)
        return std::nullopt;
    const auto profile = profileById(m_context->container(), *m_profileId);
    return profile ? profile->scriptId : std::nullopt;
}

QString OverrideViewModel::scriptIdText() const
{
    return ui::idText(scriptId());
}

qint64 OverrideViewModel::groupsCount() const
{
    if (!m_context || !m_profileId)
        return -1;
    // Missing values become -1 rather than 0, since 0 would make `quickFillOffered` take a count
    // still loading for an empty list.
    return m_context->container().read(state::proxyGroupsCountProvider(*m_profileId)).valueOr(-1);
}

qint64 OverrideViewModel::rulesCount() const
{
    if (!m_context || !m_profileId)
        return -1;
    return m_context->container().read(state::customRulesCountProvider(*m_profileId)).valueOr(-1);
}

bool OverrideViewModel::showQuickFill() const
{
    if (!m_context || !m_profileId)
        return false;
    const auto config = m_context->container().read(state::clashConfigProvider(*m_profileId));
    // A configuration in error counts as empty, so both flags below are false and quick fill is
    // not offered from it.
    const ClashConfig loaded = config.error ? ClashConfig{} : config.valueOr();
    return quickFillOffered(groupsCount(), rulesCount(), !loaded.proxyGroups.empty(), !loaded.rules.empty());
}

void OverrideViewModel::requestPreview()
{
    // The page can outlive its profile: a profile deleted while its
    // override sheet is open has no configuration to show.
    if (m_context && m_profileId && profileById(m_context->container(), *m_profileId))
        emit previewRequested();
}

void OverrideViewModel::setMode(int mode)
{
    // The range must be checked before the number is cast to `OverwriteType` below.
    if (!m_context || !m_profileId || mode < 0 || mode > 2)
        return;
    auto *db = m_context->container().service<state::DbProviders>();
    if (!db)
        return;
    state::Profiles(*db, overrideWriteReport(&m_context->global())).updateById(*m_profileId, [mode](const Profile &p) {
        Profile next = p;
        next.overwriteType = OverwriteType(mode);
        return next;
    });
}

void OverrideViewModel::toggleScript(const QString &text)
{
    const std::optional<qint64> parsed = ui::idFromText(text, "OverrideViewModel.toggleScript");
    if (!m_context || !m_profileId || !parsed)
        return;
    const qint64 id = *parsed;
    auto *db = m_context->container().service<state::DbProviders>();
    if (!db)
        return;
    state::Profiles(*db, overrideWriteReport(&m_context->global())).updateById(*m_profileId, [id](const Profile &p) {
        Profile next = p;
        // Decided on the profile handed to the callback, not on what the page shows: with script 7
        // stored, a tap on 7 stores none and a tap on 9 stores 9.
        next.scriptId = p.scriptId == std::optional<qint64>(id) ? std::nullopt : std::optional<qint64>(id);
        return next;
    });
}

void OverrideViewModel::quickFill()
{
    if (!m_context || !m_profileId)
        return;
    auto *db = m_context->container().service<state::DbProviders>();
    if (!db)
        return;
    // The task is not awaited; it goes on by itself. The id is passed by value, so a change of
    // profile while the question is open does not redirect the fill.
    runQuickFill(QPointer<OverrideViewModel>(this), db, &m_context->global(), *m_profileId);
}

} // namespace qv

namespace qv {

bool OverrideViewModel::pageAvailable(const QString &url) const
{
    // QFile knows resources by a leading colon: "qrc:/a.qml" loses its first three characters and
    // is looked up as ":/a.qml". An address of another scheme gives false.
    return url.startsWith(u"qrc:/") && QFile::exists(url.mid(3));
}

} // namespace qv
