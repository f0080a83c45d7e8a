#pragma once
// The preference store: one JSON object kept in "preferences.json" in the
// home directory, holding
//   "config"                           the settings document, as JSON text
//   "version"                          data layout marker (1 = current)
//   "clash_config"                     legacy core settings, as JSON text
//   "quorvel_update_preference_schema" last preference schema step applied
// and any further integer or text preference a caller asks for.
//
// The file is read once, on first use; when it exists but cannot be read or
// is not a JSON object, the store is "unavailable" for the whole run (reads
// give nothing, writes do nothing, so the damaged file stays as it was) and
// the start-up check asks the user whether to clear it; clearing keeps the
// damaged file as "preferences.json.damaged". A missing file is an empty, available store. Every
// write replaces the file atomically.
//
// The WebDAV password never reaches the file: saveConfig moves it into the
// secret store and getConfigMap puts it back into the map it returns. A
// document that still holds a password (written by an earlier build) has it
// moved into the secret store and removed from the file on first read.

#include "model/json.h"
#include "model/settings.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qv {

class SecretStore;

inline const QString kDavPasswordSecretKey = QStringLiteral("webdav.password");

class PreferencesStore {
public:
    PreferencesStore(QString filePath, std::shared_ptr<SecretStore> secrets);
    ~PreferencesStore();

    // The process-wide store in the home directory of AppPaths::instance(),
    // with defaultSecretStore(); created on first use.
    static PreferencesStore &instance();
    // Replaces the process-wide store (tests).
    static void installInstance(std::unique_ptr<PreferencesStore> store);

    [[nodiscard]] const QString &filePath() const { return m_path; }

    // True when the backing file opened (or did not exist yet).
    QCoro::Task<bool> isReady();
    // Why the store is unavailable; empty while it is fine.
    [[nodiscard]] QString unavailableReason() const { return m_unavailableReason; }

    // Writes `config` under "config" (without the WebDAV password, which goes
    // to the secret store); false when the store is unavailable or a write failed.
    // A password found in the clear in the file stays there, unchanged, until
    // a persistent secret store took it; an empty password standing for one
    // that could not be read leaves the stored password alone.
    QCoro::Task<bool> saveConfig(Config config);
    // The stored settings document with the WebDAV password filled in, or
    // none when unavailable, absent, not JSON or not an object. Never fails.
    QCoro::Task<std::optional<Json>> getConfigMap();
    QCoro::Task<std::optional<Json>> getClashConfigMap();
    QCoro::Task<> clearClashConfig();
    // 0 when absent or unavailable.
    QCoro::Task<qint64> getVersion();
    QCoro::Task<bool> setVersion();

    QCoro::Task<qint64> getPreferenceSchemaVersion();
    QCoro::Task<> setPreferenceSchemaVersion();

    // Plain preferences for other layers (e.g. the managed-profile schema marker).
    QCoro::Task<std::optional<qint64>> getInt(QString key);
    QCoro::Task<bool> setInt(QString key, qint64 value);
    QCoro::Task<std::optional<QString>> getString(QString key);
    QCoro::Task<bool> setString(QString key, QString value);
    QCoro::Task<bool> remove(QString key);
    // Removes every preference (and the WebDAV password).
    QCoro::Task<bool> clear();

    // Moves the backing file aside to "<file>.damaged" (replacing an older
    // one), the start-up check's answer to "clear it": the next start begins
    // with default settings, and what the file held is not lost.
    QCoro::Task<> setBackingFileAside();
    [[nodiscard]] QString damagedFilePath() const { return m_path + QStringLiteral(".damaged"); }
    // Why the last write failed; empty after a successful one.
    [[nodiscard]] QString lastWriteError() const { return m_lastWriteError; }
    // The WebDAV password last saved lives only in memory: no keychain took
    // it (none answers, or its prompt was refused) and the file holds no
    // copy, so the next start will not have it.
    [[nodiscard]] bool passwordKeptForThisRunOnly() const;

private:
    QCoro::Task<bool> ensureLoaded();
    bool writeFile(const Json &next);

    QString m_path;
    std::shared_ptr<SecretStore> m_secrets;
    std::optional<bool> m_ready; // the latch: resolved once per run
    QString m_unavailableReason;
    QString m_lastWriteError;
    Json m_values = Json::object();
    // The password last handed to the secret store, so the debounced saves do
    // not write the keychain each time.
    std::optional<QString> m_lastSavedPassword;
    bool m_secretKnown = false;
    // A password an earlier build left in the file in the clear, while no
    // persistent secret store has taken it: the file copy is the only one
    // that outlives this run, so saves keep it until a keychain write works.
    std::optional<QString> m_clearPassword;
    // Reading the stored password failed: the empty password handed out
    // stands for "unknown" and is never written over the stored one.
    bool m_secretUnread = false;
};

// ---- settings from a stored document -------------------------------------------

// Brings the stored DNS defaults to generation 3 (pure; see docs/storage.md).
Json updateNodeDnsDefaults(const Json &map);
// The default Config for none; otherwise updateNodeDnsDefaults and the Config
// reader, whose DecodeError reaches the caller.
Config configFromStoredMap(const std::optional<Json> &map);

// The one-time preference schema step: turns automatic update checks on once.
// Never fails; returns the config to continue with.
QCoro::Task<Config> updatePreferenceSchema(PreferencesStore &store, Config config,
                                           std::function<QCoro::Task<bool>(Config)> save);

// The start-up check for an unavailable store: asks `confirmClear` (the
// "cache is corrupt" dialog), sets the backing file aside when confirmed, and
// calls `exit` either way. Does nothing when the store is ready.
QCoro::Task<> checkPreferencesCache(PreferencesStore &store, std::function<QCoro::Task<bool>()> confirmClear,
                                    std::function<void()> exit);

} // namespace qv
