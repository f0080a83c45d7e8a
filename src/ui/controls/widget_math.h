#pragma once
// The small decisions of the shared widgets, as pure functions: the common
// card's colours, whether a drag on the segmented control went too far. (A
// row's place in its group is `itemPositionOf` of model/enums.h.)

#include <QtGlobal>

#include <optional>

namespace qv {
struct ColorScheme;
}

namespace qv::ui {

enum class CardType { plain, filled };
struct CardState {
    CardType type = CardType::plain;
    bool selected = false;
    bool warning = false;
    bool active = false; // hovered, focused or pressed
};
struct CardColors {
    quint32 background = 0;
    quint32 foreground = 0;
    quint32 accent = 0;
    std::optional<quint32> border; // 1 wide, inside the shape; none: no border
};
[[nodiscard]] CardColors cardColors(const ColorScheme &scheme, const CardState &state);

// Whether a pointer at (dx, dy) from the centre of a control of half size
// (w, h) is more than 50 outside it (a drag there is abandoned).
[[nodiscard]] bool pointerTooFar(double dx, double dy, double halfWidth, double halfHeight);

} // namespace qv::ui
