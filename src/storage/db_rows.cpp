/*
 * Converts between model values and SQLite column values, and holds the schema text and the JSON
 * field lists of the row records. Going in, toCompanion copies a model object into a Raw record,
 * and encode turns single values into integers or text, with lists and maps as JSON text. Coming
 * out, the Decoder types rebuild the values and the FromRow functions copy records back into model
 * objects; stored data of the wrong form ends as a DatabaseError. Sets and maps pass a size check
 * on the way out, and a thread-local StoredListBudget, if one is alive, also limits what they take
 * together.
 */
#include "storage/db_rows.h"
#include "model/record_fields.h"

#include <QLoggingCategory>
#include <QTimeZone>

namespace qv {

Q_LOGGING_CATEGORY(lcDbRows, "quorvel.database")

namespace dbdetail {
// An invalid date has no point in time to write, so it becomes JSON null. A valid one keeps its
// fraction: 1.5 s after the epoch gives 1500.
Json millisJson(const QDateTime &t) { return t.isValid() ? Json(t.toMSecsSinceEpoch()) : Json(nullptr); }
// No date and an invalid date both end as null, so the JSON does not tell them apart.
Json optionalMillisJson(const std::optional<QDateTime> &t) { return t ? millisJson(*t) : Json(nullptr); }
} // namespace dbdetail

namespace sql {

namespace {

QVariant jsonText(const Json &j)
{
    // dumpJson yields UTF-8 bytes; decoding them makes the column hold text, which is the form
    // Decoder<QString> and parseColumn read back.
    return QString::fromUtf8(dumpJson(j));
}

// `what` only names the value in the error text. A DecodeError from the parser is rethrown as a
// DatabaseError, so callers of the decoders meet bad stored JSON as a database failure.
Json parseColumn(const QVariant &v, const char *what)
{
    try {
        return parseJson(Decoder<QString>::get(v));
    } catch (const DecodeError &e) {
        throw DatabaseError(QStringLiteral("Stored %1 is not JSON: %2").arg(QLatin1String(what), e.message()));
    }
}

// Handles JSON that parsed well but has the wrong shape, such as an object or a number where an
// array of texts is due.
std::vector<QString> textList(const Json &j)
{
    try {
        return Codec<std::vector<QString>>::decode(j);
    } catch (const DecodeError &e) {
        throw DatabaseError(QStringLiteral("Stored list of texts is malformed: ") + e.message());
    }
}

} // namespace

QVariant encode(qint64 v) { return v; }
// Widened so that int and qint64 values reach the database as the same integer type.
QVariant encode(int v) { return qint64(v); }
// Exactly 0 or 1, the two values that the CHECK constraints in schemaStatements accept.
QVariant encode(bool v) { return qint64(v ? 1 : 0); }
// A null QString is swapped for a non-null one, so a text that must be present is not mistaken for
// SQL NULL. The difference between null and empty is lost on reading back.
QVariant encode(const QString &v) { return v.isNull() ? QStringLiteral("") : v; }
// Whole seconds: the fraction is dropped on the way in.
QVariant encode(const QDateTime &v) { return qint64(v.toSecsSinceEpoch()); }
// The JSON name is what gets stored, so renaming it makes existing rows unreadable unless
// parseGroupType still accepts the old name.
QVariant encode(GroupType v) { return enumJsonName(v); }
QVariant encode(const std::vector<QString> &v) { return jsonText(Codec<std::vector<QString>>::encode(v)); }
QVariant encode(const OrderedSet<QString> &v) { return jsonText(Codec<OrderedSet<QString>>::encode(v)); }
QVariant encode(const OrderedMap<QString, QString> &v) { return jsonText(Codec<OrderedMap<QString, QString>>::encode(v)); }
QVariant encode(const SubscriptionInfo &v) { return jsonText(toJson(v)); }

// The ok flag is what separates a stored 0 from a value that cannot be converted, since toLongLong
// answers 0 for both. Text holding digits, such as "12", passes; "abc" throws.
qint64 Decoder<qint64>::get(const QVariant &v)
{
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (!ok)
        throw DatabaseError(QStringLiteral("Stored value is not an integer: ") + v.toString());
    return n;
}

bool Decoder<bool>::get(const QVariant &v)
{
    // Any integer other than 0 reads as true; a value that is no integer throws in the integer
    // decoder.
    return Decoder<qint64>::get(v) != 0;
}

QString Decoder<QString>::get(const QVariant &v)
{
    // toString would turn NULL into an empty text without notice. A column that may be NULL
    // therefore has to be tested before this decoder is used.
    if (v.isNull())
        throw DatabaseError(QStringLiteral("Stored text is NULL"));
    return v.toString();
}

QDateTime Decoder<QDateTime>::get(const QVariant &v)
{
    // The column counts seconds from the epoch, independent of time zone; only the value handed
    // out is in local time. A date with milliseconds does not compare equal to its stored copy:
    // 1500 ms is stored as 1 and comes back as 1000 ms.
    return QDateTime::fromSecsSinceEpoch(Decoder<qint64>::get(v)).toLocalTime();
}

GroupType Decoder<GroupType>::get(const QVariant &v)
{
    try {
        return parseGroupType(Decoder<QString>::get(v));
    } catch (const DecodeError &e) {
        throw DatabaseError(QStringLiteral("Unknown stored group type: ") + e.message());
    }
}

std::vector<QString> Decoder<std::vector<QString>>::get(const QVariant &v)
{
    // Plain lists skip the bound and the budget that sets and maps go through. Their column has to
    // be selected as it is, because the marker made by boundedListColumn is not JSON and would
    // throw here.
    return textList(parseColumn(v, "list"));
}

// Builds an SQL expression that lets SQLite measure the value, so an oversized text is not handed
// over at all. In its place comes char(1) followed by the byte count, which boundedListJson
// recognises. `column` goes into the SQL unchanged, so it must already be a valid expression, with
// quotes if it is a keyword such as "order".
QString boundedListColumn(const QString &column)
{
    // length() of a text counts characters; the cast to BLOB makes it count bytes. For NULL the
    // length is NULL, the comparison is not true, and the ELSE branch passes the NULL on.
    const QString bytes = QStringLiteral("length(CAST(%1 AS BLOB))").arg(column);
    // One arg call with three values fills the places in a single pass, so a percent sign inside
    // an inserted value is not taken for another place.
    return QStringLiteral("CASE WHEN %1 > %2 THEN char(1) || %1 ELSE %3 END")
        .arg(bytes, QString::number(StoredListBound::maxBytes), column);
}

namespace {

// The UTF-8 size of a text, without making the UTF-8 copy.
qint64 utf8Size(QStringView text)
{
    // Counts by code unit range: "a" is 1 byte, "é" 2, "€" 3, and an emoji stored as a surrogate
    // pair 4. A surrogate without its partner falls to the last branch and counts 3.
    qint64 n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80)
            n += 1;
        else if (c < 0x800)
            n += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            n += 4;
            // The low half belongs to the pair just counted; without this step it would add 3 more
            // bytes.
            ++i;
        } else
            n += 3;
    }
    return n;
}

