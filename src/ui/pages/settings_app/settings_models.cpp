/*
 * Connects the network and application settings held in the state container to QML. Attaching a
 * model to a UiContext subscribes it to its providers and reads them once; after that each
 * notification runs read(), which compares the stored values with those last shown and signals
 * only a difference. The setters leave the models' own copies alone: they write to the container,
 * and the change comes back through the subscription. Without a context, writes are ignored.
 */
#include "ui/pages/settings_app/settings_models.h"

#include "app/actions/common_actions.h"
#include "app/actions/network_settings.h"
#include "app/startup/global_state.h"
#include "app/state/provider_container.h"
#include "app/state/settings_providers.h"
#include "model/bypass_domain.h"
#include "model/enum_traits.h"
#include "ui/controls/context.h"

namespace qv {

// Kept out of the header, which then needs no container types. The callbacks behind these
// subscriptions hold a raw pointer to the model, so the handles belong to it and go with it.
struct NetworkSettingsModel::State {
    std::vector<state::Subscription> subscriptions;
};

NetworkSettingsModel::NetworkSettingsModel(QObject *parent) : QObject(parent), m_state(std::make_unique<State>()) {}
// Defaulted here because unique_ptr can only delete State where the type is complete.
NetworkSettingsModel::~NetworkSettingsModel() = default;

void NetworkSettingsModel::classBegin()
{
    attach(UiContext::of(this));
}

void NetworkSettingsModel::attach(UiContext *context)
{
    m_context = context;
    // Dropped before the null check, so attaching null detaches the model and attaching twice does
    // not leave two sets of callbacks.
    m_state->subscriptions.clear();
    if (!context)
        return;
    auto &c = context->container();
    m_state->subscriptions.push_back(c.listen(state::networkSettingProvider, [this](const auto &) { read(); }));
    m_state->subscriptions.push_back(c.listen(state::patchClashConfigProvider, [this](const auto &) { read(); }));
    // Fills the members now instead of waiting for the first change.
    read();
}

void NetworkSettingsModel::read()
{
    auto &c = m_context->container();
    const NetworkProps &n = c.read(state::networkSettingProvider);
    QStringList bypass(n.bypassDomain.begin(), n.bypassDomain.end());
    // The three properties share one signal, so all three members are assigned before it is
    // emitted and a handler never sees a mix of old and new. A change to some other field of the
    // record passes this test and emits nothing.
    if (n.systemProxy != m_systemProxy || bypass != m_bypass || n.autoSetSystemDns != m_autoDns) {
        m_systemProxy = n.systemProxy;
        m_bypass = bypass;
        m_autoDns = n.autoSetSystemDns;
        emit networkChanged();
    }
    const Tun &tun = c.read(state::patchClashConfigProvider).tun;
    // The stack is kept and compared by its enum name, the form in which QML reads and writes it.
    if (tun.enable != m_tun || enumName(tun.stack) != m_stack) {
        m_tun = tun.enable;
        m_stack = enumName(tun.stack);
        emit tunChanged();
    }
}

QStringList NetworkSettingsModel::tunStacks() const
{
    const auto &names = enumNames<TunStack>();
    return QStringList(names.begin(), names.end());
}

void NetworkSettingsModel::setSystemProxy(bool value)
{
    if (!m_context)
        return;
    // The callback gets its own copy of the whole record and returns it with one field replaced,
    // so the other network settings keep their values. The other setters work the same way.
    m_context->container().updateIfChanged(state::networkSettingProvider, [value](NetworkProps n) {
        n.systemProxy = value;
        return n;
    });
}

void NetworkSettingsModel::setAutoSetSystemDns(bool value)
{
    if (!m_context)
        return;
    m_context->container().updateIfChanged(state::networkSettingProvider, [value](NetworkProps n) {
        n.autoSetSystemDns = value;
        return n;
    });
}

void NetworkSettingsModel::setTunEnable(bool value)
{
    if (!m_context)
        return;
    m_context->container().updateIfChanged(state::patchClashConfigProvider, [value](PatchClashConfig p) {
        p.tun.enable = value;
        return p;
    });
}

void NetworkSettingsModel::setTunStack(const QString &name)
{
    // A name that matches no TunStack gives an empty optional and is ignored; the test below must
    // come before the callback dereferences it.
    const auto stack = tryEnumFromName<TunStack>(name);
    if (!m_context || !stack)
        return;
    m_context->container().updateIfChanged(state::patchClashConfigProvider, [stack](PatchClashConfig p) {
        p.tun.stack = *stack;
        return p;
    });
}

bool NetworkSettingsModel::setBypassDomain(const QStringList &domains)
{
    if (!m_context)
        return false;
    const std::vector<QString> list(domains.begin(), domains.end());
    return m_context->global().showResult(updateBypassDomains(m_context->container(), list));
}

QString NetworkSettingsModel::bypassEntryError(const QString &entry) const
{
    // Needs no context, so an entry can be checked even on a detached model.
    return commandValueProblem(entry);
}

// --- application settings ---

const std::vector<AppSwitch> &appSwitches()
{
    // The row order is the order of keys() and also the index into State::shown. A key need not
    // match its field: "tabAnimation" switches isAnimateToPage and "logcat" switches openLogs. A
    // further bool setting takes only another row here.
    static const std::vector<AppSwitch> rows{
        {"minimizeOnExit", "minimizeOnExitDesc", &AppSettingProps::minimizeOnExit},
        {"autoLaunch", "autoLaunchDesc", &AppSettingProps::autoLaunch},
        {"silentLaunch", "silentLaunchDesc", &AppSettingProps::silentLaunch},
        {"autoRun", "autoRunDesc", &AppSettingProps::autoRun},
        {"tabAnimation", "tabAnimationDesc", &AppSettingProps::isAnimateToPage},
        {"logcat", "logcatDesc", &AppSettingProps::openLogs},
        {"autoCloseConnections", "autoCloseConnectionsDesc", &AppSettingProps::closeConnections},
        {"onlyStatisticsProxy", "onlyStatisticsProxyDesc", &AppSettingProps::onlyStatisticsProxy},
        {"autoCheckUpdate", "autoCheckUpdateDesc", &AppSettingProps::autoCheckUpdate},
    };
    return rows;
}

namespace {
// Returns null for an unknown key, which each caller tests. The pointer stays valid because the
// table is static and constant.
const AppSwitch *appSwitchOf(const QString &key)
{
    for (const AppSwitch &row : appSwitches())
        if (key == QLatin1String(row.key))
            return &row;
    return nullptr;
}
} // namespace

struct AppSettingsModel::State {
    state::Subscription subscription;
    // The last value seen of each switch, by row index; empty means nothing has been read since
    // attach().
    std::vector<bool> shown;
};

AppSettingsModel::AppSettingsModel(QObject *parent) : QObject(parent), m_state(std::make_unique<State>()) {}
AppSettingsModel::~AppSettingsModel() = default;

void AppSettingsModel::classBegin()
{
    attach(UiContext::of(this));
}

void AppSettingsModel::attach(UiContext *context)
{
    m_context = context;
    m_state->subscription = {};
    // Makes the next read() count as a first one, so values from an earlier context are not
    // compared with the new one.
    m_state->shown.clear();
    if (!context)
        return;
    m_state->subscription = context->container().listen(state::appSettingProvider, [this](const auto &) { read(); });
    read();
}

// The first read after attach() only records the values; later ones signal each row that differs.
// If only autoRun went from false to true, row 3 alone differs and valueChanged("autoRun") is the
// single signal.
void AppSettingsModel::read()
{
    const AppSettingProps &app = m_context->container().read(state::appSettingProvider);
    const auto &rows = appSwitches();
    // Must be taken before the resize, which fills the vector with false and would make those look
    // like values already shown.
    const bool first = m_state->shown.empty();
    m_state->shown.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const bool v = app.*(rows[i].field);
        if (!first && v == m_state->shown[i])
            continue;
        m_state->shown[i] = v;
        if (!first)
            emit valueChanged(QLatin1String(rows[i].key));
    }
}

