#pragma once
// The data-access objects of AppDatabase. Queries return Query<T> values
// (run once with get(), or watch()); single writes are awaited tasks that
// run in one transaction each; the static `Batch` steps let several writes
// share one transaction (restore, custom override).

#include "storage/app_database.h"

namespace qv {

inline const QString kProfilesTable = QStringLiteral("profiles");
inline const QString kScriptsTable = QStringLiteral("scripts");
inline const QString kRulesTable = QStringLiteral("rules");
inline const QString kLinksTable = QStringLiteral("profile_rule_mapping");
inline const QString kProxyGroupsTable = QStringLiteral("proxy_groups");
inline const QString kIconRecordsTable = QStringLiteral("icon_records");

class ProfilesDao {
public:
    explicit ProfilesDao(AppDatabase *db) : m_db(db) {}

    // By ascending order (absent orders last), then id.
    [[nodiscard]] Query<std::vector<Profile>> all() const;
    [[nodiscard]] std::unique_ptr<WatchedQuery<std::vector<Profile>>> watchAll(QObject *parent = nullptr) const
    {
        return all().watch(parent);
    }
    // "<id>.yaml" of every stored profile.
    [[nodiscard]] Query<std::vector<QString>> fileNames() const;

    static void upsertAll(Batch &batch, const std::vector<ProfilesCompanion> &rows);
    // The stored profiles become exactly `profiles`, each with order = its index.
    static void replaceAll(Batch &batch, const std::vector<Profile> &profiles);
    QCoro::Task<> setAll(std::vector<Profile> profiles);

    // Insert-or-update of one profile row (its own order unless one is given).
    QCoro::Task<qint64> put(Profile profile, std::optional<qint64> order = std::nullopt);
    QCoro::Task<int> updateOrder(qint64 id, qint64 order);
    // Removes the profile with its rule links and proxy groups.
    QCoro::Task<int> remove(qint64 id);

private:
    AppDatabase *m_db;
};

class ScriptsDao {
public:
    explicit ScriptsDao(AppDatabase *db) : m_db(db) {}

    [[nodiscard]] Query<std::vector<Script>> all() const;
    [[nodiscard]] Query<std::optional<Script>> byId(qint64 id) const;
    [[nodiscard]] Query<std::vector<QString>> fileNames() const;
    static void replaceAll(Batch &batch, const std::vector<Script> &scripts);
    QCoro::Task<qint64> put(Script script);
    QCoro::Task<int> remove(qint64 id);

private:
    AppDatabase *m_db;
};

class RulesDao {
public:
    explicit RulesDao(AppDatabase *db) : m_db(db) {}

    struct LinkedRule {
        RawRule rule;
        RawProfileRuleLink link;
        bool operator==(const LinkedRule &) const = default;
    };

    // The rules that apply to a profile: the global ones it does not
    // disable, then its added ones, each by link order.
    [[nodiscard]] Query<std::vector<Rule>> effectiveRules(qint64 profileId) const;
    // Without a profile: every global link (any scene); with one: its links of
    // `scene` (NULL scene when none). By link order.
    [[nodiscard]] Query<std::vector<LinkedRule>> linkedRules(std::optional<qint64> profileId,
                                                             std::optional<RuleScene> scene) const;
    [[nodiscard]] Query<std::vector<Rule>> rulesOf(std::optional<qint64> profileId,
                                                   std::optional<RuleScene> scene) const;
    [[nodiscard]] Query<std::vector<Rule>> addedRules(qint64 profileId) const;
    [[nodiscard]] Query<std::vector<Rule>> customRules(qint64 profileId) const;
    [[nodiscard]] Query<std::vector<Rule>> globalRules() const { return rulesOf(std::nullopt, std::nullopt); }
    [[nodiscard]] Query<qint64> countRules(std::optional<qint64> profileId, std::optional<RuleScene> scene) const;
    [[nodiscard]] Query<std::vector<ProfileRuleLink>> links() const;
    // Every rule row, by id (what a backup carries beside the links).
    [[nodiscard]] Query<std::vector<Rule>> all() const;

    // The rule row, then (unless the row's upsert reported row id 0) its link.
    QCoro::Task<qint64> putRule(Rule rule, std::optional<qint64> profileId = std::nullopt,
                                std::optional<RuleScene> scene = std::nullopt);
    QCoro::Task<int> setLinkOrder(qint64 ruleId, QString order, std::optional<qint64> profileId = std::nullopt,
                                  std::optional<RuleScene> scene = std::nullopt);
    // Removes the rules and, with them, every link to them.
    QCoro::Task<int> deleteRules(std::vector<qint64> ids);
    // The profile's custom rules pointing at `oldTarget` point at `newTarget`
    // (a renamed group); rules of other scenes keep theirs. A step of the
    // caller's transaction; answers the rows changed.
    static int retargetCustomRules(SqlConnection &db, qint64 profileId, const QString &newTarget,
                                   const QString &oldTarget);
    // Puts the rules before the existing ones of the profile's added list (or
    // the global list), keeping their given order.
    QCoro::Task<> appendRules(std::vector<Rule> rules, std::optional<qint64> profileId = std::nullopt);
    QCoro::Task<qint64> putLink(ProfileRuleLink link);
    QCoro::Task<int> deleteLink(QString key);

    // Rules and links become exactly the given ones; links get fresh keys in list order.
    static void replaceAll(Batch &batch, const std::vector<Rule> &rules, const std::vector<ProfileRuleLink> &links);
    static void replaceCustomRules(Batch &batch, qint64 profileId, const std::vector<Rule> &rules);

private:
    AppDatabase *m_db;
};

class ProxyGroupsDao {
public:
    explicit ProxyGroupsDao(AppDatabase *db) : m_db(db) {}

    [[nodiscard]] Query<std::vector<ProxyGroup>> groupsOf(qint64 profileId) const;
    [[nodiscard]] Query<qint64> countOf(qint64 profileId) const;
    [[nodiscard]] Query<std::vector<ProxyGroup>> all() const;
    // The profile's groups (all groups without one) are replaced by `groups`
    // with keys a0, a1, ... in list order.
    static void replaceGroups(std::optional<qint64> profileId, Batch &batch, const std::vector<ProxyGroup> &groups);

    QCoro::Task<qint64> put(ProxyGroup group, qint64 profileId, std::optional<QString> order = std::nullopt);
    QCoro::Task<int> removeByName(qint64 profileId, QString name);
    // Renames a member in every member list of the profile (whole names
    // only). A step of the caller's transaction; answers the rows changed.
    static int renameMember(SqlConnection &db, qint64 profileId, const QString &oldName, const QString &newName);
    // The key group `id` is stored under: the one it has when it is stored
    // already; else `proposed` when it comes after every key the profile
    // stores, or else the next key after them. A list that has not yet seen
    // a group just added proposes that group's key again, and two groups
    // under one key have no fixed order. A step of the caller's transaction.
    static QString placeKey(SqlConnection &db, qint64 profileId, qint64 id, const std::optional<QString> &proposed);

private:
    AppDatabase *m_db;
};

class IconRecordsDao {
public:
    static constexpr qint64 kCapacity = 1000;
    explicit IconRecordsDao(AppDatabase *db) : m_db(db) {}

    // Marks the address used now; keeps at most kCapacity rows, dropping the
    // least recently used.
    QCoro::Task<> touch(QString url);
    QCoro::Task<> ensure(QString url);
    // LIKE "%text%" ("%" and "_" stay wildcards), most recent first.
    QCoro::Task<std::vector<IconRecord>> search(QString text);

private:
    AppDatabase *m_db;
};

} // namespace qv