// The JSON of a bounded list, or none when the value is beyond the bound or
// beyond what the home's budget has left (it is then dropped with a log
// line: the profile keeps working without it).
std::optional<Json> boundedListJson(const QVariant &v, const char *what)
{
    // Checks run from cheap to costly: the marker, then the byte budget, then parsing, then the
    // entry counts. The byte bound holds only if the query selected the column through
    // boundedListColumn, since this function looks for its marker and does not compare the size
    // with maxBytes itself.
    const QString text = Decoder<QString>::get(v);
    // JSON text cannot begin with the control character 1, so the marker cannot be confused with a
    // real list. The rest of the text is the byte count, used for the log line.
    if (text.startsWith(QChar(1))) {
        qCWarning(lcDbRows).nospace() << "dropped a stored " << what << " of " << text.mid(1).toLongLong() << " bytes (at most "
                                      << StoredListBound::maxBytes << " are read)";
        return std::nullopt;
    }
    // Null when no budget is alive on this thread. Then only the bounds of the single list apply,
    // and the size is not counted.
    StoredListBudget *budget = StoredListBudget::current();
    const qint64 bytes = budget ? utf8Size(text) : 0;
    // Bytes are taken before parsing, so a text that does not fit costs no parse. A refusal takes
    // nothing, so there is nothing to give back here.
    if (budget && !budget->takeBytes(bytes)) {
        qCWarning(lcDbRows).nospace() << "dropped a stored " << what << " of " << bytes
                                      << " bytes: the profiles before it hold what all may hold together (at most "
                                      << StoredHomeBound::maxListBytes << " bytes)";
        return std::nullopt;
    }
    Json j = parseColumn(v, what);
    // A JSON value that is neither array nor object counts as 0 entries and goes on; its wrong
    // shape is left to the caller's decoding step. Entries are counted as stored, so ["a","a","b"]
    // counts 3 although a set keeps 2.
    const qsizetype entries = j.is_array() || j.is_object() ? qsizetype(j.size()) : 0;
    // A list of exactly maxEntries entries is still read.
    if (entries > StoredListBound::maxEntries) {
        qCWarning(lcDbRows).nospace() << "dropped a stored " << what << " of " << entries << " entries (at most "
                                      << StoredListBound::maxEntries << " are read)";
        if (budget)
            budget->giveBackBytes(bytes);
        // The bytes were returned first, so a list dropped for its entries does not use up the
        // share of the lists after it.
        return std::nullopt;
    }
    if (budget && !budget->takeEntries(entries)) {
        qCWarning(lcDbRows).nospace() << "dropped a stored " << what << " of " << entries
                                      << " entries: the profiles before it hold what all may hold together (at most "
                                      << StoredHomeBound::maxListEntries << " entries)";
        // The refused takeEntries changed no count, so only the bytes need undoing.
        budget->giveBackBytes(bytes);
        return std::nullopt;
    }
    return j;
}

