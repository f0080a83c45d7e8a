/*
 * Computes the theme's sizes and colours from its arguments alone, with no shared state. Colours
 * travel as 32-bit ARGB values and are unpacked into channels only where they are mixed or
 * measured. The size functions build on halfStrengthFactor(), and darkenColor() on contrastMix().
 */
#include "ui/controls/theme_math.h"

#include "model/settings.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace qv::ui {

double effectiveTextScale(const TextScale &setting, double platformScale)
{
    const double s = setting.enable ? setting.scale : platformScale;
    return std::clamp(s, 0.8, 1.4);
}

double halfStrengthFactor(double scale)
{
    return 1.0 + (scale - 1.0) * 0.5;
}

double scaledSpacing(double length, double scale)
{
    // At scale 0.8 the factor is 0.9, so a length of 10 becomes 9; at 1.4 the factor 1.2 is cut to
    // 1 and it stays 10.
    return length * std::min(1.0, halfStrengthFactor(scale));
}

double compactIconSize(double userScale)
{
    return 20.0 * halfStrengthFactor(userScale);
}

ColorScheme pureBlackScheme(ColorScheme scheme)
{
    // A container of 0 counts as unset and falls back to the surface. It must be read before the
    // surface turns black, or the fallback would start from black.
    QColor container = QColor::fromRgba(scheme.surfaceContainer ? scheme.surfaceContainer : scheme.surface);
    scheme.surface = 0xFF000000u;
    float h = 0, s = 0, l = 0, a = 0;
    container.getHslF(&h, &s, &l, &a);
    container.setHslF(h, s, std::clamp(l - 0.05f, 0.0f, 1.0f), a);
    scheme.surfaceContainer = container.rgba();
    return scheme;
}

quint32 contrastMix(quint32 argb, double t, bool dark)
{
    const QColor from = QColor::fromRgba(argb);
    const QColor to = dark ? QColor(Qt::white) : QColor(Qt::black);
    // Alpha is mixed too, and both targets are opaque, so a translucent colour also gains opacity
    // as t grows.
    auto lerp = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return QColor(lerp(from.red(), to.red()), lerp(from.green(), to.green()), lerp(from.blue(), to.blue()),
                  lerp(from.alpha(), to.alpha()))
        .rgba();
}

quint32 darkenColor(quint32 argb, int steps, bool dark)
{
    // With 2 steps t is 0.2: a channel of 100 becomes 80 in a light scheme and 131 in a dark one.
    return contrastMix(argb, std::clamp(steps, 0, 10) / 10.0, dark);
}

quint32 withAlpha(quint32 argb, int alpha)
{
    return (argb & 0x00FFFFFFu) | (quint32(std::clamp(alpha, 0, 255)) << 24);
}

quint32 composite(quint32 argb, quint32 below)
{
    // Black with alpha 51 over white: a is 0.2, so each channel is 255 * 0.8 = 204. The result is
    // opaque.
    const double a = qAlpha(argb) / 255.0;
    auto mix = [a](int top, int bottom) { return int(std::lround(top * a + bottom * (1.0 - a))); };
    return qRgb(mix(qRed(argb), qRed(below)), mix(qGreen(argb), qGreen(below)), mix(qBlue(argb), qBlue(below)));
}

double contrastRatio(quint32 a, quint32 b)
{
    auto luminance = [](quint32 argb) {
        auto linear = [](int channel) {
            const double c = channel / 255.0;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(qRed(argb)) + 0.7152 * linear(qGreen(argb)) + 0.0722 * linear(qBlue(argb));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so argument order does not matter. White on black gives 1.05
    // / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

quint32 statusTextColor(quint32 designArgb, quint32 sourceArgb, bool dark)
{
    // Only hue and chroma survive from the design colour; its own lightness is replaced by the
    // fixed tone.
    const Hct turned = Hct::fromArgb(harmonize(designArgb, sourceArgb));
    return TonalPalette::of(turned.hue, turned.chroma).tone(dark ? 80 : 40);
}

WindowLayout windowLayoutFor(double width)
{
    // Both bounds are inclusive: 600 is still compact and 840 still laptop.
    if (width <= 600)
        return WindowLayout::compact;
    if (width <= 840)
        return WindowLayout::laptop;
    return WindowLayout::desktop;
}

double textStyleLineHeight(const QString &style, double scale)
{
    // The Material 3 type scale's line heights: one line of the style is
    // this tall whatever the glyphs, so the layouts built on it agree with
    // what the text draws.
    static const std::pair<const char *, double> heights[] = {
        {"bodyLarge", 24}, {"bodyMedium", 20}, {"bodySmall", 16},
        {"titleMedium", 24}, {"titleSmall", 20}, {"labelSmall", 16},
    };
    for (const auto &[name, height] : heights)
        if (style == QLatin1String(name))
            return height * scale;
    return 0;
}

} // namespace qv::ui
