#pragma once
// The one listener of the core's events for the whole life of the interface:
// logs, requests, delays, provider loads and geodata progress go into the
// application-state providers, and a crash of the core stops the listeners
// and is shown. It also keeps the core in step with the current profile, the
// core parameters and the open-logs setting.

#include "app/state/provider_container.h"
#include "core/core_event_hub.h"

#include <QObject>

#include <functional>
#include <memory>

namespace qv {

class CoreFacade;
class GlobalState;
class SetupAction;

struct CoreSyncWatcherHooks {
    // The proxies page's debounced group refresh.
    std::function<void()> updateGroupsDebounced;
    // The common message list (shown for 3 seconds); default: a tip message.
    std::function<void(const QString &)> showCommonMessage;
    // Whether the application is in the foreground; default: always.
    std::function<bool()> isForeground;
    // Runs a step after the next rendered frame; default: the next turn of
    // the event loop.
    std::function<void(std::function<void()>)> afterFrame;
};

class CoreSyncWatcherState : public QObject, public CoreEventListener {
    Q_OBJECT
public:
    CoreSyncWatcherState(state::Container &container, GlobalState &global, CoreFacade &facade, SetupAction &setup,
                         CoreEventHub &hub, CoreSyncWatcherHooks hooks = {}, QObject *parent = nullptr);
    ~CoreSyncWatcherState() override;

    void onLog(const Log &log) override;
    void onDelay(const Delay &delay) override;
    void onRequest(const TrackerInfo &info) override;
    void onProvidersLoaded(const QString &name) override;
    void onCrash(const QString &message) override;
    void onGeoUpdate(const QString &type, bool updating, bool skipped, const std::optional<QString> &error) override;

    // After a change of the current profile: clears what belonged to the old
    // profile and applies the new one.
    void handleProfileChanged();

private:
    QCoro::Task<> refreshProvider(QString name);
    QCoro::Task<> handleCrash(QString message);
    void updateGroupsLater(FunctionTag tag);

    state::Container &m_container;
    GlobalState &m_global;
    CoreFacade &m_facade;
    SetupAction &m_setup;
    CoreEventHub &m_hub;
    CoreSyncWatcherHooks m_hooks;
    state::Subscription m_profileId;
    state::Subscription m_updateParams;
    state::Subscription m_listenPorts;
    state::Subscription m_openLogs;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qv
