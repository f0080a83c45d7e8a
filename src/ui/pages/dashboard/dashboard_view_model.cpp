/*
 * Feeds the dashboard's QML from the app's providers and carries its commands back. attach
 * subscribes to the providers, and the notifications lead to four readers, which copy provider
 * values into members and emit change signals. setTun and setSystemProxy only write to a provider,
 * and the new value comes back through a subscription. Start and restart run as coroutines that
 * may outlive the page, so they work on copies and guarded pointers. MemoryCardModel stands apart:
 * it repeats a measurement on a timer and keeps the last result in a file-level variable.
 */
#include "ui/pages/dashboard/dashboard_view_model.h"

#include "app/actions/proxies_action.h"
#include "app/actions/setup_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/startup/runtime_areas.h"
#include "app/state/app_state_providers.h"
#include "app/state/db_providers.h"
#include "app/state/provider_container.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "core/core_facade.h"
#include "model/enum_traits.h"
#include "model/l10n/msg.h"
#include "model/runtime.h"
#include "model/utils.h"
#include "ui/controls/context.h"
#include "ui/controls/language_switch.h"
#include "ui/pages/dashboard/dashboard_math.h"

#include <QCoro/QCoroTask>
#include <QPointF>

namespace qv {

namespace {

const QString kProxyGroup = QStringLiteral("Proxy");

QVariantList widgetEntries(const std::vector<DashboardWidget> &list)
{
    QVariantList out;
    for (DashboardWidget w : list)
        out.append(QVariantMap{{QStringLiteral("name"), enumName(w)},
                               {QStringLiteral("columns"), dashboardWidgetColumns(w)},
                               {QStringLiteral("rows"), ui::dashboard::widgetRows(w)}});
    return out;
}

} // namespace

// What attach sets up: the subscriptions, whose callbacks hold `this`, and the two actions, which
// a caller of attach may replace.
struct DashboardViewModel::State {
    std::vector<state::Subscription> subscriptions;
    SetRunning setRunning;
    RestartCore restartCore;
};

DashboardViewModel::DashboardViewModel(QObject *parent) : QObject(parent), m_state(std::make_unique<State>()) {}

// Defined where State is complete, which a unique_ptr needs to delete it.
DashboardViewModel::~DashboardViewModel() = default;

void DashboardViewModel::classBegin()
{
    attach(UiContext::of(this));
}

// Binds the model to a context in place of any earlier one; a null context only drops the
// subscriptions. An action left empty gets a default that goes through the context's runtime. The
// first reads come last, when the subscriptions already stand, so no change in between is missed.
void DashboardViewModel::attach(UiContext *context, SetRunning setRunning, RestartCore restartCore)
{
    m_context = context;
    m_state->subscriptions.clear();
    if (!context)
        return;
    if (!setRunning) {
        // The runtime is looked up at each call, not here, so the action works once a core area
        // exists. The captured context lives in the closure, not in the coroutine's frame, so
        // whoever calls this must keep the closure until the task is done.
        setRunning = [context](bool start, bool afterRestart) -> QCoro::Task<Result<void>> {
            AppRuntime *runtime = context->runtime();
            if (!runtime || !runtime->coreArea() || !runtime->coreArea()->setup)
                co_return Result<void>::error(QStringLiteral("the proxy cannot be switched here"));
            co_return co_await runtime->coreArea()->setup->setRunning(start, afterRestart);
        };
    }
    if (!restartCore) {
        restartCore = [context]() -> QCoro::Task<Result<void>> {
            AppRuntime *runtime = context->runtime();
            if (!runtime || !runtime->coreArea() || !runtime->coreArea()->core)
                co_return Result<void>::success();
            auto restarting = runtime->coreArea()->core->restart(false);
            co_return co_await std::move(restarting);
        };
    }
    m_state->setRunning = std::move(setRunning);
    m_state->restartCore = std::move(restartCore);
    auto &c = context->container();
    auto &subs = m_state->subscriptions;
    subs.push_back(c.listen(state::dashboardStateProvider, [this](const auto &) { readWidgets(); }));
    subs.push_back(c.listen(state::coreStatusProvider, [this](const auto &) { readState(); }));
    subs.push_back(c.listen(state::profilesProvider, [this](const auto &) { readState(); }));
    subs.push_back(c.listen(state::patchClashConfigProvider, [this](const auto &) { readState(); }));
    subs.push_back(c.listen(state::networkSettingProvider, [this](const auto &) { readState(); }));
    subs.push_back(c.listen(state::networkDetectionProvider, [this](const auto &) { readState(); }));
    subs.push_back(c.listen(state::localIpProvider, [this](const auto &) { readState(); }));
    subs.push_back(c.listen(state::initProvider, [this](const auto &) { readState(); }));
    // The settings hold more than readState uses; only a change of the disclaimer makes a new read
    // worthwhile.
    subs.push_back(c.listen(state::appSettingProvider, [this](const AppSettingProps &app) {
        if (app.disclaimerAccepted != m_disclaimerAccepted)
            readState();
    }));
    subs.push_back(c.listen(state::proxyNameProvider(kProxyGroup), [this](const auto &) { readState(); }));
    subs.push_back(c.listen(state::selectedProxyNameProvider(kProxyGroup), [this](const auto &) { readState(); }));
    subs.push_back(c.listen(state::realSelectedProxyStateProvider(kProxyGroup), [this](const auto &) { readState(); }));
    // The first groups from the core (or none again), or a fetch that has
    // ended, decide whether "Not selected" may show, whichever groups they are.
    subs.push_back(c.listen(state::groupsProvider, [this](const std::vector<Group> &groups) {
        // True when the list is empty while the flag is set, or has groups while it is not. With
        // groups present and the flag set, the update is skipped.
        if (groups.empty() == m_groupsKnown)
            readState();
    }));
    subs.push_back(c.listen(state::groupsSettledProvider, [this](const auto &) { readState(); }));
    subs.push_back(c.listen(state::isStartProvider, [this](const auto &) { readStart(); }));
    subs.push_back(c.listen(state::suspendProvider, [this](const auto &) { readStart(); }));
    subs.push_back(c.listen(state::runTimeProvider, [this](const auto &) { readStart(); }));
    subs.push_back(c.listen(state::trafficsProvider, [this](const auto &) { readTraffic(); }));
    subs.push_back(c.listen(state::totalTrafficProvider, [this](const auto &) { readTraffic(); }));
    // The current node and the speed are texts made here: they follow a
    // language switch at once, not at the next change of what they show.
    connect(&LanguageNotice::instance(), &LanguageNotice::switched, this, &DashboardViewModel::readTexts,
            Qt::UniqueConnection);
    // Read before the first signals go out, so a handler of widgetsChanged or stateChanged does
    // not see a stale start flag.
    m_isStart = c.read(state::isStartProvider);
    readWidgets();
    readState();
    readStart();
    readTraffic();
}

void DashboardViewModel::readWidgets()
{
    const DashboardState dash = m_context->container().read(state::dashboardStateProvider);
    const auto visible = ui::dashboard::visibleWidgets(dash.dashboardWidgets);
    QVariantList widgets = widgetEntries(visible);
    QVariantList addable = widgetEntries(ui::dashboard::addableWidgets(visible));
    // The state changes with the window's width too; the cards do not.
    if (widgets == m_widgets && addable == m_addable)
        return;
    m_widgets = std::move(widgets);
    m_addable = std::move(addable);
    emit widgetsChanged();
}

void DashboardViewModel::readTexts()
{
    // The language connection is not one of the subscriptions and stays after a detach, so a
    // switch can arrive without a context.
    if (!m_context)
        return;
    readState();
    readTraffic();
}

// Reads everything behind stateChanged anew, whichever provider called, and emits once after the
// last member is set, so a handler never sees half of an update. It emits without comparing, so a
// source that changes often has to be filtered where it is subscribed.
void DashboardViewModel::readState()
{
    auto &c = m_context->container();
    const CoreStatus status = c.read(state::coreStatusProvider);
    m_coreStatus = enumName(status);
    m_disclaimerAccepted = c.read(state::appSettingProvider).disclaimerAccepted;
    m_coreConnecting = status == CoreStatus::connecting && m_disclaimerAccepted;
    m_hasProfiles = !c.read(state::profilesProvider).empty();
    const PatchClashConfig &patch = c.read(state::patchClashConfigProvider);
    m_mode = enumName(patch.mode);
    m_tun = patch.tun.enable;
    m_systemProxy = c.read(state::networkSettingProvider).systemProxy;
    const NetworkDetectionState &detection = c.read(state::networkDetectionProvider);
    m_detectionLoading = detection.isLoading;
    m_detectionTurning = detection.isLoading && m_disclaimerAccepted;
    m_ip = detection.ipInfo ? detection.ipInfo->ip : QString();
    m_flag = detection.ipInfo ? ui::dashboard::countryFlag(detection.ipInfo->countryCode) : QString();
    const auto &local = c.read(state::localIpProvider);
    // An invalid QVariant marks a missing address and keeps it apart from an empty one.
    m_localIp = local ? QVariant(*local) : QVariant();
    // The core's groups are fetched until it lists some (every running
    // configuration has GLOBAL): none yet is no answer yet, unless the fetch
    // has given up or no core runs to answer.
    m_groupsKnown = !c.read(state::groupsProvider).empty() || c.read(state::groupsSettledProvider)
        || status == CoreStatus::disconnected;
    const std::optional<QString> current = c.read(state::selectedProxyNameProvider(kProxyGroup));
    QString resolved = c.read(state::realSelectedProxyStateProvider(kProxyGroup)).proxyName;
    // The resolution answers a name that is no group as that name: without
    // a "Proxy" group in the running configuration (another profile's
    // groups) it would be "Proxy" itself, and a resolution that stops at a
    // group chose no node either.
    if (!current || findGroupByName(c.read(state::groupsProvider), resolved))
        resolved.clear();
    m_currentNode = ui::dashboard::currentNodeText(c.read(state::proxyNameProvider(kProxyGroup)), current, resolved,
                                                    m_groupsKnown);
    emit stateChanged();
}

void DashboardViewModel::readStart()
{
    auto &c = m_context->container();
    m_suspended = c.read(state::suspendProvider);
    // Also while switching: a start shows its run time as soon as it has
    // one, the spinner beside it until the switch is through.
    m_isStart = c.read(state::isStartProvider);
    const QString runTime = ui::dashboard::formatRunTime(c.read(state::runTimeProvider));
    // The text stands still while m_shown is false, which spares a signal each second; setShown
    // reads it again.
    if (m_shown && runTime != m_runTimeText) {
        m_runTimeText = runTime;
        emit runTimeChanged();
    }
    // The run time ticks every second; the button changes only with these.
    const std::tuple<bool, bool, bool, QString> shown{m_isStart, m_suspended, m_isSwitching, startLabel()};
    if (shown != m_shownStart) {
        m_shownStart = shown;
        emit startChanged();
    }
}

void DashboardViewModel::readTraffic()
{
    // Hidden, the chart is not rebuilt; setShown(true) catches up with the samples the provider
    // holds by then.
    if (!m_shown)
        return;
    auto &c = m_context->container();
    std::vector<Traffic> samples;
    if (const TrafficsHolder &holder = c.read(state::trafficsProvider))
        for (const Traffic &t : *holder)
            samples.push_back(t);
    const QString speed = ui::dashboard::speedText(samples);
    QVariantList points;
    for (const QPointF &p : ui::dashboard::normalisePoints(ui::dashboard::speedChartPoints(samples)))
        points.append(p);
    // The points are compared too, since the chart can move on while the last sample, and with it
    // the text, stays the same.
    if (speed != m_speedText || points != m_speedPoints) {
        m_speedText = speed;
        m_speedPoints = std::move(points);
        emit speedChanged();
    }
    const Traffic &total = c.read(state::totalTrafficProvider);
    const double up = total.up.toDouble();
    const double down = total.down.toDouble();
    if (up != m_totalUp || down != m_totalDown) {
        m_totalUp = up;
        m_totalDown = down;
        emit totalsChanged();
    }
}

int DashboardViewModel::columnsFor(double contentWidth) const
{
    return ui::dashboard::gridColumns(contentWidth);
}

void DashboardViewModel::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    emit shownChanged();
    // m_shown is already set here, because readTraffic returns early without it. Before attach
    // there is nothing to read, and attach does these reads itself.
    if (shown && m_context) {
        readStart();
        readTraffic();
    }
}

