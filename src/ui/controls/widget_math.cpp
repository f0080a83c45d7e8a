#include "ui/controls/widget_math.h"

#include "model/color_scheme.h"
#include "ui/controls/theme_math.h"

#include <algorithm>
#include <cmath>

namespace qv::ui {

CardColors cardColors(const ColorScheme &s, const CardState &state)
{
    const bool filled = state.type == CardType::filled;
    CardColors c;
    if (filled)
        c.background = state.selected ? withAlpha(s.secondaryContainer, 204) : s.surfaceContainerHigh;
    else
        c.background = state.selected ? s.secondaryContainer : s.surfaceContainerLow;
    c.foreground = state.warning ? s.error : state.selected ? s.onSecondaryContainer : s.onSurfaceVariant;
    c.accent = state.warning ? s.error : s.primary;
    if (state.warning) {
        if (filled)
            c.border = s.error;
        else
            c.border = withAlpha(s.error, state.selected ? (state.active ? 204 : 153) : (state.active ? 97 : 77));
    } else if (!filled) {
        if (state.selected)
            c.border = state.active ? withAlpha(s.primary, 204) : s.primary;
        else
            c.border = state.active ? withAlpha(s.primary, 153) : s.surfaceContainerHighest;
    }
    return c;
}

bool pointerTooFar(double dx, double dy, double halfWidth, double halfHeight)
{
    const double ox = std::max(0.0, std::abs(dx) - halfWidth);
    const double oy = std::max(0.0, std::abs(dy) - halfHeight);
    return ox * ox + oy * oy > 2500;
}

} // namespace qv::ui
