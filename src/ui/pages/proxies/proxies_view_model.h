#pragma once
// The proxies page's view model: the groups of the current profile (after
// the search), the cards of each group's page in the tab layout, the entries
// of the list layout, the style settings, and the actions behind the cards
// and buttons. Delay results and new selections reach the views as changes
// of the rows they concern; only a new set of groups or members replaces a
// model.

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "ui/controls/search_model.h"

#include <memory>

namespace qv {
class UiContext;
struct Group;
namespace state {
class ProxiesAction;
}

// One card's shown values; `key` (the proxy name) identifies a row.
struct ProxyCardData {
    QString name;
    QString type;
    QString desc;
    QString delayText;
    int tone = 0; // proxies::DelayTone
    bool selected = false;
    bool fixed = false; // an automatic group's stored choice
    bool operator==(const ProxyCardData &) const = default;
};

class ProxyCardModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { NameRole = Qt::UserRole + 1, TypeRole, DescRole, DelayTextRole, ToneRole, SelectedRole, FixedRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Same names in the same order: changed rows only; else a reset.
    // Answers how many rows changed.
    int update(std::vector<ProxyCardData> cards);
    // One card's delay badge; the row changes only when the badge does.
    void setDelay(int row, const QString &text, int tone);
    struct Badge {
        int row;
        QString text;
        int tone;
    };
    // Many badges at once (the results of one look): the rows whose badge
    // changed, one notification per run of neighbouring rows.
    void setDelays(std::vector<Badge> badges);
    [[nodiscard]] const std::vector<ProxyCardData> &cards() const { return m_cards; }

private:
    std::vector<ProxyCardData> m_cards;
};

// The list layout's items: headers, gaps and rows of cards, with their
// offsets computed in C++.
class ProxyListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        KindRole = Qt::UserRole + 1, GroupRole, GroupTypeRole, SubtitleRole, UnfoldedRole, OffsetRole, HeightRole,
        CardsRole, FirstRole, IconRole
    };
    struct Item {
        int kind = 0;
        QString group;
        QString groupType;
        QString subtitle;
        QString icon; // a header's group icon (empty, inline data or an address)
        bool unfolded = false;
        double offset = 0;
        double height = 0;
        int first = 0;
        QVariantList cards;
        bool operator==(const Item &) const = default;
    };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int update(std::vector<Item> items);
    [[nodiscard]] const std::vector<Item> &items() const { return m_items; }

private:
    std::vector<Item> m_items;
};

class ProxiesViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool isTab READ isTab NOTIFY styleChanged)
    Q_PROPERTY(QString sortType READ sortType NOTIFY styleChanged)
    Q_PROPERTY(QString layout READ layoutName NOTIFY styleChanged)
    Q_PROPERTY(QString cardType READ cardType NOTIFY styleChanged)
    Q_PROPERTY(QString iconStyle READ iconStyle NOTIFY styleChanged)
    // The list headers' group icon: {framed, box, image, gap}; empty
    // without one.
    Q_PROPERTY(QVariantMap headerIcon READ headerIcon NOTIFY metricsChanged)
    Q_PROPERTY(bool hasProviders READ hasProviders NOTIFY providersChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QStringList groupNames READ groupNames NOTIFY groupsChanged)
    // Which group's tab is selected, which page is shown and which group is
    // stored as the profile's current one are this one index: the views
    // follow it and report the user's choices through `selectGroup`.
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(int columns READ columns NOTIFY groupsChanged)
    Q_PROPERTY(double cardHeight READ cardHeight NOTIFY metricsChanged)
    Q_PROPERTY(double headerHeight READ headerHeight NOTIFY metricsChanged)
    Q_PROPERTY(QObject *listItems READ listItems CONSTANT)
    // The page frame's search: every change of its text is the query, and
    // leaving the page empties and closes it.
    Q_PROPERTY(qv::SearchState *search READ search CONSTANT)
    // The tab layout's Delay Test runs; further presses are ignored.
    Q_PROPERTY(bool delayTestRunning READ delayTestRunning NOTIFY delayTestRunningChanged)
    // Steps once as delay results come (at most every `kDelayBeatMs`), never
    // in between: the running marks and the Delay Test button's pulse follow
    // it, so they draw in the frames the results draw anyway and not at
    // every frame while a test waits.
    Q_PROPERTY(int delayBeat READ delayBeat NOTIFY delayBeatChanged)