// The innermost live budget of this thread. Being thread_local, it needs no lock, and decoding on
// another thread is not charged to it.
thread_local StoredListBudget *t_budget = nullptr;

} // namespace

OrderedSet<QString> Decoder<OrderedSet<QString>>::get(const QVariant &v)
{
    OrderedSet<QString> out;
    const std::optional<Json> j = boundedListJson(v, "set");
    // A dropped list reads as an empty set rather than an error. Writing the whole profile back
    // afterwards stores that empty set over the old value.
    if (!j)
        return out;
    for (const auto &s : textList(*j))
        out.insert(s);
    return out;
}

OrderedMap<QString, QString> Decoder<OrderedMap<QString, QString>>::get(const QVariant &v)
{
    const std::optional<Json> j = boundedListJson(v, "map");
    // As with sets, a dropped value gives an empty map, while a kept value of the wrong shape
    // throws.
    if (!j)
        return {};
    try {
        return Codec<OrderedMap<QString, QString>>::decode(*j);
    } catch (const DecodeError &e) {
        throw DatabaseError(QStringLiteral("Stored map is malformed: ") + e.message());
    }
}

SubscriptionInfo Decoder<SubscriptionInfo>::get(const QVariant &v)
{
    try {
        return fromJson<SubscriptionInfo>(parseColumn(v, "subscription info"));
    } catch (const DecodeError &e) {
        throw DatabaseError(QStringLiteral("Stored subscription info is malformed: ") + e.message());
    }
}

} // namespace sql

