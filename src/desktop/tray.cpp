#include "desktop/tray.h"

#include "model/messages.h"
#include "model/utils.h"

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#ifdef QUORVEL_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace qv {

namespace {

// How often an X11 session without any tray looks for an XEmbed one.
constexpr std::chrono::seconds kXembedPollInterval{3};

bool onX11() { return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb"); }

// Whether an XEmbed tray holds the system-tray selection of the first
// screen, asked of the X server directly: asking Qt would make it settle
// for good on the kind of tray it uses (below).
bool xembedTrayPresent()
{
#ifdef QUORVEL_HAVE_XCB
    if (!onX11())
        return false;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    static const QByteArray name = QByteArrayLiteral("_NET_SYSTEM_TRAY_S0");
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, quint16(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool present = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return present;
#else
    return false;
#endif
}

TrayMenuEntry item(const QString &key, TrayMenuEntry::Type type, TrayCommand command, bool checked = false)
{
    TrayMenuEntry e;
    e.key = key;
    e.type = type;
    e.label = Messages::text(key);
    e.checked = checked;
    e.command = std::move(command);
    return e;
}

TrayCommand command(TrayCommand::Kind kind)
{
    TrayCommand c;
    c.kind = kind;
    return c;
}

TrayMenuEntry separator()
{
    TrayMenuEntry e;
    e.type = TrayMenuEntry::Type::separator;
    e.disabled = true;
    return e;
}

} // namespace

std::vector<TrayMenuEntry> buildTrayMenuEntries(const TrayState &state)
{
    using T = TrayMenuEntry::Type;
    using K = TrayCommand::Kind;
    std::vector<TrayMenuEntry> menu;

    menu.push_back(item(QStringLiteral("show"), T::normal, command(K::showWindow)));
    // A plain action: the label says what a press does, and a box that is
    // never checked would read as "off" while the proxy runs.
    menu.push_back(item(state.isStart ? QStringLiteral("stop") : QStringLiteral("start"), T::normal,
                        command(K::toggleStart)));
    menu.push_back(item(QStringLiteral("speedStatistics"), T::checkbox, command(K::toggleTrayTitle),
                        state.showTrayTitle));
    menu.push_back(separator());

    for (Mode mode : {Mode::rule, Mode::global, Mode::direct}) {
        TrayCommand c = command(K::changeMode);
        c.mode = mode;
        menu.push_back(item(enumName(mode), T::checkbox, c, state.mode == mode));
    }
    menu.push_back(separator());

    for (const Group &group : state.groups) {
        TrayMenuEntry sub;
        sub.type = T::submenu;
        sub.label = group.name;
        const QString *selectedPtr = state.selectedMap.find(group.name);
        const QString selected = selectedPtr ? *selectedPtr : QString();
        for (const Proxy &proxy : group.all) {
            TrayMenuEntry node;
            node.type = T::checkbox;
            node.label = proxy.name;
            node.checked = proxy.name == selected;
            node.command = command(K::changeProxy);
            node.command.groupName = group.name;
            node.command.proxyName = proxy.name;
            sub.submenu.push_back(std::move(node));
        }
        menu.push_back(std::move(sub));
    }
    if (!state.groups.empty())
        menu.push_back(separator());

    if (state.isStart) {
        menu.push_back(item(QStringLiteral("tun"), T::checkbox, command(K::toggleTun), state.tunEnable));
        menu.push_back(item(QStringLiteral("systemProxy"), T::checkbox, command(K::toggleSystemProxy),
                            state.systemProxy));
        menu.push_back(separator());
    }

    menu.push_back(item(QStringLiteral("autoLaunch"), T::checkbox, command(K::toggleAutoLaunch), state.autoLaunch));
    TrayCommand copy = command(K::copyEnvVar);
    copy.port = state.port;
    menu.push_back(item(QStringLiteral("copyEnvVar"), T::normal, copy));
    menu.push_back(separator());
    menu.push_back(item(QStringLiteral("exit"), T::normal, command(K::exit)));
    return menu;
}

QString proxyEnvCommand(qint64 port)
{
    return QStringLiteral("export all_proxy=http://127.0.0.1:") + QString::number(port);
}

void copyProxyEnvCommand(qint64 port)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(proxyEnvCommand(port));
}

namespace {
// Whole amounts, as the tray has room for, with the unit names and "/s" of
// the interface's language, as the dashboard writes them ("2 KB/s",
// "2 КБ/с").
QString traySpeedText(double bytesPerSecond)
{
    return Messages::format(QStringLiteral("perSecond"),
                            {formatBytes(bytesPerSecond).value + u' ' + localTrafficShow(bytesPerSecond).unit});
}
} // namespace

QString trayTitleText(bool showTitle, const Traffic &traffic)
{
    if (!showTitle)
        return {};
    return traySpeedText(traffic.up.toDouble()) + u'\n' + traySpeedText(traffic.down.toDouble());
}

QString trayToolTipText(bool showTitle, const Traffic &traffic)
{
    QString text = QString::fromLatin1(kTrayToolTip);
    if (showTitle)
        text += QStringLiteral("\n\u2191 ") + traySpeedText(traffic.up.toDouble()) + QStringLiteral("\n\u2193 ")
                + traySpeedText(traffic.down.toDouble());
    return text;
}

// ---- Tray --------------------------------------------------------------------

// A panel may start after the program (or restart): the icon appears as soon
// as one is there, announced by its StatusNotifier watcher taking its bus
// name, or found by a look for an XEmbed tray every few seconds.
//
// Qt chooses between a D-Bus and an XEmbed tray once, when its first tray
// icon is made, and keeps that choice: an icon made on X11 before any
// StatusNotifier watcher existed would never use one that appears later. So
// there the icon is made only once a tray is present.
Tray::Tray(QObject *parent, QDBusConnection bus) : QObject(parent), m_bus(std::move(bus))
{
    qRegisterMetaType<TrayCommand>();
    if (m_bus.isConnected()) {
        auto *watcher = new QDBusServiceWatcher(QString::fromLatin1(kStatusNotifierWatcher), m_bus,
                                                QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { showWhenHosted(true); });
    }
    if (onX11()) {
        m_xembedPoll = new QTimer(this);
        m_xembedPoll->setInterval(kXembedPollInterval);
        connect(m_xembedPoll, &QTimer::timeout, this, [this] {
            if (xembedTrayPresent())
                showWhenHosted();
        });
    }
    if (!onX11() || watcherPresent())
        createIcon();
}

void Tray::createIcon()
{
    if (m_icon)
        return;
    m_icon = new QSystemTrayIcon(this);
    // Left click shows the window; the context menu opens by itself on a
    // right click.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            emit commandTriggered(command(TrayCommand::Kind::showWindow));
    });
    if (!m_iconPicture.isNull())
        m_icon->setIcon(m_iconPicture);
    if (m_menu)
        m_icon->setContextMenu(m_menu);
    applyToolTip();
}

