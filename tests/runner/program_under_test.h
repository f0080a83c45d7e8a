#pragma once
// The built program run over a temporary root (program_test_support.h): its
// stored settings and what the stand-in networksetup reports.

#include "model/profile.h"
#include "storage/app_database.h"
#include "storage/daos.h"

#include "coro_test.h"
#include "program_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTest>

namespace qv::test {

// The stored settings: `configText` is the JSON text of the Config.
inline void writePreferences(const QString &root, const QString &configText)
{
    QDir().mkpath(programHomeUnder(root));
    QJsonObject prefs;
    prefs.insert(QStringLiteral("version"), 1);
    prefs.insert(QStringLiteral("config"), configText);
    QFile file(programHomeUnder(root) + QStringLiteral("/preferences.json"));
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
    AppDatabase db(programHomeUnder(root) + QStringLiteral("/database.sqlite"));
    runTask(db.profiles().put(profile), 10s);
    runTask(db.close(), 10s);
}

inline QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace qv::test
