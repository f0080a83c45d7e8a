#pragma once
// The faces of the interface's text follow its language. Latin, Cyrillic and
// the like take Roboto, the Material face; the shared Han code points and
// the kana take Noto Sans CJK, whose faces draw them with Japanese or with
// Chinese glyph forms, so Japanese takes the JP face and every other
// language the SC one. A Japanese or Chinese interface leads with its CJK
// face (its punctuation and line metrics are that face's); every other
// interface leads with Roboto, so its texts never open the CJK collection
// unless they hold characters only it has.

#include <QString>
#include <QStringList>

namespace qv::ui {

// The installed faces of the interface's text for a loaded language name
// ("ja", "zh_CN", "en", ...), in the order the toolkit tries them for each
// character: the leading face, the other text face, emoji.
[[nodiscard]] QStringList interfaceFamilies(const QString &language);

// Makes `language`'s faces the interface's, when its leading face is
// installed: the application's default font (items made from now on), the
// font of every window that carries one (controls inheriting it) and every
// item already made in the previous faces. Called again with the same faces
// it only brings windows made since then into them.
void applyInterfaceFont(const QString &language);

} // namespace qv::ui
