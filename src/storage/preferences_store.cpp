/*
 * Keeps the application's preferences as one JSON object in a file, and the WebDAV password apart
 * from it in a SecretStore. The accessors first go through ensureLoaded, which reads the file once
 * into m_values; changes are made on a copy and handed to writeFile, which replaces m_values only
 * after the file is written. saveConfig and getConfigMap take the password out of the settings
 * document and put it back, sharing the flags that record what is known about the stored secret.
 * The free functions at the end upgrade stored settings and handle a store that cannot be loaded.
 */
#include "storage/preferences_store.h"

#include "platform/secret_store.h"
#include "storage/app_paths.h"
#include "model/util_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPrefs, "quorvel.preferences")

namespace qv {

namespace {

const std::string kConfigKey = "config";
const std::string kVersionKey = "version";
const std::string kClashConfigKey = "clash_config";
const std::string kSchemaKey = "quorvel_update_preference_schema";

// The slot is created on first use and shared by instance() and installInstance(), so whichever
// runs first decides which store exists.
std::unique_ptr<PreferencesStore> &storeSlot()
{
    static std::unique_ptr<PreferencesStore> store;
    return store;
}

// A preference holding a JSON document: stored as its text, though an
// object written directly is read as well.
std::optional<Json> documentOf(const Json &values, const std::string &key)
{
    const auto it = values.find(key);
    if (it == values.end())
        return std::nullopt;
    // Broken JSON and a document that is not an object both give the same empty result as a
    // missing key, so callers cannot tell these cases apart.
    try {
        Json doc = it->is_string() ? parseJson(QByteArray::fromStdString(it->get<std::string>())) : *it;
        if (doc.is_object())
            return doc;
    } catch (const DecodeError &) {
    }
    return std::nullopt;
}

std::optional<qint64> intOf(const Json &values, const std::string &key)
{
    const auto it = values.find(key);
    if (it == values.end() || !it->is_number())
        return std::nullopt;
    // Fractions are cut off towards zero, so a stored 1.9 reads as 1.
    if (it->is_number_float())
        return qint64(it->get<double>());
    return it->get<qint64>();
}

} // namespace

PreferencesStore::PreferencesStore(QString filePath, std::shared_ptr<SecretStore> secrets)
    : m_path(std::move(filePath)), m_secrets(std::move(secrets))
{
}

PreferencesStore::~PreferencesStore() = default;

PreferencesStore &PreferencesStore::instance()
{
    auto &s = storeSlot();
    if (!s)
        s = std::make_unique<PreferencesStore>(AppPaths::instance().preferencesFilePath(), defaultSecretStore());
    return *s;
}

// The previous store is destroyed here, so references obtained earlier from instance() must no
// longer be used.
void PreferencesStore::installInstance(std::unique_ptr<PreferencesStore> store)
{
    storeSlot() = std::move(store);
}

// The first outcome is kept for the life of the object, failures included: a file repaired later
// is not read again by this store. A missing file is a normal first start and counts as loaded.
QCoro::Task<bool> PreferencesStore::ensureLoaded()
{
    if (m_ready)
        co_return *m_ready;
    // Set before any work so that each failing path below leaves the store marked as not ready;
    // only the two successful paths turn it to true.
    m_ready = false;
    QFile file(m_path);
    if (!file.exists()) {
        m_ready = true;
        co_return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_unavailableReason = QStringLiteral("Cannot open the preference store: ") + file.errorString();
        qCWarning(lcPrefs).noquote() << m_unavailableReason;
        co_return false;
    }
    try {
        Json values = parseJson(file.readAll());
        if (!values.is_object())
            throw formatError(QStringLiteral("the preference store is not a JSON object"));
        m_values = std::move(values);
        m_ready = true;
    } catch (const DecodeError &e) {
        m_unavailableReason = QStringLiteral("The preference store is damaged: ") + e.message();
        qCWarning(lcPrefs).noquote() << m_unavailableReason;
    }
    co_return *m_ready;
}

// Callers reach this only after a successful load, so a damaged file is never overwritten by a
// save. On failure m_values still matches what was last read or written, and the reason is left in
// m_lastWriteError.
bool PreferencesStore::writeFile(const Json &next)
{
    // The file holds this already (a change undone before its save, as a
    // port the core refused and the settings took back): nothing to write,
    // so nothing a refusing home could fail.
    if (next == m_values && QFileInfo(m_path).isFile()) {
        m_lastWriteError.clear();
        return true;
    }
    // The directory may not exist yet when the first preference is saved.
    const QString dir = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(dir)) {
        m_lastWriteError = QStringLiteral("cannot create ") + dir;
        qCWarning(lcPrefs).noquote() << m_lastWriteError;
        return false;
    }
    if (QString reason; !saveWholeFile(m_path, dumpJson(next, 2), &reason)) {
        m_lastWriteError = QStringLiteral("cannot write ") + m_path + QStringLiteral(": ") + reason;
        qCWarning(lcPrefs).noquote() << m_lastWriteError;
        return false;
    }
    m_lastWriteError.clear();
    // Updated last, because the comparison at the top relies on m_values being the file's content.
    m_values = next;
    return true;
}

