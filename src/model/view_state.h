#pragma once
// Small records derived from the application state so that a page, the tray
// or a job is rebuilt only when the values it depends on change; plus the
// inputs of the larger jobs (set-up, configuration building, migration).

#include "model/control.h"
#include "model/core_settings.h"
#include "model/profile.h"
#include "model/profile_config.h"
#include "model/runtime.h"
#include "model/settings.h"

namespace qv {

struct SetupState {
    QV_RECORD(SetupState)
    std::optional<qint64> profileId;
    std::optional<qint64> profileLastUpdateDate; // ms since the epoch
    OverwriteType overwriteType = OverwriteType::standard;
    std::vector<Rule> rules;
    std::vector<ProxyGroup> proxyGroups;
    std::vector<Rule> addedRules;
    std::optional<Script> script;
    bool overrideDns = false;
    Dns dns;
};

// Everything the configuration builder needs, handed to a worker as a copy.
struct MakeRealProfileState {
    QV_RECORD(MakeRealProfileState)
    QString profilesPath;
    qint64 profileId = 0;
    Json rawConfig = Json::object();
    PatchClashConfig realPatchConfig;
    bool overrideDns = false;
    bool appendSystemDns = false;
    std::vector<ProxyGroup> proxyGroups;
    std::vector<Rule> rules;
    std::vector<Rule> addedRules;
    QString defaultUA;
    // Written as "secret" while the controller is open. Not a declared
    // field: the record's text form must never carry it into a log.
    QString controllerSecret;
};

// What a settings migration or a backup restore brings back.
struct MigrationData {
    QV_RECORD(MigrationData)
    Json configMap = Json::object();
    std::vector<Rule> rules;
    std::vector<Script> scripts;
    std::vector<Profile> profiles;
    std::vector<ProfileRuleLink> links;
    std::vector<ProxyGroup> proxyGroups;
};

struct DashboardState {
    QV_RECORD(DashboardState)
    std::vector<DashboardWidget> dashboardWidgets;
    double contentWidth = 0;
};

struct ProxyState {
    QV_RECORD(ProxyState)
    bool isStart = false;
    bool systemProxy = false;
    std::vector<QString> bassDomain; // hosts that bypass the system proxy
    qint64 port = 0;
};

struct TrayState {
    QV_RECORD(TrayState)
    Mode mode = Mode::rule;
    qint64 port = 0;
    bool autoLaunch = false;
    bool systemProxy = false;
    bool tunEnable = false;
    bool isStart = false;
    std::optional<QString> locale;
    std::optional<Brightness> brightness;
    std::vector<Group> groups;
    // Group name to the node the group uses (what the menu checks).
    OrderedMap<QString, QString> selectedMap;
    bool showTrayTitle = true;
};

struct TrayTitleState {
    QV_RECORD(TrayTitleState)
    Traffic traffic;
    bool showTrayTitle = true;
};

struct NavigationState {
    QV_RECORD(NavigationState)
    PageLabel pageLabel = PageLabel::dashboard;
    std::vector<NavigationItem> navigationItems;
    ViewMode viewMode = ViewMode::desktop;
    std::optional<QString> locale;
    qint64 currentIndex = 0;
};

struct NavigationItemsState {
    QV_RECORD(NavigationItemsState)
    std::vector<NavigationItem> value;
};

struct MoreToolsSelectorState {
    QV_RECORD(MoreToolsSelectorState)
    std::vector<NavigationItem> navigationItems;
};

struct GroupsState {
    QV_RECORD(GroupsState)
    std::vector<Group> value;
};

struct ProxiesTabState {
    QV_RECORD(ProxiesTabState)
    std::vector<Group> groups;
    std::optional<QString> currentGroupName;
    ProxyCardType proxyCardType = ProxyCardType::expand;
    qint64 columns = 0;
};

struct ProxiesListState {
    QV_RECORD(ProxiesListState)
    std::vector<Group> groups;
    OrderedSet<QString> currentUnfoldSet;
    ProxyCardType proxyCardType = ProxyCardType::expand;
    qint64 columns = 0;
};

struct ProxiesListHeaderSelectorState {
    QV_RECORD(ProxiesListHeaderSelectorState)
    double offset = 0;
    qint64 currentIndex = 0;
};

struct SelectedProxyState {
    QV_RECORD(SelectedProxyState)
    QString proxyName;
    bool group = false; // the name is itself a group
    std::optional<QString> testUrl;
};

// Test URL -> node name -> delay in milliseconds (null while unknown).
using DelayMap = OrderedMap<QString, OrderedMap<QString, std::optional<qint64>>>;

struct ComputeGroupsState {
    QV_RECORD(ComputeGroupsState)
    ProxiesData proxiesData;
    ProxiesSortType sortType = ProxiesSortType::none;
    DelayMap delayMap;
    OrderedMap<QString, QString> selectedMap;
    QString defaultTestUrl;
};

struct ProfilesState {
    QV_RECORD(ProfilesState)
    std::vector<Profile> profiles;
    std::optional<qint64> currentProfileId;
    qint64 columns = 0;
};

struct NetworkDetectionState {
    QV_RECORD(NetworkDetectionState)
    bool isLoading = false;
    std::optional<IpInfo> ipInfo;
};

struct AppBarSearchState {
    QV_RECORD(AppBarSearchState)
    Callback<void(const QString &)> onSearch;
    bool autoAddSearch = true;
    std::optional<QString> query;
};

struct AppBarState {
    QV_RECORD(AppBarState)
    std::vector<IconButtonData> actions;
    std::optional<AppBarSearchState> searchState;
    std::optional<QString> editState;
};

// The action a message may offer.
struct MessageActionState {
    QV_RECORD(MessageActionState)
    QString label;
    Callback<void()> onPressed;
};

struct CommonMessage {
    QV_RECORD(CommonMessage)
    QString id;
    QString text;
    Duration duration = std::chrono::seconds(3);
    std::optional<MessageActionState> actionState;
};

// ---- generic tuples --------------------------------------------------------

template <class T, class = void>
struct TypeName {
    static QString get() { return QStringLiteral("dynamic"); }
};
template <> struct TypeName<bool> { static QString get() { return QStringLiteral("bool"); } };
template <> struct TypeName<qint64> { static QString get() { return QStringLiteral("int"); } };
template <> struct TypeName<double> { static QString get() { return QStringLiteral("double"); } };
template <> struct TypeName<QString> { static QString get() { return QStringLiteral("String"); } };
template <class T>
struct TypeName<std::vector<T>> { static QString get() { return QStringLiteral("List<") + TypeName<T>::get() + u'>'; } };
template <class T>
struct TypeName<std::optional<T>> { static QString get() { return TypeName<T>::get() + u'?'; } };
template <class T>
struct TypeName<T, std::enable_if_t<Record<T>>> {
    static QString get() { return QString::fromLatin1(T::typeName.data(), qsizetype(T::typeName.size())); }
};
template <class T>
struct TypeName<T, std::enable_if_t<NamedEnum<T>>> {
    static QString get() { return QString::fromLatin1(EnumTraits<T>::typeName.data(), qsizetype(EnumTraits<T>::typeName.size())); }
};

namespace detail {
template <class... T>
QString tupleText(const char *name, const std::array<QString, sizeof...(T)> &values)
{
    static const char *const names[] = {"a", "b", "c", "d", "e"};
    QStringList types{TypeName<T>::get()...};
    QString s = QString::fromLatin1(name) + u'<' + types.join(QStringLiteral(", ")) + QStringLiteral(">(");
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            s += QStringLiteral(", ");
        s += QLatin1String(names[i]) + QStringLiteral(": ") + values[i];
    }
    return s + u')';
}
} // namespace detail

