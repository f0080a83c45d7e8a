#pragma once
// Record ids (rules, groups, profiles, scripts) cross into QML as decimal
// text and come back as text. They are time-based and lie above 2^53, where
// a JavaScript number no longer tells neighbouring ids apart, and some are
// negative (the managed profile is -1, a rule or group not stored yet has
// -1): no id is ever handed to QML as a number.

#include <QString>

#include <optional>

namespace qv::ui {

// The id as QML holds it: its decimal digits, after a minus for a negative
// id. Every id has a text; "" is kept for no id at all.
[[nodiscard]] QString idText(qint64 id);
// "" for none, else the id's text.
[[nodiscard]] QString idText(const std::optional<qint64> &id);
// The id a text from QML names: none for "", the number for an optional
// "-" and decimal digits that fit in 64 bits. Any other text is a fault of
// the caller: a warning names `where` and the text, and the answer is none
// too, so that the caller acts on no row rather than on a wrong one.
[[nodiscard]] std::optional<qint64> idFromText(const QString &text, const char *where);

} // namespace qv::ui
