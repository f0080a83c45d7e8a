/*
 * Works out the next SSID list, the next selection or an input's refusal from the arguments alone;
 * the caller has to store what comes back.
 */
#include "ui/pages/settings/ssid_logic.h"

#include "model/messages.h"

#include <algorithm>

namespace qv::settings {

namespace {

std::vector<QString> distinct(const std::vector<QString> &list)
{
    std::vector<QString> out;
    for (const QString &s : list)
        if (std::find(out.begin(), out.end(), s) == out.end())
            out.push_back(s);
    return out;
}

} // namespace

QString ssidError(const QString &text, const std::vector<QString> &list, const std::optional<QString> &editing)
{
    const QString label = QStringLiteral("SSID");
    if (text.isEmpty())
        return Messages::format(QStringLiteral("emptyTip"), {label});
    // When adding, `editing` is empty and differs from every text, so a match is refused; when
    // editing, the unchanged name passes.
    if (text != editing && std::find(list.begin(), list.end(), text) != list.end())
        return Messages::format(QStringLiteral("existsTip"), {label});
    return {};
}

std::vector<QString> storeSsid(const std::vector<QString> &list, const std::optional<QString> &editing,
                               const QString &text)
{
    // Editing "a" to "d" in {a, b, a, c} gives {a, b, c}, then {b, c}, then {b, c, d}.
    std::vector<QString> out = distinct(list);
    if (editing)
        out.erase(std::remove(out.begin(), out.end(), *editing), out.end());
    out.erase(std::remove(out.begin(), out.end(), text), out.end());
    out.push_back(text);
    return out;
}

std::vector<QString> moveSsid(std::vector<QString> list, int from, int to)
{
    if (from < 0 || from >= int(list.size()) || to < 0 || to >= int(list.size()) || from == to)
        return list;
    const QString moved = list[size_t(from)];
    list.erase(list.begin() + from);
    // `to` counts in the finished list: moving 0 to 2 in {A, B, C} leaves {B, C}, and inserting at
    // 2 appends A.
    list.insert(list.begin() + to, moved);
    return list;
}

QSet<QString> toggleSelectAll(const std::vector<QString> &list, const QSet<QString> &selected)
{
    // An empty list gives an empty set, which any selection contains, so the result is empty too.
    const QSet<QString> all(list.begin(), list.end());
    // A selection that still holds an SSID removed meanwhile holds them all too.
    return selected.contains(all) ? QSet<QString>() : all;
}

std::vector<QString> withoutSelected(const std::vector<QString> &list, const QSet<QString> &selected)
{
    std::vector<QString> out;
    for (const QString &s : list)
        if (!selected.contains(s))
            out.push_back(s);
    return out;
}

} // namespace qv::settings