template <class A>
struct VM {
    A a;
    bool operator==(const VM &) const = default;
    [[nodiscard]] QString toText() const { return detail::tupleText<A>("VM", {Codec<A>::text(a)}); }
};
template <class A, class B>
struct VM2 {
    A a;
    B b;
    bool operator==(const VM2 &) const = default;
    [[nodiscard]] QString toText() const { return detail::tupleText<A, B>("VM2", {Codec<A>::text(a), Codec<B>::text(b)}); }
};
template <class A, class B, class C>
struct VM3 {
    A a;
    B b;
    C c;
    bool operator==(const VM3 &) const = default;
    [[nodiscard]] QString toText() const
    {
        return detail::tupleText<A, B, C>("VM3", {Codec<A>::text(a), Codec<B>::text(b), Codec<C>::text(c)});
    }
};
template <class A, class B, class C, class D>
struct VM4 {
    A a;
    B b;
    C c;
    D d;
    bool operator==(const VM4 &) const = default;
    [[nodiscard]] QString toText() const
    {
        return detail::tupleText<A, B, C, D>("VM4", {Codec<A>::text(a), Codec<B>::text(b), Codec<C>::text(c), Codec<D>::text(d)});
    }
};
template <class A, class B, class C, class D, class E>
struct VM5 {
    A a;
    B b;
    C c;
    D d;
    E e;
    bool operator==(const VM5 &) const = default;
    [[nodiscard]] QString toText() const
    {
        return detail::tupleText<A, B, C, D, E>(
            "VM5", {Codec<A>::text(a), Codec<B>::text(b), Codec<C>::text(c), Codec<D>::text(d), Codec<E>::text(e)});
    }
};

} // namespace qv
