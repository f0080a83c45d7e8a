#include "desktop/desktop_entry.h"

#include <QStringList>

#include <algorithm>

namespace qv {

QString quoteExecArgument(const QString &argument)
{
    // A plain path stays plain: simple launchers (xdg-open's own parser
    // among them) take the first word of Exec as it stands.
    const bool plain = !argument.isEmpty() && std::all_of(argument.begin(), argument.end(), [](QChar ch) {
        return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9')
               || QStringView(u"/._+-,:@").contains(ch);
    });
    if (plain)
        return argument;
    QString quoted = QStringLiteral("\"");
    for (QChar ch : argument) {
        if (ch == u'"' || ch == u'`' || ch == u'$' || ch == u'\\')
            quoted += u'\\';
        quoted += ch;
    }
    quoted += u'"';
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    quoted.replace(QStringLiteral("%"), QStringLiteral("%%"));
    return quoted;
}

QString execProgram(const QString &program)
{
    const QString quoted = quoteExecArgument(program);
    if (!program.contains(u'%'))
        return quoted;
    return QStringLiteral("/bin/sh -c ") + quoteExecArgument(QStringLiteral("exec \"$0\" \"$@\"")) + u' ' + quoted;
}

bool hasControlCharacters(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar ch) { return ch.category() == QChar::Other_Control; });
}

QString desktopEntryValue(const QString &entryText, const QString &key)
{
    bool inMainGroup = false;
    for (const QString &raw : entryText.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (inMainGroup && eq > 0 && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return {};
}

} // namespace qv
