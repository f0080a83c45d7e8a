#pragma once
// A helper set-up inside a test's own folder that no real helper answers:
// its socket, bundle, install and unit paths lie in the folder and systemd
// is not used. Tests give the bundle an installer script of their own and,
// where a removal must find something, an installed copy.
#include "platform/helper_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace qv::test {

inline HelperSettings scratchHelperSettings(const QTemporaryDir &dir)
{
    HelperSettings settings;
    settings.socketPath = dir.filePath(QStringLiteral("helper.sock"));
    settings.bundlePath = dir.filePath(QStringLiteral("Quorvel.app"));
    settings.installDir = dir.filePath(QStringLiteral("install"));
    settings.unitDir = dir.filePath(QStringLiteral("units"));
    settings.useSystemd = false;
    return settings;
}

// Where the bundle's installer lies.
inline QString scratchInstallerPath(const HelperSettings &settings)
{
    return settings.bundlePath + QStringLiteral("/Contents/Resources/tun-helper-install");
}

// Writes `script` as the bundle's installer, executable by its owner.
[[nodiscard]] inline bool writeScratchInstaller(const HelperSettings &settings, const QByteArray &script)
{
    const QString path = scratchInstallerPath(settings);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
        return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// An installed copy of the helper, as a removal finds it.
[[nodiscard]] inline bool markScratchHelperInstalled(const HelperSettings &settings)
{
    return QDir().mkpath(settings.installDir + QStringLiteral("/Quorvel.app"));
}

} // namespace qv::test
