#include "app/watchers/profile_apply_watcher.h"

#include "app/actions/setup_action.h"
#include "app/state/app_state_providers.h"
#include "app/state/settings_providers.h"
#include "storage/daos.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>

namespace qv {

namespace {

// Every column of every row, with its type, in one text: two readings are
// equal exactly when the rows are.
void appendRows(SqlConnection &db, const QString &sql, const QVariantList &args, QByteArray &out)
{
    db.select(sql, args, [&out](QSqlQuery &q) {
        const int columns = q.record().count();
        for (int i = 0; i < columns; ++i) {
            const QVariant value = q.value(i);
            out += value.isNull() ? QByteArrayLiteral("~") : value.toString().toUtf8().toBase64();
            out += ',';
        }
        out += '\n';
    });
    out += "--\n";
}

// What the set-up reads from the database for the profile (see
// readSetupState): the override fields of its row, its script's row and the
// digest of the script's text (saving the text rewrites the row, so the
// query runs again, and the digest tells a new text from the old one even
// within the row's one-second time), the rule links that reach it (its own
// of every scene and the global ones) with their rules, and its proxy groups.
Query<QByteArray> storedProfileInputs(AppDatabase *db, qint64 profileId, std::function<QString(qint64)> scriptPath)
{
    return {db, {kProfilesTable, kScriptsTable, kRulesTable, kLinksTable, kProxyGroupsTable},
            [profileId, scriptPath = std::move(scriptPath)](SqlConnection &c) {
                QByteArray out;
                appendRows(c, QStringLiteral("SELECT \"overwrite_type\", \"script_id\" FROM \"profiles\" WHERE \"id\" = ?"),
                           {profileId}, out);
                std::optional<qint64> scriptId;
                c.select(QStringLiteral("SELECT s.\"id\" FROM \"profiles\" AS p INNER JOIN \"scripts\" AS s "
                                        "ON s.\"id\" = p.\"script_id\" WHERE p.\"id\" = ?"),
                         {profileId}, [&scriptId](QSqlQuery &q) { scriptId = q.value(0).toLongLong(); });
                if (scriptId && scriptPath) {
                    QFile text(scriptPath(*scriptId));
                    out += QByteArray::number(*scriptId) + ':';
                    if (text.open(QIODevice::ReadOnly))
                        out += QCryptographicHash::hash(text.readAll(), QCryptographicHash::Sha256).toHex();
                    out += "\n--\n";
                }
                appendRows(c,
                           QStringLiteral("SELECT l.\"id\", l.\"scene\", l.\"order\", r.* FROM \"profile_rule_mapping\" AS l "
                                          "INNER JOIN \"rules\" AS r ON r.\"id\" = l.\"rule_id\" "
                                          "WHERE l.\"profile_id\" = ? OR l.\"profile_id\" IS NULL ORDER BY l.\"id\""),
                           {profileId}, out);
                appendRows(c, QStringLiteral("SELECT * FROM \"proxy_groups\" WHERE \"profile_id\" = ? ORDER BY \"id\""),
                           {profileId}, out);
                return out;
            }};
}

} // namespace

ProfileApplyWatcher::ProfileApplyWatcher(state::Container &container, AppDatabase &database, SetupAction &setup,
                                         std::function<QString(qint64)> scriptPath, QObject *parent)
    : QObject(parent), m_container(container), m_db(database), m_setup(setup), m_scriptPath(std::move(scriptPath))
{
    follow(m_container.read(state::currentProfileIdProvider));
    m_current = m_container.listen(state::currentProfileIdProvider,
                                   [this](const std::optional<qint64> &id) { follow(id); });
}

ProfileApplyWatcher::~ProfileApplyWatcher() = default;

void ProfileApplyWatcher::follow(std::optional<qint64> profileId)
{
    if (profileId == m_profileId && (m_query || !profileId))
        return;
    m_profileId = profileId;
    m_query.reset();
    // The first reading of a newly current profile is where its changes are
    // counted from: the switch itself is applied by whoever switched.
    m_seen.reset();
    if (!profileId)
        return;
    m_query = storedProfileInputs(&m_db, *profileId, m_scriptPath).watch(this);
    m_query->onValue([this](const QByteArray &inputs) { onInputs(inputs); });
}

void ProfileApplyWatcher::onInputs(const QByteArray &inputs)
{
    const bool first = !m_seen;
    if (!first && *m_seen == inputs)
        return;
    m_seen = inputs;
    // Before start-up has finished it applies the profile itself.
    if (first || !m_container.read(state::initProvider))
        return;
    ++m_changes;
    m_setup.applyProfileDebounced();
}

} // namespace qv
