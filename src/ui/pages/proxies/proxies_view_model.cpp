/*
 * Turns the application's proxy state into what the proxies page shows, and sends taps, delay
 * tests and style choices back. Provider changes arrive through the listeners made in attach:
 * readGroups copies the state and rebuilds cards and list rows, while readDelays touches just the
 * badges whose delay changed. Both work on the snapshot in State, and the order matters: snapshot
 * first, then the index of cards by delay, then the models, and the signals last. User actions go
 * through the proxies action or a provider instead of editing the copied data; selectGroup alone
 * moves its index at once. The two item models compare new rows with old ones, so that views hear
 * about differing rows while the row keys stay the same.
 */
#include "ui/pages/proxies/proxies_view_model.h"

#include "app/actions/proxies_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/startup/runtime_areas.h"
#include "app/state/proxy_selection.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "model/enum_traits.h"
#include "model/l10n/msg.h"
#include "ui/controls/context.h"
#include "ui/pages/proxies/proxies_layout.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <map>
#include <set>

namespace qv {

// ---- card model ----------------------------------------------------------------

int ProxyCardModel::rowCount(const QModelIndex &parent) const
{
    // The model is flat: a valid parent is a card, and a card has no children.
    return parent.isValid() ? 0 : int(m_cards.size());
}

QVariant ProxyCardModel::data(const QModelIndex &index, int role) const
{
    // A view can still ask with an index from before the cards shrank; it gets an empty value
    // instead of a read past the end.
    if (!index.isValid() || index.row() >= int(m_cards.size()))
        return {};
    const ProxyCardData &c = m_cards[size_t(index.row())];
    switch (role) {
    case NameRole: return c.name;
    case TypeRole: return c.type;
    case DescRole: return c.desc;
    case DelayTextRole: return c.delayText;
    case ToneRole: return c.tone;
    case SelectedRole: return c.selected;
    case FixedRole: return c.fixed;
    default: return {};
    }
}

QHash<int, QByteArray> ProxyCardModel::roleNames() const
{
    // These names are what QML delegates bind to, so renaming one here breaks the delegates that
    // use it.
    return {{NameRole, "name"},           {TypeRole, "type"}, {DescRole, "desc"},   {DelayTextRole, "delayText"},
            {ToneRole, "tone"},           {SelectedRole, "selected"}, {FixedRole, "fixed"}};
}

// Compares by position and name. With the same names in the same order, only differing rows are
// written and announced; any other sequence resets the model. Returns the rows touched: for 100
// cards with 3 new delays it is 3, for 100 cards with one renamed it is 100, and for an emptied
// model it is 0.
int ProxyCardModel::update(std::vector<ProxyCardData> cards)
{
    const bool sameKeys = cards.size() == m_cards.size()
        && std::equal(cards.begin(), cards.end(), m_cards.begin(),
                      [](const ProxyCardData &a, const ProxyCardData &b) { return a.name == b.name; });
    if (!sameKeys) {
        // A reset makes the views rebuild their delegates. The swap has to lie between the two
        // calls, because views may read rows again as soon as endResetModel runs.
        beginResetModel();
        m_cards = std::move(cards);
        endResetModel();
        return int(m_cards.size());
    }
    int changed = 0;
    for (size_t i = 0; i < cards.size(); ++i) {
        // Compares the whole card, so a rebuild that yields the same content sends no notification
        // at all.
        if (cards[i] == m_cards[i])
            continue;
        m_cards[i] = std::move(cards[i]);
        const QModelIndex at = index(int(i));
        emit dataChanged(at, at);
        ++changed;
    }
    return changed;
}

void ProxyCardModel::setDelay(int row, const QString &text, int tone) { setDelays({Badge{row, text, tone}}); }

// Writes all badges first and notifies afterwards, so a view that reads during a notification sees
// every new value. Badges that change nothing are dropped, and a row may occur more than once in
// the input; the last badge for it wins.
void ProxyCardModel::setDelays(std::vector<Badge> badges)
{
    std::vector<int> changed;
    changed.reserve(badges.size());
    for (Badge &b : badges) {
        // Rows outside the model are skipped, so a badge for a row that is gone does no harm.
        if (b.row < 0 || b.row >= int(m_cards.size()))
            continue;
        ProxyCardData &c = m_cards[size_t(b.row)];
        if (c.delayText == b.text && c.tone == b.tone)
            continue;
        c.delayText = std::move(b.text);
        c.tone = b.tone;
        changed.push_back(b.row);
    }
    if (changed.empty())
        return;
    // Each notification walks every delegate the view holds: a group whose
    // results come in order changes one run of rows, not a row at a time.
    std::sort(changed.begin(), changed.end());
    // Naming the two roles lets a view leave the name, the description and the selection mark of
    // these cards alone.
    static const QList<int> roles{DelayTextRole, ToneRole};
    size_t first = 0;
    // Runs one step past the end so that the last run is sent as well. Changed rows 2, 3, 4 and 9
    // give two notifications, 2 to 4 and 9 to 9. The test is "at most one more" rather than
    // "exactly one more" because a row listed twice must not split its run.
    for (size_t i = 1; i <= changed.size(); ++i) {
        if (i < changed.size() && changed[i] <= changed[i - 1] + 1)
            continue;
        emit dataChanged(index(changed[first]), index(changed[i - 1]), roles);
        first = i;
    }
}

// ---- list model ----------------------------------------------------------------

int ProxyListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

// Every role is served for every kind of row; those that do not apply to a kind keep the value the
// item was created with, such as an empty card list on a header.
QVariant ProxyListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_items.size()))
        return {};
    const Item &it = m_items[size_t(index.row())];
    switch (role) {
    case KindRole: return it.kind;
    case GroupRole: return it.group;
    case GroupTypeRole: return it.groupType;
    case SubtitleRole: return it.subtitle;
    case UnfoldedRole: return it.unfolded;
    case OffsetRole: return it.offset;
    case HeightRole: return it.height;
    case CardsRole: return it.cards;
    case FirstRole: return it.first;
    case IconRole: return it.icon;
    default: return {};
    }
}

