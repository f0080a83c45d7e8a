/*
 * Reads and writes the SQLite rows of profiles, scripts, rules, proxy groups and icon records.
 * Reads mostly come back as a Query that pairs the database with the tables it reads and a
 * function that runs the SQL; changes go through a write that names its tables, or are collected
 * in a Batch. Rows leave the database as raw structs turned into model objects and enter it as
 * companions. A rule and its place are stored apart: a link row ties the rule to a profile, or to
 * none for a global rule, with a scene and an order key. The replacing methods depend on the order
 * in which their upserts and deletes are queued.
 */
#include "storage/daos.h"

#include "storage/order_keys.h"

#include <QDateTime>

namespace qv {

namespace {

// A list of ids bound as one JSON array, so a statement over 10,000 ids
// needs one parameter, not 10,000.
template <class T>
QString jsonList(const std::vector<T> &values)
{
    // The ids {3, 7} become the text [3,7], which json_each turns back into the rows 3 and 7.
    // Strings are converted to UTF-8 first because the JSON library stores std::string; numbers go
    // in as numbers, so they still compare equal to integer columns.
    Json a = Json::array();
    for (const auto &v : values) {
        if constexpr (std::is_same_v<T, QString>)
            a.push_back(v.toStdString());
        else
            a.push_back(v);
    }
    return QString::fromUtf8(dumpJson(a));
}

template <class... T>
QSet<QString> tableSet(const T &...names)
{
    return QSet<QString>{names...};
}

QString sceneName(RuleScene s)
{
    return enumName(s);
}

// The aliases must match the "AS r" and "AS l" of the statements these lists are put into. Where
// both are selected, the rule's columns come first and the link's follow, and the readers rely on
// that by position.
const QString kRuleColumns = selectColumns<RawRule>(QStringLiteral("r"));
const QString kLinkColumns = selectColumns<RawProfileRuleLink>(QStringLiteral("l"));

// The rules linked to a profile (none: the global ones) in a scene (none:
// the profile's own), from the joined rules and links: " FROM ... WHERE ...".
QString linkedRulesFrom(std::optional<qint64> profileId, std::optional<RuleScene> scene, QVariantList &args)
{
    // Each placeholder appended to the text has its value appended to args in the same step, so
    // the two stay in the same order. Without a profile the scene is ignored: every link whose
    // profile is NULL matches, whatever scene it carries.
    QString sql = QStringLiteral(" FROM \"rules\" AS r INNER JOIN \"profile_rule_mapping\" AS l "
                                 "ON l.\"rule_id\" = r.\"id\" WHERE ");
    if (!profileId) {
        // A comparison with NULL by "=" is never true in SQL, so a missing profile or scene needs
        // its own IS NULL branch instead of a bound null.
        sql += QStringLiteral("l.\"profile_id\" IS NULL");
    } else {
        sql += QStringLiteral("l.\"profile_id\" = ? AND ");
        args << *profileId;
        if (scene) {
            sql += QStringLiteral("l.\"scene\" = ?");
            args << sceneName(*scene);
        } else {
            sql += QStringLiteral("l.\"scene\" IS NULL");
        }
    }
    return sql;
}

std::vector<RulesDao::LinkedRule> linkedRulesOn(SqlConnection &db, std::optional<qint64> profileId,
                                                std::optional<RuleScene> scene)
{
    QVariantList args;
    // linkedRulesFrom fills args while the text is built. The sort uses the link's order key,
    // since the same rule can stand at different places in different profiles.
    const QString sql = QStringLiteral("SELECT %1, %2").arg(kRuleColumns, kLinkColumns)
                        + linkedRulesFrom(profileId, scene, args) + QStringLiteral(" ORDER BY l.\"order\" ASC");
    std::vector<RulesDao::LinkedRule> out;
    db.select(sql, args, [&](QSqlQuery &q) {
        // The rule is read from column 0 and the link from the first column after the rule's. A
        // change to the select list above has to keep that layout.
        out.push_back({readRow<RawRule>(q, 0), readRow<RawProfileRuleLink>(q, int(Table<RawRule>::count()))});
    });
    return out;
}

// Takes the order from the link and drops the rest of it, so the result keeps the sequence of the
// rows but no longer tells which profile or scene each rule came from.
std::vector<Rule> toRules(const std::vector<RulesDao::LinkedRule> &rows)
{
    std::vector<Rule> out;
    out.reserve(rows.size());
    for (const auto &row : rows)
        out.push_back(ruleFromRow(row.rule, row.link.order));
    return out;
}

// Writes the rule and then the link that places it, on the caller's connection, so that several
// calls can share one write. If the rule's upsert yields 0, no link is written and 0 is returned;
// otherwise the result is that of the link's upsert, not the rule's.
qint64 putRuleOn(SqlConnection &db, const Rule &rule, std::optional<qint64> profileId, std::optional<RuleScene> scene)
{
    const qint64 rowId = db.upsert(toCompanion(rule));
    if (rowId == 0)
        return 0;
    return db.upsert(toCompanion(ProfileRuleLink{profileId, rule.id, scene, rule.order}));
}

} // namespace

// ---- profiles --------------------------------------------------------------------

// The profiles' columns, with a label longer than a stored label may be
// fetched only up to that bound, and the label's full length after them.
const QString kProfileColumns = [] {
    // Only the label's column is swapped for a shortened one; it keeps the name and position, so
    // the row reader needs no change. The appended length still measures the full stored text,
    // because a select list refers to the table's column and not to the alias beside it.
    QString columns = selectColumns<RawProfile>();
    columns.replace(QStringLiteral("\"label\""),
                    QStringLiteral("substr(\"label\", 1, %1) AS \"label\"").arg(StoredHomeBound::maxLabelChars));
    return columns + QStringLiteral(", length(\"label\")");
}();

Query<std::vector<Profile>> ProfilesDao::all() const
{
    return {m_db, {kProfilesTable}, [](SqlConnection &db) {
                std::vector<Profile> out;
                // What every profile holds is read at every start: the
                // lists of all of them share one budget, and a label is
                // read only up to its bound (what is over is dropped with
                // a log line; the profile works on without it).
                StoredListBudget budget;
                // Profiles without an order come after the ordered ones, and the id settles ties,
                // so the sequence is the same at every read. Orders 2, NULL and 1 are returned as
                // 1, 2, NULL.
                db.select(QStringLiteral("SELECT %1 FROM \"profiles\" ORDER BY \"order\" ASC NULLS LAST, \"id\" ASC")
                              .arg(kProfileColumns),
                          {}, [&](QSqlQuery &q) {
                              out.push_back(profileFromRow(readRow<RawProfile>(q)));
                              // The full length sits right after the mapped columns, so its index
                              // equals their count.
                              const qint64 labelChars = q.value(int(Table<RawProfile>::count())).toLongLong();
                              if (labelChars > StoredHomeBound::maxLabelChars)
                                  qCWarning(lcDbRows).nospace() << "cut the stored label of profile " << out.back().id << " from "
                                                       << labelChars << " to " << StoredHomeBound::maxLabelChars
                                                       << " characters";
                          });
                return out;
            }};
}

// Derives the names from the ids alone, without looking at the disk: the profile 42 gives
// "42.yaml", whether or not that file exists. It is the same naming the archive uses for its
// profile entries.
Query<std::vector<QString>> ProfilesDao::fileNames() const
{
    return {m_db, {kProfilesTable}, [](SqlConnection &db) {
                std::vector<QString> out;
                db.select(QStringLiteral("SELECT \"id\" FROM \"profiles\""), {},
                          [&](QSqlQuery &q) { out.push_back(QString::number(q.value(0).toLongLong()) + QStringLiteral(".yaml")); });
                return out;
            }};
}

// Adds or updates the given rows and leaves all others alone, unlike replaceAll, which also
// deletes what is not in its list.
void ProfilesDao::upsertAll(Batch &batch, const std::vector<ProfilesCompanion> &rows)
{
    for (const auto &row : rows)
        batch.upsert(row);
}

// Makes the stored profiles exactly the given list. The position in the list is saved as the
// order, so all() later returns the same sequence. With 1, 2 and 3 stored and the list {3, 5}, the
// profile 3 gets order 0, 5 gets order 1, and 1 and 2 are deleted.
void ProfilesDao::replaceAll(Batch &batch, const std::vector<Profile> &profiles)
{
    std::vector<qint64> ids;
    for (size_t i = 0; i < profiles.size(); ++i) {
        batch.upsert(toCompanion(profiles[i], qint64(i)));
        ids.push_back(profiles[i].id);
    }
    // An empty list is bound as [], for which NOT IN holds for every row: replacing with nothing
    // empties the table.
    batch.deleteWhere(kProfilesTable, QStringLiteral("\"id\" NOT IN (SELECT value FROM json_each(?))"),
                      {jsonList(ids)});
    // Dependent rows go with their profile (the foreign keys cascade).
    batch.add({kLinksTable, kProxyGroupsTable}, [](SqlConnection &) {});
}

QCoro::Task<> ProfilesDao::setAll(std::vector<Profile> profiles)
{
    // The upserts and the delete are handed over as one batch, so setAll adds nothing to
    // replaceAll but the commit. A caller with more to change at once can use replaceAll with its
    // own batch.
    Batch batch;
    replaceAll(batch, profiles);
    return m_db->commit(std::move(batch));
}

QCoro::Task<qint64> ProfilesDao::put(Profile profile, std::optional<qint64> order)
{
    // The row is built during the call, before the write is requested, and the lambda keeps its
    // own copy. A conversion that fails therefore does so before the database is involved.
    auto row = toCompanion(profile, order);
    (void)row.values();
    return m_db->write<qint64>(tableSet(kProfilesTable), [row](SqlConnection &db) { return db.upsert(row); });
}

QCoro::Task<int> ProfilesDao::updateOrder(qint64 id, qint64 order)
{
    return m_db->write<int>(tableSet(kProfilesTable), [=](SqlConnection &db) {
        // Both values have the same type, so exchanging them would still compile and would change
        // another profile's order. Only this one row is touched; the other profiles are not
        // renumbered.
        return db.change(QStringLiteral("UPDATE \"profiles\" SET \"order\" = ? WHERE \"id\" = ?"), {order, id});
    });
}

QCoro::Task<int> ProfilesDao::remove(qint64 id)
{
    // Names all three tables, as rows disappear from each of them.
    return m_db->write<int>(tableSet(kProfilesTable, kLinksTable, kProxyGroupsTable), [=](SqlConnection &db) {
        // Explicit as well as cascaded: the same transaction either removes
        // the profile with everything hanging on it, or nothing.
        db.change(QStringLiteral("DELETE FROM \"profile_rule_mapping\" WHERE \"profile_id\" = ?"), {id});
        db.change(QStringLiteral("DELETE FROM \"proxy_groups\" WHERE \"profile_id\" = ?"), {id});
        // Only this last result is returned, so the links and groups removed above do not count in
        // it. The profile goes last, after the rows that refer to it.
        return db.change(QStringLiteral("DELETE FROM \"profiles\" WHERE \"id\" = ?"), {id});
    });
}

// ---- scripts ---------------------------------------------------------------------

Query<std::vector<Script>> ScriptsDao::all() const
{
    return {m_db, {kScriptsTable}, [](SqlConnection &db) {
                std::vector<Script> out;
                // There is no ORDER BY, so a caller must not rely on the sequence of the scripts.
                db.select(QStringLiteral("SELECT %1 FROM \"scripts\"").arg(selectColumns<RawScript>()), {},
                          [&](QSqlQuery &q) { out.push_back(scriptFromRow(readRow<RawScript>(q))); });
                return out;
            }};
}

Query<std::optional<Script>> ScriptsDao::byId(qint64 id) const
{
    return {m_db, {kScriptsTable}, [id](SqlConnection &db) {
                // Stays empty when no row has the id; a missing script is an ordinary result here
                // and not an error.
                std::optional<Script> out;
                db.select(QStringLiteral("SELECT %1 FROM \"scripts\" WHERE \"id\" = ?").arg(selectColumns<RawScript>()),
                          {id}, [&](QSqlQuery &q) { out = scriptFromRow(readRow<RawScript>(q)); });
                return out;
            }};
}

// Built from the ids like the profiles' names: the script 8 gives "8.js", matching the archive's
// script entries.
Query<std::vector<QString>> ScriptsDao::fileNames() const
{
    return {m_db, {kScriptsTable}, [](SqlConnection &db) {
                std::vector<QString> out;
                db.select(QStringLiteral("SELECT \"id\" FROM \"scripts\""), {},
                          [&](QSqlQuery &q) { out.push_back(QString::number(q.value(0).toLongLong()) + QStringLiteral(".js")); });
                return out;
            }};
}

// Unlike the profiles' version this stores no position, so the sequence of the list is lost. Rows
// whose id is not in the list are deleted after the upserts, and an empty list deletes them all.
void ScriptsDao::replaceAll(Batch &batch, const std::vector<Script> &scripts)
{
    std::vector<qint64> ids;
    for (const auto &s : scripts) {
        batch.upsert(toCompanion(s));
        ids.push_back(s.id);
    }
    batch.deleteWhere(kScriptsTable, QStringLiteral("\"id\" NOT IN (SELECT value FROM json_each(?))"), {jsonList(ids)});
}

QCoro::Task<qint64> ScriptsDao::put(Script script)
{
    auto row = toCompanion(script);
    return m_db->write<qint64>(tableSet(kScriptsTable), [row](SqlConnection &db) { return db.upsert(row); });
}

QCoro::Task<int> ScriptsDao::remove(qint64 id)
{
    return m_db->write<int>(tableSet(kScriptsTable), [id](SqlConnection &db) {
        return db.change(QStringLiteral("DELETE FROM \"scripts\" WHERE \"id\" = ?"), {id});
    });
}

// ---- rules -----------------------------------------------------------------------

Query<std::vector<RulesDao::LinkedRule>> RulesDao::linkedRules(std::optional<qint64> profileId,
                                                               std::optional<RuleScene> scene) const
{
    // Both tables are named because the join reads both: an edit to a rule and a move of its link
    // can each change the result.
    return {m_db, {kRulesTable, kLinksTable},
            [=](SqlConnection &db) { return linkedRulesOn(db, profileId, scene); }};
}

Query<std::vector<Rule>> RulesDao::rulesOf(std::optional<qint64> profileId, std::optional<RuleScene> scene) const
{
    return {m_db, {kRulesTable, kLinksTable},
            [=](SqlConnection &db) { return toRules(linkedRulesOn(db, profileId, scene)); }};
}

Query<std::vector<Rule>> RulesDao::addedRules(qint64 profileId) const
{
    return rulesOf(profileId, RuleScene::added);
}

Query<std::vector<Rule>> RulesDao::customRules(qint64 profileId) const
{
    return rulesOf(profileId, RuleScene::custom);
}

// Shares its FROM and WHERE with linkedRulesOn, so the number always follows the same selection as
// the lists, without reading the rules themselves.
Query<qint64> RulesDao::countRules(std::optional<qint64> profileId, std::optional<RuleScene> scene) const
{
    return {m_db, {kRulesTable, kLinksTable},
            [=](SqlConnection &db) {
                QVariantList args;
                qint64 count = 0;
                db.select(QStringLiteral("SELECT COUNT(*)") + linkedRulesFrom(profileId, scene, args), args,
                          [&](QSqlQuery &q) { count = q.value(0).toLongLong(); });
                return count;
            }};
}

Query<std::vector<Rule>> RulesDao::all() const
{
    return {m_db, {kRulesTable}, [](SqlConnection &db) {
                std::vector<Rule> out;
                // Reads the rules without their links, so a rule that no profile uses is listed
                // too, and one used by several appears once. The order is passed as empty because
                // only a link has one.
                db.select(QStringLiteral("SELECT %1 FROM \"rules\" ORDER BY \"id\" ASC").arg(selectColumns<RawRule>()), {},
                          [&](QSqlQuery &q) { out.push_back(ruleFromRow(readRow<RawRule>(q), std::nullopt)); });
                return out;
            }};
}

Query<std::vector<ProfileRuleLink>> RulesDao::links() const
{
    return {m_db, {kLinksTable}, [](SqlConnection &db) {
                std::vector<ProfileRuleLink> out;
                // Sorted by order key across all profiles together, with the id settling equal
                // keys. Filtering the list by profile keeps each profile's own sequence, which
                // replaceAll needs when it hands out new keys by position.
                db.select(QStringLiteral("SELECT %1 FROM \"profile_rule_mapping\" ORDER BY \"order\" ASC, \"id\" ASC")
                              .arg(selectColumns<RawProfileRuleLink>()),
                          {}, [&](QSqlQuery &q) { out.push_back(linkFromRow(readRow<RawProfileRuleLink>(q))); });
                return out;
            }};
}

// Yields the rules in force for a profile: the global ones plus those it added, minus those it
// disabled. A disabled rule is a link row of its own with the scene 'disabled', so the global link
// stays in place for the other profiles. Custom rules are not part of this result.
Query<std::vector<Rule>> RulesDao::effectiveRules(qint64 profileId) const
{
    return {m_db, {kRulesTable, kLinksTable}, [profileId](SqlConnection &db) {
                // The CASE gives 1 to global links and NULL to the rest. SQLite sorts NULL below
                // every value, so DESC puts the global rules first, and the order key decides
                // within each part. With the globals G1 and G2, the added rule A1 and a disabled
                // link to G2, the result is G1, A1.
                const QString sql =
                    QStringLiteral(
                        "SELECT %1, %2 FROM \"rules\" AS r INNER JOIN \"profile_rule_mapping\" AS l "
                        "ON l.\"rule_id\" = r.\"id\" "
                        "WHERE (l.\"profile_id\" IS NULL OR (l.\"profile_id\" = ? AND l.\"scene\" = 'added')) "
                        "AND l.\"rule_id\" NOT IN (SELECT \"rule_id\" FROM \"profile_rule_mapping\" "
                        "WHERE \"profile_id\" = ? AND \"scene\" = 'disabled') "
                        "ORDER BY (CASE WHEN l.\"profile_id\" IS NULL THEN 1 ELSE NULL END) DESC, l.\"order\" ASC")
                        .arg(kRuleColumns, kLinkColumns);
                std::vector<Rule> out;
                // The id is bound twice, once for the added links and once for the disabled ones.
                db.select(sql, {profileId, profileId}, [&](QSqlQuery &q) {
                    out.push_back(ruleFromRow(readRow<RawRule>(q, 0),
                                              readRow<RawProfileRuleLink>(q, int(Table<RawRule>::count())).order));
                });
                return out;
            }};
}

QCoro::Task<qint64> RulesDao::putRule(Rule rule, std::optional<qint64> profileId, std::optional<RuleScene> scene)
{
    // The rule and its link go into a single write, so a rule newly put here does not wait for a
    // second call to get its place.
    return m_db->write<qint64>(tableSet(kRulesTable, kLinksTable), [=](SqlConnection &db) {
        return putRuleOn(db, rule, profileId, scene);
    });
}

// Moves one link by changing its key alone; the rule row and the other links keep theirs. Unlike
// in linkedRulesFrom, the scene also counts for global links: one stored without a scene is found
// only when no scene is given.
QCoro::Task<int> RulesDao::setLinkOrder(qint64 ruleId, QString order, std::optional<qint64> profileId,
                                        std::optional<RuleScene> scene)
{
    return m_db->write<int>(tableSet(kLinksTable), [=](SqlConnection &db) {
        QString sql = QStringLiteral("UPDATE \"profile_rule_mapping\" SET \"order\" = ? WHERE ");
        // The values must follow the order of the placeholders: the new key, the profile if there
        // is one, the rule, then the scene if there is one.
        QVariantList args{order};
        if (profileId) {
            sql += QStringLiteral("\"profile_id\" = ?");
            args << *profileId;
        } else {
            sql += QStringLiteral("\"profile_id\" IS NULL");
        }
        sql += QStringLiteral(" AND \"rule_id\" = ? AND ");
        args << ruleId;
        if (scene) {
            sql += QStringLiteral("\"scene\" = ?");
            args << sceneName(*scene);
        } else {
            sql += QStringLiteral("\"scene\" IS NULL");
        }
        return db.change(sql, args);
    });
}

// Deletes the rules for every profile that uses them, not just for one. An id given twice or not
// stored changes nothing more, since the list serves only as a set to match against.
QCoro::Task<int> RulesDao::deleteRules(std::vector<qint64> ids)
{
    const QString list = jsonList(ids);
    return m_db->write<int>(tableSet(kRulesTable, kLinksTable), [list](SqlConnection &db) {
        db.change(QStringLiteral("DELETE FROM \"profile_rule_mapping\" WHERE \"rule_id\" IN "
                                 "(SELECT value FROM json_each(?))"),
                  {list});
        // The links were removed first, and their number is not in the result, which comes from
        // this statement alone.
        return db.change(QStringLiteral("DELETE FROM \"rules\" WHERE \"id\" IN (SELECT value FROM json_each(?))"),
                         {list});
    });
}

// Works on the caller's connection so that it can be part of a larger write. The target belongs to
// the rule row and not to the link: a rule this profile holds as custom and that is also linked
// elsewhere changes there too. Rules with any other target are left as they are.
int RulesDao::retargetCustomRules(SqlConnection &db, qint64 profileId, const QString &newTarget,
                                  const QString &oldTarget)
{
    return db.change(QStringLiteral("UPDATE \"rules\" SET \"rule_target\" = ? WHERE \"rule_target\" = ? AND "
                                    "\"id\" IN (SELECT \"rule_id\" FROM \"profile_rule_mapping\" "
                                    "WHERE \"profile_id\" = ? AND \"scene\" = 'custom')"),
                     {newTarget, oldTarget, profileId});
}

// Places the rules before the existing ones, not after them, and in reverse. With X first in the
// list and the rules {A, B}, A gets a key before X and B a key before A, so they read back as B,
// A, X.
QCoro::Task<> RulesDao::appendRules(std::vector<Rule> rules, std::optional<qint64> profileId)
{
    return voided(m_db->write<Done>(tableSet(kRulesTable, kLinksTable), [rules, profileId](SqlConnection &db) mutable {
        const auto scene = profileId ? std::optional<RuleScene>(RuleScene::added) : std::nullopt;
        // Read inside the same write that stores the new links, so the first key is the current
        // one and not one remembered from an earlier read. With no links yet, the first new key is
        // made without a bound on either side.
        const auto existing = linkedRulesOn(db, profileId, scene);
        std::optional<QString> key = existing.empty() ? std::nullopt : existing.front().link.order;
        // The lambda is mutable because the new keys are set on its own copy of the rules;
        // putRuleOn then takes each link's order from there.
        for (auto &rule : rules) {
            key = orderKeyBetween(std::nullopt, key);
            rule.order = key;
        }
        for (const auto &rule : rules)
            putRuleOn(db, rule, profileId, scene);
        return Done{};
    }));
}

QCoro::Task<qint64> RulesDao::putLink(ProfileRuleLink link)
{
    auto row = toCompanion(link);
    return m_db->write<qint64>(tableSet(kLinksTable), [row](SqlConnection &db) { return db.upsert(row); });
}

// The key is the text in the link's own id column, the same value ProfileRuleLink::key() gives.
// The rule itself stays stored, even if this was its last link.
QCoro::Task<int> RulesDao::deleteLink(QString key)
{
    return m_db->write<int>(tableSet(kLinksTable), [key](SqlConnection &db) {
        return db.change(QStringLiteral("DELETE FROM \"profile_rule_mapping\" WHERE \"id\" = ?"), {key});
    });
}

// Makes the stored rules and links exactly the two lists. The rules are queued before the links
// that refer to them, and each table is then cleared of rows that its list does not name.
void RulesDao::replaceAll(Batch &batch, const std::vector<Rule> &rules, const std::vector<ProfileRuleLink> &links)
{
    std::vector<qint64> ids;
    ids.reserve(rules.size());
    for (const auto &r : rules) {
        batch.upsert(toCompanion(r));
        ids.push_back(r.id);
    }
    batch.deleteWhere(kRulesTable, QStringLiteral("\"id\" NOT IN (SELECT value FROM json_each(?))"), {jsonList(ids)});
    // Keys are handed out by position over the whole list, so the sequence of the links decides
    // their order. Links taken from links() keep their relative places although the keys
    // themselves may change.
    const QStringList keys = orderKeysFor(int(links.size()));
    std::vector<QString> linkKeys;
    linkKeys.reserve(links.size());
    for (size_t i = 0; i < links.size(); ++i) {
        batch.upsert(toCompanion(links[i], keys[qsizetype(i)]));
        linkKeys.push_back(links[i].key());
    }
    batch.deleteWhere(kLinksTable, QStringLiteral("\"id\" NOT IN (SELECT value FROM json_each(?))"),
                      {jsonList(linkKeys)});
}

// Replaces a profile's custom rules. With {1, 2} stored and {2, 3} given, 2 and 3 are written, the
// links to 1 and 2 dropped, new links to 2 and 3 added, and the rule 1 deleted unless some other
// link still uses it.
void RulesDao::replaceCustomRules(Batch &batch, qint64 profileId, const std::vector<Rule> &rules)
{
    for (const auto &r : rules)
        batch.upsert(toCompanion(r));
    // Has to come before the new links are queued, since they match the same filter and would be
    // deleted with the old ones.
    batch.deleteWhere(kLinksTable, QStringLiteral("\"profile_id\" = ? AND \"scene\" = 'custom'"), {profileId});
    const QStringList keys = orderKeysFor(int(rules.size()));
    for (size_t i = 0; i < rules.size(); ++i)
        batch.upsert(toCompanion(ProfileRuleLink{profileId, rules[i].id, RuleScene::custom, keys[qsizetype(i)]}));
    // Must be last: until their links are in, the new rules would count as unused and be deleted.
    // The condition names no profile, so it removes every rule in the table that has no link left.
    batch.deleteWhere(kRulesTable, QStringLiteral("\"id\" NOT IN (SELECT \"rule_id\" FROM \"profile_rule_mapping\")"),
                      {});
}

// ---- proxy groups ----------------------------------------------------------------

Query<std::vector<ProxyGroup>> ProxyGroupsDao::groupsOf(qint64 profileId) const
{
    return {m_db, {kProxyGroupsTable}, [profileId](SqlConnection &db) {
                std::vector<ProxyGroup> out;
                db.select(QStringLiteral("SELECT %1 FROM \"proxy_groups\" WHERE \"profile_id\" = ? "
                                         "ORDER BY \"order\" ASC NULLS LAST, \"id\" ASC")
                              .arg(selectColumns<RawProxyGroup>()),
                          {profileId}, [&](QSqlQuery &q) { out.push_back(proxyGroupFromRow(readRow<RawProxyGroup>(q))); });
                return out;
            }};
}

Query<qint64> ProxyGroupsDao::countOf(qint64 profileId) const
{
    return {m_db, {kProxyGroupsTable}, [profileId](SqlConnection &db) {
                return db.scalar(QStringLiteral("SELECT COUNT(*) FROM \"proxy_groups\" WHERE \"profile_id\" = ?"),
                                 {profileId});
            }};
}

// Sorted by key over all profiles, so groups of different profiles can alternate; within one
// profile they keep the sequence groupsOf gives.
Query<std::vector<ProxyGroup>> ProxyGroupsDao::all() const
{
    return {m_db, {kProxyGroupsTable}, [](SqlConnection &db) {
                std::vector<ProxyGroup> out;
                db.select(QStringLiteral("SELECT %1 FROM \"proxy_groups\" ORDER BY \"order\" ASC NULLS LAST, \"id\" ASC")
                              .arg(selectColumns<RawProxyGroup>()),
                          {}, [&](QSqlQuery &q) { out.push_back(proxyGroupFromRow(readRow<RawProxyGroup>(q))); });
                return out;
            }};
}

// With a profile, only its groups are replaced; without one, the condition "1" holds for every row
// and the whole table is. An empty list then just deletes. The new keys follow the positions in
// the list.
void ProxyGroupsDao::replaceGroups(std::optional<qint64> profileId, Batch &batch, const std::vector<ProxyGroup> &groups)
{
    const QStringList keys = orderKeysFor(int(groups.size()));
    // Delete first: the new rows match the filter too.
    if (profileId)
        batch.deleteWhere(kProxyGroupsTable, QStringLiteral("\"profile_id\" = ?"), {*profileId});
    else
        batch.deleteWhere(kProxyGroupsTable, QStringLiteral("1"), {});
    for (size_t i = 0; i < groups.size(); ++i)
        batch.upsert(toCompanion(groups[i], profileId, keys[qsizetype(i)]));
}

QCoro::Task<qint64> ProxyGroupsDao::put(ProxyGroup group, qint64 profileId, std::optional<QString> order)
{
    auto row = toCompanion(group, profileId, order);
    return m_db->write<qint64>(tableSet(kProxyGroupsTable), [row](SqlConnection &db) { return db.upsert(row); });
}

// Matches the name within one profile, so a group of the same name in another profile stays.
// Member lists that mention the removed group are not changed here.
QCoro::Task<int> ProxyGroupsDao::removeByName(qint64 profileId, QString name)
{
    return m_db->write<int>(tableSet(kProxyGroupsTable), [=](SqlConnection &db) {
        return db.change(QStringLiteral("DELETE FROM \"proxy_groups\" WHERE \"profile_id\" = ? AND \"name\" = ?"),
                         {profileId, name});
    });
}

// Renaming HK to Tokyo turns ["HK","HK-2"] into ["Tokyo","HK-2"], because the quotes are part of
// the searched text. The statement covers every group of the profile, whether it lists the name or
// not, and leaves the group's own name column alone.
int ProxyGroupsDao::renameMember(SqlConnection &db, qint64 profileId, const QString &oldName, const QString &newName)
{
    // The member list is JSON text: replacing the quoted name only touches whole names.
    return db.change(QStringLiteral("UPDATE \"proxy_groups\" SET \"proxies\" = REPLACE(\"proxies\", ?, ?) "
                                    "WHERE \"profile_id\" = ?"),
                     {u'"' + oldName + u'"', u'"' + newName + u'"', profileId});
}

// Chooses the order key for a group about to be stored: the key it already has, else the proposed
// one if it sorts after all others in the profile, else a new key at the end.
QString ProxyGroupsDao::placeKey(SqlConnection &db, qint64 profileId, qint64 id, const std::optional<QString> &proposed)
{
    // A NULL order fails the comparison with '' as well, so both a missing and an empty key count
    // as not stored, and an edited group keeps its place only if it had a real one.
    std::optional<QString> stored;
    db.select(QStringLiteral("SELECT \"order\" FROM \"proxy_groups\" WHERE \"id\" = ? AND \"order\" != ''"), {id},
              [&](QSqlQuery &q) { stored = q.value(0).toString(); });
    if (stored)
        return *stored;
    std::optional<QString> last;
    // MAX yields one row even when nothing matches, with NULL in it; the check keeps that from
    // turning into an empty string, and last stays empty.
    db.select(QStringLiteral("SELECT MAX(\"order\") FROM \"proxy_groups\" WHERE \"profile_id\" = ? AND \"order\" != ''"),
              {profileId}, [&](QSqlQuery &q) {
                  if (!q.value(0).isNull())
                      last = q.value(0).toString();
              });
    // With "a" and "c" in use, a proposed "d" is accepted, while "b" would land between existing
    // groups and is replaced by a key after "c". In a profile without keys any proposal that is
    // not empty will do.
    if (proposed && !proposed->isEmpty() && (!last || *proposed > *last))
        return *proposed;
    return orderKeyBetween(last, std::nullopt);
}

// ---- icons -----------------------------------------------------------------------

QCoro::Task<> IconRecordsDao::touch(QString url)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return voided(m_db->write<Done>(tableSet(kIconRecordsTable), [url, now](SqlConnection &db) {
        // Written before the count, so the count includes this address. A known address gets the
        // new time, which moves it to the end of the line for removal.
        db.upsert(IconRecordsCompanion::of(IconRecord{url, now}));
        const qint64 count = db.scalar(QStringLiteral("SELECT COUNT(*) FROM \"icon_records\""));
        // Drops just the excess, oldest access first: two records over the capacity remove two
        // rows. At or below the capacity nothing is deleted.
        if (count > kCapacity) {
            // The address just touched is never the one dropped, even when
            // others share its millisecond.
            db.change(QStringLiteral("DELETE FROM \"icon_records\" WHERE \"url\" IN (SELECT \"url\" FROM "
                                     "\"icon_records\" WHERE \"url\" != ? ORDER BY \"last_accessed\" ASC LIMIT ?)"),
                      {url, count - kCapacity});
        }
        return Done{};
    }));
}

