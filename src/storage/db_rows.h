#pragma once
// The rows of the application database: one row record per table (what a
// query returns), the companion of each (what an insert or update writes,
// every column either present or absent), the value encodings and the
// conversions to and from the domain records of the data model.
//
// Encodings: booleans 1/0, date-times whole seconds since 1970 UTC (read back
// as local time), enumerations by their value name, GroupType by the core's
// name ("url-test"), lists, sets and maps as compact JSON, SubscriptionInfo as
// a JSON object with "upload", "download", "total", "expire".

#include "model/profile.h"
#include "model/profile_config.h"
#include "model/record.h"
#include "model/util_error.h"

#include <QLoggingCategory>
#include <QSqlQuery>
#include <QVariant>

#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv {

// A failed database operation: SQLite's own message and the statement.
class DatabaseError : public AppError {
public:
    explicit DatabaseError(QString message) : AppError(QStringLiteral("database_error"), std::move(message)) {}
};

// Where stored values that are dropped or cut as they are read are logged.
Q_DECLARE_LOGGING_CATEGORY(lcDbRows)

namespace dbdetail {
Json millisJson(const QDateTime &t);
Json optionalMillisJson(const std::optional<QDateTime> &t);
} // namespace dbdetail

// What a profile's stored node choices (`selected_map`: group name to node
// name) and unfolded groups (`unfold_set`: group names) may hold. Both name
// the profile's own groups, of which a real profile has tens or a few
// hundred, with names of tens of characters; the bound leaves room for far
// more than that. Decoding one takes about 40 bytes of memory per stored
// byte, so a value within it costs at most some tens of MiB to read.
struct StoredListBound {
    static constexpr qsizetype maxEntries = 10000;
    static constexpr qint64 maxBytes = 1024 * 1024; // of its JSON text, UTF-8
};

// What the profiles of a home may hold together. Every start reads every
// profile, and each stored byte of its lists costs some tens of bytes of
// memory there, so the bound per value alone let thirty profiles at that
// bound make every start take 855 MB. A real home holds some thousands of
// entries in all; the bound is that of four profiles at their own bound.
// A profile's label is its name in lists and menus (the editor takes 64
// characters, a file name has at most 255 bytes); it is cut to
// `maxLabelChars` characters, counted as SQLite counts them (code points).
struct StoredHomeBound {
    static constexpr qsizetype maxListEntries = 4 * StoredListBound::maxEntries;
    static constexpr qint64 maxListBytes = 4 * StoredListBound::maxBytes; // UTF-8, all lists together
    static constexpr qsizetype maxLabelChars = 256;
};

// `label` cut to StoredHomeBound::maxLabelChars code points.
[[nodiscard]] QString boundedLabel(const QString &label);
// The number of code points of `text`.
[[nodiscard]] qsizetype codePointCount(QStringView text);

// While one is alive on a thread, the bounded lists decoded on that thread
// (`selected_map`, `unfold_set`) draw on one budget of
// StoredHomeBound::maxListBytes and maxListEntries: a value that would pass
// what is left is dropped with a log line before it is parsed (its size is
// known from its text), or after, by its entries. Reading the profiles
// makes one, so the first profiles of the list keep theirs.
class StoredListBudget {
public:
    StoredListBudget();
    ~StoredListBudget();
    StoredListBudget(const StoredListBudget &) = delete;
    StoredListBudget &operator=(const StoredListBudget &) = delete;

    [[nodiscard]] static StoredListBudget *current();
    // Takes `bytes` when they fit in what is left; false otherwise.
    bool takeBytes(qint64 bytes);
    // Takes `entries` when they fit in what is left; false otherwise.
    bool takeEntries(qsizetype entries);
    void giveBackBytes(qint64 bytes) { m_bytes -= bytes; }

private:
    StoredListBudget *m_outer;
    qint64 m_bytes = 0;
    qsizetype m_entries = 0;
};

struct RawProfile {
    QV_RECORD(RawProfile)
    qint64 id = 0;
    QString label;
    std::optional<QString> currentGroupName;
    QString url;
    std::optional<QDateTime> lastUpdateDate;
    OverwriteType overwriteType = OverwriteType::standard;
    std::optional<qint64> scriptId;
    qint64 autoUpdateDurationMillis = 0;
    std::optional<SubscriptionInfo> subscriptionInfo;
    bool autoUpdate = true;
    OrderedMap<QString, QString> selectedMap;
    OrderedSet<QString> unfoldSet;
    std::optional<qint64> order;
};

struct RawScript {
    QV_RECORD(RawScript)
    qint64 id = 0;
    QString label;
    QDateTime lastUpdateTime;
};

