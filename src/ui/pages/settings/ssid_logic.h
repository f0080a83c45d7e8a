#pragma once
// The excluded-networks list without QML: the input check, add or edit
// (an edited name moves to the end), reorder, select all and delete.

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace qv::settings {

inline constexpr int kSsidMaxLength = 32;
// The refusal of a typed SSID ("" when accepted); `editing` is the SSID
// being edited (none when adding).
QString ssidError(const QString &text, const std::vector<QString> &list, const std::optional<QString> &editing);
// Duplicates dropped (first kept), `editing` removed, `text` appended.
std::vector<QString> storeSsid(const std::vector<QString> &list, const std::optional<QString> &editing,
                               const QString &text);
// The SSID at `from` moved to `to`, the others in their order.
std::vector<QString> moveSsid(std::vector<QString> list, int from, int to);
// Everything, or nothing when everything is already selected.
QSet<QString> toggleSelectAll(const std::vector<QString> &list, const QSet<QString> &selected);
std::vector<QString> withoutSelected(const std::vector<QString> &list, const QSet<QString> &selected);

} // namespace qv::settings