// Adds an address that is not recorded yet and leaves a known one's access time alone, where touch
// would renew it. The check and the insert are separate steps; if the address is added in between,
// touch merely renews its time.
QCoro::Task<> IconRecordsDao::ensure(QString url)
{
    // Tasks are made in plain statements: GCC 12 destroys a capturing
    // lambda written inside a co_await expression twice.
    auto count = m_db->read<qint64>([url](SqlConnection &db) {
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM \"icon_records\" WHERE \"url\" = ?"), {url});
    });
    const qint64 known = co_await std::move(count);
    if (known == 0) {
        auto touched = touch(url);
        co_await std::move(touched);
    }
}

QCoro::Task<std::vector<IconRecord>> IconRecordsDao::search(QString text)
{
    return m_db->read<std::vector<IconRecord>>([text](SqlConnection &db) {
        std::vector<IconRecord> out;
        // The text may stand anywhere in the address, and SQLite's LIKE ignores the case of ASCII
        // letters. An empty text gives the pattern %%, which matches every record; the most
        // recently used come first.
        db.select(QStringLiteral("SELECT %1 FROM \"icon_records\" WHERE \"url\" LIKE ? ORDER BY \"last_accessed\" DESC")
                      .arg(selectColumns<IconRecord>()),
                  {u'%' + text + u'%'}, [&](QSqlQuery &q) { out.push_back(readRow<IconRecord>(q)); });
        return out;
    });
}

} // namespace qv
