/*
 * Turns widget state and animation progress into colours, offsets, opacities and positions,
 * keeping nothing between calls. The timed looks share cubicAt() as their easing curve, with
 * progress clamped to 0..1. For a reorder, reorderSlot() says where an item belongs and
 * reorderShift() turns that into a distance, while wrapPlacement() first groups items into runs
 * and then positions them.
 */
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
    // Selection sets the container, the error state the content: a
    // selected card in the error state is the error colour on the secondary
    // container.
    if (filled)
        c.background = state.selected ? withAlpha(s.secondaryContainer, 204) : s.surfaceContainerHigh;
    else
        c.background = state.selected ? s.secondaryContainer : s.surfaceContainerLow;
    if (state.warning)
        c.foreground = s.error;
    else
        c.foreground = state.selected ? s.onSecondaryContainer : s.onSurfaceVariant;
    // Plain secondary text is the foreground at 204 of 255, or 80%; in a selected or warning card
    // it keeps full strength.
    c.secondaryForeground = state.warning || state.selected ? c.foreground : withAlpha(c.foreground, 204);
    c.accent = state.warning ? s.error : s.primary;
    c.track = state.selected ? withAlpha(s.onSecondaryContainer, 61) : s.secondaryContainer;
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
    // Comes last so that it overrides the selection and warning colours set above. Border and
    // track are left as they were.
    if (!state.enabled) {
        c.background = filled ? withAlpha(s.onSurface, 31) : 0;
        c.foreground = withAlpha(s.onSurface, 97);
        c.secondaryForeground = c.foreground;
        c.accent = c.foreground;
    }
    return c;
}

namespace {

// y of the cubic Bezier (0, 0) (x1, y1) (x2, y2) (1, 1) at x, as the
// animation curves define it.
double cubicAt(double x1, double y1, double x2, double y2, double x)
{
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    auto coordinate = [](double a, double b, double u) {
        const double v = 1.0 - u;
        // The end points are 0 and 1, so the first Bezier term vanishes and the last is just u
        // cubed.
        return 3 * v * v * u * a + 3 * v * u * u * b + u * u * u;
    };
    double low = 0.0;
    double high = 1.0;
    // Bisection finds the curve parameter whose x matches. It relies on x rising with u, which
    // holds for x1 and x2 within 0..1; 40 halvings narrow the interval to about 1e-12.
    for (int i = 0; i < 40; ++i) {
        const double mid = (low + high) / 2;
        (coordinate(x1, x2, mid) < x ? low : high) = mid;
    }
    return coordinate(y1, y2, (low + high) / 2);
}

double fastOutSlowIn(double begin, double end, double t)
{
    // Maps the part of t between begin and end to 0..1 before easing: with 0.2 and 1.0, a t of 0.6
    // is halfway. The two must differ.
    return cubicAt(0.4, 0.0, 0.2, 1.0, std::clamp((t - begin) / (end - begin), 0.0, 1.0));
}

} // namespace

DismissLook dismissLook(bool resize, double t)
{
    DismissLook look;
    if (resize) {
        look.sizeFactor = 1.0 - fastOutSlowIn(0.2, 1.0, t);
        return look;
    }
    // The phases overlap: the slide takes the whole time, the fade ends at 0.6 and the collapse
    // starts at 0.3.
    look.offset = fastOutSlowIn(0.0, 1.0, t);
    look.opacity = 1.0 - fastOutSlowIn(0.0, 0.6, t);
    look.sizeFactor = 1.0 - fastOutSlowIn(0.3, 1.0, t);
    return look;
}

double reorderLiftScale(double t)
{
    return 1.0 + 0.02 * cubicAt(0.42, 0.0, 0.58, 1.0, std::clamp(t, 0.0, 1.0));
}

int reorderSlot(int index, int from, int to)
{
    // A negative index means no move is under way. Moving 1 to 3 sends 2 to 1 and 3 to 2, while 0
    // and 4 stay.
    if (from < 0 || to < 0)
        return index;
    if (index == from)
        return to;
    if (from < to && index > from && index <= to)
        return index - 1;
    if (to < from && index >= to && index < from)
        return index + 1;
    return index;
}

double reorderShift(int index, int from, int to, int count, double step, double heldOffset)
{
    // The held item follows the pointer but stops at the first and last slots: index 1 of 4 with
    // step 50 moves within -50..100.
    if (from >= 0 && index == from)
        return std::clamp(heldOffset, -index * step, std::max(0, count - 1 - index) * step);
    return (reorderSlot(index, from, to) - index) * step;
}

double cubicCurve(double x1, double y1, double x2, double y2, double t)
{
    return cubicAt(x1, y1, x2, y2, std::clamp(t, 0.0, 1.0));
}

CrossSlideLook crossSlideLook(double c)
{
    c = std::clamp(c, 0.0, 1.0);
    CrossSlideLook look;
    look.firstOpacity = 1.0 - c;
    // Equals -c, so the first child moves out by the same share as it fades.
    look.firstShift = look.firstOpacity - 1.0;
    look.secondOpacity = cubicAt(0.0, 0.0, 0.58, 1.0, c);
    look.secondShift = 1.0 - look.secondOpacity;
    return look;
}

bool pointerTooFar(double dx, double dy, double halfWidth, double halfHeight)
{
    const double ox = std::max(0.0, std::abs(dx) - halfWidth);
    const double oy = std::max(0.0, std::abs(dy) - halfHeight);
    // Compares squares to avoid a root: 2500 is a distance of 50 from the box. A pointer 30 and 40
    // past the edges is exactly at the bound and not too far.
    return ox * ox + oy * oy > 2500;
}

WrapPlacement wrapPlacement(const QList<QSizeF> &sizes, double limit, double spacing, double runSpacing,
                            double boxWidth, int align)
{
    WrapPlacement out;
    out.positions.resize(sizes.size());
    struct Run {
        int first = 0;
        int end = 0;
        double width = 0;
        double height = 0;
    };
    QList<Run> runs;
    for (int i = 0; i < sizes.size(); ++i) {
        const double w = sizes[i].width();
        // A run starts at width -spacing, so its first item adds no gap. With limit 100 and
        // spacing 10, widths 40 and 50 fill a run exactly and a following 20 opens the next. An
        // item wider than the limit gets its own run, and 1e-6 absorbs rounding.
        if (runs.isEmpty() || runs.back().width + spacing + w > limit + 1e-6)
            runs.append({i, i, -spacing, 0});
        Run &run = runs.back();
        run.end = i + 1;
        run.width += spacing + w;
        run.height = std::max(run.height, sizes[i].height());
    }
    double y = 0;
    for (const Run &run : runs) {
        out.size.setWidth(std::max(out.size.width(), run.width));
        // Each run is aligned by its own free space, held at 0 so that a run wider than the box
        // starts at its left edge.
        const double free = std::max(0.0, boxWidth - run.width);
        double x = align == 1 ? free / 2 : align == 2 ? free : 0;
        for (int i = run.first; i < run.end; ++i) {
            out.positions[i] = QPointF(x, y);
            x += sizes[i].width() + spacing;
        }
        y += run.height + runSpacing;
    }
    // The loop adds runSpacing after the last run too, so it is taken off again.
    out.size.setHeight(runs.isEmpty() ? 0 : y - runSpacing);
    return out;
}

} // namespace qv::ui