QHash<int, QByteArray> ProxyListModel::roleNames() const
{
    // The height goes out as "itemHeight", since a plain "height" would clash with the property
    // each QML item already has.
    return {{KindRole, "kind"},         {GroupRole, "group"},   {GroupTypeRole, "groupType"},
            {SubtitleRole, "subtitle"}, {UnfoldedRole, "unfolded"}, {OffsetRole, "offset"},
            {HeightRole, "itemHeight"}, {CardsRole, "cards"},   {FirstRole, "first"},
            {IconRole, "icon"}};
}

int ProxyListModel::update(std::vector<Item> items)
{
    // Rows are keyed by kind, group and first member; the same sequence of
    // keys only changes rows, folding inserts or removes them.
    const auto key = [](const Item &i) { return std::tuple(i.kind, i.group, i.first); };
    // A changed column count also counts as another sequence, since the first member of a row is
    // part of its key: six members start rows at 0, 2 and 4 with two columns, but at 0 and 3 with
    // three.
    const bool sameKeys = items.size() == m_items.size()
        && std::equal(items.begin(), items.end(), m_items.begin(),
                      [&](const Item &a, const Item &b) { return key(a) == key(b); });
    if (!sameKeys) {
        // Any difference in the keys, a single folded group included, resets the whole list; no
        // separate insert or remove notifications are sent.
        beginResetModel();
        m_items = std::move(items);
        endResetModel();
        return int(m_items.size());
    }
    int changed = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        // Offset and height are compared too, so a row that only moved is announced although its
        // content is the same.
        if (items[i] == m_items[i])
            continue;
        m_items[i] = std::move(items[i]);
        const QModelIndex at = index(int(i));
        emit dataChanged(at, at);
        ++changed;
    }
    return changed;
}

// ---- view model ----------------------------------------------------------------

namespace {

// Waits for a proxy change and shows its outcome. The context is held by a QPointer because the
// page's context can be gone by the time the change finishes; the result is then dropped.
QCoro::Task<> runChange(QPointer<UiContext> context, QCoro::Task<Result<void>> changing)
{
    const Result<void> result = co_await std::move(changing);
    if (context)
        context->global().showResult(result);
}

// Runs `done` after the task whether it finished or threw. The callers clear their "test is
// running" marks in `done`; without the catch, one failed test would leave the mark set and later
// presses would be ignored.
QCoro::Task<> runTracked(QCoro::Task<> task, std::function<void()> done)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
    done();
}

} // namespace

// The snapshot the page is drawn from, plus the marks of running tests. readGroups replaces the
// copied data as a whole; pointers and references into `shown`, `all` or `selectedMap` therefore
// hold only until its next run.
struct ProxiesViewModel::State {
    std::vector<state::Subscription> subscriptions;
    ProxiesStyleProps style;
    proxies::TextMetrics metrics;
    double titleMedium = 24;
    double halfScale = 1;
    std::vector<Group> shown; // after the search, without selections
    std::vector<Group> all;   // as the core reports them
    // The stored choice by group name. A group without an entry has no choice of its own; for an
    // automatic group an entry is what marks a card as fixed.
    OrderedMap<QString, QString> selectedMap;
    OrderedSet<QString> unfolded;
    // The delays the cards currently show. readDelays compares new results with this copy, so it
    // must be replaced whenever the cards are brought up to date, or changes would be missed or
    // repeated.
    DelayMap delays;
    QString appTestUrl;
    // The current group as the tab state names it, which can be a group with no tab.
    // m_currentIndex falls back to the first tab in that case, so the two need not agree.
    std::optional<QString> currentGroupName;
    bool managed = false;
    std::set<QString> testing; // groups whose header test runs
    bool groupTestRunning = false; // the Delay Test button's
    // Counts up with each beat; the number itself carries no meaning beyond having changed.
    int delayBeat = 0;
    bool delaysSeen = false; // delay results since the last turn
    QElapsedTimer sinceBeat; // invalid until the first beat
    std::map<QString, ProxyCardModel *> groupCards; // owned by the view model
    // The tab layout's cards by the delay they show (test URL, then the
    // proxy really measured), so that a delay result finds its cards at once.
    struct CardRef {
        ProxyCardModel *model;
        // The position in the group's members, which equals the row in `model` because fillCards
        // adds one card for each member in order.
        int row;
    };
    QHash<QString, QHash<QString, std::vector<CardRef>>> cardsByDelay;
    QHash<QString, double> scrollOffsets; // by tabScrollKey
    bool refreshQueued = false;
    bool delaysQueued = false; // only delay results came since the last refresh
    QPointer<state::ProxiesAction> proxies;

