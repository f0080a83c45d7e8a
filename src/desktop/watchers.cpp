/*
 * Turns platform reports about the network, the location permission and the application state into
 * hook calls and Qt signals. A connectivity event reaches WifiNameWatcher, which asks the
 * "net_label" channel for the name and stores the answer through WifiStateHooks; events are
 * numbered so that an answer can be matched against the moment Wi-Fi was left. The permission
 * check uses the same channel calls, with one shared helper whose flag keeps requests from
 * overlapping. Work started without being awaited catches and logs its own standard exceptions,
 * since no caller is left to receive them.
 */
#include "desktop/watchers.h"

#include "model/utils.h"

#include <QGuiApplication>
#include <QNetworkInformation>

#include <algorithm>

namespace qv {

namespace {

QString netLabel() { return QString::fromLatin1(kNetLabelChannel); }

void logFailure(const char *what, const std::exception &e)
{
    AppLogger::instance().log(QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QString::fromUtf8(e.what())),
                              LogLevel::warning);
}

} // namespace

// Decodes by type first, then by range: the integer 1 gives denied, while 3, -1 or the text "1"
// throws.
NetLabelPermission netLabelPermissionFromAnswer(const QVariant &answer)
{
    if (!answer.isValid() || answer.isNull())
        return NetLabelPermission::denied;
    bool ok = false;
    const int value = answer.toInt(&ok);
    // toInt also converts text and booleans, so its success alone would let "1" or true pass as a
    // permission.
    const bool integral = answer.typeId() == QMetaType::Int || answer.typeId() == QMetaType::LongLong
                          || answer.typeId() == QMetaType::UInt || answer.typeId() == QMetaType::ULongLong;
    if (!integral || !ok || value < 0 || value > 2)
        throw AppError(QStringLiteral("net_label_error"),
                       QStringLiteral("Unexpected permission answer: %1").arg(answer.toString()));
    // The cast relies on the enumerators standing in the channel's numeric order; reordering them
    // would change what a stored or received number means.
    return NetLabelPermission(value);
}

// A null answer and an empty name both become nullopt, so callers have one form of "no name" to
// handle. An exception from the channel reaches whoever awaits the task.
QCoro::Task<std::optional<QString>> getSsid(ChannelRegistry *registry)
{
    auto call = registry->invoke(netLabel(), QStringLiteral("getSsid"));
    const QVariant answer = co_await std::move(call);
    const QString name = answer.toString();
    if (answer.isNull() || name.isEmpty())
        co_return std::nullopt;
    co_return name;
}

// A malformed answer throws here too, from the decoding, so an awaiting caller handles one kind of
// failure path for both the call and its answer.
QCoro::Task<NetLabelPermission> checkPermission(ChannelRegistry *registry)
{
    auto call = registry->invoke(netLabel(), QStringLiteral("checkPermission"));
    const QVariant answer = co_await std::move(call);
    co_return netLabelPermissionFromAnswer(answer);
}

QCoro::Task<NetLabelPermission> requestPermission(ChannelRegistry *registry)
{
    auto call = registry->invoke(netLabel(), QStringLiteral("requestPermission"));
    const QVariant answer = co_await std::move(call);
    co_return netLabelPermissionFromAnswer(answer);
}

// ---- connectivity ------------------------------------------------------------

SystemConnectivitySource::SystemConnectivitySource(QObject *parent) : ConnectivitySource(parent)
{
    // instance() is null until a backend has loaded, so the load has to come first. Without one,
    // nothing is connected and current() gives no state.
    m_available = QNetworkInformation::loadDefaultBackend() && QNetworkInformation::instance();
    if (!m_available)
        return;
    auto *info = QNetworkInformation::instance();
    // Both signals report the whole current state instead of their own argument, so a switch that
    // changes reachability and medium can emit changed twice.
    const auto report = [this] {
        if (auto event = current())
            emit changed(*event);
    };
    connect(info, &QNetworkInformation::reachabilityChanged, this, report);
    connect(info, &QNetworkInformation::transportMediumChanged, this, report);
}

