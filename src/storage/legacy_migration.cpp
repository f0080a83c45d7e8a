#include "storage/legacy_migration.h"

#include "model/l10n/msg.h"
#include "model/util_files.h"
#include "model/util_ids.h"
#include "storage/app_database.h"
#include "storage/app_paths.h"
#include "storage/preferences_store.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlQuery>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <map>

Q_LOGGING_CATEGORY(lcMigration, "quorvel.migration")

namespace qv {

namespace {

bool present(const Json &obj, const char *key)
{
    if (!obj.is_object())
        return false;
    const auto it = obj.find(key);
    return it != obj.end() && !it->is_null();
}

Json valueOf(const Json &obj, const char *key)
{
    return present(obj, key) ? obj.at(key) : Json(nullptr);
}

QString idText(const Json &id)
{
    return id.is_string() ? toQString(id.get<std::string>()) : QString::fromUtf8(dumpJson(id));
}

// Legacy text ids to new integer ids, shared by scripts, rules and profiles.
class IdTable {
public:
    qint64 newIdFor(const QString &legacy)
    {
        const auto it = m_ids.find(legacy);
        if (it != m_ids.end())
            return it->second;
        const qint64 id = generateTimeBasedId();
        m_ids.emplace(legacy, id);
        return id;
    }
    std::optional<qint64> known(const QString &legacy) const
    {
        const auto it = m_ids.find(legacy);
        return it == m_ids.end() ? std::nullopt : std::optional<qint64>(it->second);
    }

private:
    std::map<QString, qint64> m_ids;
};

Rule legacyRule(Json &entry, IdTable &ids)
{
    const auto idIt = entry.find("id");
    if (idIt == entry.end() || !idIt->is_string())
        throw formatError(QStringLiteral("A legacy rule has no text id: ") + QString::fromUtf8(dumpJson(entry)));
    const qint64 id = ids.newIdFor(toQString(idIt->get<std::string>()));
    entry["id"] = id;
    const Json value = valueOf(entry, "value");
    const QString line = value.is_string() ? toQString(value.get<std::string>()) : QString();
    return parseRuleLine(line, id);
}

} // namespace

MigrationData migrateLegacyConfig(Json map, const QString &fromDir, const QString &toDir)
{
    if (!map.is_object())
        throw formatError(QStringLiteral("The legacy settings are not a JSON object"));
    MigrationData data;
    IdTable ids;

    // 1. Settings under their current key names; the old keys stay.
    if (present(map, "accessControl")) {
        map["accessControl"]["enable"] = valueOf(map, "isAccessControl");
        if (present(map, "vpnProps") && map["vpnProps"].is_object())
            map["vpnProps"]["accessControl"] = map["accessControl"];
    }
    if (present(map, "vpnProps") && map["vpnProps"].is_object())
        map["vpnProps"]["accessControlProps"] = valueOf(map["vpnProps"], "accessControl");
    map["davProps"] = valueOf(map, "dav");
    Json app = present(map, "appSetting") ? map["appSetting"] : Json::object();
    if (app.is_object())
        app["restoreStrategy"] = valueOf(app, "recoveryStrategy");
    map["appSettingProps"] = app;
    map["proxiesStyleProps"] = valueOf(map, "proxiesStyle");

    // 2. Scripts: their text goes to files named by the new ids.
    Json scripts = valueOf(map, "scripts");
    if ((!scripts.is_array() || scripts.empty()) && present(map, "scriptProps"))
        scripts = valueOf(map["scriptProps"], "scripts");
    if (scripts.is_array()) {
        const QString scriptsDir = QDir(toDir).filePath(QStringLiteral("scripts"));
        for (const Json &entry : scripts) {
            if (!present(entry, "id") || !present(entry, "content") || !present(entry, "label"))
                continue;
            const Json &content = entry.at("content");
            const Json &label = entry.at("label");
            if (!content.is_string() || !label.is_string())
                throw formatError(QStringLiteral("A legacy script has no text: ") + idText(entry.at("id")));
            const qint64 id = ids.newIdFor(idText(entry.at("id")));
            blocking::writeBytesCreating(childPath(scriptsDir, QString::number(id) + QStringLiteral(".js")),
                                         QByteArray::fromStdString(content.get<std::string>()));
            data.scripts.push_back(Script{id, toQString(label.get<std::string>()), QDateTime::currentDateTime()});
        }
    }

    // 3. Global rules.
    if (present(map, "rules") && map["rules"].is_array()) {
        for (Json &entry : map["rules"]) {
            Rule rule = legacyRule(entry, ids);
            data.links.push_back(ProfileRuleLink{std::nullopt, rule.id, std::nullopt, std::nullopt});
            data.rules.push_back(std::move(rule));
        }
    }

    // 4. Profiles with their overrides and files.
    if (present(map, "profiles") && map["profiles"].is_array()) {
        const QString fromProfiles = QDir(fromDir).filePath(QStringLiteral("profiles"));
        const QString toProfiles = QDir(toDir).filePath(QStringLiteral("profiles"));
        for (Json &entry : map["profiles"]) {
            if (!present(entry, "id"))
                continue;
            const QString legacyId = idText(entry["id"]);
            // Checked before anything is written for this profile.
            const QString source = childPath(fromProfiles, legacyId + QStringLiteral(".yaml"));
            const qint64 profileId = ids.newIdFor(legacyId);
            entry["id"] = profileId;
            if (present(entry, "overwrite")) {
                // A copy: adding keys to `entry` below may move its members.
                Json overwrite = entry["overwrite"];
                if (present(overwrite, "standardOverwrite")) {
                    Json &standard = overwrite["standardOverwrite"];
                    if (present(standard, "addedRules") && standard["addedRules"].is_array()) {
                        for (Json &ruleEntry : standard["addedRules"]) {
                            Rule rule = legacyRule(ruleEntry, ids);
                            data.links.push_back(ProfileRuleLink{profileId, rule.id, RuleScene::added, std::nullopt});
                            data.rules.push_back(std::move(rule));
                        }
                    }
                    if (present(standard, "disabledRuleIds") && standard["disabledRuleIds"].is_array()) {
                        for (const Json &ruleId : standard["disabledRuleIds"]) {
                            if (const auto known = ids.known(idText(ruleId)))
                                data.links.push_back(
                                    ProfileRuleLink{profileId, *known, RuleScene::disabled, std::nullopt});
                        }
                    }
                }
                if (present(overwrite, "scriptOverwrite")) {
                    const Json scriptId = valueOf(overwrite["scriptOverwrite"], "scriptId");
                    const auto known = scriptId.is_null() ? std::nullopt : ids.known(idText(scriptId));
                    entry["scriptId"] = known ? Json(*known) : Json(nullptr);
                }
                entry["overwriteType"] = valueOf(overwrite, "type");
                entry["overwrite"] = std::move(overwrite);
            }
            if (QFileInfo(source).isFile())
                blocking::safeCopyFile(source, childPath(toProfiles, QString::number(profileId) + QStringLiteral(".yaml")));
            data.profiles.push_back(fromJson<Profile>(entry));
        }
    }

    // 5. The selected profile under its new id.
    if (present(map, "currentProfileId")) {
        if (const auto known = ids.known(idText(map["currentProfileId"])))
            map["currentProfileId"] = *known;
        else
            map.erase("currentProfileId");
    } else {
        map.erase("currentProfileId");
    }

    data.configMap = std::move(map);
    return data;
}

namespace {
using Outcome = std::pair<std::optional<MigrationData>, std::exception_ptr>;
QCoro::Task<MigrationData> awaitConversion(QFuture<Outcome> future)
{
    Outcome outcome = co_await future;
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    co_return std::move(*outcome.first);
}
} // namespace

QCoro::Task<MigrationData> migrateLegacyConfigAsync(Json map, QString fromDir, QString toDir)
{
    // Started before any coroutine frame holds the arguments (see dbdetail::awaitResult).
    auto future = QtConcurrent::run([map = std::move(map), fromDir, toDir]() -> Outcome {
        try {
            return {migrateLegacyConfig(map, fromDir, toDir), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    });
    return awaitConversion(std::move(future));
}

namespace {

// A document that a converted start saved: the current keys, none of the
// legacy ones the conversion reads.
bool inCurrentLayout(const Json &map)
{
    if (!map.is_object() || !map.contains("appSettingProps"))
        return false;
    for (const char *legacy : {"appSetting", "proxiesStyle", "dav", "accessControl", "isAccessControl", "scripts",
                               "scriptProps", "rules", "profiles"})
        if (map.contains(legacy))
            return false;
    const auto vpn = map.find("vpnProps");
    return vpn == map.end() || !vpn->is_object() || !vpn->contains("accessControl");
}

// Sets the layout marker; a marker that is not stored fails the start with
// the reason, as settings that are not stored do.
QCoro::Task<> markCurrentLayout(PreferencesStore &prefs)
{
    auto marking = prefs.setVersion();
    if (co_await std::move(marking))
        co_return;
    const QString reason = prefs.unavailableReason().isEmpty() ? prefs.lastWriteError() : prefs.unavailableReason();
    qCWarning(lcMigration) << "the layout marker was not stored:" << reason;
    throw AppError(QStringLiteral("settings_not_saved"), msg::convertedSettingsNotSaved(reason));
}

} // namespace

QCoro::Task<Config> runStartupMigration(PreferencesStore &prefs, std::optional<Json> map, ApplyMigration apply,
                                        QString homeDir)
{
    const qint64 storedVersion = co_await prefs.getVersion();
    qint64 version = storedVersion;
    // The settings a conversion saved, under a marker that was not stored
    // after them: converting them again would reset what the conversion
    // rewrites (the application, WebDAV and proxies-style settings, the
    // current profile). Read as current, they only need the marker; the
    // legacy core settings, if their removal failed too, are already in them.
    if (version == 0 && map && inCurrentLayout(*map)) {
        std::optional<Config> current;
        try {
            current = configFromStoredMap(map);
        } catch (const std::exception &e) {
            qCWarning(lcMigration) << "settings in the current layout unreadable, converted instead:" << e.what();
        }
        if (current) {
            if (co_await prefs.getClashConfigMap())
                co_await prefs.clearClashConfig();
            auto marking = markCurrentLayout(prefs);
            co_await std::move(marking);
            co_return *current;
        }
    }
    if (version == 1) {
        if (!map)
            co_return Config{};
        try {
            co_return configFromStoredMap(map);
        } catch (const std::exception &e) {
            if (!map->is_object() || !map->contains("proxiesStyle")) {
                qCWarning(lcMigration) << "stored settings unreadable:" << e.what();
                throw LocalDataDamaged();
            }
            // A legacy document under a current marker: convert it after all.
            version = 0;
        }
    }
    MigrationData data;
    data.configMap = map ? *map : Json(nullptr);
    // Only an attempt of this very conversion can have stored rows while the
    // marker says legacy (the legacy layout has no database): those rows are
    // replaced, not added to. A current marker over a legacy-looking
    // document keeps the rows it has.
    bool replaceProfiles = false;
    bool clearClash = false;
    if (version == 0 && map) {
        // The legacy core settings go once the converted document is saved:
        // a conversion that has to run again must still find them.
        if (auto clash = co_await prefs.getClashConfigMap()) {
            (*map)["patchClashConfig"] = *clash;
            clearClash = true;
        }
        auto conversion = migrateLegacyConfigAsync(*map, homeDir, homeDir);
        data = co_await std::move(conversion);
        replaceProfiles = storedVersion == 0;
    }
    auto applied = apply(std::move(data), replaceProfiles);
    Config config = co_await std::move(applied);
    if (clearClash)
        co_await prefs.clearClashConfig();
    // Without the marker the next start finds the saved settings under the
    // legacy marker, and keeps them and every stored row and file.
    auto marking = markCurrentLayout(prefs);
    co_await std::move(marking);
    co_return config;
}

namespace {
struct StoredIds {
    QSet<qint64> profiles;
    QSet<qint64> scripts;
};

// The files an earlier attempt of the conversion wrote under ids that the
// rows now replacing its rows no longer use. Only the conversion's own file
// names are touched; a file that cannot be removed is logged and left.
void removeReplacedFiles(const StoredIds &before, const MigrationData &data, bool profilesReplaced,
                         bool scriptsReplaced, const QString &homeDir)
{
    QSet<qint64> keptProfiles;
    for (const Profile &p : data.profiles)
        keptProfiles.insert(p.id);
    QSet<qint64> keptScripts;
    for (const Script &s : data.scripts)
        keptScripts.insert(s.id);
    const auto removeFile = [](const QString &dir, qint64 id, const QString &suffix) {
        const QString path = childPath(dir, QString::number(id) + suffix);
        const QFileInfo info(path);
        if (!info.isFile() || info.isSymLink())
            return;
        if (!QFile::remove(path))
            qCWarning(lcMigration) << "could not remove the file of an earlier conversion:" << path;
    };
    const QString profilesDir = QDir(homeDir).filePath(QStringLiteral("profiles"));
    const QString scriptsDir = QDir(homeDir).filePath(QStringLiteral("scripts"));
    // Without converted profiles the stored ones are kept (and their files);
    // the scripts go whenever the batch wrote anything, as it replaces them
    // then. A batch that wrote nothing replaced nothing, and every stored
    // row still names its file.
    for (const qint64 id : before.profiles)
        if (profilesReplaced && !keptProfiles.contains(id))
            removeFile(profilesDir, id, QStringLiteral(".yaml"));
    for (const qint64 id : before.scripts)
        if (scriptsReplaced && !keptScripts.contains(id))
            removeFile(scriptsDir, id, QStringLiteral(".js"));
}
} // namespace

QCoro::Task<Config> applyMigrationData(AppDatabase &db, PreferencesStore &prefs, MigrationData data,
                                       bool replaceProfiles, QString homeDir)
{
    const Config config =
        configFromStoredMap(data.configMap.is_null() ? std::nullopt : std::optional<Json>(data.configMap));
    const bool replacing = replaceProfiles && !data.profiles.empty();
    // The restore batch writes nothing at all without any of these.
    const bool batchWrites =
        !(data.profiles.empty() && data.scripts.empty() && data.rules.empty() && data.links.empty());
    // A conversion that runs again replaces the rows of the last attempt;
    // the files that attempt wrote under its own ids go with them.
    std::optional<StoredIds> before;
    if (replaceProfiles && !homeDir.isEmpty()) {
        auto reading = db.read<StoredIds>([](SqlConnection &conn) {
            StoredIds ids;
            conn.select(QStringLiteral("SELECT \"id\" FROM \"profiles\""), {},
                        [&](QSqlQuery &q) { ids.profiles.insert(q.value(0).toLongLong()); });
            conn.select(QStringLiteral("SELECT \"id\" FROM \"scripts\""), {},
                        [&](QSqlQuery &q) { ids.scripts.insert(q.value(0).toLongLong()); });
            return ids;
        });
        before = co_await std::move(reading);
    }
    // Both start now; the settings save does not wait for the database.
    auto stored = db.restore(data.profiles, data.scripts, data.rules, data.links, data.proxyGroups, replacing);
    auto saved = prefs.saveConfig(config);
    std::exception_ptr failure;
    try {
        co_await std::move(stored);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && before)
        removeReplacedFiles(*before, data, replacing, batchWrites, homeDir);
    const bool ok = co_await std::move(saved);
    if (failure)
        std::rethrow_exception(failure);
    if (!ok)
        throw AppError(QStringLiteral("settings_not_saved"),
                       msg::convertedSettingsNotSaved(prefs.unavailableReason().isEmpty() ? prefs.lastWriteError()
                                                                                    : prefs.unavailableReason()));
    co_return config;
}

} // namespace qv
