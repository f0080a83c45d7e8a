/*
 * Turns the core's proxy answer into sorted groups and carries out the user's node changes, delay
 * tests and provider updates. A refresh runs from updateGroups through coreGetGroups to
 * computeGroups on a worker thread, and the list ends in groupsProvider if no newer refresh has
 * begun. Node changes wait for one another along a chain of one-shot signals, and the accepted
 * choice is then written to the profile. Delay tests take a token per target, queue their values
 * and store them in batches. These coroutines can outlive the controller while suspended, so they
 * watch it through a QPointer.
 */
#include "app/actions/proxies_action.h"

#include "app/state/proxy_selection.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "model/messages.h"
#include "model/util_files.h"
#include "model/utils.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <numeric>
#include <set>
#include <string_view>
#include <unordered_map>

namespace qv {

using namespace std::chrono_literals;

namespace {

// Texts ordered by their UTF-16 code units, a proper prefix first.
bool utf16Less(const QString &a, const QString &b)
{
    // Plain code unit order, without locale or case folding: "B" (0x42) sorts before "a" (0x61).
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

// A missing or non-string type makes the entry an ordinary node, and checking for a string first
// keeps the conversion from throwing on odd input.
bool isGroupEntry(const Json &entry)
{
    if (!entry.is_object())
        return false;
    const auto type = entry.find("type");
    return type != entry.end() && type->is_string()
        && groupTypeNames().contains(QString::fromStdString(type->get<std::string>()));
}

// The lower class sorts first: 120 gives 0, 0 gives 1 and -1 gives 2. A running test is stored as
// 0 too, so it sorts with the untested nodes.
int delayClass(qint64 delay) { return delay > 0 ? 0 : delay == 0 ? 1 : 2; }

using ComputeOutcome = std::pair<std::vector<Group>, std::exception_ptr>;

} // namespace

// Walks the core's name list, keeps the names whose entry is a group, and swaps each group's
// member names for the members' full entries before parsing. Names without an entry are left out,
// both as groups and as members.
std::vector<Group> computeGroups(const ComputeGroupsState &state)
{
    const Json &proxies = state.proxiesData.proxies;
    // The check also guards the object access further down, which needs a real JSON object. The
    // empty result is what updateGroups takes as a reason to try again.
    if (!proxies.is_object() || proxies.empty())
        return {};
    // Every name is looked up through an index: the object's own find
    // searches the members one by one, which for each of thousands of
    // nodes and group members made the computation grow with their square.
    struct SeededHash { // names come from outside: the process's random seed
        size_t operator()(std::string_view key) const
        {
            return qHash(QByteArrayView(key.data(), qsizetype(key.size())), QHashSeed::globalSeed());
        }
    };
    // Keys and pointers refer into the JSON held by state, so the index is valid only while that
    // object stays unchanged.
    std::unordered_map<std::string_view, const Json *, SeededHash> byName;
    byName.reserve(proxies.size());
    for (const auto &[key, value] : proxies.get_ref<const Json::object_t &>())
        byName.emplace(key, &value);
    const auto entryOf = [&byName](const std::string &name) -> const Json * {
        const auto found = byName.find(name);
        return found == byName.end() ? nullptr : found->second;
    };
    std::vector<Group> groups;
    for (const QString &name : state.proxiesData.all) {
        const Json *it = entryOf(name.toStdString());
        if (!it || !isGroupEntry(*it))
            continue;
        // A copy, because state is const and the untouched original is still read for its member
        // names. With "all" as ["a", "b", "x"] and no entry for "x", the copy ends up with the
        // entries of a and b, in that order.
        Json entry = *it;
        Json members = Json::array();
        // A group whose "all" is missing or not an array is still listed, with no members.
        if (const auto all = it->find("all"); all != it->end() && all->is_array())
            for (const Json &member : *all) {
                if (!member.is_string())
                    continue;
                const Json *own = entryOf(member.get_ref<const std::string &>());
                if (own && own->is_object())
                    members.push_back(*own);
            }
        entry["all"] = std::move(members);
        groups.push_back(fromJson<Group>(entry));
    }
    // Sorting waits until the whole list is built, because a member's delay may have to be looked
    // up through another group in it.
    return computeSortedProxies(state.defaultTestUrl, state.delayMap, groups, state.selectedMap, state.sortType);
}

namespace {
// Stable order by a comparison of positions. Only indices go through the
// sort's merge buffer; each record is moved once into its place.
template <class Less>
std::vector<Proxy> stableSortedByIndex(std::vector<Proxy> items, Less less)
{
    // Names c, a, b start as positions 0, 1, 2 and sort to 1, 2, 0, so the records are then taken
    // in the order a, b, c. The comparison receives positions in the unsorted list, so whatever it
    // reads must keep that order during the sort. Equal items keep the order they came in.
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), less);
    std::vector<Proxy> sorted;
    sorted.reserve(items.size());
    for (size_t i : order)
        sorted.push_back(std::move(items[i]));
    return sorted;
}
} // namespace