std::optional<ConnectivityEvent> SystemConnectivitySource::current() const
{
    auto *info = m_available ? QNetworkInformation::instance() : nullptr;
    if (!info)
        return std::nullopt;
    // Tested before the medium, so a disconnected machine reports none whatever medium is still
    // named. This is a known state, unlike the nullopt above. Unknown, local and site reachability
    // go on to the medium.
    if (info->reachability() == QNetworkInformation::Reachability::Disconnected)
        return ConnectivityEvent{ConnectivityKind::none};
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi:
        return ConnectivityEvent{ConnectivityKind::wifi};
    case QNetworkInformation::TransportMedium::Ethernet:
        return ConnectivityEvent{ConnectivityKind::ethernet};
    case QNetworkInformation::TransportMedium::Cellular:
        return ConnectivityEvent{ConnectivityKind::mobile};
    case QNetworkInformation::TransportMedium::Bluetooth:
        return ConnectivityEvent{ConnectivityKind::bluetooth};
    case QNetworkInformation::TransportMedium::Unknown:
        break;
    }
    return ConnectivityEvent{ConnectivityKind::other};
}

// ---- Wi-Fi name ----------------------------------------------------------------

WifiNameWatcher::WifiNameWatcher(ConnectivitySource *source, WifiStateHooks hooks,
                                 std::function<void(const ConnectivityEvent &)> onConnectivityChanged,
                                 QObject *parent, ChannelRegistry *registry)
    : QObject(parent), m_source(source), m_hooks(std::move(hooks)),
      m_onConnectivityChanged(std::move(onConnectivityChanged)), m_registry(registry)
{
    // Without a source nothing is followed, but handleEvent can still be called directly.
    if (!source)
        return;
    connect(source, &ConnectivitySource::changed, this, &WifiNameWatcher::handleEvent);
    // The first event is handled inside the constructor, so the hooks and the callback must be
    // ready for use before the watcher is made.
    if (auto now = source->current())
        handleEvent(*now);
}

// Example: events 1 and 2 have Wi-Fi and event 3 is ethernet, so m_leftWifi becomes 3 and late
// answers to queries 1 and 2 are dropped. If Wi-Fi returns as event 4, its answer is kept, as 4 is
// not below 3.
void WifiNameWatcher::handleEvent(const ConnectivityEvent &event)
{
    const quint64 generation = ++m_generation;
    if (std::find(event.begin(), event.end(), ConnectivityKind::wifi) != event.end()) {
        // The task is not awaited, so the callback below may run before the new name is stored.
        readSsid(generation);
    } else {
        m_leftWifi = generation;
        if (m_hooks.setCurrentSsid)
            m_hooks.setCurrentSsid(std::nullopt);
    }
    if (m_onConnectivityChanged)
        m_onConnectivityChanged(event);
}

QCoro::Task<> WifiNameWatcher::readSsid(quint64 generation)
{
    // The coroutine can outlive the watcher while the query is out, so this pointer is checked
    // before a member is touched after the wait.
    QPointer<WifiNameWatcher> self(this);
    try {
        auto query = getSsid(m_registry);
        const std::optional<QString> name = co_await std::move(query);
        // Each answer is the plug-in's reading of the network when it
        // answered, so the last one to arrive wins, whichever query it
        // answers. Only a query asked before the machine left Wi-Fi is
        // dropped: its answer may describe the network it has left.
        if (!self || generation < m_leftWifi)
            co_return;
        if (m_hooks.setCurrentSsid)
            m_hooks.setCurrentSsid(name);
        AppLogger::instance().log(QStringLiteral("Wi-fi SSID: ") + name.value_or(QStringLiteral("null"))
                                  + QLatin1Char(' '));
    } catch (const std::exception &e) {
        // The name stays as it was.
        logFailure("getSsid", e);
    }
}

// ---- permission and battery optimisation --------------------------------------

