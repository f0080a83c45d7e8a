#pragma once
// The face of the interface's text follows its language. Noto Sans CJK draws
// the shared Han code points with Japanese or with Chinese glyph forms by
// face, so Japanese takes the JP face and every other language the SC one
// (their Latin and Cyrillic letters are the same).

#include <QString>

namespace qv::ui {

// The text family for a loaded language name ("ja", "zh_CN", "en", ...).
[[nodiscard]] QString interfaceTextFamily(const QString &language);

// Makes `language`'s face the interface's, when that face is installed: the
// application's default font (items made from now on), the font of every
// window that carries one (controls inheriting it) and every item already
// made in the previous face. Called again with the same face it only brings
// windows made since then into it.
void applyInterfaceFont(const QString &language);

} // namespace qv::ui
