#include "ui/controls/frame_texts.h"

#include "model/messages.h"

namespace qv::ui {

QString frameText(const char *key, const char *english)
{
    const QString k = QString::fromLatin1(key);
    const QString text = Messages::text(k);
    return text == k ? QString::fromUtf8(english) : text;
}

QString labelledText(const char *key, const char *english, const QString &label)
{
    return frameText(key, english).replace(QStringLiteral("{label}"), label);
}

} // namespace qv::ui