void DashboardViewModel::setEdit(bool edit)
{
    if (edit == m_isEdit)
        return;
    m_isEdit = edit;
    emit editChanged();
}

QString DashboardViewModel::startLabel() const
{
    return ui::dashboard::startLabelKey(m_suspended, m_isStart);
}

// Stores the names as the new card list, in their order and with unknown ones dropped. An empty
// result is refused, so neither an empty list nor one of unknown names can wipe the stored layout.
bool DashboardViewModel::saveWidgets(const QStringList &names)
{
    if (!m_context || names.isEmpty())
        return false;
    std::vector<DashboardWidget> list;
    for (const QString &name : names)
        if (const auto w = tryEnumFromName<DashboardWidget>(name))
            list.push_back(*w);
    if (list.empty())
        return false;
    state::updateAppSettings(m_context->container(), [&list](AppSettingProps app) {
        app.dashboardWidgets = list;
        return app;
    });
    return true;
}

bool DashboardViewModel::addWidget(QStringList working, const QString &name)
{
    if (!m_context || !tryEnumFromName<DashboardWidget>(name))
        return false;
    // `working` is a copy, so the caller's list stays as it was. A card already in it is not added
    // twice, but the list is still saved.
    if (!working.contains(name))
        working.append(name);
    return saveWidgets(working);
}