std::vector<Group> computeSortedProxies(const QString &defaultTestUrl, const DelayMap &delayMap,
                                        const std::vector<Group> &groups,
                                        const OrderedMap<QString, QString> &selectedMap, ProxiesSortType sortType)
{
    std::vector<Group> out;
    out.reserve(groups.size());
    for (const Group &group : groups) {
        Group copy = group;
        switch (sortType) {
        case ProxiesSortType::none:
            break;
        case ProxiesSortType::name:
            // The comparison reads the names from group, not from copy, whose list has just been
            // moved away.
            copy.all = stableSortedByIndex(std::move(copy.all), [&](size_t a, size_t b) {
                return utf16Less(group.all[a].name, group.all[b].name);
            });
            break;
        case ProxiesSortType::delay: {
            const QString testUrl = firstNonBlank(group.testUrl, defaultTestUrl);
            std::vector<DelayState> keys;
            keys.reserve(group.all.size());
            // One key per member, worked out before sorting, so the nested group lookup is not
            // repeated for every comparison. It resolves against the input groups, not the partly
            // filled output.
            for (const Proxy &p : group.all)
                keys.push_back(delayStateOf(delayMap, groups, selectedMap, p.name, testUrl));
            copy.all = stableSortedByIndex(std::move(copy.all), [&](size_t a, size_t b) {
                return compareDelayStates(keys[a], keys[b]) < 0;
            });
            break;
        }
        }
        out.push_back(std::move(copy));
    }
    return out;
}

// Follows the member through the selected nodes of nested groups, then looks up the delay by URL
// and node name. A missing URL, a missing node and a stored empty value all count as 0, the same
// as untested.
DelayState delayStateOf(const DelayMap &delayMap, const std::vector<Group> &groups,
                        const OrderedMap<QString, QString> &selectedMap, const QString &proxyName,
                        const QString &testUrl)
{
    const SelectedProxyState resolved = resolveSelectedProxy(groups, selectedMap, proxyName);
    // The URL found while resolving wins over the caller's. buildDelayTestTarget uses the same
    // precedence, so results are stored under the key that is searched here.
    const QString url = firstNonBlank(resolved.testUrl, testUrl);
    qint64 delay = 0;
    if (const auto *byName = delayMap.find(url))
        if (const auto *value = byName->find(resolved.proxyName))
            delay = value->value_or(0);
    return DelayState{delay, resolved.group};
}

// Compares by class, then by delay, then by the group mark. Delays of 200, -1, 0 and 80 come out
// as 80, 200, 0, -1.
int compareDelayStates(const DelayState &a, const DelayState &b)
{
    const int ca = delayClass(a.delay);
    const int cb = delayClass(b.delay);
    if (ca != cb)
        return ca - cb;
    // Compared rather than subtracted, since the difference of two 64-bit delays may not fit the
    // int result.
    if (a.delay != b.delay)
        return a.delay < b.delay ? -1 : 1;
    // With equal delays, the one that has group set goes first. Full ties return 0 and leave the
    // order to the stable sort.
    if (a.group != b.group)
        return a.group ? -1 : 1;
    return 0;
}

namespace {
// Unpacks the worker's result and throws its exception again on the awaiting side. The exception
// travels as a value because QtConcurrent would otherwise deliver one not derived from QException
// as a QUnhandledException.
QCoro::Task<std::vector<Group>> awaitComputation(QFuture<ComputeOutcome> future)
{
    ComputeOutcome outcome = co_await future;
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    co_return std::move(outcome.first);
}
} // namespace