// Budgets nest as a stack linked through m_outer: creating one makes it current, destroying it
// brings back the one before. They must be destroyed in reverse order on the thread that made
// them, or t_budget would be left pointing at a dead object. An inner budget takes the charges
// alone; the outer one is not charged for them.
StoredListBudget::StoredListBudget() : m_outer(sql::t_budget) { sql::t_budget = this; }
StoredListBudget::~StoredListBudget() { sql::t_budget = m_outer; }
StoredListBudget *StoredListBudget::current() { return sql::t_budget; }

// All or nothing: a refused request leaves the count as it was, so a smaller list can still fit
// later. With 30 bytes left, 40 is refused and a following 20 is taken. Comparing with the
// remainder avoids a sum that could overflow.
bool StoredListBudget::takeBytes(qint64 bytes)
{
    if (bytes > StoredHomeBound::maxListBytes - m_bytes)
        return false;
    m_bytes += bytes;
    return true;
}

// Works like takeBytes, on a separate count; a list has to fit both.
bool StoredListBudget::takeEntries(qsizetype entries)
{
    if (entries > StoredHomeBound::maxListEntries - m_entries)
        return false;
    m_entries += entries;
    return true;
}

// A surrogate pair counts once and a lone surrogate also counts once, so "a" followed by an emoji
// is 3 code units but 2 code points.
qsizetype codePointCount(QStringView text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++n)
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    return n;
}

QString boundedLabel(const QString &label)
{
    // A text never has more code points than code units, so a label this short in units is within
    // the limit without a walk.
    if (label.size() <= StoredHomeBound::maxLabelChars)
        return label;
    // Walks whole code points, so the cut cannot fall inside a surrogate pair. If the limit were
    // 3, "ab", an emoji and "cd" would move i through 1, 2 and 4, keeping "ab" and the whole
    // emoji. A label with many pairs may reach its end first and stay uncut.
    qsizetype i = 0;
    for (qsizetype n = 0; n < StoredHomeBound::maxLabelChars && i < label.size(); ++n)
        i += label[i].isHighSurrogate() && i + 1 < label.size() && label[i + 1].isLowSurrogate() ? 2 : 1;
    return label.left(i);
}

// Must stay the mirror of toCompanion below: a field left out of either one silently falls back to
// its default on the way through.
Profile profileFromRow(const RawProfile &row)
{
    Profile p;
    p.id = row.id;
    p.label = row.label;
    p.currentGroupName = row.currentGroupName;
    p.url = row.url;
    p.lastUpdateDate = row.lastUpdateDate;
    // The column counts milliseconds whatever unit Duration has, hence the explicit cast here and
    // the reverse one in toCompanion.
    p.autoUpdateDuration = std::chrono::duration_cast<Duration>(std::chrono::milliseconds(row.autoUpdateDurationMillis));
    p.subscriptionInfo = row.subscriptionInfo;
    p.autoUpdate = row.autoUpdate;
    p.selectedMap = row.selectedMap;
    p.unfoldSet = row.unfoldSet;
    p.overwriteType = row.overwriteType;
    p.scriptId = row.scriptId;
    p.order = row.order;
    return p;
}

ProfilesCompanion toCompanion(const Profile &p, std::optional<qint64> order)
{
    RawProfile r;
    r.id = p.id;
    // The label is limited when written, not when read, so a longer one already stored is still
    // shown in full until its profile is saved again.
    r.label = boundedLabel(p.label);
    r.currentGroupName = p.currentGroupName;
    r.url = p.url;
    r.lastUpdateDate = p.lastUpdateDate;
    r.overwriteType = p.overwriteType;
    r.scriptId = p.scriptId;
    r.autoUpdateDurationMillis = std::chrono::duration_cast<std::chrono::milliseconds>(p.autoUpdateDuration).count();
    r.subscriptionInfo = p.subscriptionInfo;
    r.autoUpdate = p.autoUpdate;
    r.selectedMap = p.selectedMap;
    r.unfoldSet = p.unfoldSet;
    // Tests whether an order was given, not its value: with p.order 7, a given 0 stores 0, and no
    // given order keeps 7.
    r.order = order ? order : p.order;
    return ProfilesCompanion::of(r);
}