void DashboardViewModel::toggleStart()
{
    if (m_isSwitching || !m_context)
        return;
    // A QCoro task starts at once, so press has set m_isSwitching before it first waits, and a
    // second press is turned away until the switch ends.
    press();
}

QCoro::Task<void> DashboardViewModel::press()
{
    // The model can be deleted while the switch runs; after the wait no member may be read until
    // this pointer has been checked.
    QPointer<DashboardViewModel> self(this);
    auto &c = m_context->container();
    const bool target = !c.read(state::isStartProvider);
    const bool afterRestart = !c.read(state::initProvider);
    m_isSwitching = true;
    readStart();
    // A copy in this coroutine's frame: a new attach replaces the member's closure, and the
    // running task still needs the captures inside it.
    SetRunning setRunning = m_state->setRunning;
    const Result<void> result = co_await setRunning(target, afterRestart);
    if (!self)
        co_return;
    m_isSwitching = false;
    readStart();
    if (m_context)
        m_context->global().showResult(result);
}

void DashboardViewModel::restartCore()
{
    if (!m_context || m_context->container().read(state::coreStatusProvider) == CoreStatus::connecting)
        return;
    askRestart();
}

QCoro::Task<void> DashboardViewModel::askRestart()
{
    // Everything needed after the waits is held in locals, and `this` is not used again, so a
    // confirmed restart goes on when the page is gone. Only the context has to survive until the
    // answer.
    QPointer<UiContext> context = m_context;
    const RestartCore restart = m_state->restartCore;
    const bool connected = context->container().read(state::coreStatusProvider) == CoreStatus::connected;
    const QString text = connected ? msg::forceRestartCoreTip() : msg::restartCoreTip();
    const std::optional<bool> answer = co_await context->global().dialogs().showMessageDialog(msg::tip(), text, true);
    if (!context || answer != std::optional<bool>(true))
        co_return;
    auto restarting = restart();
    const Result<void> result = co_await std::move(restarting);
    if (context)
        context->global().showResult(result);
}