public:
    explicit ProxiesViewModel(QObject *parent = nullptr);
    ~ProxiesViewModel() override;

    // `proxies` for tests without a runtime; otherwise the runtime's.
    void attach(UiContext *context, state::ProxiesAction *proxies = nullptr);
    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] bool isTab() const;
    [[nodiscard]] QString sortType() const;
    [[nodiscard]] QString layoutName() const;
    [[nodiscard]] QString cardType() const;
    [[nodiscard]] QString iconStyle() const;
    [[nodiscard]] QVariantMap headerIcon() const;
    [[nodiscard]] bool hasProviders() const { return m_hasProviders; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] QStringList groupNames() const { return m_groupNames; }
    [[nodiscard]] int currentIndex() const { return m_currentIndex; }
    [[nodiscard]] int columns() const { return m_columns; }
    [[nodiscard]] double cardHeight() const;
    [[nodiscard]] double headerHeight() const;
    [[nodiscard]] QObject *listItems() const;
    [[nodiscard]] bool delayTestRunning() const;
    [[nodiscard]] int delayBeat() const;
    static constexpr int kDelayBeatMs = 150;
    // The cards of a group's page in the tab layout (made on first use and
    // kept up to date from then on; empty while the group is not shown).
    ProxyCardModel *cardModel(const QString &group);
    // Those of the current group.
    ProxyCardModel *cardModel();
    [[nodiscard]] ProxyListModel *listModel() const { return m_list.get(); }
    [[nodiscard]] SearchState *search() const { return m_search; }

    // The line heights of the theme's styles (medium body, small body, small
    // label, medium title), which the card and header heights follow, and
    // the text scale at half strength, which the header icon follows.
    Q_INVOKABLE void setTextMetrics(double bodyMedium, double bodySmall, double labelSmall, double titleMedium,
                                    double halfScale);
    Q_INVOKABLE void setQuery(const QString &text);
    // The user chose a group (a tab, a swipe, the group list): it is
    // current at once and stored. The index is announced even when it did
    // not change, so a view that moved on its own is put back.
    Q_INVOKABLE void selectGroup(int index);
    // The page became visible: refresh the groups from the core.
    Q_INVOKABLE void refresh();
    // The page of a group in the tab layout: its cards by row.
    Q_INVOKABLE QObject *cardsOf(const QString &group);
    // The Delay Test button: the current group's members. Ignored while the
    // test it started runs.
    Q_INVOKABLE void testCurrentGroupDelays();
    // Cards by group and member index (a card's row is its member index).
    Q_INVOKABLE void tapGroupCard(const QString &group, int index);
    Q_INVOKABLE void testGroupCard(const QString &group, int index);
    Q_INVOKABLE void testGroup(const QString &group);
    Q_INVOKABLE bool isTesting(const QString &group) const;
    Q_INVOKABLE void toggleFold(const QString &group);
    // Scroll targets; -1 when nothing should move.
    Q_INVOKABLE double tabLocateOffset(double maxExtent) const;
    Q_INVOKABLE double listLocateOffset(const QString &group, double maxExtent) const;
    Q_INVOKABLE double headerIntoView(const QString &group, double scrollY, double viewport, double maxExtent) const;
    // The pinned header at a scroll position: {group, shift} or empty.
    Q_INVOKABLE QVariantMap pinnedHeader(double scrollY) const;
    // The scroll position of a group's page in the tab layout, kept per
    // profile and group while the page exists; 0 when none was kept.
    Q_INVOKABLE double scrollOffset(const QString &group) const;
    Q_INVOKABLE void keepScrollOffset(const QString &group, double offset);
    // Style settings: field ("type", "sortType", "layout", "cardType",
    // "iconStyle") and the value's name.
    // The delay badge's colour of a tone.
    Q_INVOKABLE QColor toneColor(int tone) const;
    Q_INVOKABLE void setStyle(const QString &field, const QString &value);

signals:
    void styleChanged();
    void providersChanged();
    void loadingChanged();
    void groupsChanged();
    void currentIndexChanged();
    void metricsChanged();
    void delayTestRunningChanged();
    void delayBeatChanged();

private:
    void readStyle();
    void readGroups();
    // Delay results alone: only the badges of the cards they concern change.
    void readDelays();
    void fillCards(const QString &group, ProxyCardModel &model, const QHash<QString, const Group *> &reported) const;
    void storeStartGroupAfterFrame();
    [[nodiscard]] QString scrollKey(const QString &group) const;
    void onProxyCardTap(const QString &group, const QString &proxy);
    void testOne(const QString &group, const QString &proxy);
    state::ProxiesAction *proxiesAction() const;

    struct State;
    std::unique_ptr<State> m_state;
    std::unique_ptr<ProxyListModel> m_list;
    SearchState *m_search; // a child
    QPointer<UiContext> m_context;
    bool m_hasProviders = false;
    bool m_loading = false;
    QStringList m_groupNames;
    // Whether the groups were last read for the tab layout.
    bool m_tabsShown = false;
    int m_currentIndex = -1;
    int m_columns = 2;
};

// The running program's proxies action (none in tests without a runtime).
state::ProxiesAction *runtimeProxiesAction(UiContext *context);

} // namespace qv
