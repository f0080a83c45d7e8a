#pragma once
// The fonts the interface draws with, from the Debian packages the program
// depends on: Roboto and Noto Sans CJK (every text, in the faces and order of
// the interface's language: interface_font.h), Noto Color Emoji and the
// Material Icons font (icons by ligature). A missing package costs its glyphs, never the start:
// the program logs which font it could not find and goes on.

#include <QString>
#include <QStringList>

#include <vector>

namespace qv::ui {

struct FontFile {
    QString family;
    QString path;
};

// The packaged font files, by the family each provides.
[[nodiscard]] const std::vector<FontFile> &packagedFonts();

// Leaves web-font copies (WOFF, WOFF2) out of the fonts the process sees.
// Packages that ship a face both as TrueType and as web fonts (the icon
// font) otherwise let the toolkit pick a web copy, which is decompressed
// into memory at every start. Call before the application object exists.
void skipWebFontCopies();

// Makes the packaged fonts known (once per process; a family fontconfig
// already lists is left to it) and sets the application's default font to
// the loaded language's faces with emoji as fallback, at every call.
// Answers the families that could not be had.
QStringList loadFonts();

} // namespace qv::ui