struct RawRule {
    QV_RECORD(RawRule)
    qint64 id = 0;
    RuleAction ruleAction = RuleAction::DOMAIN;
    std::optional<QString> content;
    std::optional<QString> ruleTarget;
    std::optional<QString> ruleProvider;
    std::optional<QString> subRule;
    bool noResolve = false;
    bool src = false;
};

struct RawProfileRuleLink {
    QV_RECORD(RawProfileRuleLink)
    QString id;
    std::optional<qint64> profileId;
    qint64 ruleId = 0;
    std::optional<RuleScene> scene;
    std::optional<QString> order;
};

struct RawProxyGroup {
    QV_RECORD(RawProxyGroup)
    qint64 id = 0;
    std::optional<qint64> profileId;
    QString name;
    GroupType type = GroupType::Selector;
    std::optional<std::vector<QString>> proxies;
    std::optional<std::vector<QString>> use;
    std::optional<QString> url;
    std::optional<qint64> interval;
    std::optional<qint64> timeout;
    std::optional<qint64> maxFailedTimes;
    std::optional<bool> lazy;
    std::optional<bool> disableUDP;
    std::optional<QString> filter;
    std::optional<QString> excludeFilter;
    std::optional<QString> excludeType;
    std::optional<QString> expectedStatus;
    std::optional<bool> includeAll;
    std::optional<bool> includeAllProxies;
    std::optional<bool> includeAllProviders;
    std::optional<bool> hidden;
    std::optional<QString> icon;
    std::optional<QString> order;
};

struct IconRecord {
    QV_RECORD(IconRecord)
    QString url;
    qint64 lastAccessed = 0; // milliseconds since 1970 UTC
};

// ---- value encodings -----------------------------------------------------------

namespace sql {

QVariant encode(qint64 v);
QVariant encode(int v);
QVariant encode(bool v);
QVariant encode(const QString &v);
QVariant encode(const QDateTime &v);
QVariant encode(GroupType v);
QVariant encode(const std::vector<QString> &v);
QVariant encode(const OrderedSet<QString> &v);
QVariant encode(const OrderedMap<QString, QString> &v);
QVariant encode(const SubscriptionInfo &v);
template <NamedEnum E>
QVariant encode(E v) { return enumName(v); }
template <class T>
QVariant encode(const std::optional<T> &v) { return v ? encode(*v) : QVariant(); }

template <class T>
struct Decoder;

// Reads one column; a value of the wrong shape fails with DatabaseError.
template <class T>
T decode(const QVariant &v) { return Decoder<T>::get(v); }

template <> struct Decoder<qint64> { static qint64 get(const QVariant &v); };
template <> struct Decoder<bool> { static bool get(const QVariant &v); };
template <> struct Decoder<QString> { static QString get(const QVariant &v); };
template <> struct Decoder<QDateTime> { static QDateTime get(const QVariant &v); };
template <> struct Decoder<GroupType> { static GroupType get(const QVariant &v); };
template <> struct Decoder<std::vector<QString>> { static std::vector<QString> get(const QVariant &v); };
template <> struct Decoder<OrderedSet<QString>> { static OrderedSet<QString> get(const QVariant &v); };
template <> struct Decoder<OrderedMap<QString, QString>> { static OrderedMap<QString, QString> get(const QVariant &v); };
template <> struct Decoder<SubscriptionInfo> { static SubscriptionInfo get(const QVariant &v); };
template <NamedEnum E>
struct Decoder<E> {
    static E get(const QVariant &v)
    {
        const QString name = Decoder<QString>::get(v);
        if (auto e = tryEnumFromName<E>(name))
            return *e;
        throw DatabaseError(QStringLiteral("Unknown stored value \"%1\" of %2")
                                .arg(name, QLatin1String(EnumTraits<E>::typeName.data(),
                                                         qsizetype(EnumTraits<E>::typeName.size()))));
    }
};
template <class T>
struct Decoder<std::optional<T>> {
    static std::optional<T> get(const QVariant &v)
    {
        if (v.isNull())
            return std::nullopt;
        return Decoder<T>::get(v);
    }
};

} // namespace sql

// ---- tables --------------------------------------------------------------------

template <class Raw, class T>
struct Column {
    const char *name;
    T Raw::*member;
    bool required;
};

template <class Raw, class T>
constexpr Column<Raw, T> column(const char *name, T Raw::*member, bool required = false)
{
    return Column<Raw, T>{name, member, required};
}

// Table<Raw>: name, primary key and the columns in stored order.
template <class Raw>
struct Table;