    [[nodiscard]] const Group *shownGroup(const QString &name) const
    {
        for (const Group &g : shown)
            if (g.name == name)
                return &g;
        return nullptr;
    }
    // What every card of one group shares, looked up once per rebuild: a
    // group of thousands of nodes rebuilds on every delay result of a test,
    // and a look-up (and copy) of the group per card made that quadratic.
    struct CardGroup {
        // A reference, as is the pointer below: a CardGroup is meant for use within one rebuild
        // and must not be stored.
        const Group &group;
        const QString *stored = nullptr;
        std::optional<QString> selected; // the node the group shows; none when the core lacks the group
    };
    [[nodiscard]] CardGroup cardGroup(const Group &group,
                                      const QHash<QString, const Group *> &reported) const
    {
        // Whether there is a stored choice stays visible as a null pointer, while selectedNameOf
        // is given an empty string for it.
        CardGroup g{group, selectedMap.find(group.name), std::nullopt};
        if (const Group *raw = reported.value(group.name))
            g.selected = selectedNameOf(*raw, g.stored ? *g.stored : QString());
        return g;
    }
    [[nodiscard]] QHash<QString, const Group *> reportedByName() const
    {
        // Points into `all`, so a table must be built after `all` is read and dropped before it is
        // read again.
        QHash<QString, const Group *> byName;
        byName.reserve(qsizetype(all.size()));
        for (const Group &g : all)
            if (!byName.contains(g.name)) // the first of equal names, as findGroupByName
                byName.insert(g.name, &g);
        return byName;
    }
    // The delays of one test URL by proxy name, indexed once per rebuild: a
    // search of the stored list per card made a rebuild quadratic.
    [[nodiscard]] const QHash<QString, std::optional<qint64>> &delaysOf(const QString &url,
                                                                       QHash<QString, QHash<QString, std::optional<qint64>>> &index) const
    {
        // Filled on first use of a URL. A URL without delays gets an empty table, so it is not
        // searched for again on the next card. The returned reference points into `index` and
        // should be used before another URL is added, as QHash may move its values when it grows.
        auto it = index.find(url);
        if (it == index.end()) {
            it = index.insert(url, {});
            if (const auto *byName = delays.find(url)) {
                it->reserve(byName->size());
                for (const auto &[name, value] : *byName)
                    if (!it->contains(name)) // the first of equal names, as find
                        it->insert(name, value);
            }
        }
        return *it;
    }
    // One card; `url` and `measured` say which delay it shows.
    [[nodiscard]] ProxyCardData card(const CardGroup &g, const Proxy &proxy,
                                     QHash<QString, QHash<QString, std::optional<qint64>>> &index, QString *url = nullptr,
                                     QString *measured = nullptr) const
    {
        ProxyCardData c;
        c.name = proxy.name;
        c.type = proxy.type;
        c.desc = proxyDesc(all, selectedMap, proxy);
        // When the core does not report the group, `selected` is empty and equals no name, so none
        // of its cards is marked.
        c.selected = g.selected == proxy.name;
        // Only an automatic group can have a fixed card, and only through a stored choice. A card
        // the group picked by itself is selected but not fixed.
        c.fixed = isAutoSelectGroupType(g.group.type) && g.stored && *g.stored == proxy.name;
        // The delay belongs to the resolved proxy, not necessarily to the one on the card: for a
        // card that stands for another group, the name to look up is the one the resolution ends
        // at.
        const SelectedProxyState resolved = resolveSelectedProxy(all, selectedMap, proxy.name);
        // The first test URL that is not blank counts, in the order resolved proxy, this group,
        // application setting. With the first blank and the group's set, the application's is not
        // used.
        const QString testUrl = firstNonBlank(resolved.testUrl, firstNonBlank(g.group.testUrl, appTestUrl));
        // A name without an entry yields an empty optional, which is the untested badge; 0 is a
        // value of its own and means the test is running.
        const std::optional<qint64> delay = delaysOf(testUrl, index).value(resolved.proxyName);
        c.delayText = proxies::delayText(delay);
        c.tone = int(proxies::delayTone(delay));
        if (url)
            *url = testUrl;
        if (measured)
            *measured = resolved.proxyName;
        return c;
    }
};

ProxiesViewModel::ProxiesViewModel(QObject *parent)
    : QObject(parent), m_state(std::make_unique<State>()), m_list(std::make_unique<ProxyListModel>()),
      m_search(new SearchState(this))
{
    connect(m_search, &SearchState::search, this, &ProxiesViewModel::setQuery);
}

// Defined here because State is complete only in this file, and the unique_ptr that holds it needs
// the full type to delete it.
ProxiesViewModel::~ProxiesViewModel() = default;

void ProxiesViewModel::classBegin() { attach(UiContext::of(this)); }