bool Tray::watcherPresent() const
{
    const QDBusConnectionInterface *bus = m_bus.isConnected() ? m_bus.interface() : nullptr;
    return bus && bus->isServiceRegistered(QString::fromLatin1(kStatusNotifierWatcher));
}

bool Tray::hostPresent() const
{
    if (watcherPresent())
        return true;
    return onX11() ? xembedTrayPresent() : QSystemTrayIcon::isSystemTrayAvailable();
}

bool Tray::isShown() const
{
    return !m_removed && m_icon && m_icon->isVisible() && hostPresent();
}

void Tray::showWhenHosted(bool again)
{
    if (m_removed || m_entries.empty())
        return; // not built yet, or gone: the first build shows it
    if (!hostPresent()) {
        if (m_xembedPoll && !m_xembedPoll->isActive())
            m_xembedPoll->start();
        return;
    }
    if (m_xembedPoll)
        m_xembedPoll->stop();
    createIcon();
    // A new watcher knows nothing of an icon shown to the one before it.
    if (again && m_icon->isVisible())
        m_icon->hide();
    m_icon->show();
}

Tray::~Tray()
{
    delete m_menu.data();
}

QIcon Tray::trayPicture()
{
    const QImage shape = QImage(QString::fromLatin1(kTrayIconPath)).convertToFormat(QImage::Format_ARGB32);
    if (shape.isNull())
        return {};
    // A template picture is its alpha channel. The rim is that shape grown
    // by kRim pixels (the largest alpha within the distance), in dark ink;
    // the shape itself lies over it in light ink.
    constexpr int kRim = 2;
    constexpr QRgb kLight = qRgb(0xf4, 0xf4, 0xf4);
    constexpr QRgb kDark = qRgb(0x1a, 0x1a, 0x1a);
    QImage picture(shape.size(), QImage::Format_ARGB32);
    for (int y = 0; y < shape.height(); ++y)
        for (int x = 0; x < shape.width(); ++x) {
            int rim = 0;
            for (int dy = -kRim; dy <= kRim; ++dy)
                for (int dx = -kRim; dx <= kRim; ++dx)
                    if (dx * dx + dy * dy <= kRim * kRim && shape.valid(x + dx, y + dy))
                        rim = std::max(rim, qAlpha(shape.pixel(x + dx, y + dy)));
            const double ink = qAlpha(shape.pixel(x, y)) / 255.0;
            const auto mix = [ink](int light, int dark) { return int(std::lround(light * ink + dark * (1 - ink))); };
            picture.setPixel(x, y, qRgba(mix(qRed(kLight), qRed(kDark)), mix(qGreen(kLight), qGreen(kDark)),
                                         mix(qBlue(kLight), qBlue(kDark)), std::max(rim, qAlpha(shape.pixel(x, y)))));
        }
    return QIcon(QPixmap::fromImage(picture));
}

