#pragma once
// The texts people see, looked up by message key in the message catalogue
// (src/model/l10n/catalogue.json, compiled into the program). C++ callers
// that name a fixed key use the generated accessors of "model/l10n/msg.h"
// (msg::dashboard(), msg::nullTip(label), msg::minutesAgo(n)), which the
// compiler checks; `text` serves keys computed at run time.
//
// One process-wide current language, set by `load`. Before the first load of
// a language the catalogue has a table for, every text is English. Texts are
// never cached by callers' handles: each call reads the current language.

#include <QString>
#include <QStringList>

namespace qv {

struct LocaleParts;

class Messages {
public:
    // The text of `key` in the current language (for a message with
    // arguments, its pattern with the names in braces), the English text when
    // the current language has no table, the key itself when the catalogue
    // does not know it (a name computed at run time shows unchanged).
    static QString text(const QString &key);
    // The English text, or the key itself.
    static QString english(const QString &key);
    // A message with arguments: `args` in the order the catalogue lists them,
    // each placed where the current language's pattern names it.
    static QString format(const QString &key, const QStringList &args);
    // A message of one argument `count`: the plural form the count selects in
    // the current language (English one/other without a table).
    static QString plural(const QString &key, qint64 count);
    // Whether the catalogue holds `key`.
    static bool contains(const QString &key);
    // The argument names of `key` in the order callers pass them; empty for a
    // plain text or an unknown key.
    static QStringList argumentNames(const QString &key);

    // Makes `locale` the current language: its name (deprecated codes
    // replaced) in canonical form becomes current whether or not a table
    // matches it; a matching table (the name, its canonical form, its short
    // form) is registered. Returns the current name ("ru_RU").
    static QString load(const LocaleParts &locale);
    // The current locale name; empty before the first load.
    static QString currentLanguage();
    // The table the current language reads ("en", "ja", "ru", "zh_CN"), or
    // empty when it reads the English defaults.
    static QString tableLanguage();
    // Back to the state before the first load (tests).
    static void unload();
};

} // namespace qv