QCoro::Task<bool> PreferencesStore::isReady()
{
    co_return co_await ensureLoaded();
}

// The password goes to the secret store first and the settings document, without it, to the file
// second. Settings without davProps mean that there is no password, so the stored secret is
// removed.
QCoro::Task<bool> PreferencesStore::saveConfig(Config config)
{
    if (!co_await ensureLoaded())
        co_return false;
    Json doc = toJson(config);
    try {
        const std::optional<QString> password =
            config.davProps ? std::optional<QString>(config.davProps->password) : std::nullopt;
        if (config.davProps)
            doc["davProps"].erase("password");
        // The placeholder of a password that could not be read is not the
        // user's choice: writing it would erase the stored one.
        const bool unknown = m_secretUnread && password && password->isEmpty();
        // The secret store is left alone when the password equals the one it last took. While
        // m_secretKnown is false there is nothing reliable to compare with, so the password is
        // written even if it looks unchanged.
        if (!unknown && (m_lastSavedPassword != password || !m_secretKnown)) {
            if (password)
                co_await m_secrets->write(kDavPasswordSecretKey, *password);
            else
                co_await m_secrets->remove(kDavPasswordSecretKey);
            m_lastSavedPassword = password;
            m_secretKnown = true;
            m_secretUnread = false;
        }
        // A password that came from the file in clear text stays there as long as the secret store
        // would forget it at exit. With "p" in the file and a store that is not persistent, saving
        // "p" again puts it back into the document; saving "q" drops the clear copy for good.
        if (m_clearPassword && password == m_clearPassword && !m_secrets->isPersistent())
            doc["davProps"]["password"] = m_clearPassword->toStdString();
        else if (m_secrets->isPersistent() || password != m_clearPassword)
            m_clearPassword.reset();
    } catch (const std::exception &e) {
        // Without a place for the password nothing is written: the settings on
        // disk stay as they were rather than losing the password silently.
        m_lastWriteError = QStringLiteral("cannot store the WebDAV password: ") + QString::fromUtf8(e.what());
        qCWarning(lcPrefs).noquote() << m_lastWriteError;
        co_return false;
    }
    Json next = m_values;
    // The document is stored as text inside the outer JSON object, which is the form documentOf
    // parses again.
    next[kConfigKey] = dumpJson(doc).toStdString();
    co_return writeFile(next);
}

bool PreferencesStore::passwordKeptForThisRunOnly() const
{
    // True only for a non-empty password that would be lost at exit: the secret store does not
    // persist and the file holds no clear copy of that same value.
    return m_lastSavedPassword && !m_lastSavedPassword->isEmpty() && !m_secrets->isPersistent()
        && m_clearPassword != m_lastSavedPassword;
}