// Binds the page to a context: drops the earlier subscriptions, subscribes again, then reads
// everything once. An action passed in takes precedence over the one found through the context.
// With a null context nothing is subscribed, and the read methods return early on it.
void ProxiesViewModel::attach(UiContext *context, state::ProxiesAction *proxies)
{
    m_context = context;
    m_state->subscriptions.clear();
    m_state->proxies = proxies;
    if (!context)
        return;
    auto &c = context->container();
    auto &subs = m_state->subscriptions;
    // Changes to the tabs and to folding are shown at once, without waiting for the next turn. A
    // refresh already queued still runs later and finds little or nothing left to change.
    const auto structural = [this](const auto &) { readGroups(); };
    // A burst of changes is shown once per turn of the event loop; when only
    // delay results came, only the badges they concern change.
    const auto queue = [this](bool delaysOnly) {
        State &s = *m_state;
        // The first request of a turn decides, and later ones can only clear the mark. Delays
        // followed by groups gives true, then false; groups followed by delays stays false, since
        // the full read that is due covers the delays too.
        s.delaysQueued = (s.delaysQueued || !s.refreshQueued) && delaysOnly;
        if (s.refreshQueued)
            return;
        s.refreshQueued = true;
        // With `this` as the timer's context, the call is dropped if the view model is destroyed
        // first.
        QTimer::singleShot(0, this, [this] {
            // Cleared before the reads, so that a change arriving while they run queues a new turn
            // instead of being lost.
            m_state->refreshQueued = false;
            // Delay results came since the last turn: a beat, whichever way
            // the cards are read.
            if (std::exchange(m_state->delaysSeen, false)
                && (!m_state->sinceBeat.isValid() || m_state->sinceBeat.elapsed() >= kDelayBeatMs)) {
                // Restarts the interval: further beats come at least kDelayBeatMs apart, unless
                // the start of a group test invalidates the timer.
                m_state->sinceBeat.start();
                ++m_state->delayBeat;
                emit delayBeatChanged();
            }
            if (std::exchange(m_state->delaysQueued, false))
                readDelays();
            else
                readGroups();
        });
    };
    const auto values = [queue](const auto &) { queue(false); };
    // The style has to be read first, because readGroups decides by it between tabs and list and
    // takes the card height from it.
    subs.push_back(c.listen(state::proxiesStyleSettingProvider, [this](const auto &) { readStyle(); readGroups(); }));
    subs.push_back(c.listen(state::proxiesTabStateProvider, structural));
    subs.push_back(c.listen(state::unfoldSetProvider, structural));
    subs.push_back(c.listen(state::groupsProvider, values));
    subs.push_back(c.listen(state::delayDataSourceProvider, [this, queue](const auto &) {
        // Kept apart from delaysQueued, which a group change in the same turn clears; the beat has
        // to come even when the cards are then read in full.
        m_state->delaysSeen = true;
        queue(true);
    }));
    subs.push_back(c.listen(state::selectedMapProvider, values));
    subs.push_back(c.listen(state::appSettingProvider, values));
    subs.push_back(c.listen(state::providersProvider, [this](const std::vector<ExternalProvider> &list) {
        // Only the change between no providers and some matters here, so updates within a
        // non-empty list raise no signal.
        if (m_hasProviders != !list.empty()) {
            m_hasProviders = !list.empty();
            emit providersChanged();
        }
    }));
    subs.push_back(c.listen(state::loadingProvider(LoadingTag::proxies), [this](bool loading) {
        m_loading = loading;
        emit loadingChanged();
    }));
    subs.push_back(c.listen(state::currentPageLabelProvider, [this](PageLabel label) {
        if (label == PageLabel::proxies)
            refresh();
        else
            m_search->exit(); // leaving the page empties and closes its search, the query with it
    }));
    // Opened while already visible: refresh after the first frame, if the
    // page is still the current one.
    if (c.read(state::currentPageLabelProvider) == PageLabel::proxies)
        QTimer::singleShot(0, this, [this] {
            if (m_context && m_context->container().read(state::currentPageLabelProvider) == PageLabel::proxies)
                refresh();
        });
    // The current values are taken directly, since the listeners above are there for changes.
    m_hasProviders = !c.read(state::providersProvider).empty();
    m_loading = c.read(state::loadingProvider(LoadingTag::proxies));
    readStyle();
    readGroups();
}

// Looks for an action registered as a service in the container first, then for the one of the
// running core. Null when neither exists, which callers have to check.
state::ProxiesAction *runtimeProxiesAction(UiContext *context)
{
    if (!context)
        return nullptr;
    if (auto *service = context->container().service<state::ProxiesAction>())
        return service;
    if (context->runtime() && context->runtime()->coreArea())
        return context->runtime()->coreArea()->proxies.get();
    return nullptr;
}

state::ProxiesAction *ProxiesViewModel::proxiesAction() const
{
    // Looked up on each call rather than kept, so an action that becomes available after attach is
    // found. The QPointer turns null when a passed-in action is deleted, and the runtime's is used
    // from then on.
    return m_state->proxies ? m_state->proxies.data() : runtimeProxiesAction(m_context);
}

// Needs a context. The metrics are announced along with the style because the card height depends
// on the card type and the header icon on the icon style.
void ProxiesViewModel::readStyle()
{
    m_state->style = m_context->container().read(state::proxiesStyleSettingProvider);
    emit styleChanged();
    emit metricsChanged();
}

bool ProxiesViewModel::isTab() const { return m_state->style.type == ProxiesType::tab; }
QString ProxiesViewModel::sortType() const { return enumName(m_state->style.sortType); }
QString ProxiesViewModel::layoutName() const { return enumName(m_state->style.layout); }
QString ProxiesViewModel::cardType() const { return enumName(m_state->style.cardType); }
QString ProxiesViewModel::iconStyle() const { return enumName(m_state->style.iconStyle); }
QVariantMap ProxiesViewModel::headerIcon() const
{
    // Measured from the same headerHeight that the list rows are built with, so the icon fits its
    // header. An empty map tells QML that the style shows no icon.
    const auto icon = proxies::headerIcon(m_state->style.iconStyle, headerHeight(), m_state->halfScale);
    if (!icon)
        return {};
    return {{QStringLiteral("framed"), icon->framed}, {QStringLiteral("box"), icon->box},
            {QStringLiteral("image"), icon->image}, {QStringLiteral("gap"), proxies::headerIconGap}};
}
double ProxiesViewModel::cardHeight() const { return proxies::cardHeight(m_state->style.cardType, m_state->metrics); }
double ProxiesViewModel::headerHeight() const
{
    return proxies::headerHeight(m_state->titleMedium, m_state->metrics.bodyMedium);
}
QObject *ProxiesViewModel::listItems() const { return m_list.get(); }
bool ProxiesViewModel::delayTestRunning() const { return m_state->groupTestRunning; }

int ProxiesViewModel::delayBeat() const { return m_state->delayBeat; }