#define QV_TABLE(Raw, tableName, primaryKey, ...)                                                  \
    template <>                                                                                    \
    struct Table<Raw> {                                                                            \
        static constexpr const char *name = tableName;                                             \
        static constexpr const char *key = primaryKey;                                             \
        static const auto &columns()                                                               \
        {                                                                                          \
            static const auto c = std::make_tuple(__VA_ARGS__);                                    \
            return c;                                                                              \
        }                                                                                          \
        static size_t count() { return std::tuple_size_v<std::decay_t<decltype(columns())>>; }   \
    };

QV_TABLE(RawProfile, "profiles", "id", column("id", &RawProfile::id), column("label", &RawProfile::label, true),
         column("current_group_name", &RawProfile::currentGroupName), column("url", &RawProfile::url, true),
         column("last_update_date", &RawProfile::lastUpdateDate),
         column("overwrite_type", &RawProfile::overwriteType, true), column("script_id", &RawProfile::scriptId),
         column("auto_update_duration_millis", &RawProfile::autoUpdateDurationMillis, true),
         column("subscription_info", &RawProfile::subscriptionInfo), column("auto_update", &RawProfile::autoUpdate, true),
         column("selected_map", &RawProfile::selectedMap, true), column("unfold_set", &RawProfile::unfoldSet, true),
         column("order", &RawProfile::order))
QV_TABLE(RawScript, "scripts", "id", column("id", &RawScript::id), column("label", &RawScript::label, true),
         column("last_update_time", &RawScript::lastUpdateTime, true))
QV_TABLE(RawRule, "rules", "id", column("id", &RawRule::id), column("rule_action", &RawRule::ruleAction, true),
         column("content", &RawRule::content), column("rule_target", &RawRule::ruleTarget),
         column("rule_provider", &RawRule::ruleProvider), column("sub_rule", &RawRule::subRule),
         column("no_resolve", &RawRule::noResolve), column("src", &RawRule::src))
QV_TABLE(RawProfileRuleLink, "profile_rule_mapping", "id", column("id", &RawProfileRuleLink::id, true),
         column("profile_id", &RawProfileRuleLink::profileId), column("rule_id", &RawProfileRuleLink::ruleId, true),
         column("scene", &RawProfileRuleLink::scene), column("order", &RawProfileRuleLink::order))
QV_TABLE(RawProxyGroup, "proxy_groups", "id", column("id", &RawProxyGroup::id),
         column("profile_id", &RawProxyGroup::profileId), column("name", &RawProxyGroup::name, true),
         column("type", &RawProxyGroup::type, true), column("proxies", &RawProxyGroup::proxies),
         column("use", &RawProxyGroup::use), column("url", &RawProxyGroup::url),
         column("interval", &RawProxyGroup::interval), column("timeout", &RawProxyGroup::timeout),
         column("max_failed_times", &RawProxyGroup::maxFailedTimes), column("lazy", &RawProxyGroup::lazy),
         column("disable_u_d_p", &RawProxyGroup::disableUDP), column("filter", &RawProxyGroup::filter),
         column("exclude_filter", &RawProxyGroup::excludeFilter),
         column("exclude_type", &RawProxyGroup::excludeType),
         column("expected_status", &RawProxyGroup::expectedStatus),
         column("include_all", &RawProxyGroup::includeAll),
         column("include_all_proxies", &RawProxyGroup::includeAllProxies),
         column("include_all_providers", &RawProxyGroup::includeAllProviders),
         column("hidden", &RawProxyGroup::hidden), column("icon", &RawProxyGroup::icon),
         column("order", &RawProxyGroup::order))
QV_TABLE(IconRecord, "icon_records", "url", column("url", &IconRecord::url, true),
         column("last_accessed", &IconRecord::lastAccessed, true))

namespace sql {
// Columns holding a profile's bounded lists are selected through this: a
// value within StoredListBound::maxBytes as it is, a larger one as the text
// "\x01" followed by its size in bytes, so it is never fetched whole (the
// decoder then drops it).
QString boundedListColumn(const QString &column);
template <class T>
inline constexpr bool isBoundedList = std::is_same_v<T, OrderedSet<QString>> || std::is_same_v<T, OrderedMap<QString, QString>>;
} // namespace sql

// "SELECT" list of a table's columns, qualified with `alias` when given.
template <class Raw>
QString selectColumns(const QString &alias = {})
{
    QStringList names;
    std::apply(
        [&](const auto &...c) {
            auto one = [&](const auto &column) {
                const QString name = (alias.isEmpty() ? QString() : alias + u'.') + u'"' + QLatin1String(column.name) + u'"';
                using T = std::decay_t<decltype(std::declval<Raw &>().*(column.member))>;
                if constexpr (sql::isBoundedList<T>)
                    names << sql::boundedListColumn(name) + QStringLiteral(" AS \"") + QLatin1String(column.name) + u'"';
                else
                    names << name;
            };
            (one(c), ...);
        },
        Table<Raw>::columns());
    return names.join(QStringLiteral(", "));
}