void DashboardViewModel::setMode(const QString &name)
{
    const auto mode = tryEnumFromName<Mode>(name);
    if (!m_context || !mode)
        return;
    AppRuntime *runtime = m_context->runtime();
    // With a setup object the change is left to changeMode; without one the mode is written
    // straight to the configuration provider, whose listener updates m_mode.
    if (runtime && runtime->coreArea() && runtime->coreArea()->setup) {
        runtime->coreArea()->setup->changeMode(*mode);
        return;
    }
    m_context->container().updateIfChanged(state::patchClashConfigProvider, [mode](PatchClashConfig p) {
        p.mode = *mode;
        return p;
    });
}

void DashboardViewModel::setTun(bool enable)
{
    if (!m_context)
        return;
    // m_tun is not set here: it follows when the provider notifies readState, so the switch shows
    // what was stored.
    m_context->container().updateIfChanged(state::patchClashConfigProvider, [enable](PatchClashConfig p) {
        p.tun.enable = enable;
        return p;
    });
}

void DashboardViewModel::setSystemProxy(bool enable)
{
    if (!m_context)
        return;
    m_context->container().updateIfChanged(state::networkSettingProvider, [enable](NetworkProps n) {
        n.systemProxy = enable;
        return n;
    });
}

void DashboardViewModel::openCurrentNode()
{
    if (!m_context)
        return;
    auto &c = m_context->container();
    const std::optional<Profile> current = c.read(state::currentProfileProvider);
    AppRuntime *runtime = m_context->runtime();
    // The group is chosen before the page label changes, so it is set by the time the proxies page
    // opens. For a profile whose id is not -1 the group is left alone.
    if (current && current->id == -1 && runtime && runtime->coreArea() && runtime->coreArea()->proxies)
        runtime->coreArea()->proxies->updateCurrentGroupName(kProxyGroup);
    c.set(state::currentPageLabelProvider, PageLabel::proxies);
}

void DashboardViewModel::showDetectionTip()
{
    if (!m_context)
        return;
    // Nothing waits for the answer; a QCoro task goes on after its object is dropped.
    auto task = m_context->global().dialogs().showMessageDialog(msg::tip(), msg::detectionTip(), false);
    Q_UNUSED(task);
}

