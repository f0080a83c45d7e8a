/*
 * Looks up interface texts by key, with an English fallback, and puts a field's label into them.
 */
#include "ui/controls/frame_texts.h"

#include "model/messages.h"
#include "model/web_url.h"

namespace qv::ui {

QString frameText(const char *key, const char *english)
{
    const QString k = QString::fromLatin1(key);
    const QString text = Messages::text(k);
    // An answer equal to the key counts as missing, so a catalogue text that spells its own key
    // also gives way to the English.
    return text == k ? QString::fromUtf8(english) : text;
}

QString labelledText(const char *key, const char *english, const QString &label)
{
    return frameText(key, english).replace(QStringLiteral("{label}"), label);
}

QString urlError(const QString &text, const QString &label)
{
    if (text.isEmpty())
        return Messages::format(QStringLiteral("emptyTip"), {label});
    if (!isWebUrl(text))
        return Messages::format(QStringLiteral("urlTip"), {label});
    return {};
}

} // namespace qv::ui
