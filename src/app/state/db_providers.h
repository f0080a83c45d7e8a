#pragma once
// The providers that hold the rows of the application database in memory,
// and the notifiers whose operations change them.
//
// A list provider's state follows a watched query for as long as it is
// attached:
//
//   DbProviders providers(container, database);
//   auto feed = providers.attachProxyGroups(3);           // opens the watched query
//   auto sub = container.listen(proxyGroupsProvider(3), ...);
//   ProxyGroups(providers, 3).put(group);                  // state now, database after
//
// Every operation publishes its result at once and starts its database
// write without waiting for it. When that write fails, only what the failed
// operation changed is put back into the then-current list, so the outcome
// of other operations (succeeded or still in flight) is kept.

#include "app/state/provider_container.h"
#include "model/profile.h"
#include "model/profile_config.h"
#include "model/result.h"
#include "storage/app_database.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qv::state {

extern const StateProvider<AsyncValue<std::vector<Profile>>> profilesStreamProvider;
// Kept alive; follows profilesStreamProvider, empty until it has loaded.
extern const StateProvider<std::vector<Profile>> profilesProvider;
extern const StateProvider<AsyncValue<std::vector<Script>>> scriptsProvider;
// Derived from scriptsProvider: loading until that list is loaded.
extern const Family<qint64, ComputedProvider<AsyncValue<std::optional<Script>>>> scriptProvider;
extern const StateProvider<AsyncValue<std::vector<Rule>>> globalRulesProvider;
extern const Family<qint64, StateProvider<AsyncValue<std::vector<Rule>>>> profileAddedRulesProvider;
extern const Family<qint64, StateProvider<AsyncValue<std::vector<Rule>>>> profileCustomRulesProvider;
extern const Family<qint64, StateProvider<AsyncValue<std::vector<qint64>>>> profileDisabledRuleIdsProvider;
extern const Family<qint64, StateProvider<AsyncValue<std::vector<ProxyGroup>>>> proxyGroupsProvider;
extern const Family<qint64, StateProvider<AsyncValue<qint64>>> customRulesCountProvider;
extern const Family<qint64, StateProvider<AsyncValue<qint64>>> proxyGroupsCountProvider;

// The step that stores the managed profile's selection record, decided when
// Profiles::put is called (the sign-in state of that moment); an empty
// function when there is nothing to store.
using ManagedSelectionStep = std::function<QCoro::Task<>()>;
using ManagedSelectionHook = std::function<ManagedSelectionStep(const Profile &)>;

// Told about a write that failed, once its change has been undone: the page
// that asked for the write shows it, so a lost write never looks stored.
using WriteFailureReport = std::function<void(const Result<void> &failure)>;
// What a write was to store, in the catalogue's words ("The rule ... could
// not be saved"): the text a refused write shows. The database's own reason
// goes to the log only.
using WriteRefusal = std::function<QString()>;

// Binds the providers above to one container and one database: feeds the
// attached providers from watched queries and runs the notifiers' writes.
class DbProviders : public QObject {
    Q_OBJECT
public:
    // Starts feeding profilesProvider, which lives as long as this object.
    DbProviders(Container &container, AppDatabase &database, QObject *parent = nullptr);
    ~DbProviders() override;

    [[nodiscard]] Container &container() { return m_container; }
    [[nodiscard]] AppDatabase &database() { return m_db; }

    // Each handle keeps its provider alive and fed by its watched query;
    // handles of one provider share one query, which closes with the last
    // handle (the provider is then disposed unless someone else watches it).
    [[nodiscard]] Subscription attachProfilesStream();
    [[nodiscard]] Subscription attachScripts();
    [[nodiscard]] Subscription attachScript(qint64 id);
    [[nodiscard]] Subscription attachGlobalRules();
    [[nodiscard]] Subscription attachAddedRules(qint64 profileId);
    [[nodiscard]] Subscription attachCustomRules(qint64 profileId);
    [[nodiscard]] Subscription attachDisabledRuleIds(qint64 profileId);
    [[nodiscard]] Subscription attachProxyGroups(qint64 profileId);
    [[nodiscard]] Subscription attachCustomRulesCount(qint64 profileId);
    [[nodiscard]] Subscription attachProxyGroupsCount(qint64 profileId);
    [[nodiscard]] bool isFed(const void *providerKey) const { return m_attached.count(providerKey) != 0; }

    // Profiles::put of the managed profile asks this hook (none by default:
    // without the cloud layer nobody is signed in).
    void setManagedSelectionHook(ManagedSelectionHook hook) { m_managedSelection = std::move(hook); }
    [[nodiscard]] const ManagedSelectionHook &managedSelectionHook() const { return m_managedSelection; }