double DashboardViewModel::spacingFor(double textScale) const
{
    return ui::dashboard::gridSpacing(textScale);
}

double DashboardViewModel::getWidgetHeight(int rows, double textScale) const
{
    // Uses the same spacing as spacingFor, so a tall card lines up with small ones: at scale 1, 3
    // rows are 254, as are three cards of 80 with two gaps of 7.
    return ui::dashboard::getWidgetHeight(rows, textScale, ui::dashboard::gridSpacing(textScale));
}

QVariantMap DashboardViewModel::chartPaths(const QVariantList &points, double width, double height) const
{
    QList<QPointF> list;
    for (const QVariant &p : points)
        list.append(p.toPointF());
    const auto paths = ui::dashboard::speedChartPaths(list, width, height);
    return {{QStringLiteral("line"), paths.line}, {QStringLiteral("area"), paths.area}};
}

QVariantMap DashboardViewModel::donut(const QVariantList &values, double width, double height, double textScale) const
{
    QList<double> list;
    for (const QVariant &v : values)
        list.append(v.toDouble());
    // Zero values get no arc, so the list can be shorter than `values`; `segment` is the index
    // that ties an arc to its value.
    const auto g = ui::dashboard::donutGeometry(list, width, height, textScale);
    QVariantList arcs;
    for (const auto &a : g.arcs)
        arcs.append(QVariantMap{{QStringLiteral("segment"), a.segment},
                                {QStringLiteral("start"), a.startDegrees},
                                {QStringLiteral("sweep"), a.sweepDegrees}});
    return {{QStringLiteral("stroke"), g.stroke}, {QStringLiteral("radius"), g.radius}, {QStringLiteral("arcs"), arcs}};
}

double DashboardViewModel::donutStep(double from, double to, double t) const
{
    return ui::dashboard::donutInterpolate(from, to, t);
}

QVariantMap DashboardViewModel::trafficShow(double bytes) const
{
    const TrafficShow show = localTrafficShow(bytes);
    return {{QStringLiteral("value"), show.value}, {QStringLiteral("unit"), show.unit}};
}

// --- the memory card ---

namespace {
qint64 g_lastMemory = 0; // one value per run, kept while no card shows it
}

MemoryCardModel::MemoryCardModel(QObject *parent) : QObject(parent) {}

// Leaves word for a measurement still waiting on the core: it shares the flag and stops before it
// touches the deleted object.
MemoryCardModel::~MemoryCardModel()
{
    *m_alive = false;
}

void MemoryCardModel::classBegin()
{
    attach(UiContext::of(this));
}

void MemoryCardModel::attach(UiContext *context)
{
    m_context = context;
    measure();
}

qint64 MemoryCardModel::lastBytes()
{
    return g_lastMemory;
}

QString MemoryCardModel::value() const
{
    return localTrafficShow(double(g_lastMemory)).value;
}

QString MemoryCardModel::unit() const
{
    return localTrafficShow(double(g_lastMemory)).unit;
}

// Adds the core's memory to this process's own, publishes the sum and arms the next round. An
// unreadable status file counts as 0, and without a connected core the sum is the process's share
// alone.
QCoro::Task<void> MemoryCardModel::measure()
{
    // Copied before the wait, since m_alive itself is gone once the card is deleted.
    const std::shared_ptr<bool> alive = m_alive;
    qint64 total = ui::dashboard::residentMemoryBytes().value_or(0);
    CoreFacade *core = facade();
    if (core && core->coreIsConnected()) {
        // A reply that cannot be read counts as no core memory this time;
        // the card keeps measuring.
        try {
            auto asking = core->coreGetMemory();
            total += co_await std::move(asking);
        } catch (const std::exception &e) {
            if (*alive)
                AppLogger::instance().log(QStringLiteral("Reading the core's memory failed: ")
                                              + QString::fromUtf8(e.what()),
                                          LogLevel::warning);
        }
    }
    if (!*alive)
        co_return;
    g_lastMemory = total;
    ++m_measurements;
    emit valueChanged();
    // Armed last, so the two seconds run from the end of a round and a slow core reply does not
    // overlap with the next request of this loop.
    schedule();
}

void MemoryCardModel::schedule()
{
    m_timer = TimerSource::current().startOneShot(std::chrono::seconds(2), [this] { measure(); });
}

void MemoryCardModel::forceGc()
{
    // Does not measure by itself; the effect shows with the next round.
    if (CoreFacade *core = facade())
        core->coreForceGc();
}

CoreFacade *MemoryCardModel::facade() const
{
    return m_context ? m_context->coreFacade() : nullptr;
}

} // namespace qv