WifiPermissionHelper &WifiPermissionHelper::instance()
{
    static WifiPermissionHelper helper;
    return helper;
}

// The hooks are taken by value because they are used after suspensions; the registry is only
// pointed to and must outlive the task.
QCoro::Task<> WifiPermissionHelper::checkLocationPermission(WifiStateHooks hooks, ChannelRegistry *registry)
{
    auto checking = checkPermission(registry);
    const NetLabelPermission status = co_await std::move(checking);
    // Read after the wait, so it is the value of now. A missing hook counts as denied, which lets
    // the fresh status be stored.
    const NetLabelPermission stored =
        hooks.locationPermission ? hooks.locationPermission() : NetLabelPermission::denied;
    // A stored permanentlyDenied gives way only to granted. A plain denied from the check does not
    // overwrite it.
    if ((status == NetLabelPermission::granted || stored != NetLabelPermission::permanentlyDenied)
        && hooks.setLocationPermission)
        hooks.setLocationPermission(status);

    const bool excluded = hooks.hasExcludedSsids && hooks.hasExcludedSsids();
    if (status != NetLabelPermission::denied || !excluded || m_requesting)
        co_return;

    // No suspension lies between the test of this flag and setting it, so two overlapping checks
    // cannot both ask.
    m_requesting = true;
    try {
        auto asking = requestPermission(registry);
        const NetLabelPermission answer = co_await std::move(asking);
        if (hooks.setLocationPermission)
            hooks.setLocationPermission(answer);
        // The name may have become readable (or stopped being readable).
        auto reading = getSsid(registry);
        const std::optional<QString> name = co_await std::move(reading);
        if (hooks.setCurrentSsid)
            hooks.setCurrentSsid(name);
    } catch (...) {
        // Cleared on failure as well; otherwise one failed request would block later ones for the
        // rest of the run.
        m_requesting = false;
        throw;
    }
    m_requesting = false;
}

// Nothing is awaited here. The state is set before loading ends, so whoever reacts to the end of
// loading finds the value in place.
QCoro::Task<> refreshBatteryOptimizationState(WifiStateHooks hooks)
{
    if (hooks.setBatteryOptimizationDisable)
        hooks.setBatteryOptimizationDisable(false);
    if (hooks.stopBatteryOptimizationLoading)
        hooks.stopBatteryOptimizationLoading();
    co_return;
}

namespace {

QCoro::Task<> runLogged(QCoro::Task<> task, const char *what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        logFailure(what, e);
    }
}

} // namespace

// Each coroutine gets its own copy of the hooks, so the caller's may go away once this returns.
void refreshPlatformPermissions(WifiStateHooks hooks, ChannelRegistry *registry)
{
    runLogged(WifiPermissionHelper::instance().checkLocationPermission(hooks, registry), "checkLocationPermission");
    runLogged(refreshBatteryOptimizationState(hooks), "refreshBatteryOptimizationState");
}

// ---- lifecycle -------------------------------------------------------------------

AppLifecycleWatcher::AppLifecycleWatcher(QObject *parent) : QObject(parent)
{
    // The cast fails under a plain QCoreApplication; the state then keeps its initial value,
    // active.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, &AppLifecycleWatcher::handleState);
        handleState(QGuiApplication::applicationState());
    }
}

// Example: inactive, active gives no resumed, as the application had not been active before; a
// further inactive, active gives one. A repeated active gives none, because m_leftForeground is
// cleared.
void AppLifecycleWatcher::handleState(Qt::ApplicationState state)
{
    // Stored before the signal, so a slot that asks state() gets the new value.
    m_state = state;
    emit stateChanged(state);
    if (state == Qt::ApplicationActive) {
        const bool returned = m_wasActive && m_leftForeground;
        m_wasActive = true;
        m_leftForeground = false;
        if (returned)
            emit resumed();
    } else if (m_wasActive) {
        m_leftForeground = true;
    }
}

} // namespace qv
