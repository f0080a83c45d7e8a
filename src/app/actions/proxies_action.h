#pragma once
// The controller behind what the user does with proxy groups: it fetches the
// groups of the running configuration into groupsProvider (members in
// display order, sorted on a worker thread), changes the node a group uses
// one change after another, remembers the choices in the current profile,
// and measures node delays into the delay data source.
//
//   ProxiesAction proxies(container, dbProviders, *CoreFacade::instance());
//   co_await proxies.updateGroups();
//   auto change = proxies.changeProxyInBackground("Proxy", "node-1");  // queued in call order
//   const Result<void> changed = co_await std::move(change); // failed: the core's refusal

#include "app/state/app_state_providers.h"
#include "app/state/db_providers.h"
#include "core/core_facade.h"
#include "model/one_shot.h"
#include "model/timer_source.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

// ---- the group computation (pure; runs on a worker) ---------------------------

// The groups of a getProxies answer, in the core's order, each with its
// members' own entries, and the members ordered by `sortType`.
std::vector<Group> computeGroups(const ComputeGroupsState &state);
// Each group copied with its members in display order.
std::vector<Group> computeSortedProxies(const QString &defaultTestUrl, const DelayMap &delayMap,
                                        const std::vector<Group> &groups,
                                        const OrderedMap<QString, QString> &selectedMap, ProxiesSortType sortType);
// The delay a member is sorted by: that of the node it finally goes through.
DelayState delayStateOf(const DelayMap &delayMap, const std::vector<Group> &groups,
                        const OrderedMap<QString, QString> &selectedMap, const QString &proxyName,
                        const QString &testUrl);
// Measured delays first (fastest first), then untested, then failed ones.
int compareDelayStates(const DelayState &a, const DelayState &b);

// getProxies, then computeGroups on a worker thread with copies of the inputs.
QCoro::Task<std::vector<Group>> coreGetGroups(CoreFacade *core, QString defaultTestUrl, DelayMap delayMap,
                                              OrderedMap<QString, QString> selectedMap, ProxiesSortType sortType);

// ---- the controller -----------------------------------------------------------

namespace state {

// Where a group's chosen node is stored in the current profile. The profiles
// controller provides it; without one, ProxiesAction stores the choice itself
// in the same way.
using SetSelectedProxy = std::function<void(const QString &groupName, const QString &proxyName)>;

class ProxiesAction : public QObject {
    Q_OBJECT
public:
    ProxiesAction(Container &container, DbProviders &providers, CoreFacade &core, QObject *parent = nullptr);
    ~ProxiesAction() override;

    void setSelectedProxyHandler(SetSelectedProxy handler) { m_setSelectedProxy = std::move(handler); }

    // Refreshes groupsProvider from the core; failures end in an empty list
    // and never reach the caller. Either way groupsSettledProvider is set.
    QCoro::Task<> updateGroups();
    // updateGroups, 600 ms after the last call of a burst.
    void updateGroupsDebounced();

    // Queues a node change; changes reach the core one at a time in call
    // order. A failure carries the core's reason for refusing it.
    QCoro::Task<Result<void>> changeProxyInBackground(QString groupName, QString proxyName);
    // One change on the core, then the connections are closed or reset and a
    // new public-IP check is asked for. Only used through the queue.
    QCoro::Task<Result<void>> applyProxyChange(QString groupName, QString proxyName);

    // The choices kept in the current profile; nothing is written when the
    // stored value is already the same or there is no current profile.
    void updateCurrentGroupName(const QString &groupName);
    void setSelectedProxy(const QString &groupName, const QString &proxyName);
    // Folds an unfolded group of the list layout, or unfolds a folded one.
    void toggleUnfold(const QString &groupName);

    // Stores one delay result under its URL and node name.
    void setDelay(const Delay &delay);
    // Results of delay tests that arrive within one frame are stored
    // together, once, at the end of that frame's span: every store copies
    // the delay map and wakes every card and sort that watches it.
    static constexpr std::chrono::milliseconds kDelayFrame{16};
    // Measures one proxy (through nested groups, the node it finally uses)
    // and stores 0 while running, then the delay or -1.
    QCoro::Task<> testProxyDelay(Proxy proxy, std::optional<QString> groupTestUrl);
    // Measures every distinct target of a group at once (at most 100 at a
    // time), then asks for a new sort unless a later group test started.
    QCoro::Task<> testGroupDelays(std::vector<Proxy> proxies, std::optional<QString> groupTestUrl);

    // External providers. Refreshes one from its source and puts the core's
    // new description in place; the failure carries the core's error text.
    QCoro::Task<Result<void>> updateProvider(ExternalProvider provider);
    // Every provider at once; the failures by provider name, after all ended.
    QCoro::Task<std::vector<std::pair<QString, QString>>> updateAllProviders();
    // Hands a file's content to the core; only when the core takes it is the
    // provider's file replaced, so a refused file leaves the old one.
    QCoro::Task<Result<void>> sideLoadProvider(ExternalProvider provider, QByteArray content);

    [[nodiscard]] bool isChangeQueueIdle() const { return m_changeQueue->isComplete(); }

private:
    struct DelayTestTarget {
        QString proxyName;
        QString testUrl;
        bool operator==(const DelayTestTarget &) const = default;
        bool operator<(const DelayTestTarget &o) const
        {
            return proxyName != o.proxyName ? proxyName < o.proxyName : testUrl < o.testUrl;
        }
    };

    QCoro::Task<std::vector<Group>> fetchGroupsOnce();
    std::optional<DelayTestTarget> buildDelayTestTarget(const Proxy &proxy, const std::optional<QString> &groupTestUrl);
    // Marks the target as running (stored with the next flush) and answers its token.
    quint64 beginDelayTest(const DelayTestTarget &target);
    void applyDelayResult(const DelayTestTarget &target, qint64 value, quint64 token);
    void queueDelay(Delay delay);
    // Stores the queued values now, in the order they came.
    void flushDelays();
    QCoro::Task<qint64> runDelayTest(DelayTestTarget target);
    // One worker of a group test: the workers share `next` and take the jobs
    // in list order until none is left.
    QCoro::Task<> runWithConcurrency(std::shared_ptr<std::vector<std::pair<DelayTestTarget, quint64>>> jobs,
                                     std::shared_ptr<size_t> next);
    void storeSelectedProxy(const QString &groupName, const QString &proxyName);
    void replaceProvider(const ExternalProvider &provider);

    Container &m_container;
    DbProviders &m_providers;
    CoreFacade &m_core;
    SetSelectedProxy m_setSelectedProxy;
    // Completes when the last queued node change has finished.
    std::shared_ptr<OneShot> m_changeQueue;
    // Only the newest refresh may publish its groups.
    quint64 m_refreshGeneration = 0;
    quint64 m_delayTestSequence = 0;
    quint64 m_delayTestBatch = 0;
    std::map<DelayTestTarget, quint64> m_latestDelayTokens;
    std::vector<Delay> m_queuedDelays;
    std::unique_ptr<TimerSource::Timer> m_delayFlush;
};

} // namespace state
} // namespace qv
