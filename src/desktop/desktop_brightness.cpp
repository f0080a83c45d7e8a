#include "desktop/desktop_brightness.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace qv {

Brightness brightnessOfPalette(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
}

Brightness desktopBrightness()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return Brightness::dark;
    return brightnessOfPalette(QGuiApplication::palette());
}

BrightnessWatcher::BrightnessWatcher(QObject *parent) : QObject(parent), m_current(desktopBrightness())
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

bool BrightnessWatcher::eventFilter(QObject *watched, QEvent *event)
{
    // Every object hears of the application's palette change; the
    // application's own event is the one to act on. A theme switch reaches
    // the windows.
    const bool paletteChange = event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance();
    const bool themeChange = event->type() == QEvent::ThemeChange && watched->isWindowType();
    if (paletteChange || themeChange) {
        const Brightness now = desktopBrightness();
        if (now != m_current) {
            m_current = now;
            emit changed(now);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qv
