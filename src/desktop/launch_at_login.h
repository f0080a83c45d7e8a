#pragma once
// The login item: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<app>.desktop) that starts the running
// executable when the user logs in. Present and pointing at this executable
// means enabled; turning it off removes the file.

#include <QCoro/QCoroTask>
#include <QString>

namespace qv {

class LaunchAtLogin {
public:
    // `appName` names the entry and its file; `executable` is what it starts.
    LaunchAtLogin(QString appName, QString executable);

    // The process-wide item, configured on first use with the application's
    // name and the path of the running executable.
    static LaunchAtLogin &instance();

    [[nodiscard]] QString entryPath() const;
    // The file's contents. Fails with AppError "invalid_executable" when the
    // path holds control characters, which no entry can carry.
    [[nodiscard]] QString desktopEntry() const;

    // The entry exists, is not switched off by the desktop (Hidden,
    // X-GNOME-Autostart-enabled=false) and starts this executable.
    [[nodiscard]] bool isEnabled() const;
    // Writes the entry atomically / removes it; file failures raise FileError.
    QCoro::Task<> enable();
    QCoro::Task<> disable();
    // Brings the item in line with `wanted`; nothing is touched when it
    // already is. Off means no entry of this name at all, even one that
    // starts another copy of the program. Yields whether the item changed.
    QCoro::Task<bool> updateLoginItem(bool wanted);

private:
    [[nodiscard]] QString execLine() const;

    QString m_appName;
    QString m_executable;
};

} // namespace qv
