#pragma once
// What the application does when the machine's network changes: the local
// address is read again once the new network has settled, the public-address
// check runs again only when a VPN came or went, and the core and the cloud
// services refresh what depends on the network, unless there is no network
// at all.

#include "desktop/watchers.h"
#include "model/timer_source.h"

#include <QCoro/QCoroTask>

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

struct ConnectivityReactionHooks {
    // The local address: none while the network settles, then the new one
    // ("" when there is no network, so the card never waits for ever).
    std::function<void(const std::optional<QString> &)> setLocalIp;
    std::function<QString()> readLocalIp;
    // Makes the public-address check run again.
    std::function<void()> recheckPublicIp;
    // The core's connections after a network change (not awaited).
    std::function<void()> refreshCoreNetwork;
    // The core's DNS after a network change: not awaited; a failure is
    // logged as a warning ("Core DNS network refresh failed") and the
    // other refreshes go on.
    std::function<QCoro::Task<>()> refreshCoreDns;
    // The cloud services' refresh (not awaited).
    std::function<void()> refreshCloud;
};

class ConnectivityReaction : public QObject {
    Q_OBJECT
public:
    // `timers` none: the process-wide source.
    explicit ConnectivityReaction(ConnectivityReactionHooks hooks, TimerSource *timers = nullptr,
                                  QObject *parent = nullptr);
    ~ConnectivityReaction() override;

    void handle(const ConnectivityEvent &event);
    // Reads the local address now: at start, where no change may ever come
    // (no network-information backend, or a network that stays as it is).
    void readLocalIpNow();

    [[nodiscard]] bool lastVpn() const { return m_lastVpn; }

private:
    ConnectivityReactionHooks m_hooks;
    TimerSource *m_timers;
    std::unique_ptr<TimerSource::Timer> m_settle;
    bool m_lastVpn = false;
};

// How long the local address is left unknown after a change.
inline constexpr std::chrono::milliseconds kLocalIpSettle{300};

} // namespace qv