// Creates a group's model on first request and fills it from the snapshot at once, so a new tab
// does not wait for the next change. Later calls return the same model until readGroups drops the
// group.
ProxyCardModel *ProxiesViewModel::cardModel(const QString &group)
{
    // Holds a reference to the map's slot, which stays valid because std::map does not move its
    // elements; the new model is stored in the map through it.
    ProxyCardModel *&model = m_state->groupCards[group];
    if (!model) {
        model = new ProxyCardModel(this); // a parent keeps QML from taking it
        fillCards(group, *model, m_state->reportedByName());
    }
    return model;
}

ProxyCardModel *ProxiesViewModel::cardModel()
{
    // Without any group the empty name is used. It matches no shown group, so the page gets an
    // empty model rather than none.
    return cardModel(m_currentIndex >= 0 ? m_groupNames[m_currentIndex] : QString());
}

QObject *ProxiesViewModel::cardsOf(const QString &group) { return cardModel(group); }

// Rebuilds one model and enters each of its cards in cardsByDelay. Entries are only added here, so
// readGroups clears that table before it refills the models; a second fill without clearing would
// list cards twice. `reported` must come from the present `all`. A group that is not shown empties
// its model.
void ProxiesViewModel::fillCards(const QString &group, ProxyCardModel &model,
                                 const QHash<QString, const Group *> &reported) const
{
    State &s = *m_state;
    std::vector<ProxyCardData> cards;
    QHash<QString, QHash<QString, std::optional<qint64>>> index;
    if (const Group *g = s.shownGroup(group)) {
        const State::CardGroup shared = s.cardGroup(*g, reported);
        cards.reserve(g->all.size());
        QString url;
        QString measured;
        for (const Proxy &p : g->all) {
            cards.push_back(s.card(shared, p, index, &url, &measured));
            // Entered under the URL and name that card() really used for the badge, as this is the
            // pair a delay result comes with. One pair can lead to several cards, for instance
            // when two groups hold the same node.
            s.cardsByDelay[url][measured].push_back({&model, int(cards.size()) - 1});
        }
    }
    model.update(std::move(cards));
}

// Finds out what changed in the delays and updates those badges alone, falling back to readGroups
// when the old entries are no longer a prefix of the new ones. Example: {a: 0, b: 0} becoming {a:
// 120, b: 0, c: 0} under one URL gives the changes a = 120 and c = 0, and b is left alone.
void ProxiesViewModel::readDelays()
{
    if (!m_context)
        return;
    State &s = *m_state;
    const DelayMap &now = m_context->container().read(state::delayDataSourceProvider);
    // The results since the last look, found place by place: a delay test
    // changes values and appends names, it does not reorder. Anything else
    // (a removed or moved entry), or the list layout, whose rows hold their
    // cards whole, rebuilds as before.
    struct Change {
        QString url;
        QString name;
        std::optional<qint64> value;
    };
    std::vector<Change> changes;
    // Fewer URLs than before means one was removed, so the walk would not line up.
    bool inPlace = isTab() && now.size() >= s.delays.size();
    auto oldUrl = s.delays.begin();
    for (auto newUrl = now.begin(); inPlace && newUrl != now.end(); ++newUrl) {
        const bool known = oldUrl != s.delays.end();
        if (known && oldUrl->first != newUrl->first) {
            inPlace = false;
            break;
        }
        // For a URL not seen before both iterators are equal from the start, so each of its
        // entries counts as new.
        auto oldName = known ? oldUrl->second.begin() : newUrl->second.end();
        const auto oldEnd = known ? oldUrl->second.end() : newUrl->second.end();
        if (known && newUrl->second.size() < oldUrl->second.size()) {
            inPlace = false;
            break;
        }
        for (const auto &[name, value] : newUrl->second) {
            if (oldName != oldEnd) {
                if (oldName->first != name) {
                    inPlace = false;
                    // Leaves only the inner loop; the outer one ends because its condition tests
                    // inPlace.
                    break;
                }
                if (!(oldName->second == value))
                    changes.push_back({newUrl->first, name, value});
                ++oldName;
            } else {
                changes.push_back({newUrl->first, name, value});
            }
        }
        if (known)
            ++oldUrl;
    }
    // The changes gathered so far are discarded, since readGroups takes the delays whole and
    // refills every card.
    if (!inPlace) {
        readGroups();
        return;
    }
    // Taken whole once per look: kept current change by change, each change
    // copied its URL's thousands of entries.
    s.delays = now;
    // Gathered per model, so each model tells its views once per run of rows.
    std::vector<std::pair<ProxyCardModel *, std::vector<ProxyCardModel::Badge>>> badges;
    for (const Change &c : changes) {
        const auto byUrl = s.cardsByDelay.constFind(c.url);
        // No card shows a delay of this URL, for instance because its groups have no model yet.
        // The value is in the snapshot by now, so a model made later picks it up.
        if (byUrl == s.cardsByDelay.constEnd())
            continue;
        const auto refs = byUrl->constFind(c.name);
        if (refs == byUrl->constEnd())
            continue;
        const QString text = proxies::delayText(c.value);
        const int tone = int(proxies::delayTone(c.value));
        for (const State::CardRef &ref : *refs) {
            // A plain search is enough: the list grows by one for each model touched, not for each
            // card.
            auto at = std::find_if(badges.begin(), badges.end(), [&](const auto &b) { return b.first == ref.model; });
            if (at == badges.end())
                at = badges.insert(badges.end(), {ref.model, {}});
            at->second.push_back({ref.row, text, tone});
        }
    }
    for (auto &[model, list] : badges)
        model->setDelays(std::move(list));
}