Script scriptFromRow(const RawScript &row)
{
    // The values are matched by position, so this depends on the declaration order of Script's
    // members.
    return Script{row.id, row.label, row.lastUpdateTime};
}

ScriptsCompanion toCompanion(const Script &s)
{
    return ScriptsCompanion::of(RawScript{s.id, s.label, s.lastUpdateTime});
}

// The rules table has no order column. The order belongs to the link between a rule and a profile,
// so the caller passes it in from there.
Rule ruleFromRow(const RawRule &row, std::optional<QString> order)
{
    Rule r;
    r.id = row.id;
    r.ruleAction = row.ruleAction;
    r.content = row.content;
    r.ruleTarget = row.ruleTarget;
    r.ruleProvider = row.ruleProvider;
    r.subRule = row.subRule;
    r.noResolve = row.noResolve;
    r.src = row.src;
    r.order = std::move(order);
    return r;
}

// r.order is not written here; it is lost unless the link is stored as well.
RulesCompanion toCompanion(const Rule &r)
{
    return RulesCompanion::of(
        RawRule{r.id, r.ruleAction, r.content, r.ruleTarget, r.ruleProvider, r.subRule, r.noResolve, r.src});
}

// The row id is link.key(), the table's primary key, so two links with equal keys cannot both be
// stored. An order passed in wins over the link's own.
ProfileRuleLinksCompanion toCompanion(const ProfileRuleLink &link, std::optional<QString> order)
{
    return ProfileRuleLinksCompanion::of(
        RawProfileRuleLink{link.key(), link.profileId, link.ruleId, link.scene, order ? order : link.order});
}

// row.id is not carried over, because key() supplies it again when the link is written.
ProfileRuleLink linkFromRow(const RawProfileRuleLink &row)
{
    return ProfileRuleLink{row.profileId, row.ruleId, row.scene, row.order};
}

ProxyGroup proxyGroupFromRow(const RawProxyGroup &r)
{
    ProxyGroup g;
    g.profileId = r.profileId;
    g.id = r.id;
    g.name = r.name;
    g.type = r.type;
    g.proxies = r.proxies;
    g.use = r.use;
    g.interval = r.interval;
    g.lazy = r.lazy;
    g.disableUDP = r.disableUDP;
    g.url = r.url;
    g.timeout = r.timeout;
    g.maxFailedTimes = r.maxFailedTimes;
    g.filter = r.filter;
    g.excludeFilter = r.excludeFilter;
    g.excludeType = r.excludeType;
    g.expectedStatus = r.expectedStatus;
    g.includeAll = r.includeAll;
    g.includeAllProxies = r.includeAllProxies;
    g.includeAllProviders = r.includeAllProviders;
    g.hidden = r.hidden;
    g.icon = r.icon;
    g.order = r.order;
    return g;
}

// The two optional arguments work in opposite ways: profileId only fills in for a group that has
// none, while order replaces the group's own. A group with profile 3 and order "a0", given 5 and
// "a4", is stored with 3 and "a4".
ProxyGroupsCompanion toCompanion(const ProxyGroup &g, std::optional<qint64> profileId, std::optional<QString> order)
{
    RawProxyGroup r;
    r.id = g.id;
    r.profileId = g.profileId ? g.profileId : profileId;
    r.name = g.name;
    r.type = g.type;
    r.proxies = g.proxies;
    r.use = g.use;
    r.url = g.url;
    r.interval = g.interval;
    r.timeout = g.timeout;
    r.maxFailedTimes = g.maxFailedTimes;
    r.lazy = g.lazy;
    r.disableUDP = g.disableUDP;
    r.filter = g.filter;
    r.excludeFilter = g.excludeFilter;
    r.excludeType = g.excludeType;
    r.expectedStatus = g.expectedStatus;
    r.includeAll = g.includeAll;
    r.includeAllProxies = g.includeAllProxies;
    r.includeAllProviders = g.includeAllProviders;
    r.hidden = g.hidden;
    r.icon = g.icon;
    r.order = order ? order : g.order;
    return ProxyGroupsCompanion::of(r);
}

