#pragma once
// Pieces of the desktop entry file format shared by the login item and the
// link handler's entry.

#include <QString>

namespace qv {

// One argument of an Exec line: as it is when it holds only characters the
// format leaves alone; else quoted, with the characters the quoting
// reserves escaped, then escaped again as a string value of the file format,
// and "%" doubled so it is not read as a field code.
[[nodiscard]] QString quoteExecArgument(const QString &argument);

// The program part of an Exec line that starts `program`: its quoted
// argument, or, when the path holds "%", a shell that runs it as its $0
// (`/bin/sh -c 'exec "$0" "$@"' <program>`). GLib checks that the first word
// of Exec names an existing program before it expands the field codes, so
// "%%" (the format's "%") there makes it refuse the whole entry; as an
// argument it is expanded and reaches the program whole. (Not env: it would
// take a path holding "=" for a variable to set.)
[[nodiscard]] QString execProgram(const QString &program);

// Whether `text` holds a control character, which no entry can carry.
[[nodiscard]] bool hasControlCharacters(const QString &text);

// The value of `key` in the "[Desktop Entry]" group of `entryText`; none
// (empty) when the key is missing.
[[nodiscard]] QString desktopEntryValue(const QString &entryText, const QString &key);

} // namespace qv
