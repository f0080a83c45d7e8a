#pragma once
// The tray: an icon in the panel with a context menu that mirrors the most
// used controls, and the current speed (in the tooltip on Linux, where the
// panel has no room for a title).
//
// The menu is first built as plain data (`buildTrayMenuEntries`) from the
// tray state, so what the menu holds can be checked without a system tray;
// `Tray` turns that list into QMenu actions. A click never runs anything here:
// it comes out as a `TrayCommand` through `commandTriggered`, and the
// application connects it to its actions.

#include "model/view_state.h"

#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

class QSystemTrayIcon;
class QTimer;

namespace qv {

// What a menu item asks the application to do.
struct TrayCommand {
    enum class Kind {
        none,              // separators and submenus
        showWindow,        // show and focus the window
        toggleStart,       // start or stop the proxy
        toggleTrayTitle,   // the speed statistics on or off
        changeMode,        // `mode`
        changeProxy,       // `groupName` to `proxyName`
        toggleTun,
        toggleSystemProxy,
        toggleAutoLaunch,
        copyEnvVar,        // the proxy variables for `port` to the clipboard
        exit,
    };
    Kind kind = Kind::none;
    Mode mode = Mode::rule;
    QString groupName;
    QString proxyName;
    qint64 port = 0;

    friend bool operator==(const TrayCommand &, const TrayCommand &) = default;
};

struct TrayMenuEntry {
    enum class Type { normal, checkbox, separator, submenu };
    QString key; // the message key of the label; empty for separators, groups and nodes
    Type type = Type::normal;
    QString label;
    bool checked = false;
    bool disabled = false;
    std::vector<TrayMenuEntry> submenu;
    TrayCommand command;

    friend bool operator==(const TrayMenuEntry &, const TrayMenuEntry &) = default;
};

// The context menu for `state`, labels in the current language.
[[nodiscard]] std::vector<TrayMenuEntry> buildTrayMenuEntries(const TrayState &state);

// "export all_proxy=http://127.0.0.1:<port>"
[[nodiscard]] QString proxyEnvCommand(qint64 port);
// Puts `proxyEnvCommand(port)` on the clipboard.
void copyProxyEnvCommand(qint64 port);

// The speed as two lines, upload over download ("2 KB/s\n0 B/s"); empty when
// the title is off.
[[nodiscard]] QString trayTitleText(bool showTitle, const Traffic &traffic);
// The tooltip where the panel shows no title: the name, then (with the title
// on) each speed on its own line behind its arrow ("Quorvel\n↑ 2 KB/s\n↓ 0 B/s").
[[nodiscard]] QString trayToolTipText(bool showTitle, const Traffic &traffic);

inline constexpr auto kTrayToolTip = "Quorvel";
inline constexpr auto kTrayIconPath = ":/assets/images/icon/status_1.png";
inline constexpr auto kAppIconPath = ":/assets/images/icon/app_icon.png";

// The bus name of the StatusNotifier watcher that panels with a D-Bus tray
// own while they run.
inline constexpr auto kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";

class Tray : public QObject {
    Q_OBJECT
public:
    // `bus`: where a panel's StatusNotifier watcher appears (the session bus).
    explicit Tray(QObject *parent = nullptr, QDBusConnection bus = QDBusConnection::sessionBus());
    ~Tray() override;

    // Sets icon and tooltip, replaces the whole context menu, then the title.
    void buildTrayMenu(const TrayState &state, const Traffic &traffic);
    void updateTrayTitle(bool showTitle, const Traffic &traffic);
    // Hides the icon and drops the menu (the exit path).
    void remove();

    [[nodiscard]] QMenu *menu() const { return m_menu; }
    // None while the icon waits for a tray to appear (see showWhenHosted).
    [[nodiscard]] QSystemTrayIcon *trayIcon() const { return m_icon; }
    [[nodiscard]] QString title() const { return m_title; }
    [[nodiscard]] QString toolTip() const { return m_toolTip; }
    [[nodiscard]] const std::vector<TrayMenuEntry> &entries() const { return m_entries; }
    // Whether the icon stands in a panel now, so the user can bring a
    // hidden window back through it.
    [[nodiscard]] bool isShown() const;

    // The packaged template picture ("status_1.png", the same whatever the
    // proxy does) in light ink inside a dark rim. Only macOS tints template
    // pictures for its menu bar; a Linux panel draws the picture as it is, and
    // its colour follows the panel's own theme, not the program's: light or
    // dark, one of the two stands out from it.
    [[nodiscard]] static QIcon trayPicture();

signals:
    void commandTriggered(const qv::TrayCommand &command);

private:
    QMenu *buildMenu(const std::vector<TrayMenuEntry> &entries, QMenu *parentMenu);
    void fillMenu(QMenu *menu, const std::vector<TrayMenuEntry> &entries);
    void applyToolTip();
    void createIcon();
    // Whether a panel can hold the icon now: a StatusNotifier watcher on the
    // bus, or (on X11) an XEmbed tray, or Qt's own answer elsewhere.
    [[nodiscard]] bool hostPresent() const;
    [[nodiscard]] bool watcherPresent() const;
    // Shows the icon once a panel is there, creating it first when it waited;
    // `again`: a panel (re)appeared, so a shown icon registers anew.
    void showWhenHosted(bool again = false);

    QDBusConnection m_bus;
    QTimer *m_xembedPoll = nullptr;
    QIcon m_iconPicture;
    bool m_removed = false;
    QSystemTrayIcon *m_icon = nullptr;
    QPointer<QMenu> m_menu;
    std::vector<TrayMenuEntry> m_entries;
    QString m_title;
    QString m_toolTip = QString::fromLatin1(kTrayToolTip);
};

} // namespace qv

Q_DECLARE_METATYPE(qv::TrayCommand)
