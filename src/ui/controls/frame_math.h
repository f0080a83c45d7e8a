#pragma once
// The arithmetic of the page frame, its sheets and dialogs: which kind of
// sheet a request becomes in a layout, how big sheets and dialog contents
// may grow. Pure functions, so tests need no QML.

#include <QSizeF>

namespace qv::ui {

// How content is shown: pushed as a page, in a bottom sheet (compact
// layout) or in a side sheet (wider layouts). The numbers are QML's.
enum class SheetType { page = 0, bottomSheet = 1, sideSheet = 2 };

// The three ways callers present content.
enum class SheetRequest {
    sheet,         // a sheet: bottom sheet when compact, else side sheet
    sheetPage,     // a page: full-height sheet when compact; page or side sheet when wide
    adaptiveSheet, // bottom sheet when compact, else side sheet
};

struct SheetChoice {
    // Where the content goes: a sheet of this kind, or the page stack.
    SheetType container = SheetType::page;
    // What the content is told it is in (its frame's layout).
    SheetType content = SheetType::page;
    bool operator==(const SheetChoice &) const = default;
};

// `pageWhenWide`: a sheet page in a wide layout is pushed as a page (true)
// or shown in a side sheet (false).
[[nodiscard]] SheetChoice chooseSheet(SheetRequest request, bool compact, bool pageWhenWide = true);

// A side sheet's width limit: the caller's, else 360.
[[nodiscard]] double sideSheetMaxWidth(double requested);
// A bottom sheet's height limit: 9/16 of the window, the whole window when
// the sheet controls its own scrolling.
[[nodiscard]] double bottomSheetMaxHeight(double windowHeight, bool scrollControlled);
// A bottom sheet's height: its content's, within the limit; a page in a
// bottom sheet fills the window, whatever its content asks for (a page's
// body fills the page and so has no height of its own).
[[nodiscard]] double bottomSheetHeight(double windowHeight, double contentHeight, bool scrollControlled,
                                       bool holdsPage);

// The content box of a dialog in a window: width = window width - 40 within
// 0 .. 300; height at most min(window height - 40, 500).
[[nodiscard]] QSizeF dialogContentBox(QSizeF window);

} // namespace qv::ui
