/*
 * Brings the login item to a wanted state in two ways: by calls over a channel, or by reading,
 * writing and deleting an autostart file directly. Both `updateLoginItem` versions read the
 * present state first and act only on a difference. In the file version `execLine` feeds both the
 * writer and `isEnabled`, so an entry counts as enabled only if it holds the very line that
 * `enable` would write.
 */
#include "desktop/launch_at_login.h"

#include "desktop/desktop_entry.h"

#include "model/l10n/msg.h"
#include "model/util_error.h"
#include "platform/channels.h"
#include "model/util_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>

namespace qv {

// Only a reference is kept, so the registry must outlive this object and its running calls.
LoginItemChannel::LoginItemChannel(ChannelRegistry &registry) : m_registry(registry) {}

QCoro::Task<bool> LoginItemChannel::updateLoginItem(bool wanted)
{
    const QString channel = QString::fromLatin1(kLoginItemChannel);
    auto asking = m_registry.invoke(channel, QStringLiteral("launchAtStartupIsEnabled"));
    const QVariant enabled = co_await std::move(asking);
    // An empty reply converts to false and so counts as "not enabled": with `wanted` false nothing
    // more is sent, with true the set call follows.
    if (enabled.toBool() == wanted)
        co_return false;
    QVariantMap arguments;
    arguments.insert(QStringLiteral("setEnabledValue"), wanted);
    auto setting = m_registry.invoke(channel, QStringLiteral("launchAtStartupSetEnabled"), arguments);
    co_await std::move(setting);
    co_return true;
}

LaunchAtLogin::LaunchAtLogin(QString appName, QString executable)
    : m_appName(std::move(appName)), m_executable(std::move(executable))
{
}

LaunchAtLogin &LaunchAtLogin::instance()
{
    // The path is fixed at the first call, which must come after the QCoreApplication exists.
    static LaunchAtLogin item(QStringLiteral("Quorvel"), QCoreApplication::applicationFilePath());
    return item;
}

QString LaunchAtLogin::entryPath() const
{
    QString fileName = m_appName;
    // A slash would otherwise name a subdirectory: "A/B" gives "A_B.desktop", while the Name line
    // keeps "A/B".
    fileName.replace(u'/', u'_');
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(configHome).filePath(QStringLiteral("autostart/") + fileName + QStringLiteral(".desktop"));
}

QString LaunchAtLogin::execLine() const
{
    // A line break in either text would end its line and start another key. The name is checked
    // here too because `desktopEntry` inserts it unescaped.
    if (hasControlCharacters(m_executable) || hasControlCharacters(m_appName))
        throw AppError(QStringLiteral("invalid_executable"),
                       msg::executableNotStartableAtLogin(m_executable));
    return QStringLiteral("Exec=") + execProgram(m_executable);
}

QString LaunchAtLogin::desktopEntry() const
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=")
           + m_appName + u'\n' + execLine()
           + QStringLiteral("\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n");
}

bool LaunchAtLogin::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString wantedExec = execLine();
    bool inMainGroup = false;
    bool execMatches = false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(u'[')) {
            // Exec and the switches count only in the main group, not in a group such as "[Desktop
            // Action x]".
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        // A match does not end the loop, since a later "Hidden=true" must still win.
        if (line == wantedExec)
            execMatches = true;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QStringLiteral("Hidden") && value == QStringLiteral("true"))
            return false;
        if (key == QStringLiteral("X-GNOME-Autostart-enabled") && value == QStringLiteral("false"))
            return false;
    }
    return execMatches;
}

QCoro::Task<> LaunchAtLogin::enable()
{
    // The text is built before the write starts, so an invalid path throws with the old file
    // untouched.
    auto write = writeFileCreating(entryPath(), desktopEntry());
    co_await std::move(write);
}

QCoro::Task<> LaunchAtLogin::disable()
{
    auto remove = deleteIfExists(entryPath());
    co_await std::move(remove);
}

QCoro::Task<bool> LaunchAtLogin::updateLoginItem(bool wanted)
{
    // An entry left behind by another copy of the program still starts
    // something at login, so "off" means no entry at all.
    const bool current = wanted ? isEnabled() : QFile::exists(entryPath());
    if (current == wanted)
        co_return false;
    if (wanted) {
        auto t = enable();
        co_await std::move(t);
    } else {
        auto t = disable();
        co_await std::move(t);
    }
    co_return true;
}

} // namespace qv
