#pragma once
// The built program run over a temporary root: its environment (data,
// configuration and cache under the root, offscreen, the stand-in network
// programs keeping their state there), its stored settings and what the
// stand-in networksetup reports.

#include "model/profile.h"
#include "storage/app_database.h"
#include "storage/daos.h"

#include "coro_test.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTest>

namespace qv::test {

inline QString program() { return qEnvironmentVariable("QUORVEL_BIN_DIR") + QStringLiteral("/Quorvel"); }

// The program's home under the root (the platform's data location).
inline QString programHome(const QString &root) { return root + QStringLiteral("/data/Quorvel"); }

inline QProcessEnvironment programEnvironment(const QString &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    env.insert(QStringLiteral("QUORVEL_NETSETUP_STATE"), root + QStringLiteral("/netsetup.json"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// The stored settings: `configText` is the JSON text of the Config.
inline void writePreferences(const QString &root, const QString &configText)
{
    QDir().mkpath(programHome(root));
    QJsonObject prefs;
    prefs.insert(QStringLiteral("version"), 1);
    prefs.insert(QStringLiteral("config"), configText);
    QFile file(programHome(root) + QStringLiteral("/preferences.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(prefs).toJson());
}

inline void writePreferences(const QString &root, const QJsonObject &config)
{
    writePreferences(root, QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
}

// Whether the first network service has its web proxy on.
inline bool webProxyEnabled(const QString &root)
{
    QFile file(root + QStringLiteral("/netsetup.json"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonArray services = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("services")).toArray();
    return !services.isEmpty()
           && services.first().toObject().value(QStringLiteral("webProxy")).toObject().value(QStringLiteral("enabled")).toBool();
}

// Settings of a user past the disclaimer whose current profile is 1; `app`
// adds to the app settings.
inline QJsonObject settingsWithProfileOne(QJsonObject app = {})
{
    app.insert(QStringLiteral("disclaimerAccepted"), true);
    app.insert(QStringLiteral("dashboardWidgets"), QJsonArray());
    QJsonObject config;
    config.insert(QStringLiteral("appSettingProps"), app);
    config.insert(QStringLiteral("currentProfileId"), 1);
    return config;
}

// A stored profile, as an earlier run left it.
inline void storeProfile(const QString &root, const Profile &profile)
{
    using namespace std::chrono_literals;
    AppDatabase db(programHome(root) + QStringLiteral("/database.sqlite"));
    runTask(db.profiles().put(profile), 10s);
    runTask(db.close(), 10s);
}

inline QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace qv::test