// The inputs are taken by value so that they live in the coroutine while the core answers, and can
// then be moved on to the worker. The core is only pointed to and must stay alive until its answer
// is in.
QCoro::Task<std::vector<Group>> coreGetGroups(CoreFacade *core, QString defaultTestUrl, DelayMap delayMap,
                                              OrderedMap<QString, QString> selectedMap, ProxiesSortType sortType)
{
    auto fetching = core->coreGetProxies();
    ProxiesData data = co_await std::move(fetching);
    ComputeGroupsState state;
    state.proxiesData = std::move(data);
    state.sortType = sortType;
    state.delayMap = std::move(delayMap);
    state.selectedMap = std::move(selectedMap);
    state.defaultTestUrl = std::move(defaultTestUrl);
    // The worker gets its own copy; only the finished list comes back.
    auto future = QtConcurrent::run([state = std::move(state)]() -> ComputeOutcome {
        try {
            return {computeGroups(state), nullptr};
        } catch (...) {
            return {{}, std::current_exception()};
        }
    });
    auto computing = awaitComputation(std::move(future));
    std::vector<Group> groups = co_await std::move(computing);
    co_return groups;
}

namespace state {

ProxiesAction::ProxiesAction(Container &container, DbProviders &providers, CoreFacade &core, QObject *parent)
    : QObject(parent), m_container(container), m_providers(providers), m_core(core),
      m_changeQueue(std::make_shared<OneShot>())
{
    // The queue starts out completed, so the first node change waits for nothing and the queue
    // counts as idle.
    m_changeQueue->complete();
}

ProxiesAction::~ProxiesAction() = default;

// The settings are read together before the first suspension, so one attempt works with one
// consistent set. Without a current profile the selection is empty.
QCoro::Task<std::vector<Group>> ProxiesAction::fetchGroupsOnce()
{
    // Read at the time of each attempt: a retry sees settings changed meanwhile.
    const ProxiesSortType sortType = m_container.read(proxiesStyleSettingProvider).sortType;
    DelayMap delayMap = m_container.read(delayDataSourceProvider);
    QString testUrl = m_container.read(appSettingProvider).testUrl;
    const auto profile = m_container.read(currentProfileProvider);
    OrderedMap<QString, QString> selectedMap = profile ? profile->selectedMap : OrderedMap<QString, QString>{};
    auto fetching = coreGetGroups(&m_core, std::move(testUrl), std::move(delayMap), std::move(selectedMap), sortType);
    std::vector<Group> groups = co_await std::move(fetching);
    co_return groups;
}

QCoro::Task<> ProxiesAction::updateGroups()
{
    // Refreshes overlap freely; the result of one that a later refresh has
    // overtaken is stale (an earlier profile or selection) and is dropped.
    const quint64 generation = ++m_refreshGeneration;
    // The generation was raised before this check, so clearing the list also makes a refresh still
    // under way drop its result.
    if (!m_container.read(currentProfileIdProvider)) {
        m_container.set(groupsProvider, std::vector<Group>{});
        m_container.set(groupsSettledProvider, true);
        co_return;
    }
    AppLogger::instance().log(QStringLiteral("updateGroups"));
    QPointer<ProxiesAction> self(this);
    std::vector<Group> groups;
    try {
        // A try that starts after the controller is gone throws instead of calling through a null
        // pointer.
        auto attempt = [self]() -> QCoro::Task<std::vector<Group>> {
            if (!self)
                throw AppError(QStringLiteral("closed"), QStringLiteral("proxies action closed"));
            return self->fetchGroupsOnce();
        };
        // An empty list counts as "not ready yet" and is asked for again.
        auto retrying = retryAsync(attempt, [](const std::vector<Group> &g) { return g.empty(); });
        groups = co_await std::move(retrying);
    } catch (...) {
        AppLogger::instance().log(QStringLiteral("updateGroups error: ") + errorText(std::current_exception()));
        groups.clear();
    }
    // The pointer is tested first, since the generation is itself a member. If refresh 1 ends
    // after refresh 2 began, 1 differs from 2 and its list is dropped, as is the empty list of a
    // failure.
    if (!self || generation != m_refreshGeneration)
        co_return;
    // The list is set before the settled mark, so whoever reacts to the mark already reads the
    // final groups.
    m_container.set(groupsProvider, std::move(groups));
    // Listed or given up, this is all the core will tell: an empty list now
    // means none, not "not yet".
    m_container.set(groupsSettledProvider, true);
}

void ProxiesAction::updateGroupsDebounced()
{
    // The call fires later and may find the controller destroyed, hence the guarded pointer.
    Debouncer::instance().call(FunctionTag::updateGroups, [self = QPointer<ProxiesAction>(this)] {
        if (self) {
            auto refresh = self->updateGroups(); // runs on; its failures end inside
            Q_UNUSED(refresh);
        }
    });
}

// Each call waits for the signal of the call before it and leaves its own for the next. For calls
// A, B and C, B waits for A's signal and C for B's, even when A was refused, because the signal
// carries no result.
QCoro::Task<Result<void>> ProxiesAction::changeProxyInBackground(QString groupName, QString proxyName)
{
    // Taking the queue's place happens before the first suspension, so the
    // order of calls is the order of changes.
    const std::shared_ptr<OneShot> previous = m_changeQueue;
    const auto done = std::make_shared<OneShot>();
    m_changeQueue = done;
    // Whatever happens below, the next change may start afterwards.
    struct Release {
        std::shared_ptr<OneShot> done;
        // A destructor covers the early return, the throws and the normal end alike. A signal left
        // incomplete would keep all later changes waiting.
        ~Release() { done->complete(); }
    } release{done};

    // No limit of its own: every earlier change ends within its core
    // requests' limits.
    QPointer<ProxiesAction> self(this);
    auto waiting = OneShot::wait(previous);
    co_await std::move(waiting);
    if (!self)
        throw AppError(QStringLiteral("closed"), QStringLiteral("proxies action closed"));

    auto applying = applyProxyChange(groupName, proxyName);
    const Result<void> applied = co_await std::move(applying);
    if (!applied.isSuccess())
        co_return applied;
    if (!self)
        throw AppError(QStringLiteral("closed"), QStringLiteral("proxies action closed"));
    // The choice is recorded only after the core took it, so a refused change leaves the profile
    // as it was. The signal completes when this coroutine ends, so the next change starts after
    // this record.
    setSelectedProxy(groupName, proxyName);
    co_return applied;
}

// Asks the core first and touches the connections only after it agreed, so a refused change leaves
// the existing ones running.
QCoro::Task<Result<void>> ProxiesAction::applyProxyChange(QString groupName, QString proxyName)
{
    ChangeProxyParams params;
    params.groupName = groupName;
    params.proxyName = proxyName;
    auto changing = m_core.coreChangeProxy(std::move(params));
    // The facade answers "" when the core took the change.
    const QString refusal = co_await std::move(changing);
    if (!refusal.isEmpty())
        co_return Result<void>::error(refusal, QStringLiteral("change_proxy"));
    QPointer<ProxiesAction> self(this);
    // Connections opened through the old node would keep using it.
    if (m_container.read(appSettingProvider).closeConnections) {
        auto closing = m_core.coreCloseConnections();
        co_await std::move(closing);
    } else {
        auto resetting = m_core.coreResetConnections();
        co_await std::move(resetting);
    }
    // The core has already made the change, so this is a success even with the controller gone;
    // only the request for an address check is dropped.
    if (!self)
        co_return Result<void>::success();
    // A counter rather than a flag: each request gives a new value, so there is nothing to reset
    // in between.
    m_container.set(checkIpNumProvider, m_container.read(checkIpNumProvider) + 1);
    co_return Result<void>::success();
}

void ProxiesAction::updateCurrentGroupName(const QString &groupName)
{
    const auto profile = m_container.read(currentProfileProvider);
    if (!profile || profile->currentGroupName == groupName)
        return;
    Profile copy = *profile;
    copy.currentGroupName = groupName;
    Profiles(m_providers).put(copy);
}

void ProxiesAction::toggleUnfold(const QString &groupName)
{
    const auto profile = m_container.read(currentProfileProvider);
    if (!profile)
        return;
    Profile copy = *profile;
    OrderedSet<QString> unfolded = copy.unfoldSet;
    // Removal tells whether the name was there, which makes this a toggle: with A and B unfolded,
    // B leaves only A, and a second call puts B back.
    if (!unfolded.remove(groupName))
        unfolded.insert(groupName);
    copy.unfoldSet = std::move(unfolded);
    Profiles(m_providers).put(copy);
}

void ProxiesAction::setSelectedProxy(const QString &groupName, const QString &proxyName)
{
    if (m_setSelectedProxy)
        m_setSelectedProxy(groupName, proxyName);
    else
        storeSelectedProxy(groupName, proxyName);
}

// Replaces the one entry for this group and writes the whole profile back, so the choices of other
// groups stay.
void ProxiesAction::storeSelectedProxy(const QString &groupName, const QString &proxyName)
{
    const auto profile = m_container.read(currentProfileProvider);
    if (!profile)
        return;
    if (const QString *stored = profile->selectedMap.find(groupName); stored && *stored == proxyName)
        return;
    Profile copy = *profile;
    OrderedMap<QString, QString> selected = copy.selectedMap;
    selected.insert(groupName, proxyName);
    copy.selectedMap = std::move(selected);
    Profiles(m_providers).put(copy);
}

void ProxiesAction::setDelay(const Delay &delay) { qv::state::setDelay(m_container, delay); }

// Finds the node and URL that a test of this proxy really measures. Members that lead to the same
// node with the same URL give equal targets, which lets a group test skip duplicates. There is no
// target when the name resolves to nothing.
std::optional<ProxiesAction::DelayTestTarget>
ProxiesAction::buildDelayTestTarget(const Proxy &proxy, const std::optional<QString> &groupTestUrl)
{
    const auto profile = m_container.read(currentProfileProvider);
    const OrderedMap<QString, QString> selectedMap = profile ? profile->selectedMap : OrderedMap<QString, QString>{};
    const SelectedProxyState resolved = resolveSelectedProxy(m_container.read(groupsProvider), selectedMap, proxy.name);
    if (resolved.proxyName.isEmpty())
        return std::nullopt;
    // The order of preference is the URL found while resolving, then the group's, then the one
    // from the app settings.
    const QString fallback = firstNonBlank(groupTestUrl, m_container.read(appSettingProvider).testUrl);
    return DelayTestTarget{resolved.proxyName, firstNonBlank(resolved.testUrl, fallback)};
}

quint64 ProxiesAction::beginDelayTest(const DelayTestTarget &target)
{
    const quint64 token = ++m_delayTestSequence;
    // Overwriting the entry is what outdates an older test: if 7 was running and 8 starts for the
    // same target, the result carrying 7 no longer matches.
    m_latestDelayTokens[target] = token;
    // 0 marks the test as running. Queued behind any result of an older
    // test of the target, so the flush leaves it running.
    queueDelay(Delay{target.proxyName, target.testUrl, 0});
    return token;
}

void ProxiesAction::applyDelayResult(const DelayTestTarget &target, qint64 value, quint64 token)
{
    const auto latest = m_latestDelayTokens.find(target);
    // A newer test of the same target has started: its value wins.
    if (latest == m_latestDelayTokens.end() || latest->second != token)
        return;
    queueDelay(Delay{target.proxyName, target.testUrl, value});
    // With the entry gone, a second result with the same token is ignored. The final pass of
    // testGroupDelays relies on this to fail only the targets that got no answer.
    m_latestDelayTokens.erase(latest);
}

// The first value starts the timer and later ones join it without pushing it back, so a steady
// stream of results cannot postpone the store.
void ProxiesAction::queueDelay(Delay delay)
{
    m_queuedDelays.push_back(std::move(delay));
    if (!m_delayFlush || !m_delayFlush->isActive())
        m_delayFlush = TimerSource::current().startOneShot(kDelayFrame, [this] { flushDelays(); });
}

void ProxiesAction::flushDelays()
{
    // Direct callers arrive here with the timer still pending. It is stopped so that the next
    // queued value starts a new one.
    if (m_delayFlush)
        m_delayFlush->cancel();
    if (m_queuedDelays.empty())
        return;
    // The queue is emptied before storing, so a value queued in reaction to the store goes into
    // the next batch instead of changing the list being stored.
    const std::vector<Delay> queued = std::exchange(m_queuedDelays, {});
    qv::state::setDelays(m_container, queued);
}

// Reduces every outcome to one number: a missing answer, an answer without a value and an
// exception all become -1, so callers need no error handling for a failed measurement.
QCoro::Task<qint64> ProxiesAction::runDelayTest(DelayTestTarget target)
{
    try {
        auto testing = m_core.coreAsyncTestDelay(target.proxyName, target.testUrl);
        std::optional<Delay> delay;
        if (m_core.coreIsConnected()) {
            // The request's own shorter limit ends it in time: a second timer
            // per result is a cost a large group pays hundreds of times.
            delay = co_await std::move(testing);
        } else {
            auto limited = awaitWithTimeout(std::move(testing), 7s);
            delay = co_await std::move(limited);
        }
        co_return delay ? delay->value.value_or(-1) : -1;
    } catch (...) {
        AppLogger::instance().log(QStringLiteral("delay test error: ") + errorText(std::current_exception()),
                                  LogLevel::warning);
        co_return -1;
    }
}

QCoro::Task<> ProxiesAction::testProxyDelay(Proxy proxy, std::optional<QString> groupTestUrl)
{
    const auto target = buildDelayTestTarget(proxy, groupTestUrl);
    if (!target)
        co_return;
    const quint64 token = beginDelayTest(*target);
    flushDelays(); // the card shows its test running at once
    QPointer<ProxiesAction> self(this);
    auto measuring = runDelayTest(*target);
    const qint64 value = co_await std::move(measuring);
    // The value is dropped if a newer test of the same target began meanwhile. The flush stores it
    // now rather than at the end of the frame.
    if (self) {
        applyDelayResult(*target, value, token);
        flushDelays();
    }
}

QCoro::Task<>
ProxiesAction::runWithConcurrency(std::shared_ptr<std::vector<std::pair<DelayTestTarget, quint64>>> jobs,
                                  std::shared_ptr<size_t> next)
{
    QPointer<ProxiesAction> self(this);
    while (self && *next < jobs->size()) {
        // The bounds check and the increment have no suspension between them, so workers resumed
        // on one thread cannot take the same job. With 250 jobs and 100 workers, the first round
        // takes 0 to 99 and the first worker to finish takes 100.
        const auto job = (*jobs)[(*next)++];
        auto measuring = runDelayTest(job.first);
        const qint64 value = co_await std::move(measuring);
        if (self)
            applyDelayResult(job.first, value, job.second);
    }
}

// Collects distinct targets, marks them all as running, lets the workers share the list, and asks
// for a new sort once the results are stored.
QCoro::Task<> ProxiesAction::testGroupDelays(std::vector<Proxy> proxies, std::optional<QString> groupTestUrl)
{
    std::vector<DelayTestTarget> targets;
    std::set<DelayTestTarget> seen; // a search of the list per node made a large group quadratic
    for (const Proxy &p : proxies)
        if (auto t = buildDelayTestTarget(p, groupTestUrl); t && seen.insert(*t).second)
            targets.push_back(*t);
    if (targets.empty()) {
        m_container.set(sortNumProvider, m_container.read(sortNumProvider) + 1);
        co_return;
    }
    // Every card shows its running state before any measurement starts.
    auto jobs = std::make_shared<std::vector<std::pair<DelayTestTarget, quint64>>>();
    for (const auto &t : targets)
        jobs->emplace_back(t, beginDelayTest(t));
    flushDelays();
    const quint64 batch = ++m_delayTestBatch;

    // The list is not empty here, so 3 jobs get 3 workers and 250 jobs get 100.
    const size_t workers = std::clamp<size_t>(jobs->size(), 1, 100);
    auto next = std::make_shared<size_t>(0);
    std::vector<QCoro::Task<>> running;
    running.reserve(workers);
    // QCoro tasks begin running when they are created, so all workers are under way before the
    // first one is awaited.
    for (size_t i = 0; i < workers; ++i)
        running.push_back(runWithConcurrency(jobs, next));
    QPointer<ProxiesAction> self(this);
    std::exception_ptr failure;
    // Every worker is awaited even after one has failed. Only the first exception is kept, and it
    // is thrown again after the results are stored.
    for (auto &worker : running) {
        try {
            co_await std::move(worker);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (!self)
        co_return;
    // A worker that stopped on an unexpected error leaves targets that were
    // never measured: they fail rather than show a test running forever.
    for (const auto &[target, token] : *jobs)
        applyDelayResult(target, -1, token);
    // The sort below reads every result of this test.
    flushDelays();
    if (failure)
        std::rethrow_exception(failure);
    // A later group test asks for the new sort itself.
    if (self && batch == m_delayTestBatch)
        m_container.set(sortNumProvider, m_container.read(sortNumProvider) + 1);
}

// Replaces the entry of the same name in place. A provider no longer in the list is not added
// back.
void ProxiesAction::replaceProvider(const ExternalProvider &provider)
{
    auto list = m_container.read(providersProvider);
    for (auto &entry : list)
        if (entry.name == provider.name)
            entry = provider;
    m_container.set(providersProvider, list);
}

QCoro::Task<Result<void>> ProxiesAction::updateProvider(ExternalProvider provider)
{
    // The mark is kept per provider name, so updates of different providers running side by side
    // do not clear each other's.
    const auto &flag = isUpdatingProvider(QStringLiteral("provider_") + provider.name);
    m_container.set(flag, true);
    QPointer<ProxiesAction> self(this);
    struct ClearFlag {
        QPointer<ProxiesAction> self;
        const StateProvider<bool> &flag;
        // Clears the mark on success, on error and on an exception, unless the controller has gone
        // in the meantime.
        ~ClearFlag()
        {
            if (self)
                self->m_container.set(flag, false);
        }
    } clear{self, flag};
    auto updating = m_core.coreUpdateExternalProvider(provider.name);
    const QString error = co_await std::move(updating);
    if (!error.isEmpty())
        co_return Result<void>::error(error, QStringLiteral("update_provider"));
    auto fetching = m_core.coreGetExternalProvider(provider.name);
    const std::optional<ExternalProvider> fresh = co_await std::move(fetching);
    // If the core has no description to give, the old one stays and the update still counts as
    // done.
    if (self && fresh)
        replaceProvider(*fresh);
    co_return Result<void>::success();
}

QCoro::Task<std::vector<std::pair<QString, QString>>> ProxiesAction::updateAllProviders()
{
    // A copy of the list, so that position i still names the provider of task i if the stored list
    // changes during the wait.
    const auto providers = m_container.read(providersProvider);
    std::vector<QCoro::Task<Result<void>>> running;
    running.reserve(providers.size());
    for (const auto &p : providers)
        running.push_back(updateProvider(p));
    std::vector<std::pair<QString, QString>> failures;
    for (size_t i = 0; i < running.size(); ++i) {
        QString error;
        // An exception is turned into that provider's error text, so one failure does not keep the
        // others from being awaited and reported.
        try {
            const Result<void> result = co_await std::move(running[i]);
            if (!result.isSuccess())
                error = result.failure().message;
        } catch (...) {
            error = errorText(std::current_exception());
        }
        if (!error.isEmpty())
            failures.emplace_back(providers[i].name, error);
    }
    co_return failures;
}

QCoro::Task<Result<void>> ProxiesAction::sideLoadProvider(ExternalProvider provider, QByteArray content)
{
    // Without a path there is no file to replace, so the call ends before the core is asked.
    if (!provider.path || provider.path->isEmpty())
        co_return Result<void>::success();
    const QString text = QString::fromUtf8(content);
    // Decoding puts U+FFFD in place of invalid bytes, so encoding again gives different bytes: a
    // lone FF comes back as EF BF BD. Such content is refused before it reaches the core.
    if (text.toUtf8() != content)
        co_return Result<void>::error(Messages::text(QStringLiteral("notUtf8")), QStringLiteral("side_load"));
    auto loading = m_core.coreSideLoadExternalProvider(provider.name, text);
    const QString error = co_await std::move(loading);
    if (!error.isEmpty())
        co_return Result<void>::error(error, QStringLiteral("side_load"));
    // Written only once the core took the content: a refused file must not
    // replace what the provider runs with.
    try {
        blocking::writeBytesCreating(*provider.path, content);
    } catch (...) {
        co_return Result<void>::error(std::current_exception());
    }
    QPointer<ProxiesAction> self(this);
    auto fetching = m_core.coreGetExternalProvider(provider.name);
    const std::optional<ExternalProvider> fresh = co_await std::move(fetching);
    if (self && fresh)
        replaceProvider(*fresh);
    co_return Result<void>::success();
}

} // namespace state
} // namespace qv