QStringList AppSettingsModel::keys() const
{
    QStringList out;
    for (const AppSwitch &row : appSwitches())
        out.append(QLatin1String(row.key));
    return out;
}

QString AppSettingsModel::subtitleKey(const QString &key) const
{
    const AppSwitch *row = appSwitchOf(key);
    return row ? QLatin1String(row->subtitleKey) : QString();
}

bool AppSettingsModel::value(const QString &key) const
{
    const AppSwitch *row = appSwitchOf(key);
    if (!row || !m_context)
        return false;
    // Reads the container directly, not the recorded copy, so the answer is current even inside a
    // valueChanged handler.
    return m_context->container().read(state::appSettingProvider).*(row->field);
}

void AppSettingsModel::setValue(const QString &key, bool value)
{
    const AppSwitch *row = appSwitchOf(key);
    if (!row || !m_context)
        return;
    state::Container &c = m_context->container();
    const bool before = c.read(state::appSettingProvider).*(row->field);
    if (before == value)
        return;
    // Used for the write and again for its undo, which may run after this method has returned; so
    // the field pointer is captured by value, and the container is referred to directly, not
    // through the model.
    const auto set = [&c, field = row->field](bool from, bool to) {
        state::updateAppSettings(c, [&](AppSettingProps app) {
            // The field changes only if it still holds the expected value. After switching false
            // to true, a refused store runs set(true, false); if the switch is already back at
            // false by then, the undo changes nothing.
            if (app.*field == from)
                app.*field = to;
            return app;
        });
    };
    set(before, value);
    // A switch the settings file did not take shows what the file holds.
    if (auto *store = c.service<StoreAction>())
        store->undoIfRefused([set, before, value] { set(value, before); });
}

} // namespace qv