    // Starts `write` now without waiting for it; when it fails, `restore`
    // runs (never before the caller has returned), then `report` with the
    // text of `refusal` (code "write_refused"), and the database's reason is
    // logged and signalled by writeFailed: nobody awaits the write, so there
    // is no caller to rethrow to.
    void runWithRollback(std::function<QCoro::Task<>()> write, std::function<void()> restore,
                         WriteFailureReport report = {}, WriteRefusal refusal = {});
    // Where a failed write goes when its operation was given no report of
    // its own (the application shows it as any failed operation), so no
    // failed write looks stored.
    void setFailureReport(WriteFailureReport report) { m_failureReport = std::move(report); }
    // Starts a write whose failure is only logged (icon records).
    void runDetached(std::function<QCoro::Task<>()> write);

    // The writes of one profile still running, and the profile as the
    // database holds it meanwhile (none: not there). A refused write puts
    // back what is stored once the last of them is done, never a value an
    // earlier write only showed.
    struct ProfileWrites {
        int running = 0;
        std::optional<Profile> stored;
    };
    [[nodiscard]] std::unordered_map<qint64, ProfileWrites> &profileWrites() { return m_profileWrites; }

    [[nodiscard]] quint64 writesStarted() const { return m_started; }
    [[nodiscard]] quint64 writesSettled() const { return m_settled; }
    // Whether every fed provider holds what its query read after the last
    // commit to its tables. A read that a write overtook (posted before the
    // write, so run before it) is never shown: the notifier has published
    // the write's change already, and the read made behind the write follows.
    [[nodiscard]] bool feedsCurrent() const;
    [[nodiscard]] quint64 writesFailed() const { return m_failed; }

signals:
    void writeFailed(const QString &message);

private:
    struct Feed {
        int handles = 0;
        std::unique_ptr<WatchedQueryBase> query;
        std::vector<Subscription> upstream;
        Subscription keepNode;
    };
    template <class T, class Row, class Map>
    Subscription attachQuery(const StateProvider<AsyncValue<T>> &provider, const Query<Row> &query, Map map);
    Subscription handleFor(const void *key);
    void release(const void *key);
    void finishLater(const std::exception_ptr &failure, const std::function<void()> &restore,
                     const WriteFailureReport &report, const WriteRefusal &refusal);
    void settle(const std::exception_ptr &failure, const WriteFailureReport &report, const WriteRefusal &refusal);
    static QCoro::Task<> rollbackRun(QPointer<DbProviders> self, std::function<QCoro::Task<>()> write,
                                     std::function<void()> restore, WriteFailureReport report,
                                     WriteRefusal refusal);

    Container &m_container;
    AppDatabase &m_db;
    std::unordered_map<const void *, Feed> m_attached;
    Subscription m_profilesFeed;
    Subscription m_profilesFollow;
    ManagedSelectionHook m_managedSelection;
    WriteFailureReport m_failureReport;
    std::unordered_map<qint64, ProfileWrites> m_profileWrites;
    quint64 m_started = 0;
    quint64 m_settled = 0;
    quint64 m_failed = 0;
};

// A copy of `list` with the element of the same id replaced by `item`, or
// `item` inserted first when none has its id.
template <class T>
[[nodiscard]] std::vector<T> upsertById(const std::vector<T> &list, const T &item)
{
    std::vector<T> out = list;
    for (auto &e : out)
        if (e.id == item.id) {
            e = item;
            return out;
        }
    out.insert(out.begin(), item);
    return out;
}

// Undoes, in `current`, what one operation did to the items with the given
// keys: they leave `current` and come back as they were in `previous`, at
// their old index (or the end when the list is now shorter). Every other
// item of `current` stays as it is.
template <class T, class Key, class KeyOf>
[[nodiscard]] std::vector<T> undoItems(std::vector<T> current, const std::vector<T> &previous,
                                       const std::vector<Key> &keys, KeyOf keyOf)
{
    const auto touched = [&](const T &item) {
        return std::find(keys.begin(), keys.end(), keyOf(item)) != keys.end();
    };
    std::erase_if(current, touched);
    for (size_t i = 0; i < previous.size(); ++i)
        if (touched(previous[i]))
            current.insert(current.begin() + qsizetype(std::min(i, current.size())), previous[i]);
    return current;
}

// Each notifier takes an optional WriteFailureReport: the page using it
// passes one so that a write that fails after the change was shown reaches
// the user there.
class Profiles {
public:
    explicit Profiles(DbProviders &providers, WriteFailureReport report = {})
        : m_p(providers), m_report(std::move(report))
    {
    }
    // Adds or replaces one profile, with a label no other profile carries;
    // `written` runs once the database has it. The list keeps the store's
    // order (by `order`, those without one last, then by id); a profile
    // given without `order` keeps the place it has.
    void put(Profile profile, std::function<void()> written = {});
    // The list as given, each profile's `order` its index.
    void setAll(const std::vector<Profile> &profiles);
    // Writes only the profiles whose order is not their new index.
    void reorder(const std::vector<Profile> &profiles);
    // Nothing when no profile has the id; the label is taken as given.
    void updateById(qint64 id, const std::function<Profile(const Profile &)> &update);
    // Memory only: the caller has stored the profile itself.
    void replaceInState(const Profile &profile);
    // Gone from the list at once; `removed` runs once the database has
    // deleted it too (never when the delete is refused: the profile is back).
    void remove(qint64 id, std::function<void()> removed = {});

private:
    DbProviders &m_p;
    WriteFailureReport m_report;
};