// Tables come before the indexes, since an index cannot be created on a table that does not exist.
// A table already present is skipped whole, so a change to its text here does not reach existing
// databases. SQLite carries out the ON DELETE CASCADE clauses only on connections where foreign
// key enforcement is on. The CHECK constraints on nullable flags let NULL through, which keeps
// "not set" apart from 0. "order" is quoted because it is an SQL keyword.
const QStringList &schemaStatements()
{
    // The stored format: backups carry this file, so names, types and order
    // of the columns never change.
    static const QStringList statements{
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS profiles (id INTEGER NOT NULL, label TEXT NOT NULL, "
            "current_group_name TEXT NULL, url TEXT NOT NULL, last_update_date INTEGER NULL, "
            "overwrite_type TEXT NOT NULL, script_id INTEGER NULL, auto_update_duration_millis INTEGER NOT NULL, "
            "subscription_info TEXT NULL, auto_update INTEGER NOT NULL CHECK (\"auto_update\" IN (0, 1)), "
            "selected_map TEXT NOT NULL, unfold_set TEXT NOT NULL, \"order\" INTEGER NULL, PRIMARY KEY (id))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS scripts (id INTEGER NOT NULL, label TEXT NOT NULL, "
                       "last_update_time INTEGER NOT NULL, PRIMARY KEY (id))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS rules (id INTEGER NOT NULL, rule_action TEXT NOT NULL, "
                       "content TEXT NULL, rule_target TEXT NULL, rule_provider TEXT NULL, sub_rule TEXT NULL, "
                       "no_resolve INTEGER NOT NULL DEFAULT 0 CHECK (\"no_resolve\" IN (0, 1)), "
                       "src INTEGER NOT NULL DEFAULT 0 CHECK (\"src\" IN (0, 1)), PRIMARY KEY (id))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS profile_rule_mapping (id TEXT NOT NULL, "
                       "profile_id INTEGER NULL REFERENCES profiles (id) ON DELETE CASCADE, "
                       "rule_id INTEGER NOT NULL REFERENCES rules (id) ON DELETE CASCADE, scene TEXT NULL, "
                       "\"order\" TEXT NULL, PRIMARY KEY (id))"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS proxy_groups (id INTEGER NOT NULL, "
            "profile_id INTEGER NULL REFERENCES profiles (id) ON DELETE CASCADE, name TEXT NOT NULL, "
            "type TEXT NOT NULL, proxies TEXT NULL, use TEXT NULL, url TEXT NULL, interval INTEGER NULL, "
            "timeout INTEGER NULL, max_failed_times INTEGER NULL, lazy INTEGER NULL CHECK (\"lazy\" IN (0, 1)), "
            "disable_u_d_p INTEGER NULL CHECK (\"disable_u_d_p\" IN (0, 1)), filter TEXT NULL, "
            "exclude_filter TEXT NULL, exclude_type TEXT NULL, expected_status TEXT NULL, "
            "include_all INTEGER NULL CHECK (\"include_all\" IN (0, 1)), "
            "include_all_proxies INTEGER NULL CHECK (\"include_all_proxies\" IN (0, 1)), "
            "include_all_providers INTEGER NULL CHECK (\"include_all_providers\" IN (0, 1)), "
            "hidden INTEGER NULL CHECK (\"hidden\" IN (0, 1)), icon TEXT NULL, \"order\" TEXT NULL, "
            "PRIMARY KEY (id))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS icon_records (url TEXT NOT NULL, last_accessed INTEGER NOT NULL, "
                       "PRIMARY KEY (url))"),
        // "IF NOT EXISTS" lets a start that was interrupted before the
        // version was written run the creation again.
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_rule_target ON rules (rule_target)"),
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS idx_profile_scene_order ON profile_rule_mapping (profile_id, scene, \"order\")"),
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS idx_profile_name_order ON proxy_groups (profile_id, name, \"order\")"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS last_accessed_url ON icon_records (last_accessed, url)"),
    };
    return statements;
}

} // namespace qv

// The field declarations of the records in db_rows.h.

namespace qv {

// These names are the JSON keys, separate from the snake_case column names in the schema. The date
// fields of RawProfile and RawScript are given encoders that write milliseconds, whereas the
// columns hold whole seconds, so the two numbers must not be exchanged.
QV_FIELDS(RawProfile, field("id", &RawProfile::id), field("label", &RawProfile::label),
          field("currentGroupName", &RawProfile::currentGroupName), field("url", &RawProfile::url),
          field("lastUpdateDate", &RawProfile::lastUpdateDate).encodeWith(dbdetail::optionalMillisJson),
          field("overwriteType", &RawProfile::overwriteType), field("scriptId", &RawProfile::scriptId),
          field("autoUpdateDurationMillis", &RawProfile::autoUpdateDurationMillis),
          field("subscriptionInfo", &RawProfile::subscriptionInfo), field("autoUpdate", &RawProfile::autoUpdate),
          field("selectedMap", &RawProfile::selectedMap), field("unfoldSet", &RawProfile::unfoldSet),
          field("order", &RawProfile::order))
QV_FIELDS(RawScript, field("id", &RawScript::id), field("label", &RawScript::label),
          field("lastUpdateTime", &RawScript::lastUpdateTime).encodeWith(dbdetail::millisJson))
QV_FIELDS(RawRule, field("id", &RawRule::id), field("ruleAction", &RawRule::ruleAction),
          field("content", &RawRule::content), field("ruleTarget", &RawRule::ruleTarget),
          field("ruleProvider", &RawRule::ruleProvider), field("subRule", &RawRule::subRule),
          field("noResolve", &RawRule::noResolve), field("src", &RawRule::src))
QV_FIELDS(RawProfileRuleLink, field("id", &RawProfileRuleLink::id), field("profileId", &RawProfileRuleLink::profileId),
          field("ruleId", &RawProfileRuleLink::ruleId), field("scene", &RawProfileRuleLink::scene),
          field("order", &RawProfileRuleLink::order))
QV_FIELDS(RawProxyGroup, field("id", &RawProxyGroup::id), field("profileId", &RawProxyGroup::profileId),
          field("name", &RawProxyGroup::name), field("type", &RawProxyGroup::type),
          field("proxies", &RawProxyGroup::proxies), field("use", &RawProxyGroup::use),
          field("url", &RawProxyGroup::url), field("interval", &RawProxyGroup::interval),
          field("timeout", &RawProxyGroup::timeout), field("maxFailedTimes", &RawProxyGroup::maxFailedTimes),
          field("lazy", &RawProxyGroup::lazy), field("disableUDP", &RawProxyGroup::disableUDP),
          field("filter", &RawProxyGroup::filter), field("excludeFilter", &RawProxyGroup::excludeFilter),
          field("excludeType", &RawProxyGroup::excludeType), field("expectedStatus", &RawProxyGroup::expectedStatus),
          field("includeAll", &RawProxyGroup::includeAll), field("includeAllProxies", &RawProxyGroup::includeAllProxies),
          field("includeAllProviders", &RawProxyGroup::includeAllProviders), field("hidden", &RawProxyGroup::hidden),
          field("icon", &RawProxyGroup::icon), field("order", &RawProxyGroup::order))
QV_FIELDS(IconRecord, field("url", &IconRecord::url), field("lastAccessed", &IconRecord::lastAccessed))

} // namespace qv
