#pragma once
// The arithmetic of the theme: text scale, spacing, the pure-black dark
// scheme and the mixed colours. Pure functions, so tests need no QML.

#include "model/color_scheme.h"

#include <QString>

namespace qv {
struct TextScale;
}

namespace qv::ui {

// The user's scale when enabled, else the platform's, clamped to 0.8 .. 1.4.
[[nodiscard]] double effectiveTextScale(const TextScale &setting, double platformScale);
// Sizes that follow the text at half strength: 1 + (s - 1) * 0.5.
[[nodiscard]] double halfStrengthFactor(double scale);
// Spacings shrink below a scale of 1 and never grow: min(1, half strength).
[[nodiscard]] double scaledSpacing(double length, double scale);
// The icon size of compact icon buttons (20 at scale 1; not clamped).
[[nodiscard]] double compactIconSize(double userScale);

// The dark scheme with a black surface and its surface container darkened
// by 0.05 of lightness.
[[nodiscard]] ColorScheme pureBlackScheme(ColorScheme scheme);
// `argb` moved by `t` towards white (dark) or black (light).
[[nodiscard]] quint32 contrastMix(quint32 argb, double t, bool dark);
// `argb` darkened by `steps` tenths: mixed towards black, or towards white
// in a dark scheme so that the darker shade still stands out there.
[[nodiscard]] quint32 darkenColor(quint32 argb, int steps, bool dark = false);
// `argb` with its alpha channel set to `alpha` (0..255).
[[nodiscard]] quint32 withAlpha(quint32 argb, int alpha);
// `argb` laid over the opaque `below` by its own alpha (the colour the eye
// gets from a translucent text or container).
[[nodiscard]] quint32 composite(quint32 argb, quint32 below);
// The WCAG contrast ratio (1..21) of two opaque colours.
[[nodiscard]] double contrastRatio(quint32 a, quint32 b);
// A status colour of the design (the DIRECT green, the REJECT orange) as
// text on the scheme's surfaces: turned towards `source` (`harmonize`) and
// set to tone 40 in a light scheme, 80 in a dark one, as a scheme's own
// accent roles are, so it reads on every surface and container of either.
[[nodiscard]] quint32 statusTextColor(quint32 designArgb, quint32 sourceArgb, bool dark);

// The height of one line of a text style of the type scale at `scale`
// ("bodyLarge", "bodyMedium", "bodySmall", "titleMedium", "titleSmall",
// "labelSmall"); 0 for another name.
[[nodiscard]] double textStyleLineHeight(const QString &style, double scale);
// The corner radius of the application's floating action buttons.
inline constexpr double kFabCornerRadius = 16;

// The layout the window width asks for.
enum class WindowLayout { compact, laptop, desktop };
[[nodiscard]] WindowLayout windowLayoutFor(double width);

} // namespace qv::ui