// Yields the settings document with the WebDAV password filled in, so readers need not know where
// it is kept. Reading can also write: a clear-text password found under davProps is moved to the
// secret store and the file rewritten. The result is empty when the store did not load or holds no
// usable document.
QCoro::Task<std::optional<Json>> PreferencesStore::getConfigMap()
{
    if (!co_await ensureLoaded())
        co_return std::nullopt;
    std::optional<Json> map = documentOf(m_values, kConfigKey);
    if (!map)
        co_return std::nullopt;
    // The legacy layout keeps the WebDAV settings under "dav"; the migration
    // carries its password over, and the file keeps it until a save can
    // hand it to a persistent store.
    if (const auto legacy = map->find("dav"); legacy != map->end() && legacy->is_object()) {
        const auto clear = legacy->find("password");
        if (clear != legacy->end() && clear->is_string() && !clear->get<std::string>().empty())
            m_clearPassword = toQString(clear->get<std::string>());
    }
    auto dav = map->find("davProps");
    if (dav == map->end() || !dav->is_object())
        co_return map;

    const auto clear = dav->find("password");
    if (clear != dav->end()) {
        // Written by an earlier build: the password moves to the secret store
        // and the file is rewritten without it, once a store that outlives
        // this run has taken it.
        bool moved = true;
        // An empty or non-text password has nothing to move; `moved` stays true and the entry is
        // simply erased below.
        if (clear->is_string() && !clear->get<std::string>().empty()) {
            const QString value = toQString(clear->get<std::string>());
            try {
                auto writing = m_secrets->write(kDavPasswordSecretKey, value);
                co_await std::move(writing);
                m_lastSavedPassword = value;
                m_secretKnown = true;
                // A store that lasts only for this run has accepted the value, but the file must
                // keep its copy or the password would be gone at the next start.
                moved = m_secrets->isPersistent();
            } catch (const std::exception &e) {
                qCWarning(lcPrefs) << "cannot move the WebDAV password into the secret store:" << e.what();
                moved = false;
            }
            if (!moved)
                m_clearPassword = value;
        }
        if (!moved)
            co_return map; // keep it readable; it stays where it was until a store answers
        Json cleaned = *map;
        cleaned["davProps"].erase("password");
        Json next = m_values;
        next[kConfigKey] = dumpJson(cleaned).toStdString();
        // The result may be ignored: if the write fails, m_values keeps the old document and the
        // next call tries the move again.
        writeFile(next);
    }
    std::optional<QString> password;
    try {
        password = co_await m_secrets->read(kDavPasswordSecretKey);
    } catch (const std::exception &e) {
        qCWarning(lcPrefs) << "cannot read the WebDAV password:" << e.what();
        // The caller gets an empty password as a placeholder; this flag stops saveConfig from
        // taking it for a deliberate change and overwriting the stored one.
        m_secretUnread = true;
    }
    (*map)["davProps"]["password"] = password.value_or(QString()).toStdString();
    co_return map;
}

QCoro::Task<std::optional<Json>> PreferencesStore::getClashConfigMap()
{
    if (!co_await ensureLoaded())
        co_return std::nullopt;
    co_return documentOf(m_values, kClashConfigKey);
}

QCoro::Task<> PreferencesStore::clearClashConfig()
{
    auto removing = remove(QString::fromStdString(kClashConfigKey));
    co_await std::move(removing);
}

// Zero stands for a missing or non-numeric entry and also for a store that failed to load.
QCoro::Task<qint64> PreferencesStore::getVersion()
{
    if (!co_await ensureLoaded())
        co_return 0;
    co_return intOf(m_values, kVersionKey).value_or(0);
}

QCoro::Task<bool> PreferencesStore::setVersion()
{
    auto setting = setInt(QString::fromStdString(kVersionKey), 1);
    co_return co_await std::move(setting);
}

// Counts the one-time steps of updatePreferenceSchema, independently of the layout number behind
// getVersion.
QCoro::Task<qint64> PreferencesStore::getPreferenceSchemaVersion()
{
    auto reading = getInt(QString::fromStdString(kSchemaKey));
    co_return (co_await std::move(reading)).value_or(0);
}

QCoro::Task<> PreferencesStore::setPreferenceSchemaVersion()
{
    auto setting = setInt(QString::fromStdString(kSchemaKey), 1);
    co_await std::move(setting);
}

