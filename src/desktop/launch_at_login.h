#pragma once
// The login item: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<app>.desktop) that starts the running
// executable when the user logs in. Present and pointing at this executable
// means enabled; turning it off removes the file.

#include <QCoro/QCoroTask>
#include <QString>

namespace qv {

class ChannelRegistry;

// The runner's login-item channel; its methods are "launchAtStartupIsEnabled"
// and "launchAtStartupSetEnabled" ({"setEnabledValue": bool}).
inline constexpr auto kLoginItemChannel = "launch_at_startup";

// What brings the login item in line with the wanted state.
class LoginItemControl {
public:
    virtual ~LoginItemControl() = default;
    // Nothing is touched when the item already is as wanted. Yields whether
    // it was asked to change.
    virtual QCoro::Task<bool> updateLoginItem(bool wanted) = 0;
};

// The application's side of the runner's login-item channel: the runner's
// facility writes the item, so the application never touches it directly.
class LoginItemChannel final : public LoginItemControl {
public:
    explicit LoginItemChannel(ChannelRegistry &registry);
    // Asks whether the item is enabled, then sets it when that differs.
    // Fails with ChannelError when the runner has no login-item channel.
    QCoro::Task<bool> updateLoginItem(bool wanted) override;

private:
    ChannelRegistry &m_registry;
};

// The runner's facility: the XDG autostart entry itself.
class LaunchAtLogin : public LoginItemControl {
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
    QCoro::Task<bool> updateLoginItem(bool wanted) override;

private:
    [[nodiscard]] QString execLine() const;

    QString m_appName;
    QString m_executable;
};

} // namespace qv
