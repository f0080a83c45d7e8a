/*
 * Mirrors database tables into providers and writes edits back optimistically. Watched queries
 * feed the providers while handles to them are held; an edit reads the current list, publishes the
 * changed one at once and then starts its database task through `runWithRollback`. When that task
 * fails, a later turn of the event loop puts back what was edited and reports the failure.
 * Profiles take a path of their own: their list is a keep-alive copy of the stream, and a record
 * of running writes per id decides what a refused one restores.
 */
#include "app/state/db_providers.h"

#include "app/state/settings_providers.h"
#include "model/l10n/msg.h"
#include "model/one_shot.h"
#include "model/util_error.h"
#include "model/utils.h"
#include "storage/daos.h"
#include "storage/order_keys.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <tuple>

namespace qv::state {

namespace {

// The start value of every fed provider: a default-constructed AsyncValue without a value, so that
// a reader can tell "nothing has arrived" from an empty list.
template <class T>
std::function<AsyncValue<T>()> loading()
{
    return [] { return AsyncValue<T>{}; };
}

// One provider per id. The id itself goes unused here: the member name tells the members apart,
// and the feed attached later decides which rows a member shows.
template <class T>
Family<qint64, StateProvider<AsyncValue<T>>> asyncFamily(const char *name)
{
    return {QString::fromLatin1(name), [](const QString &memberName, const qint64 &) {
                return StateProvider<AsyncValue<T>>(memberName, loading<T>(), Lifetime::autoDispose);
            }};
}

// Adapts a task with a result to the plain task that `runWithRollback` takes. Only the result is
// lost: an exception still passes through the co_await and counts as a failed write.
template <class T>
QCoro::Task<> discardResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// The write, then `after` once it has succeeded.
template <class T>
QCoro::Task<> writeThen(QCoro::Task<T> write, std::function<void()> after)
{
    // A failed write throws here, so `after` is skipped and the exception travels on to
    // `rollbackRun`.
    co_await std::move(write);
    if (after)
        after();
}

// A delete that removed no row did not delete what the user chose (it was
// gone already, or is stored under another name): a failure, so the list
// comes back and the page says so rather than closing as if it were done.
QCoro::Task<> removedThen(QCoro::Task<int> removal, std::function<void()> after)
{
    // Zero rows take the same rollback path as a database error. One row is enough to count as
    // done, even when more ids were asked for: two of three rules removed is a success.
    const int removed = co_await std::move(removal);
    if (removed == 0)
        throw AppError(QStringLiteral("nothing_removed"), QStringLiteral("no stored row matched the delete"));
    if (after)
        after();
}

// A neighbour without a key (absent or empty) is an open end.
std::optional<QString> keyOf(const std::optional<QString> &order)
{
    // An empty string is folded into "none" here, so `orderKeyBetween` meets a single form of a
    // missing neighbour.
    if (order && !order->isEmpty())
        return order;
    return std::nullopt;
}

// The key for the element now at `to`, between its new neighbours.
template <class T>
QString keyAt(const std::vector<T> &next, qsizetype to)
{
    // `next` is the list after the move, so next[to] is the moved element itself and its old key
    // is not looked at. Moving index 0 to 2 in [a, b, c] gives [b, c, a]: `before` is the key of c
    // at index 1, and index 3 is past the end, so the upper end is open.
    const std::optional<QString> before = to - 1 >= 0 ? keyOf(next[size_t(to - 1)].order) : std::nullopt;
    const std::optional<QString> after =
        to + 1 < qsizetype(next.size()) ? keyOf(next[size_t(to + 1)].order) : std::nullopt;
    return orderKeyBetween(before, after);
}

// The key function handed to `undoItems` for lists whose elements carry an id; being generic, it
// serves profiles, scripts, rules and proxy groups alike.
const auto idOf = [](const auto &item) { return item.id; };

// The texts a refused write shows, read when it is refused (in the language
// of that moment).
// The name a profile is shown by: its label, else its id.
QString shownName(const Profile &profile)
{
    // Trimming is only for the test: a label of nothing but spaces gives the id, while a label
    // with spaces around it is returned as it is.
    return profile.label.trimmed().isEmpty() ? QString::number(profile.id) : profile.label;
}

// The name is copied when the write starts, the text built when it is refused. The message
// therefore names the profile as this write had it, even if a later edit has renamed it since.
WriteRefusal profileRefusal(const Profile &profile)
{
    return [name = shownName(profile)] { return msg::profileNotSaved(name); };
}

WriteRefusal orderRefusal()
{
    return [] { return msg::orderNotSaved(); };
}

// Runs strictly in the order row, selection step, callback. An exception in either of the first
// two leaves `written` uncalled and makes the whole write count as failed.
QCoro::Task<> putProfileWrite(AppDatabase *db, Profile profile, ManagedSelectionStep selection,
                              std::function<void()> written)
{
    auto stored = db->profiles().put(profile);
    co_await std::move(stored);
    // The step is empty for every profile but the managed one, and for that one too when no hook
    // is set.
    if (selection) {
        auto saved = selection();
        co_await std::move(saved);
    }
    if (written)
        written();
}

// No row count is checked here, unlike in `removedThen`: once the delete ends without an exception
// it counts as done.
QCoro::Task<> removeProfileWrite(AppDatabase *db, qint64 id, std::function<void()> removed)
{
    auto removing = db->profiles().remove(id);
    co_await std::move(removing);
    if (removed)
        removed();
}

} // namespace

// What the database last listed. The provider is disposable, but the feed attached in the
// constructor listens to it and so keeps it.
const StateProvider<AsyncValue<std::vector<Profile>>> profilesStreamProvider{
    QStringLiteral("profilesStreamProvider"), loading<std::vector<Profile>>(), Lifetime::autoDispose};
// The list that is shown and edited. Edits go in here before they are stored, and each stream
// result overwrites it. It is a plain vector, so "not loaded yet" and "no profiles" look the same
// in it.
const StateProvider<std::vector<Profile>> profilesProvider{QStringLiteral("profilesProvider"),
                                                           [] { return std::vector<Profile>{}; }, Lifetime::keepAlive};
const StateProvider<AsyncValue<std::vector<Script>>> scriptsProvider{
    QStringLiteral("scriptsProvider"), loading<std::vector<Script>>(), Lifetime::autoDispose};
// One script by id, computed from the whole list instead of from a query of its own. It has
// something to show only while the scripts feed is attached, which `attachScript` sees to.
const Family<qint64, ComputedProvider<AsyncValue<std::optional<Script>>>> scriptProvider{
    QStringLiteral("scriptProvider"), [](const QString &memberName, const qint64 &id) {
        return ComputedProvider<AsyncValue<std::optional<Script>>>(
            memberName,
            [id](Ref &ref) {
                const auto &scripts = ref.watch(scriptsProvider);
                // Without a list, the loading flag and the error are handed on as they are, so a
                // failed list shows as a failed script.
                if (!scripts.value)
                    return AsyncValue<std::optional<Script>>{scripts.loading, std::nullopt, scripts.error};
                // An id that is not in the list gives data holding nullopt: "there is no such
                // script", which is different from still loading.
                return AsyncValue<std::optional<Script>>::data(findScriptById(*scripts.value, id));
            },
            Lifetime::autoDispose);
    }};
const StateProvider<AsyncValue<std::vector<Rule>>> globalRulesProvider{
    QStringLiteral("globalRulesProvider"), loading<std::vector<Rule>>(), Lifetime::autoDispose};
const Family<qint64, StateProvider<AsyncValue<std::vector<Rule>>>> profileAddedRulesProvider =
    asyncFamily<std::vector<Rule>>("profileAddedRulesProvider");
const Family<qint64, StateProvider<AsyncValue<std::vector<Rule>>>> profileCustomRulesProvider =
    asyncFamily<std::vector<Rule>>("profileCustomRulesProvider");
const Family<qint64, StateProvider<AsyncValue<std::vector<qint64>>>> profileDisabledRuleIdsProvider =
    asyncFamily<std::vector<qint64>>("profileDisabledRuleIdsProvider");
const Family<qint64, StateProvider<AsyncValue<std::vector<ProxyGroup>>>> proxyGroupsProvider =
    asyncFamily<std::vector<ProxyGroup>>("proxyGroupsProvider");
const Family<qint64, StateProvider<AsyncValue<qint64>>> customRulesCountProvider =
    asyncFamily<qint64>("customRulesCountProvider");
const Family<qint64, StateProvider<AsyncValue<qint64>>> proxyGroupsCountProvider =
    asyncFamily<qint64>("proxyGroupsCountProvider");

// ---- feeds -----------------------------------------------------------------------

DbProviders::DbProviders(Container &container, AppDatabase &database, QObject *parent)
    : QObject(parent), m_container(container), m_db(database)
{
    // Registering makes this object reachable through the container; the destructor takes the
    // entry back.
    m_container.setService<DbProviders>(this);
    m_profilesFeed = attachProfilesStream();
    // Copies each stream state that carries a value into the edited list. A state without one,
    // such as loading, leaves the list alone, so it is not blanked while a query has nothing to
    // say.
    m_profilesFollow = m_container.listen(profilesStreamProvider, [this](const AsyncValue<std::vector<Profile>> &v) {
        if (v.value)
            m_container.set(profilesProvider, *v.value);
    });
    (void)m_container.read(profilesProvider);
}

DbProviders::~DbProviders()
{
    // The entry is cleared only if it is still this object, as another instance may have
    // registered itself in the meantime.
    if (m_container.service<DbProviders>() == this)
        m_container.setService<DbProviders>(nullptr);
    // The follower goes before the feed, so nothing is copied into the profile list while the feed
    // is taken down. Cancelling the feed comes back into `release`, which still works: a QPointer
    // to this object is cleared only in the QObject destructor.
    m_profilesFollow.cancel();
    m_profilesFeed.cancel();
    // Handles still held elsewhere find this object gone and do nothing.
    for (auto &[key, feed] : m_attached) {
        feed.keepNode.cancel();
        feed.upstream.clear();
    }
    // The watched queries are destroyed with their entries, at once and not through `deleteLater`
    // as in `release`.
    m_attached.clear();
}

// Feeds `provider` from `query`, with `map` turning the rows into its value. The first call for a
// provider creates the feed; later ones share it and drop the query they were given. Two pages
// that attach the scripts thus run one query with a handle count of 2, and it ends when the second
// page lets go.
template <class T, class Row, class Map>
Subscription DbProviders::attachQuery(const StateProvider<AsyncValue<T>> &provider, const Query<Row> &query, Map map)
{
    const void *key = provider.key();
    if (!m_attached.count(key)) {
        Feed feed;
        // An empty listener, there only to keep the disposable provider alive for as long as the
        // feed exists.
        feed.keepNode = m_container.listen(provider, [](const AsyncValue<T> &) {});
        auto watch = query.watch();
        // The callbacks hold on to this address, so the reference passed in has to outlive the
        // feed: a global provider or a family member, not a temporary.
        const auto *p = &provider;
        // A result that arrives after the last handle went must not bring
        // the disposed provider back.
        watch->onValue([this, p, key, map](const Row &rows) {
            if (m_attached.count(key))
                m_container.set(*p, AsyncValue<T>::data(map(rows)));
        });
        // The message is published together with the last value, so a page can go on showing the
        // old rows beside the error. Having `this` as the receiver is what lets `release` cut the
        // connection with disconnect(this).
        connect(watch.get(), &WatchedQueryBase::failed, this, [this, p, key](const QString &message) {
            if (m_attached.count(key))
                m_container.set(*p, AsyncValue<T>::failure(message, m_container.read(*p).value));
        });
        feed.query = std::move(watch);
        // Both callbacks look for this entry before they publish, so results count only from here
        // on.
        m_attached.emplace(key, std::move(feed));
    }
    return handleFor(key);
}

bool DbProviders::feedsCurrent() const
{
    // True when no attached query is running, and so also when nothing is attached. A feed without
    // a query of its own, as for a single script, is passed over; the scripts feed it rests on is
    // an entry itself and is tested there.
    return std::none_of(m_attached.begin(), m_attached.end(),
                        [](const auto &feed) { return feed.second.query && feed.second.query->isRunning(); });
}

Subscription DbProviders::handleFor(const void *key)
{
    // The entry must exist already: `at` throws for an unknown key. A new feed gets its first
    // handle here.
    ++m_attached.at(key).handles;
    // The handle holds the key, not an iterator or a pointer to the feed, because the entry may
    // have been erased by the time the handle is cancelled; `release` then finds nothing and
    // returns.
    return Subscription([self = QPointer<DbProviders>(this), key] {
        if (self)
            self->release(key);
    });
}

void DbProviders::release(const void *key)
{
    auto it = m_attached.find(key);
    // Only the last handle goes further. With two handles the first call leaves 1 and returns, the
    // second reaches 0 and takes the feed down.
    if (it == m_attached.end() || --it->second.handles > 0)
        return;
    // The feed is moved out and its entry erased before anything is torn down. Whatever runs
    // during the teardown, such as a callback or the release of an upstream handle, then finds the
    // key gone and the map in order.
    Feed feed = std::move(it->second);
    m_attached.erase(it);
    // The query may be inside its own callback (a listener let go of the
    // last handle), so it goes once control is back in the event loop.
    if (feed.query) {
        // Cut now, because the query object lives on until the event loop deletes it and could
        // still emit `failed` until then.
        feed.query->disconnect(this);
        feed.query.release()->deleteLater();
    }
    // Without this listener the provider may be disposed, unless somebody else still listens to
    // it.
    feed.keepNode.cancel();
    feed.upstream.clear();
}

Subscription DbProviders::attachProfilesStream()
{
    return attachQuery(profilesStreamProvider, m_db.profiles().all(),
                                             [](const std::vector<Profile> &v) { return v; });
}

Subscription DbProviders::attachScripts()
{
    return attachQuery(scriptsProvider, m_db.scripts().all(),
                                            [](const std::vector<Script> &v) { return v; });
}

// Holds a handle on the scripts feed in place of a query, so any number of single scripts and the
// script list share one query. The upstream handle belongs to this feed and is given back with it.
Subscription DbProviders::attachScript(qint64 id)
{
    const auto &provider = scriptProvider(id);
    const void *key = provider.key();
    if (!m_attached.count(key)) {
        Feed feed;
        // Taken before the listener below, so the list is already being fed when the single script
        // is first computed from it.
        feed.upstream.push_back(attachScripts());
        feed.keepNode = m_container.listen(provider, [](const AsyncValue<std::optional<Script>> &) {});
        m_attached.emplace(key, std::move(feed));
    }
    return handleFor(key);
}

Subscription DbProviders::attachGlobalRules()
{
    return attachQuery(globalRulesProvider, m_db.rules().globalRules(),
                                          [](const std::vector<Rule> &v) { return v; });
}

Subscription DbProviders::attachAddedRules(qint64 profileId)
{
    return attachQuery(profileAddedRulesProvider(profileId), m_db.rules().addedRules(profileId),
                                          [](const std::vector<Rule> &v) { return v; });
}

Subscription DbProviders::attachCustomRules(qint64 profileId)
{
    return attachQuery(profileCustomRulesProvider(profileId), m_db.rules().customRules(profileId),
                                          [](const std::vector<Rule> &v) { return v; });
}

// The query yields whole rules linked as disabled, while the provider holds only their ids, in the
// order of the rows.
Subscription DbProviders::attachDisabledRuleIds(qint64 profileId)
{
    return attachQuery(profileDisabledRuleIdsProvider(profileId),
                                            m_db.rules().rulesOf(profileId, RuleScene::disabled),
                                            [](const std::vector<Rule> &rules) {
                                                std::vector<qint64> ids;
                                                ids.reserve(rules.size());
                                                for (const auto &r : rules)
                                                    ids.push_back(r.id);
                                                return ids;
                                            });
}

Subscription DbProviders::attachProxyGroups(qint64 profileId)
{
    return attachQuery(proxyGroupsProvider(profileId), m_db.proxyGroups().groupsOf(profileId),
                                                [](const std::vector<ProxyGroup> &v) { return v; });
}

// The number has a query of its own, so a page that needs only the count does not have to attach
// the rule list.
Subscription DbProviders::attachCustomRulesCount(qint64 profileId)
{
    return attachQuery(customRulesCountProvider(profileId),
                               m_db.rules().countRules(profileId, RuleScene::custom),
                               [](const qint64 &n) { return n; });
}

Subscription DbProviders::attachProxyGroupsCount(qint64 profileId)
{
    return attachQuery(proxyGroupsCountProvider(profileId), m_db.proxyGroups().countOf(profileId),
                               [](const qint64 &n) { return n; });
}

// ---- writes ----------------------------------------------------------------------

void DbProviders::runWithRollback(std::function<QCoro::Task<>()> write, std::function<void()> restore,
                                  WriteFailureReport report, WriteRefusal refusal)
{
    // Raised before the task can run; `settle` raises its counterpart. The difference of the two
    // is the number of writes not yet settled.
    ++m_started;
    // Not awaited: the task runs on by itself once this handle is dropped.
    auto task = rollbackRun(QPointer<DbProviders>(this), std::move(write), std::move(restore), std::move(report),
                            std::move(refusal));
    (void)task;
}

// For writes with nothing to take back in the lists. A failure is still counted and announced,
// through the common report if one is set.
void DbProviders::runDetached(std::function<QCoro::Task<>()> write)
{
    runWithRollback(std::move(write), {});
}

// Takes a QPointer instead of relying on `this`, since the database may finish after the object is
// gone. The callables come by value, so what they captured lives in the coroutine until it ends.
QCoro::Task<> DbProviders::rollbackRun(QPointer<DbProviders> self, std::function<QCoro::Task<>()> write,
                                       std::function<void()> restore, WriteFailureReport report,
                                       WriteRefusal refusal)
{
    std::exception_ptr failure;
    try {
        // Called inside the try, so a `write` that throws before it returns a task counts as a
        // failed write too.
        auto task = write();
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // With the object gone there is no list to restore and nobody to tell, so the outcome is
    // dropped.
    if (self)
        self->finishLater(failure, restore, report, refusal);
}

void DbProviders::finishLater(const std::exception_ptr &failure, const std::function<void()> &restore,
                              const WriteFailureReport &report, const WriteRefusal &refusal)
{
    // A write can finish before the operation that started it has returned
    // (the worker is fast and the future already done); the caller must
    // still see its own result published, so the outcome is handled on a
    // later turn of the event loop.
    QMetaObject::invokeMethod(
        this,
        [this, failure, restore, report, refusal] {
            // Restored before settling, so that whoever hears of the failure already reads the
            // list without the refused edit. The queued call has this object as its context, and
            // Qt drops it if the object is destroyed first.
            if (failure && restore)
                restore();
            settle(failure, report, refusal);
        },
        Qt::QueuedConnection);
}

// Counts the finished write and decides who hears of a failure. The signal goes out in each case
// of failure. After that a report given with the write comes first, then the common one, and when
// neither is set the failure ends up in the log.
void DbProviders::settle(const std::exception_ptr &failure, const WriteFailureReport &report,
                         const WriteRefusal &refusal)
{
    // Failures count as settled as well, otherwise the number of open writes would never get back
    // to zero after one.
    ++m_settled;
    if (!failure)
        return;
    ++m_failed;
    const QString message = describeFailure(failure).message;
    emit writeFailed(message);
    const WriteFailureReport &shown = report ? report : m_failureReport;
    // The refusal text is built only if somebody receives it; without a receiver the plain message
    // is logged at the end.
    if (shown && refusal) {
        // The user reads what was not stored; the database's reason (raw SQL
        // and the system's error) is for the log.
        const QString text = refusal();
        qWarning().noquote() << text << "-" << message;
        shown(Result<void>::error(text, QStringLiteral("write_refused")));
        return;
    }
    if (shown) {
        // The page shows (and logs) it.
        shown(Result<void>::error(failure));
        return;
    }
    qWarning().noquote() << "Uncaught asynchronous error in a database write:" << message;
}

// Turns the two callbacks of a write into one awaitable result. `start` has to pass both on to a
// write that ends by calling one of them: if neither is called, for instance because no write was
// started, the caller stays suspended.
QCoro::Task<Result<void>> awaitWrite(std::function<void(WriteFailureReport, std::function<void()>)> start)
{
    struct Outcome {
        Result<void> result = Result<void>::success();
        std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
    };
    // Shared with both callbacks, which the write may keep longer than this coroutine's frame
    // exists.
    auto outcome = std::make_shared<Outcome>();
    WriteFailureReport refused = [outcome](const Result<void> &failure) {
        outcome->result = failure;
        outcome->done->complete();
    };
    // The result is left untouched here, as it starts out as success.
    std::function<void()> stored = [outcome] { outcome->done->complete(); };
    start(std::move(refused), std::move(stored));
    auto waiting = OneShot::wait(outcome->done);
    co_await std::move(waiting);
    co_return outcome->result;
}

// ---- profiles --------------------------------------------------------------------

namespace {

// The profiles in the order the store lists them: by `order`, those without
// one last, then by id. The list is shown in this order at once, so a card
// does not move when the stored list comes back after the write.
std::vector<Profile> inStoredOrder(std::vector<Profile> profiles)
{
    // false sorts before true, which puts profiles without an order last. Order 1 with id 5, no
    // order with id 2 and order 0 with id 9 give the keys (false,1,5), (true,0,2) and (false,0,9),
    // hence the ids 9, 5, 2.
    const auto key = [](const Profile &p) { return std::tuple(!p.order.has_value(), p.order.value_or(0), p.id); };
    std::stable_sort(profiles.begin(), profiles.end(), [&key](const Profile &a, const Profile &b) { return key(a) < key(b); });
    return profiles;
}

// The list's profiles with their new places (0, 1, 2, ...), as the store
// writes them.
std::vector<Profile> numbered(std::vector<Profile> profiles)
{
    // Earlier order values are overwritten, so afterwards each profile's order equals its index,
    // the same equality that `reorder` tests.
    for (size_t i = 0; i < profiles.size(); ++i)
        profiles[i].order = qint64(i);
    return profiles;
}

// A profile given without its place (a record built afresh: the managed
// profile's projection, an import) keeps the one it has in `list`.
Profile keepingItsPlace(const std::vector<Profile> &list, Profile profile)
{
    // A place that was given wins over the one in the list. An id the list does not know stays
    // without a place, and `inStoredOrder` puts it at the end.
    if (!profile.order)
        if (const auto it = std::find_if(list.begin(), list.end(), [&](const Profile &p) { return p.id == profile.id; });
            it != list.end())
            profile.order = it->order;
    return profile;
}

// `stored` runs as soon as the write has succeeded, and a throw skips it. A write thus ends either
// here or in its restore step, and each of the two counts it down once.
QCoro::Task<> thenStored(std::function<QCoro::Task<>()> write, std::function<void()> stored)
{
    auto writing = write();
    co_await std::move(writing);
    stored();
}

// Starts `write`, which makes the profile `id` `next` (none: removed) in the
// database, over the list `previous` shown before it. Taps quicker than the
// database each start a write; when one is refused the profile shows what
// the database holds once the last of them has finished.
void writeProfile(DbProviders &p, qint64 id, const std::vector<Profile> &previous, std::optional<Profile> next,
                  std::function<QCoro::Task<>()> write, const WriteFailureReport &report, WriteRefusal refusal)
{
    DbProviders::ProfileWrites &writes = p.profileWrites()[id];
    // Only the first of overlapping writes notes what the database holds; for a later one
    // `previous` already contains edits that are not stored. With A stored and edits to B and then
    // C running, the record is A. If B succeeds the record becomes B, and if C is then refused the
    // profile goes back to B, not to A.
    if (writes.running++ == 0)
        writes.stored = findById(previous, id);
    QPointer<DbProviders> self(&p);
    // Counts one write down and hands the record to the last one only; the others get nothing. The
    // entry is erased at zero, so the next edit starts again with a fresh record.
    const auto finished = [self, id]() -> std::optional<DbProviders::ProfileWrites> {
        if (!self)
            return std::nullopt;
        auto &all = self->profileWrites();
        const auto it = all.find(id);
        if (it == all.end() || --it->second.running > 0)
            return std::nullopt;
        DbProviders::ProfileWrites last = it->second;
        all.erase(it);
        return last;
    };
    // The value is noted before the count goes down. `finished` erases the entry at zero, and a
    // later access through [id] would create a stray one.
    auto stored = [self, id, next, finished] {
        if (self)
            self->profileWrites()[id].stored = next;
        (void)finished();
    };
    // A refused write that is not the last changes nothing yet, because a newer edit is shown and
    // may still succeed. The last one to finish settles what the list shows.
    auto restore = [self, id, previous, finished] {
        const std::optional<DbProviders::ProfileWrites> last = finished();
        if (!last)
            return;
        // The stored profile at the place it had in the list this write
        // changed; every other profile stays as it is now.
        std::vector<Profile> before = previous;
        std::erase_if(before, [id](const Profile &x) { return x.id == id; });
        // No stored profile means the database holds none, as with a new profile that was refused;
        // `before` then lacks it and the undo takes it out of the list.
        if (last->stored) {
            // With [p1, p2, p3] and p2 undone, `before` is [p1, p3] and the index is 1, which
            // gives [p1, stored p2, p3]. If `previous` did not have the profile, the index is the
            // length of `previous` and the minimum keeps the insertion at the end.
            const auto at = std::find_if(previous.begin(), previous.end(), [id](const Profile &x) { return x.id == id; });
            before.insert(before.begin() + std::min<qsizetype>(at - previous.begin(), qsizetype(before.size())),
                          *last->stored);
        }
        Container &c = self->container();
        // Only this id is undone in the list as it is now, so edits made to other profiles in the
        // meantime survive.
        c.set(profilesProvider, undoItems(c.read(profilesProvider), before, std::vector<qint64>{id}, idOf));
    };
    p.runWithRollback([write = std::move(write), stored = std::move(stored)] { return thenStored(write, stored); },
                      std::move(restore), report, std::move(refusal));
}

} // namespace

void Profiles::put(Profile profile, std::function<void()> written)
{
    auto &c = m_p.container();
    const std::vector<Profile> previous = c.read(profilesProvider);
    // The place is filled in before publishing and storing, so both use the same one and an edit
    // from a record without a place does not send the card to the end.
    profile = keepingItsPlace(previous, std::move(profile));
    // The profile's own id is passed along with the label to be made unique among the others. When
    // no label results, an empty one is stored and messages fall back to the id.
    profile.label = uniqueLabel(previous, profile.label, profile.id).value_or(QString());
    ManagedSelectionStep selection;
    // The hook is called now, with the final place and label, but the step it returns runs only
    // after the row has been stored.
    if (profile.id == kManagedProfileId && m_p.managedSelectionHook())
        selection = m_p.managedSelectionHook()(profile);
    c.set(profilesProvider, inStoredOrder(upsertById(previous, profile)));
    // The closure holds copies and the database pointer but not `this`: a Profiles object may be a
    // temporary, as in `putProfileAndSelect`, and be gone before the write ends.
    writeProfile(m_p, profile.id, previous, profile, [db = &m_p.database(), profile, selection, written] {
        return putProfileWrite(db, profile, selection, written);
    }, m_report, profileRefusal(profile));
}

// Goes to `runWithRollback` directly, without the per-id records of `writeProfile`, because the
// list is stored and restored as one.
void Profiles::setAll(const std::vector<Profile> &profiles)
{
    auto &c = m_p.container();
    const std::vector<Profile> previous = c.read(profilesProvider);
    c.set(profilesProvider, numbered(profiles));
    // Every profile changed, so the whole earlier list is what comes back.
    m_p.runWithRollback([db = &m_p.database(), profiles] { return db->profiles().setAll(profiles); },
                        [&c, previous] { c.set(profilesProvider, previous); }, m_report,
                        [] { return msg::profilesNotSaved(); });
}

void Profiles::reorder(const std::vector<Profile> &profiles)
{
    auto &c = m_p.container();
    const std::vector<Profile> previous = c.read(profilesProvider);
    std::vector<std::pair<qint64, qint64>> moved; // id, new order
    // Collects only the profiles whose order differs from their new index. With a, b, c at 0, 1, 2
    // and c dragged before b, a is skipped and two updates remain: c to 1 and b to 2. A profile
    // without an order never matches and is written.
    for (size_t i = 0; i < profiles.size(); ++i)
        if (profiles[i].order != std::optional<qint64>(qint64(i)))
            moved.emplace_back(profiles[i].id, qint64(i));
    c.set(profilesProvider, numbered(profiles));
    // The list has been published all the same; the database just has nothing to change.
    if (moved.empty())
        return;
    // All moves go into one commit. Each statement sets the order column alone, so the other
    // fields of a profile keep what is stored.
    Batch batch;
    batch.add({kProfilesTable}, [moved](SqlConnection &db) {
        for (const auto &[id, order] : moved)
            db.change(QStringLiteral("UPDATE \"profiles\" SET \"order\" = ? WHERE \"id\" = ?"), {order, id});
    });
    m_p.runWithRollback([db = &m_p.database(), batch] { return db->commit(batch); },
                        [&c, previous] { c.set(profilesProvider, previous); }, m_report, orderRefusal());
}

// `update` gets the profile as shown now, including edits not stored yet. It must leave the id
// alone, since the record of running writes and the undo go by the id passed in. An unknown id
// does nothing, and `update` is not called.
void Profiles::updateById(qint64 id, const std::function<Profile(const Profile &)> &update)
{
    auto &c = m_p.container();
    const std::vector<Profile> previous = c.read(profilesProvider);
    const auto it = std::find_if(previous.begin(), previous.end(), [id](const Profile &p) { return p.id == id; });
    if (it == previous.end())
        return;
    std::vector<Profile> next = previous;
    const Profile updated = update(*it);
    // Replaced where it stands. Unlike `put`, this neither sorts the list again nor makes the
    // label unique.
    next[size_t(it - previous.begin())] = updated;
    c.set(profilesProvider, next);
    writeProfile(m_p, id, previous, updated, [db = &m_p.database(), updated] {
        return discardResult(db->profiles().put(updated));
    }, m_report, profileRefusal(updated));
}

// Changes the shown list only: nothing is written, so there is no rollback, and the next stream
// result replaces it.
void Profiles::replaceInState(const Profile &profile)
{
    auto &c = m_p.container();
    const std::vector<Profile> &list = c.read(profilesProvider);
    c.set(profilesProvider, inStoredOrder(upsertById(list, keepingItsPlace(list, profile))));
}

void Profiles::remove(qint64 id, std::function<void()> removed)
{
    auto &c = m_p.container();
    const std::vector<Profile> previous = c.read(profilesProvider);
    std::vector<Profile> next = previous;
    std::erase_if(next, [id](const Profile &p) { return p.id == id; });
    c.set(profilesProvider, next);
    const std::optional<Profile> gone = findById(previous, id);
    // The name has to come from the list before the removal. An id missing there is named by its
    // number and still deleted from the database.
    WriteRefusal refusal = [name = gone ? shownName(*gone) : QString::number(id)] {
        return msg::profileNotDeleted(name);
    };
    // The nullopt says that after success the database holds no such profile. If an older edit of
    // the same id is refused afterwards, the profile therefore stays removed.
    writeProfile(m_p, id, previous, std::nullopt, [db = &m_p.database(), id, removed] {
        return removeProfileWrite(db, id, removed);
    }, m_report, std::move(refusal));
}

void putProfileAndSelect(DbProviders &providers, const Profile &profile, WriteFailureReport report,
                         std::function<void()> written)
{
    // The profile is put first, so listeners to the current id already find it in the list.
    Profiles(providers, std::move(report)).put(profile, std::move(written));
    auto &c = providers.container();
    // A selection that exists is kept; only when there is none does the new profile become
    // current, without waiting for the write.
    if (!c.read(currentProfileIdProvider))
        c.set(currentProfileIdProvider, std::optional<qint64>(profile.id));
}

// ---- shared by the asynchronous lists ----------------------------------------------

namespace {

// A list that has not arrived reads as empty; after a failed query the last known rows are still
// there.
template <class T>
std::vector<T> loadedOrEmpty(Container &c, const StateProvider<AsyncValue<std::vector<T>>> &provider)
{
    return c.read(provider).valueOr();
}

// Publishes `next` and starts `write`; a failure undoes only `keys` in the
// list as it is by then. A provider nobody watches any more is left alone.
template <class T, class Key, class KeyOf>
void publishAndWrite(DbProviders &p, const StateProvider<AsyncValue<std::vector<T>>> &provider,
                     const std::vector<T> &next, const std::vector<T> &previous, std::vector<Key> keys, KeyOf keyOf,
                     std::function<QCoro::Task<>()> write, WriteFailureReport report, WriteRefusal refusal)
{
    auto &c = p.container();
    c.set(provider, AsyncValue<std::vector<T>>::data(next));
    p.runWithRollback(
        std::move(write),
        // The member stays while its write may still need to be undone.
        [&c, &provider, keep = provider.owner(), previous, keys = std::move(keys), keyOf] {
            if (!c.isAlive(provider))
                return;
            // The undo starts from the list as it is now. If a was edited in [a, b] and c was
            // added since, undoing a in [a', b, c] leaves b and c as they are.
            c.set(provider,
                  AsyncValue<std::vector<T>>::data(undoItems(c.read(provider).valueOr(), previous, keys, keyOf)));
        },
        std::move(report), std::move(refusal));
}

} // namespace

// ---- scripts ---------------------------------------------------------------------

void Scripts::put(const Script &script, std::function<void()> written)
{
    const auto previous = loadedOrEmpty(m_p.container(), scriptsProvider);
    auto next = previous;
    const auto it = std::find_if(next.begin(), next.end(), [&](const Script &s) { return s.id == script.id; });
    // A known script keeps its position, a new one goes to the end. In both cases its id is the
    // only key to undo, and for a new script that means taking it out again.
    if (it != next.end())
        *it = script;
    else
        next.push_back(script);
    publishAndWrite(m_p, scriptsProvider, next, previous, std::vector<qint64>{script.id}, idOf,
                    [db = &m_p.database(), script, written] { return writeThen(db->scripts().put(script), written); },
                    m_report, [label = script.label] { return msg::scriptNotSaved(label); });
}

void Scripts::remove(qint64 id, std::function<void()> afterRemoved)
{
    const auto previous = loadedOrEmpty(m_p.container(), scriptsProvider);
    auto next = previous;
    const auto it = std::find_if(next.begin(), next.end(), [&](const Script &s) { return s.id == id; });
    // An unknown id ends here: nothing is published or written, and `afterRemoved` is not called.
    if (it == next.end())
        return;
    // Copied before the erase, which invalidates the iterator.
    const QString label = it->label;
    next.erase(it);
    publishAndWrite(m_p, scriptsProvider, next, previous, std::vector<qint64>{id}, idOf,
                    [db = &m_p.database(), id, afterRemoved = std::move(afterRemoved)] {
                        return writeThen(db->scripts().remove(id), afterRemoved);
                    },
                    m_report, [label] { return msg::scriptNotDeleted(label); });
}

// ---- rules -----------------------------------------------------------------------

std::vector<Rule> RuleList::current() const
{
    return loadedOrEmpty(m_p.container(), m_provider);
}

// The common way out for all edits of a rule list. The lists differ only in the provider, profile
// id and scene held by the object, so the undo always meets the provider the edit was published
// to.
void RuleList::publish(const std::vector<Rule> &rules, const std::vector<Rule> &previous, std::vector<qint64> keys,
                       std::function<QCoro::Task<>()> write, WriteRefusal refusal)
{
    publishAndWrite(m_p, m_provider, rules, previous, std::move(keys), idOf, std::move(write), m_report,
                    std::move(refusal));
}

void RuleList::move(qsizetype from, qsizetype to)
{
    const auto previous = current();
    // Both of these fail before the state changes.
    const auto next = moveItem(previous, from, to);
    const QString key = keyAt(next, to);
    // Read from the list before the move, where `from` still points at the rule.
    const qint64 ruleId = previous[size_t(from)].id;
    // A move stores one new key for one link. The neighbours keep theirs, because the new key was
    // made to lie between them.
    publish(next, previous, {ruleId},
            [db = &m_p.database(), ruleId, key, profileId = m_profileId, scene = m_scene] {
                return discardResult(db->rules().setLinkOrder(ruleId, key, profileId, scene));
            },
            orderRefusal());
}

void RuleList::put(Rule rule, std::function<void()> written)
{
    const auto previous = current();
    // A rule without a key gets one before the first rule: open below, bounded above by the first
    // key. In an empty list both ends are open. A rule that has a key, as when an existing one is
    // edited, keeps its place.
    if (!keyOf(rule.order))
        rule.order = orderKeyBetween(std::nullopt, previous.empty() ? std::nullopt : keyOf(previous.front().order));
    publish(upsertById(previous, rule), previous, {rule.id},
            [db = &m_p.database(), rule, profileId = m_profileId, scene = m_scene, written] {
                return writeThen(db->rules().putRule(rule, profileId, scene), written);
            },
            [line = rule.toLine()] { return msg::ruleNotSaved(line); });
}

void RuleList::remove(const std::vector<qint64> &ids, std::function<void()> removed)
{
    const auto previous = current();
    auto next = previous;
    // Ids that are not in the list are ignored here but still go to the delete, which fails only
    // if no row at all matched.
    std::erase_if(next, [&](const Rule &r) { return std::find(ids.begin(), ids.end(), r.id) != ids.end(); });
    publish(next, previous, ids,
            [db = &m_p.database(), ids, removed] { return removedThen(db->rules().deleteRules(ids), removed); },
            [] { return msg::rulesNotDeleted(); });
}

void ProfileDisabledRuleIds::disable(qint64 ruleId)
{
    const auto &provider = profileDisabledRuleIdsProvider(m_profileId);
    const auto previous = loadedOrEmpty(m_p.container(), provider);
    auto next = previous;
    // A rule that is disabled already leaves the list as it was, and its link is simply written
    // again. A new id goes to the front.
    if (const auto it = std::find(next.begin(), next.end(), ruleId); it != next.end())
        *it = ruleId;
    else
        next.insert(next.begin(), ruleId);
    const ProfileRuleLink link{m_profileId, ruleId, RuleScene::disabled, std::nullopt};
    // The elements are the ids themselves, so the key function returns its argument.
    publishAndWrite(m_p, provider, next, previous, std::vector<qint64>{ruleId}, [](qint64 id) { return id; },
                    [db = &m_p.database(), link] { return discardResult(db->rules().putLink(link)); }, m_report,
                    [] { return msg::globalRuleSwitchNotSaved(); });
}

void ProfileDisabledRuleIds::enable(qint64 ruleId)
{
    const auto &provider = profileDisabledRuleIdsProvider(m_profileId);
    const auto previous = loadedOrEmpty(m_p.container(), provider);
    auto next = previous;
    std::erase(next, ruleId);
    // Built from the same profile, rule and scene as the link in `disable`; with a different scene
    // the key would not name that link.
    const QString linkKey = ProfileRuleLink{m_profileId, ruleId, RuleScene::disabled, std::nullopt}.key();
    // The result of the delete is discarded, so the number of links it removed does not matter.
    publishAndWrite(m_p, provider, next, previous, std::vector<qint64>{ruleId}, [](qint64 id) { return id; },
                    [db = &m_p.database(), linkKey] { return discardResult(db->rules().deleteLink(linkKey)); },
                    m_report, [] { return msg::globalRuleSwitchNotSaved(); });
}

// ---- proxy groups ----------------------------------------------------------------

std::vector<ProxyGroup> ProxyGroups::current() const
{
    return loadedOrEmpty(m_p.container(), proxyGroupsProvider(m_profileId));
}

void ProxyGroups::publish(const std::vector<ProxyGroup> &groups, const std::vector<ProxyGroup> &previous,
                          std::vector<qint64> keys, std::function<QCoro::Task<>()> write, WriteRefusal refusal)
{
    publishAndWrite(m_p, proxyGroupsProvider(m_profileId), groups, previous, std::move(keys), idOf, std::move(write),
                    m_report, std::move(refusal));
}

void ProxyGroups::move(qsizetype from, qsizetype to)
{
    const auto previous = current();
    const auto next = moveItem(previous, from, to);
    // Worked out before publishing, from the list in its new order.
    const QString key = keyAt(next, to);
    // The copy still carries its old order, which is why the new key goes to the database as an
    // argument of its own.
    const ProxyGroup moved = previous[size_t(from)];
    publish(next, previous, {moved.id}, [db = &m_p.database(), moved, key, profileId = m_profileId] {
        return discardResult(db->proxyGroups().put(moved, profileId, key));
    }, orderRefusal());
}

// Returns false only for a name that another group has; nothing is published or written then, and
// neither callback is called. Otherwise it returns true as soon as the write is started, and the
// outcome comes through `written` or the failure report.
bool ProxyGroups::put(ProxyGroup group, std::function<void()> written)
{
    const auto previous = current();
    const auto same = std::find_if(previous.begin(), previous.end(), [&](const ProxyGroup &g) { return g.id == group.id; });
    // Names are unique within a profile: deletion and the rename rewrite go
    // by name, so a second group of the same name (new or renamed) would be
    // deleted and retargeted along with the first.
    if (std::any_of(previous.begin(), previous.end(),
                    [&](const ProxyGroup &g) { return g.id != group.id && g.name == group.name; }))
        return false;
    // Whatever profile id the caller set is replaced, so a group cannot end up in another profile
    // than the one edited.
    group.profileId = m_profileId;
    std::optional<QString> oldName;
    auto next = previous;
    if (same != previous.end()) {
        // Set only when an existing group changes its name; a new group or an edit under the same
        // name leaves it empty and skips the rewrites below.
        if (same->name != group.name)
            oldName = same->name;
        // The place is taken from the list, so editing a group cannot move it; moving goes through
        // `move`.
        group.order = same->order;
        next[size_t(same - previous.begin())] = group;
    } else {
        // After the greatest key, so the keys stay strictly increasing in
        // list order and the new group can be moved like any other.
        std::optional<QString> last;
        // Groups without a key are passed over. If none has one, `last` stays empty and the new
        // key is made with both ends open.
        for (const auto &g : previous)
            if (const auto k = keyOf(g.order); k && (!last || *k > *last))
                last = k;
        group.order = orderKeyBetween(last, std::nullopt);
        next.push_back(group);
    }
    // A write of its own: if it fails, that is reported, but the group's edit stays.
    if (group.icon && !group.icon->isEmpty())
        m_p.runDetached([db = &m_p.database(), url = *group.icon] { return db->iconRecords().touch(url); });

    const qint64 profileId = m_profileId;
    const bool added = same == previous.end();
    const auto row = toCompanion(group, profileId, group.order);
    (void)row.values(); // a missing required column fails here, before anything is published
    const QString newName = group.name;
    // Both tables are named because a rename also changes rules. The closure works on copies,
    // since this object may be gone by the time it runs.
    publish(next, previous, {group.id}, [db = &m_p.database(), row, group, added, oldName, newName, profileId, written] {
        // The rename's rule and member-list rewrites commit with the row or not at all.
        return writeThen(db->write<Done>({kProxyGroupsTable, kRulesTable}, [=](SqlConnection &c) {
            // Renaming "A" to "B" points the profile's custom rules from A to B and changes A to B
            // in the other groups' member lists. Mind the argument order: the first call takes the
            // new name before the old, the second the old before the new.
            if (oldName) {
                RulesDao::retargetCustomRules(c, profileId, newName, *oldName);
                ProxyGroupsDao::renameMember(c, profileId, *oldName, newName);
            }
            // The list may not show the groups added just before this one
            // yet: the place at its end is settled against what is stored.
            if (added)
                c.upsert(toCompanion(group, profileId, ProxyGroupsDao::placeKey(c, profileId, group.id, group.order)));
            else
                c.upsert(row);
            return Done{};
        }), written);
    }, [newName] { return msg::proxyGroupNotSaved(newName); });
    return true;
}

void ProxyGroups::remove(const QString &name, std::function<void()> removed)
{
    const auto previous = current();
    auto next = previous;
    // The undo goes by id while the delete goes by name, so the ids are gathered before the groups
    // leave the list.
    std::vector<qint64> ids;
    for (const auto &g : previous)
        if (g.name == name)
            ids.push_back(g.id);
    std::erase_if(next, [&](const ProxyGroup &g) { return g.name == name; });
    // A name that is not in the list still starts the delete; if no row matches, `removedThen`
    // turns that into a reported failure.
    publish(next, previous, ids, [db = &m_p.database(), profileId = m_profileId, name, removed] {
        return removedThen(db->proxyGroups().removeByName(profileId, name), removed);
    }, [name] { return msg::proxyGroupNotDeleted(name); });
}

} // namespace qv::state
