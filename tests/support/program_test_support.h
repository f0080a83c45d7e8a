#pragma once
// Running the built program Quorvel over a temporary root: its path, its
// home, and an environment whose data, configuration, cache and state
// directories (and the stand-in networksetup's state) lie under the root,
// offscreen, without the machine's system bus, with the program's debug log.

#include <QDir>
#include <QProcessEnvironment>
#include <QString>

namespace qv::test {

inline QString programPath()
{
    return QDir(qEnvironmentVariable("QUORVEL_BIN_DIR")).filePath(QStringLiteral("Quorvel"));
}

// The program's home for a run whose data directories are under `root`.
inline QString programHomeUnder(const QString &root) { return root + QStringLiteral("/data/Quorvel"); }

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
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + root + QStringLiteral("/no-bus"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quorvel.*.debug=true"));
    // The stand-in never reaches the desktop's real proxy settings.
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString());
    return env;
}

// The same directories for this process, for tests that build the
// program's objects in it; before anything reads a platform path.
inline void useProgramDirectoriesUnder(const QString &root)
{
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_STATE_HOME", (root + QStringLiteral("/state")).toUtf8());
    qputenv("QUORVEL_NETSETUP_STATE", (root + QStringLiteral("/netsetup.json")).toUtf8());
}

} // namespace qv::test