QCoro::Task<std::optional<qint64>> PreferencesStore::getInt(QString key)
{
    if (!co_await ensureLoaded())
        co_return std::nullopt;
    co_return intOf(m_values, key.toStdString());
}

QCoro::Task<bool> PreferencesStore::setInt(QString key, qint64 value)
{
    if (!co_await ensureLoaded())
        co_return false;
    // Editing a copy keeps the old value readable if the write fails.
    Json next = m_values;
    next[key.toStdString()] = value;
    co_return writeFile(next);
}

QCoro::Task<std::optional<QString>> PreferencesStore::getString(QString key)
{
    if (!co_await ensureLoaded())
        co_return std::nullopt;
    const auto it = m_values.find(key.toStdString());
    if (it == m_values.end() || !it->is_string())
        co_return std::nullopt;
    co_return toQString(it->get<std::string>());
}

QCoro::Task<bool> PreferencesStore::setString(QString key, QString value)
{
    if (!co_await ensureLoaded())
        co_return false;
    Json next = m_values;
    next[key.toStdString()] = value.toStdString();
    co_return writeFile(next);
}

QCoro::Task<bool> PreferencesStore::remove(QString key)
{
    if (!co_await ensureLoaded())
        co_return false;
    // Removing an absent key succeeds without touching the file.
    if (!m_values.contains(key.toStdString()))
        co_return true;
    Json next = m_values;
    next.erase(key.toStdString());
    co_return writeFile(next);
}

QCoro::Task<bool> PreferencesStore::clear()
{
    if (!co_await ensureLoaded())
        co_return false;
    // A secret store that refuses does not stop the reset: the failure is logged, the password
    // flags stay as they were, and the file is still emptied. The version and schema entries go
    // too, so both read as 0 afterwards.
    try {
        co_await m_secrets->remove(kDavPasswordSecretKey);
        m_lastSavedPassword.reset();
        m_secretKnown = true;
        m_secretUnread = false;
    } catch (const std::exception &e) {
        qCWarning(lcPrefs) << "cannot remove the WebDAV password:" << e.what();
    }
    m_clearPassword.reset();
    co_return writeFile(Json::object());
}

QCoro::Task<> PreferencesStore::setBackingFileAside()
{
    // QFile::rename does not replace an existing file, so an older damaged copy has to go first.
    // The loaded state is not reset, and this object keeps reporting that it is not ready.
    QFile::remove(damagedFilePath());
    if (QFile::exists(m_path) && !QFile::rename(m_path, damagedFilePath())) {
        // Kept nowhere else would mean asking again at every start.
        qCWarning(lcPrefs) << "cannot move the damaged preference store aside; removing it";
        QFile::remove(m_path);
    }
    co_return;
}

// ---- settings from a stored document -------------------------------------------

