/*
 * Presents the external providers as two lists of maps, the rule providers and the rest, and runs
 * their updates and side-loads. read() rebuilds both lists when the provider list or a watched
 * updating flag changes, and the actions find a provider by name in the copy it keeps. The work
 * runs in coroutines that hold the context, the action and the model by QPointer, as these can go
 * away during a download or while the file picker is open.
 */
#include "ui/pages/proxies/providers_view_model.h"
#include "ui/pages/proxies/proxies_view_model.h"

#include "app/actions/proxies_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/startup/runtime_areas.h"
#include "model/l10n/msg.h"
#include "net/profile_download.h"
#include "ui/controls/context.h"
#include "ui/controls/subscription_line.h"

#include <QUrl>

namespace qv {

namespace {

// Waits for one update or side-load, shows its outcome and then asks for a refresh of the groups,
// after a failure as well as after a success.
QCoro::Task<> showProviderResult(QPointer<UiContext> context, QPointer<state::ProxiesAction> proxies,
                                 QCoro::Task<Result<void>> running)
{
    Result<void> result = Result<void>::success();
    try {
        result = co_await std::move(running);
    } catch (...) {
        // An exception becomes a failed result, so it reaches the dialog like an ordinary failure
        // and the refresh below still runs.
        result = Result<void>::error(std::current_exception());
    }
    // Shown in the "Tip" dialog; the list keeps the provider as it was.
    if (context)
        context->global().showResult(result, SafeRunOptions::tipDialog());
    if (proxies)
        proxies->updateGroupsDebounced();
}

// Picks a file with the program's own picker and loads it into `provider`;
// nothing picked changes nothing.
QCoro::Task<Result<void>> pickAndSideLoad(QPointer<UiContext> context, QPointer<state::ProxiesAction> proxies,
                                          ExternalProvider provider)
{
    // A missing picker is reported as an error, unlike a cancelled pick, which ends as a success.
    FileDialogs *dialogs = context ? context->container().service<FileDialogs>() : nullptr;
    if (!dialogs)
        co_return Result<void>::error(msg::noFilePicker());
    auto picking = dialogs->pickFile();
    const std::optional<PickedFile> picked = co_await std::move(picking);
    if (!picked || !proxies)
        co_return Result<void>::success();
    auto reading = FileDialogs::readPickedFile(*picked);
    QByteArray bytes = co_await std::move(reading);
    // Checked again because reading the file was another wait, during which the action may have
    // gone.
    if (!proxies)
        co_return Result<void>::success();
    auto loading = proxies->sideLoadProvider(std::move(provider), std::move(bytes));
    co_return co_await std::move(loading);
}

// `proxies` must be set on entry, since it is used before the first wait; syncAll checks it. After
// the wait it can be null.
QCoro::Task<> runSyncAll(QPointer<ProvidersViewModel> self, QPointer<state::ProxiesAction> proxies,
                         std::function<void(QVariantList)> done)
{
    auto updating = proxies->updateAllProviders();
    const auto failures = co_await std::move(updating);
    if (proxies)
        proxies->updateGroupsDebounced();
    QVariantList list;
    for (const auto &[name, error] : failures)
        list.push_back(QVariantMap{{QStringLiteral("label"), name}, {QStringLiteral("error"), error}});
    if (self)
        done(list);
}

} // namespace

// The first subscription watches the provider list, the others one updating flag each. `proxies`
// is the action given to attach, held weakly.
struct ProvidersViewModel::State {
    std::vector<state::Subscription> subscriptions;
    std::vector<ExternalProvider> providers;
    QPointer<state::ProxiesAction> proxies;
};

ProvidersViewModel::ProvidersViewModel(QObject *parent) : QObject(parent), m_state(std::make_unique<State>()) {}
ProvidersViewModel::~ProvidersViewModel() = default;

void ProvidersViewModel::classBegin() { attach(UiContext::of(this)); }

void ProvidersViewModel::attach(UiContext *context, state::ProxiesAction *proxies)
{
    m_context = context;
    m_state->subscriptions.clear();
    m_state->proxies = proxies;
    if (!context)
        return;
    auto &c = context->container();
    // Must stay the first entry: read() cuts the vector back to one element and appends a flag
    // listener per provider. Three providers make four subscriptions.
    m_state->subscriptions.push_back(c.listen(state::providersProvider, [this](const auto &) { read(); }));
    read();
}

// An action passed to attach wins over the runtime's own. The result can be null, so callers check
// it.
state::ProxiesAction *ProvidersViewModel::proxiesAction() const
{
    return m_state->proxies ? m_state->proxies.data() : runtimeProxiesAction(m_context);
}

void ProvidersViewModel::read()
{
    auto &c = m_context->container();
    m_state->providers = c.read(state::providersProvider);
    // The updating flags are read per provider, so each one is watched.
    m_state->subscriptions.resize(1);
    m_proxy.clear();
    m_rule.clear();
    for (const ExternalProvider &p : m_state->providers) {
        // The flag's key is the name with a prefix: provider `a` is watched as `provider_a`.
        const auto &flag = state::isUpdatingProvider(QStringLiteral("provider_") + p.name);
        m_state->subscriptions.push_back(c.listen(flag, [this](bool) {
            // Queued because read() drops the flag subscriptions, including the one whose callback
            // is running now. With `this` as the receiver, Qt discards the call if the model is
            // destroyed first.
            QMetaObject::invokeMethod(this, [this] { read(); }, Qt::QueuedConnection);
        }));
        // A valid time at or before the epoch also counts as no update time.
        const bool hasTime = p.updateAt.isValid() && p.updateAt.toMSecsSinceEpoch() > 0;
        const QVariantMap entry{{QStringLiteral("name"), p.name},
                                {QStringLiteral("type"), p.type},
                                {QStringLiteral("vehicleType"), p.vehicleType},
                                {QStringLiteral("count"), p.count},
                                {QStringLiteral("updateAt"), p.updateAt},
                                {QStringLiteral("hasTime"), hasTime},
                                // Nothing ever loaded: the core reports no
                                // update time and no entries.
                                {QStringLiteral("notLoaded"), !hasTime && p.count == 0},
                                {QStringLiteral("updating"), c.read(flag)},
                                {QStringLiteral("subscription"), ui::subscriptionInfoValue(p.subscriptionInfo)}};
        (p.type == QLatin1String("Rule") ? m_rule : m_proxy).push_back(entry);
    }
    // One signal serves both lists, so it is sent after both are complete.
    emit providersChanged();
}

// Only providers with the vehicle type HTTP are updated; for another type or an unknown name
// nothing happens. upload makes no such distinction.
void ProvidersViewModel::sync(const QString &name)
{
    auto *proxies = proxiesAction();
    for (const ExternalProvider &p : m_state->providers)
        if (p.name == name && p.vehicleType == QLatin1String("HTTP") && proxies)
            showProviderResult(m_context, proxies, proxies->updateProvider(p));
}

void ProvidersViewModel::syncAll()
{
    auto *proxies = proxiesAction();
    if (!proxies)
        return;
    QPointer<ProvidersViewModel> self(this);
    runSyncAll(self, proxies, [self](QVariantList failures) {
        if (self)
            emit self->syncAllFinished(failures);
    });
}

void ProvidersViewModel::upload(const QString &name)
{
    auto *proxies = proxiesAction();
    if (!proxies)
        return;
    for (const ExternalProvider &p : m_state->providers)
        if (p.name == name)
            showProviderResult(m_context, proxies, pickAndSideLoad(m_context, proxies, p));
}

} // namespace qv