// Copies the whole state and brings tabs, cards and list rows in line with it. Each model
// announces only what differs, so running it without a real change costs time but moves nothing on
// screen.
void ProxiesViewModel::readGroups()
{
    if (!m_context)
        return;
    auto &c = m_context->container();
    State &s = *m_state;
    const ProxiesTabState tab = c.read(state::proxiesTabStateProvider);
    s.shown = tab.groups;
    s.all = c.read(state::groupsProvider);
    s.selectedMap = c.read(state::selectedMapProvider);
    s.unfolded = c.read(state::unfoldSetProvider);
    s.delays = c.read(state::delayDataSourceProvider);
    s.appTestUrl = c.read(state::appSettingProvider).testUrl;
    const auto profile = c.read(state::currentProfileProvider);
    // The profile with id -1 is the managed one; decideCardTap is told so, because taps go to
    // another group there.
    s.managed = profile && profile->id == -1;
    s.currentGroupName = tab.currentGroupName;

    QStringList names;
    for (const Group &g : s.shown)
        names << g.name;
    // -1 stands for no groups at all. With tabs A and B and a current group C that is hidden, the
    // index is 0 and A is shown.
    int current = names.isEmpty() ? -1 : 0;
    if (tab.currentGroupName && names.contains(*tab.currentGroupName))
        current = int(names.indexOf(*tab.currentGroupName));
    // The comparisons have to come before the members are overwritten below.
    const bool namesChanged = names != m_groupNames;
    const bool changed = namesChanged || int(tab.columns) != m_columns;
    const bool indexChanged = current != m_currentIndex;
    m_groupNames = names;
    m_currentIndex = current;
    m_columns = int(std::max<qint64>(tab.columns, 1));
    // New tabs start at the current group, or at the first one when the
    // current group has no tab; that start becomes the current group. Tabs
    // are new when the names change under them or the layout turns to tabs;
    // the list layout has no current group of its own and stores none.
    const bool newTabs = isTab() && (namesChanged || !m_tabsShown);
    m_tabsShown = isTab();
    if (newTabs && current >= 0)
        storeStartGroupAfterFrame();

    // Only the groups shown keep their cards (another profile's groups, or
    // those a search hides, would otherwise pile up for the whole run); a
    // tab shown again gets a fresh model. The empty name is the page
    // without groups.
    for (auto it = s.groupCards.begin(); it != s.groupCards.end();) {
        if (!it->first.isEmpty() && !names.contains(it->first)) {
            // Deleted later because views may still be bound to the model until groupsChanged is
            // handled. Clearing cardsByDelay below removes the pointers to it before readDelays
            // can run again.
            it->second->deleteLater();
            it = s.groupCards.erase(it);
        } else {
            ++it;
        }
    }
    const QHash<QString, const Group *> reported = s.reportedByName();
    s.cardsByDelay.clear();
    for (const auto &[group, model] : s.groupCards)
        fillCards(group, *model, reported);
    // One table for the whole list, so groups that share a test URL index its delays once.
    QHash<QString, QHash<QString, std::optional<qint64>>> delayIndex;

    std::vector<ProxyListModel::Item> items;
    // In the tab layout the list stays empty, which also clears the rows left over from the list
    // layout.
    if (!isTab()) {
        const auto entries =
            proxies::buildListEntries(s.shown, s.unfolded, m_columns, cardHeight(), headerHeight());
        items.reserve(entries.size());
        for (const proxies::ListEntry &e : entries) {
            const Group &g = s.shown[size_t(e.group)];
            ProxyListModel::Item it;
            it.kind = int(e.kind);
            it.group = g.name;
            it.offset = e.offset;
            it.height = e.height;
            it.first = e.first;
            // Set on each row of the group, though it is the header that shows it.
            it.unfolded = s.unfolded.contains(g.name);
            if (e.kind == proxies::ListEntry::header) {
                it.groupType = enumJsonName(g.type);
                it.icon = g.icon;
                // Empty both when the core does not report the group and when nothing is selected;
                // the subtitle is then the type alone, without the dot.
                const QString now = s.cardGroup(g, reported).selected.value_or(QString());
                it.subtitle = now.trimmed().isEmpty() ? enumName(g.type) : enumName(g.type) + QStringLiteral(" · ") + now;
            } else if (e.kind == proxies::ListEntry::row) {
                const State::CardGroup shared = s.cardGroup(g, reported);
                for (int i = e.first; i < e.first + e.count; ++i) {
                    const ProxyCardData cd = s.card(shared, g.all[size_t(i)], delayIndex);
                    // "index" is the position among all members of the group, not within the row:
                    // a row with first 4 and count 2 carries 4 and 5. tapGroupCard and
                    // testGroupCard take this number back.
                    it.cards.push_back(QVariantMap{{QStringLiteral("name"), cd.name},
                                                   {QStringLiteral("type"), cd.type},
                                                   {QStringLiteral("desc"), cd.desc},
                                                   {QStringLiteral("delayText"), cd.delayText},
                                                   {QStringLiteral("tone"), cd.tone},
                                                   {QStringLiteral("selected"), cd.selected},
                                                   {QStringLiteral("fixed"), cd.fixed},
                                                   {QStringLiteral("index"), i}});
                }
            }
            items.push_back(std::move(it));
        }
    }
    m_list->update(std::move(items));
    // The signals come last, because their handlers read names, index and models again and must
    // find them all belonging to the same state.
    if (changed)
        emit groupsChanged();
    if (changed || indexChanged)
        emit currentIndexChanged();
}

// The write waits for the next turn, since readGroups can itself be running inside a listener of
// the tab state. By then layout or tabs may have changed, so everything is checked again and the
// index of that moment is stored.
void ProxiesViewModel::storeStartGroupAfterFrame()
{
    QTimer::singleShot(0, this, [this] {
        auto *p = proxiesAction();
        if (p && isTab() && m_currentIndex >= 0 && m_currentIndex < m_groupNames.size())
            p->updateCurrentGroupName(m_groupNames[m_currentIndex]); // writes only a different name
    });
}