void Tray::buildTrayMenu(const TrayState &state, const Traffic &traffic)
{
    m_removed = false;
    if (m_iconPicture.isNull()) {
        m_iconPicture = trayPicture();
        if (m_icon)
            m_icon->setIcon(m_iconPicture);
    }
    m_entries = buildTrayMenuEntries(state);
    QMenu *fresh = buildMenu(m_entries, nullptr);
    if (m_icon)
        m_icon->setContextMenu(fresh);
    // A click in the old menu may be what caused this rebuild, so it goes
    // once control is back in the event loop.
    if (m_menu)
        m_menu->deleteLater();
    m_menu = fresh;
    updateTrayTitle(state.showTrayTitle, traffic);
    // Without a panel to hold it (offscreen, a bare X server) showing only
    // warns; it is shown once a panel appears.
    showWhenHosted();
}

QMenu *Tray::buildMenu(const std::vector<TrayMenuEntry> &entries, QMenu *parentMenu)
{
    auto *menu = parentMenu ? new QMenu(parentMenu) : new QMenu();
    // A group of a large profile holds a thousand nodes or more: laid out
    // in columns its submenu runs off the screen and its last nodes cannot
    // be reached. Scrolling keeps each menu within the screen; the
    // submenus are the menu's children and take the sheet over.
    if (!parentMenu)
        menu->setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; }"));
    fillMenu(menu, entries);
    return menu;
}

void Tray::fillMenu(QMenu *menu, const std::vector<TrayMenuEntry> &entries)
{
    // The modes, and a group's nodes, are one choice each: a click on the
    // ticked one changes nothing, so no rebuild comes to restore its tick,
    // and a plain checkable action would have dropped it.
    QActionGroup *modes = nullptr;
    QActionGroup *nodes = nullptr;
    const auto choiceGroup = [menu](QActionGroup *&group) {
        if (!group)
            group = new QActionGroup(menu);
        return group;
    };
    for (const TrayMenuEntry &entry : entries) {
        switch (entry.type) {
        case TrayMenuEntry::Type::separator:
            menu->addSeparator();
            break;
        case TrayMenuEntry::Type::submenu: {
            // Filled when it opens: a group's submenu holds one action per
            // node, thousands with a large profile, and most are never opened.
            auto *sub = new QMenu(menu);
            sub->setTitle(entry.label);
            sub->setEnabled(!entry.disabled);
            auto inner = std::make_shared<const std::vector<TrayMenuEntry>>(entry.submenu);
            connect(sub, &QMenu::aboutToShow, this, [this, sub, inner] {
                if (sub->actions().isEmpty())
                    fillMenu(sub, *inner);
                // It opens on the ticked node, scrolled to it in a long
                // group. Once shown: before that the menu has no place to
                // scroll in, and opening by keyboard marks the first item.
                const auto actions = sub->actions();
                const auto ticked = std::find_if(actions.begin(), actions.end(),
                                                 [](const QAction *a) { return a->isChecked(); });
                if (ticked != actions.end())
                    QMetaObject::invokeMethod(sub, [sub, current = QPointer<QAction>(*ticked)] {
                        if (sub->isVisible() && current)
                            sub->setActiveAction(current);
                    }, Qt::QueuedConnection);
            });
            menu->addMenu(sub);
            break;
        }
        case TrayMenuEntry::Type::normal:
        case TrayMenuEntry::Type::checkbox: {
            QAction *action = menu->addAction(entry.label);
            action->setEnabled(!entry.disabled);
            if (entry.type == TrayMenuEntry::Type::checkbox) {
                action->setCheckable(true);
                action->setChecked(entry.checked);
                if (entry.command.kind == TrayCommand::Kind::changeMode)
                    choiceGroup(modes)->addAction(action);
                else if (entry.command.kind == TrayCommand::Kind::changeProxy)
                    choiceGroup(nodes)->addAction(action);
            }
            const TrayCommand cmd = entry.command;
            connect(action, &QAction::triggered, this, [this, cmd] {
                if (cmd.kind == TrayCommand::Kind::copyEnvVar)
                    copyProxyEnvCommand(cmd.port);
                emit commandTriggered(cmd);
            });
            break;
        }
        }
    }
}

void Tray::updateTrayTitle(bool showTitle, const Traffic &traffic)
{
    m_title = trayTitleText(showTitle, traffic);
    m_toolTip = trayToolTipText(showTitle, traffic);
    applyToolTip();
}

void Tray::applyToolTip()
{
    if (m_icon)
        m_icon->setToolTip(toolTip());
}

void Tray::remove()
{
    m_removed = true;
    if (m_xembedPoll)
        m_xembedPoll->stop();
    if (m_icon) {
        m_icon->hide();
        m_icon->setContextMenu(nullptr);
    }
    if (m_menu)
        m_menu->deleteLater();
    m_menu = nullptr;
    m_entries.clear();
}

} // namespace qv
