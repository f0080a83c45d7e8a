#pragma once
// Texts of the shared frame, dialogs and editors: the catalogue's, or the
// English text while the catalogue does not know the key yet.

#include <QString>

namespace qv::ui {

[[nodiscard]] QString frameText(const char *key, const char *english);
// A message whose English template holds "{label}", filled in.
[[nodiscard]] QString labelledText(const char *key, const char *english, const QString &label);
// The error of an address field: `emptyTip` when empty, `urlTip` when not a
// web address (isWebUrl), both for `label`; empty when the text is one.
[[nodiscard]] QString urlError(const QString &text, const QString &label);

} // namespace qv::ui