// Reads the row record from `count` columns of `query` starting at `offset`.
template <class Raw>
Raw readRow(const QSqlQuery &query, int offset = 0)
{
    Raw r{};
    int i = offset;
    std::apply(
        [&](const auto &...c) {
            ((r.*(c.member) = sql::decode<std::decay_t<decltype(r.*(c.member))>>(query.value(i++))), ...);
        },
        Table<Raw>::columns());
    return r;
}

// Columns of one insert or update: the present ones, in column order.
using ColumnValues = std::vector<std::pair<QString, QVariant>>;

// What an insert or update writes: each column present with a value (which
// may be NULL for a nullable column) or absent.
template <class Raw>
class Companion {
public:
    Companion() : m_values(Table<Raw>::count()) {}

    // Every column present, from a whole row.
    static Companion of(const Raw &row)
    {
        Companion c;
        std::apply([&](const auto &...col) { (c.set(col.member, row.*(col.member)), ...); }, Table<Raw>::columns());
        return c;
    }

    template <class T, class V>
    Companion &set(T Raw::*member, V &&value)
    {
        m_values[indexOf(member)] = sql::encode(T(std::forward<V>(value)));
        return *this;
    }
    template <class T>
    Companion &clear(T Raw::*member)
    {
        m_values[indexOf(member)].reset();
        return *this;
    }
    template <class T>
    [[nodiscard]] bool isPresent(T Raw::*member) const { return m_values[indexOf(member)].has_value(); }
    template <class T>
    [[nodiscard]] std::optional<T> get(T Raw::*member) const
    {
        const auto &v = m_values[indexOf(member)];
        if (!v)
            return std::nullopt;
        return sql::decode<T>(*v);
    }

    // The present columns; fails before any SQL runs when a required column
    // is absent and `forInsert` is set.
    [[nodiscard]] ColumnValues values(bool forInsert = true) const
    {
        ColumnValues out;
        size_t i = 0;
        std::apply(
            [&](const auto &...col) {
                (
                    [&] {
                        if (m_values[i])
                            out.emplace_back(QString::fromLatin1(col.name), *m_values[i]);
                        else if (forInsert && col.required)
                            throw DatabaseError(QStringLiteral("Missing required column %1 of %2")
                                                    .arg(QLatin1String(col.name), QLatin1String(Table<Raw>::name)));
                        ++i;
                    }(),
                    ...);
            },
            Table<Raw>::columns());
        return out;
    }

    bool operator==(const Companion &) const = default;

private:
    template <class T>
    static size_t indexOf(T Raw::*member)
    {
        size_t found = Table<Raw>::count();
        size_t i = 0;
        std::apply(
            [&](const auto &...col) {
                (
                    [&] {
                        if constexpr (std::is_same_v<decltype(col.member), T Raw::*>)
                            if (col.member == member)
                                found = i;
                        ++i;
                    }(),
                    ...);
            },
            Table<Raw>::columns());
        Q_ASSERT(found < Table<Raw>::count());
        return found;
    }

    std::vector<std::optional<QVariant>> m_values;
};

using ProfilesCompanion = Companion<RawProfile>;
using ScriptsCompanion = Companion<RawScript>;
using RulesCompanion = Companion<RawRule>;
using ProfileRuleLinksCompanion = Companion<RawProfileRuleLink>;
using ProxyGroupsCompanion = Companion<RawProxyGroup>;
using IconRecordsCompanion = Companion<IconRecord>;

// ---- conversions ---------------------------------------------------------------

Profile profileFromRow(const RawProfile &row);
ProfilesCompanion toCompanion(const Profile &profile, std::optional<qint64> order = std::nullopt);
Script scriptFromRow(const RawScript &row);
ScriptsCompanion toCompanion(const Script &script);
// `order` is the order key of the link through which the rule was read.
Rule ruleFromRow(const RawRule &row, std::optional<QString> order);
RulesCompanion toCompanion(const Rule &rule);
ProfileRuleLinksCompanion toCompanion(const ProfileRuleLink &link, std::optional<QString> order = std::nullopt);
ProfileRuleLink linkFromRow(const RawProfileRuleLink &row);
ProxyGroup proxyGroupFromRow(const RawProxyGroup &row);
ProxyGroupsCompanion toCompanion(const ProxyGroup &group, std::optional<qint64> profileId = std::nullopt,
                                 std::optional<QString> order = std::nullopt);

// The statements that create the schema, in creation order (tables, then indexes).
const QStringList &schemaStatements();
inline constexpr int kSchemaVersion = 1;

} // namespace qv
