#include "app/watchers/connectivity_reaction.h"

#include "model/enum_traits.h"
#include "model/utils.h"

#include <QStringList>

#include <algorithm>

namespace qv {

namespace {

QCoro::Task<> refreshCoreDnsLogged(QCoro::Task<> refreshing)
{
    try {
        co_await std::move(refreshing);
    } catch (const std::exception &e) {
        AppLogger::instance().log(QStringLiteral("Core DNS network refresh failed: ") + QString::fromUtf8(e.what()),
                                  LogLevel::warning);
    }
}

} // namespace

ConnectivityReaction::ConnectivityReaction(ConnectivityReactionHooks hooks, TimerSource *timers, QObject *parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_timers(timers)
{
}

ConnectivityReaction::~ConnectivityReaction() = default;

void ConnectivityReaction::readLocalIpNow()
{
    if (m_hooks.setLocalIp && m_hooks.readLocalIp)
        m_hooks.setLocalIp(m_hooks.readLocalIp());
}

void ConnectivityReaction::handle(const ConnectivityEvent &event)
{
    QStringList kinds;
    for (ConnectivityKind kind : event)
        kinds << enumName(kind);
    AppLogger::instance().log(QStringLiteral("connectivityChanged [") + kinds.join(QStringLiteral(", ")) + u']');

    // The new network's address is not there at once: unknown for a moment,
    // then read again (a later change restarts the wait).
    if (m_hooks.setLocalIp)
        m_hooks.setLocalIp(std::nullopt);
    TimerSource &timers = m_timers ? *m_timers : TimerSource::current();
    m_settle = timers.startOneShot(kLocalIpSettle, [this] { readLocalIpNow(); });

    // Only a VPN coming or going changes the public address; a switch
    // between Wi-Fi networks under the same VPN does not.
    const bool vpn = std::ranges::find(event, ConnectivityKind::vpn) != event.end();
    if (vpn != m_lastVpn && m_hooks.recheckPublicIp)
        m_hooks.recheckPublicIp();
    m_lastVpn = vpn;

    if (std::ranges::find(event, ConnectivityKind::none) != event.end())
        return;
    if (m_hooks.refreshCoreNetwork)
        m_hooks.refreshCoreNetwork();
    if (m_hooks.refreshCoreDns) {
        auto refreshing = refreshCoreDnsLogged(m_hooks.refreshCoreDns());
        (void)refreshing;
    }
    if (m_hooks.refreshCloud)
        m_hooks.refreshCloud();
}

} // namespace qv