void ProxiesViewModel::setTextMetrics(double bodyMedium, double bodySmall, double labelSmall, double titleMedium,
                                      double halfScale)
{
    m_state->metrics = {bodyMedium, bodySmall, labelSmall};
    m_state->titleMedium = titleMedium;
    m_state->halfScale = halfScale;
    // The list offsets are computed from these heights, so the rows must be rebuilt. Before a
    // context is attached this returns early, and the heights are kept for the first read.
    readGroups();
    emit metricsChanged();
}

void ProxiesViewModel::setQuery(const QString &text)
{
    if (!m_context)
        return;
    // The search itself happens behind the provider; the filtered groups come back through the tab
    // state.
    m_context->container().set(state::queryProvider(QueryTag::proxies), text);
}

// Moves the index at once, so the page does not wait for the stored name to come back; readGroups
// later derives the index from that name. An index outside the tabs is ignored.
void ProxiesViewModel::selectGroup(int index)
{
    if (index < 0 || index >= m_groupNames.size())
        return;
    m_currentIndex = index;
    if (auto *p = proxiesAction())
        p->updateCurrentGroupName(m_groupNames[index]); // writes only a different name
    emit currentIndexChanged();
}

void ProxiesViewModel::refresh()
{
    if (auto *p = proxiesAction())
        p->updateGroups();
}

// Lets decideCardTap work out what the tap means. The change goes to the group it names, which for
// a managed profile can differ from the tapped one, and an empty proxy name releases a fixed
// choice.
void ProxiesViewModel::onProxyCardTap(const QString &group, const QString &proxy)
{
    const Group *g = m_state->shownGroup(group);
    if (!g || !m_context)
        return;
    const QString *stored = m_state->selectedMap.find(group);
    const std::optional<QString> storedChoice = stored ? std::optional<QString>(*stored) : std::nullopt;
    const proxies::CardTap decision = proxies::decideCardTap(m_state->managed, g->type, group, proxy, storedChoice);
    // The user gets a message and nothing is sent to the core.
    if (decision.refused) {
        m_context->showCommonMessage(msg::notSelectedTip());
        return;
    }
    // The task goes on by itself after this returns; runChange reports its result.
    if (auto *p = proxiesAction())
        runChange(m_context, p->changeProxyInBackground(decision.groupName, decision.proxyName));
}

// Tests the first member of that name with the group's own test URL. A name that is not among the
// shown members, as after a search, tests nothing.
void ProxiesViewModel::testOne(const QString &group, const QString &proxy)
{
    const Group *g = m_state->shownGroup(group);
    auto *p = proxiesAction();
    if (!g || !p)
        return;
    for (const Proxy &member : g->all)
        if (member.name == proxy) {
            p->testProxyDelay(member, g->testUrl);
            return;
        }
}

void ProxiesViewModel::testCurrentGroupDelays()
{
    auto *p = proxiesAction();
    // One test at a time from this button: a press while it runs is ignored.
    if (!p || m_state->groupTestRunning)
        return;
    // The group the profile names as current, with what its tab shows; with
    // no tab of that name (a search hides it) there is nothing to test.
    const Group *g = m_state->currentGroupName ? m_state->shownGroup(*m_state->currentGroupName) : nullptr;
    // Set before the task is started: a task that finishes without suspending runs `done` inside
    // runTracked, and setting the mark afterwards would leave it on for good.
    m_state->groupTestRunning = true;
    m_state->sinceBeat.invalidate(); // its running marks are a beat at once
    emit delayTestRunningChanged();
    // The test can outlast the page; the guard keeps `done` from touching a view model that is
    // gone.
    QPointer<ProxiesViewModel> self(this);
    // The members are handed over as they are shown now, so a search also narrows what is tested.
    runTracked(p->testGroupDelays(g ? g->all : std::vector<Proxy>{}, g ? g->testUrl : std::nullopt), [self] {
        if (!self)
            return;
        self->m_state->groupTestRunning = false;
        emit self->delayTestRunningChanged();
    });
}

void ProxiesViewModel::tapGroupCard(const QString &group, int index)
{
    // The index comes from a row drawn earlier, and the group may have become shorter since; an
    // index outside it is ignored.
    if (const Group *g = m_state->shownGroup(group); g && index >= 0 && index < int(g->all.size()))
        onProxyCardTap(group, g->all[size_t(index)].name);
}

void ProxiesViewModel::testGroupCard(const QString &group, int index)
{
    if (const Group *g = m_state->shownGroup(group); g && index >= 0 && index < int(g->all.size()))
        testOne(group, g->all[size_t(index)].name);
}

// Tests one group from its header. The marks are kept by name, so several groups can be tested at
// the same time, independently of the page's Delay Test button.
void ProxiesViewModel::testGroup(const QString &group)
{
    const Group *g = m_state->shownGroup(group);
    auto *p = proxiesAction();
    // A second press while this header's test runs is ignored.
    if (!g || !p || m_state->testing.contains(group))
        return;
    m_state->testing.insert(group);
    m_state->sinceBeat.invalidate();
    QPointer<ProxiesViewModel> self(this);
    runTracked(p->testGroupDelays(g->all, g->testUrl), [self, group] {
        if (self)
            self->m_state->testing.erase(group);
    });
}

bool ProxiesViewModel::isTesting(const QString &group) const { return m_state->testing.contains(group); }

void ProxiesViewModel::toggleFold(const QString &group)
{
    if (auto *p = proxiesAction())
        p->toggleUnfold(group);
}

