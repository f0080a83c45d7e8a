/*
 * Turns a presentation request and a window size into a container kind and size limits, keeping no
 * state between calls. bottomSheetHeight takes its limit from bottomSheetMaxHeight.
 */
#include "ui/controls/frame_math.h"

#include <algorithm>

namespace qv::ui {

SheetChoice chooseSheet(SheetRequest request, bool compact, bool pageWhenWide)
{
    switch (request) {
    case SheetRequest::sheet:
    case SheetRequest::adaptiveSheet:
        return compact ? SheetChoice{SheetType::bottomSheet, SheetType::bottomSheet}
                       : SheetChoice{SheetType::sideSheet, SheetType::sideSheet};
    case SheetRequest::sheetPage:
        // A compact window has no room beside the page: the page rises in a
        // sheet as tall as the window and keeps its page frame.
        if (compact)
            return {SheetType::bottomSheet, SheetType::page};
        if (pageWhenWide)
            return {SheetType::page, SheetType::page};
        return {SheetType::sideSheet, SheetType::sideSheet};
    }
    // Every enumerator returns above, so only a value outside them gets here and becomes a page in
    // both fields.
    return {};
}

double sideSheetMaxWidth(double requested)
{
    return requested > 0 ? requested : 360.0;
}

double bottomSheetMaxHeight(double windowHeight, bool scrollControlled)
{
    return scrollControlled ? windowHeight : windowHeight * 9.0 / 16.0;
}

double bottomSheetHeight(double windowHeight, double contentHeight, bool scrollControlled, bool holdsPage)
{
    const double limit = bottomSheetMaxHeight(windowHeight, scrollControlled || holdsPage);
    // A negative content height counts as 0. In an 800 high window with both flags false the limit
    // is 450: content of 600 gets 450, content of 200 keeps 200.
    return holdsPage ? limit : std::min(std::max(0.0, contentHeight), limit);
}

QSizeF dialogContentBox(QSizeF window)
{
    // A window 30 wide would give -10, hence the lower bound; 320 gives 280 and 400 gives 300.
    const double width = std::clamp(window.width() - 40.0, 0.0, 300.0);
    const double height = std::max(0.0, std::min(window.height() - 40.0, 500.0));
    return {width, height};
}

} // namespace qv::ui
