#include "runner/plugins.h"

#include "app/startup/platform_reads.h"
#include "desktop/desktop_brightness.h"
#include "desktop/launch_at_login.h"
#include "desktop/window_manager.h"
#include "model/utils.h"
#include "platform/quorvel_plugin.h"
#include "runner/net_label_plugin.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>


namespace qv {

namespace {

QPointer<WindowExtPlugin> &windowExtSlot()
{
    static QPointer<WindowExtPlugin> slot;
    return slot;
}

ChannelError notImplemented(const QString &method)
{
    return ChannelError(QStringLiteral("not_implemented"), QStringLiteral("Method %1 is not implemented").arg(method));
}

} // namespace

// ---- window extension -------------------------------------------------------------

WindowExtPlugin::WindowExtPlugin(ChannelRegistry &registry) : QObject(&registry), m_registry(registry) {}

WindowExtPlugin *WindowExtPlugin::instance() { return windowExtSlot(); }

void WindowExtPlugin::registerWith(ChannelRegistry &registry)
{
    unregister();
    windowExtSlot() = new WindowExtPlugin(registry);
}

void WindowExtPlugin::unregister()
{
    delete windowExtSlot().data();
    windowExtSlot() = nullptr;
}

QCoro::Task<bool> WindowExtPlugin::notifyShouldTerminate()
{
    const QString channel = QString::fromLatin1(kWindowExtChannel);
    if (!m_registry.hasMethodHandler(channel))
        co_return false;
    try {
        auto notice = m_registry.invoke(channel, QStringLiteral("shouldTerminate"));
        co_await std::move(notice);
    } catch (const ChannelError &e) {
        if (e.code() == QLatin1String(kMissingPlugin))
            co_return false;
        throw;
    }
    co_return true;
}

// ---- login item --------------------------------------------------------------------

namespace {

QCoro::Task<> setDesktopLoginItem(bool enabled)
{
    if (enabled) {
        auto enabling = LaunchAtLogin::instance().enable();
        co_await std::move(enabling);
    } else {
        auto disabling = LaunchAtLogin::instance().disable();
        co_await std::move(disabling);
    }
}

QCoro::Task<QVariant> loginItemHandler(LoginItemFacility facility, QString method, QVariant arguments)
{
    if (method == u"launchAtStartupIsEnabled")
        co_return QVariant(facility.isEnabled ? facility.isEnabled() : false);
    if (method == u"launchAtStartupSetEnabled") {
        const QVariantMap map = arguments.toMap();
        const QVariant value = map.value(QStringLiteral("setEnabledValue"));
        if (arguments.typeId() != QMetaType::QVariantMap || value.typeId() != QMetaType::Bool || !facility.setEnabled)
            co_return QVariant();
        try {
            auto change = facility.setEnabled(value.toBool());
            co_await std::move(change);
        } catch (const std::exception &e) {
            // The caller learns the outcome from "launchAtStartupIsEnabled".
            AppLogger::instance().log(QStringLiteral("login item change failed: %1").arg(QString::fromUtf8(e.what())),
                                      LogLevel::warning);
        }
        co_return QVariant();
    }
    throw notImplemented(method);
}

} // namespace

LoginItemFacility desktopLoginItemFacility()
{
    LoginItemFacility facility;
    facility.isEnabled = [] { return LaunchAtLogin::instance().isEnabled(); };
    facility.setEnabled = setDesktopLoginItem;
    return facility;
}

void registerLoginItemChannel(ChannelRegistry &registry, LoginItemFacility facility)
{
    registry.setMethodHandler(QString::fromLatin1(kLoginItemChannel),
                              [facility](QString method, QVariant arguments) {
                                  return loginItemHandler(facility, std::move(method), std::move(arguments));
                              });
}

// ---- dynamic colour ----------------------------------------------------------------

namespace {

QVariant argb(const QColor &color) { return QVariant(qint64(color.rgba())); }

QCoro::Task<QVariant> dynamicColorHandler(QString method, QVariant)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        co_return QVariant();
    const QPalette palette = QGuiApplication::palette();
    if (method == u"getAccentColor")
        co_return argb(palette.color(QPalette::Highlight));
    if (method == u"getCorePalette") {
        QVariantMap roles;
        roles.insert(QStringLiteral("window"), argb(palette.color(QPalette::Window)));
        roles.insert(QStringLiteral("windowText"), argb(palette.color(QPalette::WindowText)));
        roles.insert(QStringLiteral("base"), argb(palette.color(QPalette::Base)));
        roles.insert(QStringLiteral("text"), argb(palette.color(QPalette::Text)));
        roles.insert(QStringLiteral("button"), argb(palette.color(QPalette::Button)));
        roles.insert(QStringLiteral("highlight"), argb(palette.color(QPalette::Highlight)));
        co_return roles;
    }
    if (method == u"getBrightness") {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        switch (QGuiApplication::styleHints()->colorScheme()) {
        case Qt::ColorScheme::Dark:
            co_return QVariant(QStringLiteral("dark"));
        case Qt::ColorScheme::Light:
            co_return QVariant(QStringLiteral("light"));
        default:
            break;
        }
#endif
        // Qt 6.4 has no colour scheme: a dark window background means a dark desktop.
        co_return QVariant(brightnessOfPalette(palette) == Brightness::dark ? QStringLiteral("dark")
                                                                              : QStringLiteral("light"));
    }
    throw notImplemented(method);
}

} // namespace

void registerDynamicColorChannel(ChannelRegistry &registry)
{
    registry.setMethodHandler(QString::fromLatin1(kDynamicColorChannel), dynamicColorHandler);
}

// ---- registration ------------------------------------------------------------------

QStringList registerGeneratedPlugins(ChannelRegistry &registry, const ExtraPlugins &extra)
{
    QStringList keys;
    const auto add = [&](const char *key, const std::function<void(ChannelRegistry &)> &registerPlugin) {
        if (!registerPlugin)
            return;
        registerPlugin(registry);
        keys << QString::fromLatin1(key);
    };
    add("HotKeyManagerPlugin", extra.globalHotkeys);
    add("TrayManagerPlugin", extra.trayIcon);
    add("QuorvelApplePlugin", [](ChannelRegistry &r) { registerQuorvelPlugin(r); });
    add("NetLabelPlugin", [](ChannelRegistry &r) { NetLabelPlugin::registerWith(r); });
    add("WindowExtPlugin", WindowExtPlugin::registerWith);
    add("WindowManagerPlugin", extra.windowManagement);
    return keys;
}

} // namespace qv
