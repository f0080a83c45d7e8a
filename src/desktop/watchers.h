#pragma once
// Keeping the name of the current Wi-Fi network, the location permission that
// reading it needs, and the application's return to the foreground.
//
// The name comes from the "net_label" channel whenever the connectivity
// source reports a change that includes Wi-Fi; the application state is
// reached only through `WifiStateHooks`, so this layer needs no providers.

#include "model/enum_traits.h"
#include "platform/channels.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace qv {

inline constexpr auto kNetLabelChannel = "net_label";

// The "net_label" permission answers 0, 1 and 2 in this order.
QV_ENUM(NetLabelPermission, granted, denied, permanentlyDenied)

// The connection kinds the platform reports as current.
QV_ENUM(ConnectivityKind, wifi, ethernet, mobile, bluetooth, vpn, other, none)
using ConnectivityEvent = std::vector<ConnectivityKind>;

// An absent answer is `denied`; a number outside 0..2 or any other value
// fails with AppError "net_label_error".
[[nodiscard]] NetLabelPermission netLabelPermissionFromAnswer(const QVariant &answer);

// The calls on "net_label" (no time limit of their own: the plug-in answers
// from local state or through its own bounded system queries).
QCoro::Task<std::optional<QString>> getSsid(ChannelRegistry *registry);
QCoro::Task<NetLabelPermission> checkPermission(ChannelRegistry *registry);
QCoro::Task<NetLabelPermission> requestPermission(ChannelRegistry *registry);

// ---- connectivity ------------------------------------------------------------

class ConnectivitySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The state right now, when the source knows it.
    [[nodiscard]] virtual std::optional<ConnectivityEvent> current() const { return std::nullopt; }

signals:
    void changed(const qv::ConnectivityEvent &event);
};

// Connectivity from QNetworkInformation; silent where no backend loads.
class SystemConnectivitySource : public ConnectivitySource {
    Q_OBJECT
public:
    explicit SystemConnectivitySource(QObject *parent = nullptr);
    [[nodiscard]] bool available() const { return m_available; }
    [[nodiscard]] std::optional<ConnectivityEvent> current() const override;

private:
    bool m_available = false;
};

// ---- application state hooks -------------------------------------------------

// Where the Wi-Fi name, the permission state and the battery-optimisation
// state live in the application (its providers).
struct WifiStateHooks {
    std::function<void(const std::optional<QString> &)> setCurrentSsid;
    std::function<NetLabelPermission()> locationPermission;
    std::function<void(NetLabelPermission)> setLocationPermission;
    std::function<bool()> hasExcludedSsids;
    std::function<void(bool)> setBatteryOptimizationDisable;
    std::function<void()> stopBatteryOptimizationLoading;
};

// ---- Wi-Fi name ----------------------------------------------------------------

class WifiNameWatcher : public QObject {
    Q_OBJECT
public:
    // Follows `source` from now on (and its current state, when it has one).
    WifiNameWatcher(ConnectivitySource *source, WifiStateHooks hooks,
                    std::function<void(const ConnectivityEvent &)> onConnectivityChanged, QObject *parent = nullptr,
                    ChannelRegistry *registry = &ChannelRegistry::instance());

    // With Wi-Fi: reads the name without waiting and passes the event on;
    // without: clears the name at once, then passes the event on.
    void handleEvent(const ConnectivityEvent &event);

private:
    QCoro::Task<> readSsid(quint64 generation);

    QPointer<ConnectivitySource> m_source;
    WifiStateHooks m_hooks;
    std::function<void(const ConnectivityEvent &)> m_onConnectivityChanged;
    ChannelRegistry *m_registry;
    // Events are numbered; a name query asked before the latest event
    // without Wi-Fi is not stored.
    quint64 m_generation = 0;
    quint64 m_leftWifi = 0;
};

// ---- permission and battery optimisation --------------------------------------

class WifiPermissionHelper {
public:
    static WifiPermissionHelper &instance();
    [[nodiscard]] bool requesting() const { return m_requesting; }

    // Reads the permission; asks for it (once at a time) when it is not
    // decided, excluded networks are set, and no request is outstanding;
    // reads the name again after a request. Failures reach the caller.
    QCoro::Task<> checkLocationPermission(WifiStateHooks hooks, ChannelRegistry *registry);

private:
    bool m_requesting = false;
};

// The desktop has no battery-optimisation exemption: the state is "not exempt".
QCoro::Task<> refreshBatteryOptimizationState(WifiStateHooks hooks);

// Starts the permission check and the battery-optimisation refresh without
// waiting for either; their failures are logged.
void refreshPlatformPermissions(WifiStateHooks hooks, ChannelRegistry *registry = &ChannelRegistry::instance());

// ---- lifecycle -------------------------------------------------------------------

// Reports the application's return to the foreground: active again after
// having been active once and then inactive, hidden or suspended.
class AppLifecycleWatcher : public QObject {
    Q_OBJECT
public:
    explicit AppLifecycleWatcher(QObject *parent = nullptr);
    // What QGuiApplication reports; public so a test can drive it.
    void handleState(Qt::ApplicationState state);
    // The state last reported; active where no window system reports one.
    [[nodiscard]] Qt::ApplicationState state() const { return m_state; }

signals:
    // Every state the platform reports, before `resumed`.
    void stateChanged(Qt::ApplicationState state);
    void resumed();

private:
    bool m_wasActive = false;
    bool m_leftForeground = false;
    Qt::ApplicationState m_state = Qt::ApplicationActive;
};

} // namespace qv