// Where the current tab has to scroll to show its selected card, or -1 when there is no group or
// nothing to scroll. m_currentIndex can index `shown` directly because the tab names were built
// from it in the same order.
double ProxiesViewModel::tabLocateOffset(double maxExtent) const
{
    if (m_currentIndex < 0)
        return -1;
    const Group &g = m_state->shown[size_t(m_currentIndex)];
    const QString *stored = m_state->selectedMap.find(g.name);
    const auto raw = findGroupByName(m_state->all, g.name);
    const std::optional<QString> selected =
        raw ? std::optional<QString>(selectedNameOf(*raw, stored ? *stored : QString())) : std::nullopt;
    // With no match selectedIndex gives 0, so the page goes to the first card.
    const double offset =
        proxies::computeSelectedProxyOffset(proxies::selectedIndex(g.all, selected), m_columns, cardHeight());
    return proxies::tabLocateTarget(offset, maxExtent).value_or(-1);
}

// The counterpart for the list layout: the header's offset plus that of the selected card within
// its group. Returns -1 when the group is not shown or has no header, as in the tab layout, where
// the list is empty.
double ProxiesViewModel::listLocateOffset(const QString &group, double maxExtent) const
{
    const Group *g = m_state->shownGroup(group);
    if (!g)
        return -1;
    const QString *stored = m_state->selectedMap.find(group);
    const auto raw = findGroupByName(m_state->all, group);
    const std::optional<QString> selected =
        raw ? std::optional<QString>(selectedNameOf(*raw, stored ? *stored : QString())) : std::nullopt;
    for (const auto &it : m_list->items())
        if (it.kind == proxies::ListEntry::header && it.group == group)
            return proxies::listLocateTarget(
                it.offset,
                proxies::computeSelectedProxyOffset(proxies::selectedIndex(g->all, selected), m_columns, cardHeight()),
                maxExtent);
    return -1;
}

// Takes the header's top and bottom from the rows as they stand, so it has to be asked before the
// fold changes them. -1 means that no jump is needed or that there is no such header.
double ProxiesViewModel::headerIntoView(const QString &group, double scrollY, double viewport, double maxExtent) const
{
    for (const auto &it : m_list->items())
        if (it.kind == proxies::ListEntry::header && it.group == group)
            return proxies::headerIntoView(scrollY, viewport, it.offset, it.offset + it.height, maxExtent).value_or(-1);
    return -1;
}

QVariantMap ProxiesViewModel::pinnedHeader(double scrollY) const
{
    std::vector<proxies::ListEntry> entries;
    // The `group` field is filled with the row number here instead of a group index, so the result
    // leads straight back to the list item. The member count is passed as 0.
    for (const auto &it : m_list->items())
        entries.push_back({proxies::ListEntry::Kind(it.kind), int(entries.size()), it.first, 0, it.offset, it.height});
    const auto pinned = proxies::pinnedHeader(entries, scrollY);
    if (!pinned)
        return {};
    const auto &it = m_list->items()[size_t(pinned->group)];
    // "row" is the header's position in the list model; "shift" is zero or negative, for how far
    // the next header has pushed this one up.
    return {{QStringLiteral("group"), it.group}, {QStringLiteral("subtitle"), it.subtitle},
            {QStringLiteral("row"), pinned->group}, {QStringLiteral("shift"), pinned->shift},
            {QStringLiteral("unfolded"), it.unfolded}, {QStringLiteral("icon"), it.icon}};
}

// The profile is part of the key, so groups of the same name in two profiles keep separate
// positions.
QString ProxiesViewModel::scrollKey(const QString &group) const
{
    const auto profile = m_context ? m_context->container().read(state::currentProfileIdProvider) : std::nullopt;
    return proxies::tabScrollKey(profile, group);
}

double ProxiesViewModel::scrollOffset(const QString &group) const
{
    // A group whose position was never kept starts at the top.
    return m_state->scrollOffsets.value(scrollKey(group), 0);
}

void ProxiesViewModel::keepScrollOffset(const QString &group, double offset)
{
    // Kept by key and not in the card model, so the position survives when a search hides the tab
    // and its model is dropped. It lasts as long as this view model.
    m_state->scrollOffsets.insert(scrollKey(group), offset);
}

QColor ProxiesViewModel::toneColor(int tone) const
{
    // fromRgba takes the alpha from the number as well, so the 0 of badges without text becomes
    // fully transparent, not black.
    return QColor::fromRgba(proxies::delayRgb(proxies::DelayTone(tone)));
}

// Changes one field of the style, given by name. An unknown field or value leaves the copy as it
// was, and the comparison below then ends the call.
void ProxiesViewModel::setStyle(const QString &field, const QString &value)
{
    if (!m_context)
        return;
    ProxiesStyleProps next = m_state->style;
    if (field == QLatin1String("type"))
        next.type = tryEnumFromName<ProxiesType>(value).value_or(next.type);
    else if (field == QLatin1String("sortType"))
        next.sortType = tryEnumFromName<ProxiesSortType>(value).value_or(next.sortType);
    else if (field == QLatin1String("layout"))
        next.layout = tryEnumFromName<ProxiesLayout>(value).value_or(next.layout);
    else if (field == QLatin1String("cardType"))
        next.cardType = tryEnumFromName<ProxyCardType>(value).value_or(next.cardType);
    else if (field == QLatin1String("iconStyle"))
        next.iconStyle = tryEnumFromName<ProxiesIconStyle>(value).value_or(next.iconStyle);
    // The same value again writes nothing, so nothing is saved.
    if (next == m_state->style)
        return;
    // The own copy is not touched here; the listener on this provider reads the style back and
    // rebuilds the page.
    m_context->container().set(state::proxiesStyleSettingProvider, next);
}

} // namespace qv