// put, then select the profile when no profile is current.
void putProfileAndSelect(DbProviders &providers, const Profile &profile, WriteFailureReport report = {},
                         std::function<void()> written = {});

// For an operation that answers only once its change is stored (a page that
// closes then): `start` makes the change, handing a notifier the report and
// the `written` step it is given; answers the database's refusal (the change
// undone by then), else success.
QCoro::Task<Result<void>> awaitWrite(std::function<void(WriteFailureReport, std::function<void()>)> start);

class Scripts {
public:
    explicit Scripts(DbProviders &providers, WriteFailureReport report = {})
        : m_p(providers), m_report(std::move(report))
    {
    }
    // Replaces the script of the same id, else appends it; `written` runs
    // once the database has it.
    void put(const Script &script, std::function<void()> written = {});
    // `afterRemoved` runs once the row is gone from the database (never
    // when the delete is refused and the script comes back).
    void remove(qint64 id, std::function<void()> afterRemoved = {});

private:
    DbProviders &m_p;
    WriteFailureReport m_report;
};

// The operations the three rule lists share; they differ in where the
// rules are linked (no profile and no scene for the global list).
class RuleList {
public:
    // Drag and drop: only the moved rule gets a new key, between its new
    // neighbours. Indexes outside the list fail before anything changes.
    void move(qsizetype from, qsizetype to);
    // A rule without a key gets one before every existing rule; `written`
    // runs once the database has it.
    void put(Rule rule, std::function<void()> written = {});
    // `removed` runs once the rules are gone from the database; a delete
    // that finds none of them is refused like a failed write.
    void remove(const std::vector<qint64> &ids, std::function<void()> removed = {});

protected:
    RuleList(DbProviders &providers, const StateProvider<AsyncValue<std::vector<Rule>>> &provider,
             std::optional<qint64> profileId, std::optional<RuleScene> scene, WriteFailureReport report)
        : m_p(providers), m_provider(provider), m_profileId(profileId), m_scene(scene), m_report(std::move(report))
    {
    }

private:
    [[nodiscard]] std::vector<Rule> current() const;
    void publish(const std::vector<Rule> &rules, const std::vector<Rule> &previous, std::vector<qint64> keys,
                 std::function<QCoro::Task<>()> write, WriteRefusal refusal);

    DbProviders &m_p;
    const StateProvider<AsyncValue<std::vector<Rule>>> &m_provider;
    std::optional<qint64> m_profileId;
    std::optional<RuleScene> m_scene;
    WriteFailureReport m_report;
};

class GlobalRules : public RuleList {
public:
    explicit GlobalRules(DbProviders &providers, WriteFailureReport report = {})
        : RuleList(providers, globalRulesProvider, std::nullopt, std::nullopt, std::move(report))
    {
    }
};

class ProfileAddedRules : public RuleList {
public:
    ProfileAddedRules(DbProviders &providers, qint64 profileId, WriteFailureReport report = {})
        : RuleList(providers, profileAddedRulesProvider(profileId), profileId, RuleScene::added, std::move(report))
    {
    }
};

class ProfileCustomRules : public RuleList {
public:
    ProfileCustomRules(DbProviders &providers, qint64 profileId, WriteFailureReport report = {})
        : RuleList(providers, profileCustomRulesProvider(profileId), profileId, RuleScene::custom, std::move(report))
    {
    }
};

class ProfileDisabledRuleIds {
public:
    ProfileDisabledRuleIds(DbProviders &providers, qint64 profileId, WriteFailureReport report = {})
        : m_p(providers), m_profileId(profileId), m_report(std::move(report))
    {
    }
    // Disabling twice leaves one entry (and one stored link).
    void disable(qint64 ruleId);
    void enable(qint64 ruleId);

private:
    DbProviders &m_p;
    qint64 m_profileId;
    WriteFailureReport m_report;
};

class ProxyGroups {
public:
    ProxyGroups(DbProviders &providers, qint64 profileId, WriteFailureReport report = {})
        : m_p(providers), m_profileId(profileId), m_report(std::move(report))
    {
    }
    void move(qsizetype from, qsizetype to);
    // False, changing nothing, when another group of the profile has the
    // name (a new group or a rename: names are unique). A rename
    // retargets the profile's custom rules and rewrites its member lists in
    // the same transaction as the group's row. `written` runs once the
    // database has it.
    bool put(ProxyGroup group, std::function<void()> written = {});
    // `removed` runs once the row is gone from the database; a name no
    // stored group has is refused like a failed write (the list as it was,
    // the report told).
    void remove(const QString &name, std::function<void()> removed = {});

private:
    [[nodiscard]] std::vector<ProxyGroup> current() const;
    void publish(const std::vector<ProxyGroup> &groups, const std::vector<ProxyGroup> &previous,
                 std::vector<qint64> keys, std::function<QCoro::Task<>()> write, WriteRefusal refusal);

    DbProviders &m_p;
    qint64 m_profileId;
    WriteFailureReport m_report;
};

} // namespace qv::state