Json updateNodeDnsDefaults(const Json &map)
{
    // Replaces DNS lists that still equal earlier defaults with the current ones and leaves lists
    // the user changed alone. The input is not modified; a map whose generation is not a number or
    // not 0, 1 or 2 comes back unchanged, while a missing or null one is treated like 0.
    const auto vIt = map.find("nodeDnsDefaultsVersion");
    const bool hasV = vIt != map.end() && !vIt->is_null();
    std::optional<qint64> v;
    if (hasV) {
        if (!vIt->is_number())
            return map;
        v = vIt->is_number_float() ? qint64(vIt->get<double>()) : vIt->get<qint64>();
        if (vIt->is_number_float() && vIt->get<double>() != double(*v))
            return map; // 1.5 is not a generation this rewrite knows
        if (*v != 0 && *v != 1 && *v != 2)
            return map;
    }
    const bool legacy = !v || *v == 0;
    Json result = map;
    // Stamped even when there is no DNS section below, so the rewrite does not look at this
    // document again once it is saved.
    result["nodeDnsDefaultsVersion"] = kNodeDnsDefaultsVersion;

    const auto patch = map.find("patchClashConfig");
    if (patch == map.end() || !patch->is_object())
        return result;
    const auto dns = patch->find("dns");
    if (dns == patch->end() || !dns->is_object())
        return result;
    Json newDns = *dns;

    const Dns defaults;
    const auto &fresh = defaults.defaultNameserver; // "tcp://"A, "tcp://"B, "https://"A"/dns-query", "system"
    const QString a = fresh[0].mid(6);
    auto asTexts = [](const Json &list) -> std::optional<std::vector<QString>> {
        std::vector<QString> out;
        // One entry that is not text makes the whole list unrecognised, so it is kept as it is.
        for (const auto &e : list) {
            if (!e.is_string())
                return std::nullopt;
            out.push_back(toQString(e.get<std::string>()));
        }
        return out;
    };
    auto prefix = [&](size_t n) { return std::vector<QString>(fresh.begin(), fresh.begin() + qsizetype(n)); };

    const auto list = dns->find("default-nameserver");
    if (list != dns->end() && list->is_array()) {
        const auto texts = asTexts(*list);
        bool replace = false;
        // Which old list counts as a default depends on the generation. The first address alone is
        // replaced only for a missing generation or 0, the first two entries for those and 1, and
        // the first three for each accepted generation. A two-entry list under generation 2 is
        // therefore kept as a choice.
        if (texts) {
            if (legacy && texts->size() == 1 && ((*texts)[0] == a || (*texts)[0] == fresh[0]))
                replace = true;
            if ((!v || *v != 2) && *texts == prefix(2))
                replace = true;
            if (*texts == prefix(3))
                replace = true;
        }
        if (replace)
            newDns["default-nameserver"] = Codec<std::vector<QString>>::encode(fresh);
    }
    const auto proxyNs = dns->find("proxy-server-nameserver");
    // Only a list holding nothing but the second of today's defaults is taken for the old default.
    if (legacy && proxyNs != dns->end() && proxyNs->is_array() && proxyNs->size() == 1 &&
        (*proxyNs)[0].is_string() && toQString((*proxyNs)[0].get<std::string>()) == defaults.proxyServerNameserver[1])
        newDns["proxy-server-nameserver"] = Codec<std::vector<QString>>::encode(defaults.proxyServerNameserver);

    Json newPatch = *patch;
    newPatch["dns"] = std::move(newDns);
    result["patchClashConfig"] = std::move(newPatch);
    return result;
}

// The DNS rewrite has to run before decoding, since it works on the raw document and its
// generation number. A decoding error is not caught here and reaches the caller.
Config configFromStoredMap(const std::optional<Json> &map)
{
    if (!map)
        return Config{};
    return fromJson<Config>(updateNodeDnsDefaults(*map));
}

// Turns automatic update checks on once per store; after the schema number is written, a user who
// switches them off is no longer overruled.
QCoro::Task<Config> updatePreferenceSchema(PreferencesStore &store, Config config,
                                           std::function<QCoro::Task<bool>(Config)> save)
{
    try {
        if (co_await store.getPreferenceSchemaVersion() >= 1)
            co_return config;
        Config next = config;
        if (!config.appSettingProps.autoCheckUpdate) {
            next.appSettingProps.autoCheckUpdate = true;
            // A refused save returns before the schema number is written, so the step is repeated
            // next time.
            if (!co_await save(next))
                co_return config;
        }
        co_await store.setPreferenceSchemaVersion();
        co_return next;
    } catch (const std::exception &e) {
        qCWarning(lcPrefs) << "preference schema step skipped:" << e.what();
        co_return config;
    }
}

// Does nothing for a store that loaded. Otherwise it ends in exit() whatever the answer, because
// the failed load is remembered and only a new start can read the file again.
QCoro::Task<> checkPreferencesCache(PreferencesStore &store, std::function<QCoro::Task<bool>()> confirmClear,
                                    std::function<void()> exit)
{
    if (co_await store.isReady())
        co_return;
    bool confirmed = false;
    try {
        confirmed = co_await confirmClear();
    } catch (const std::exception &e) {
        qCWarning(lcPrefs) << "the corrupt-store dialog failed:" << e.what();
    }
    // A dialog that failed counts as a refusal, which leaves the damaged file where it is.
    if (confirmed)
        co_await store.setBackingFileAside();
    exit();
}

} // namespace qv
