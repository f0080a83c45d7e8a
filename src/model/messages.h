#pragma once
// The texts people see, looked up by message key. Until the message catalogue
// is installed the English texts answer; the catalogue replaces the lookup
// without touching callers.

#include <QString>

#include <functional>
#include <optional>

namespace qv {

class Messages {
public:
    // The text of `key` in the current language, the English text when the
    // language has none, the key itself when nothing knows it.
    static QString text(const QString &key);
    static QString english(const QString &key);
    // Installed by the localisation layer; an empty function restores English.
    static void setLookup(std::function<std::optional<QString>(const QString &key)> lookup);
};

} // namespace qv
