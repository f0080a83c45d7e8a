#include "ui/controls/interface_font.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

namespace qv::ui {

namespace {

const QString kLatin = QStringLiteral("Roboto");
const QString kSimplifiedChinese = QStringLiteral("Noto Sans CJK SC");
const QString kJapanese = QStringLiteral("Noto Sans CJK JP");
const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");

// The face the interface draws with now; empty until one was applied.
QString &appliedFamily()
{
    static QString family;
    return family;
}

QString leadingFamily(const QFont &font)
{
    const QStringList families = font.families();
    return families.isEmpty() ? font.family() : families.constFirst();
}

// A plain text item takes the application's font when it is made and keeps
// it; a control keeps what it resolved. Every object below `root` (items,
// delegates, popups not shown now) still in face `from` gets `to`, with its
// size and weight kept. Objects in another face (icons, emoji, code) stay.
void refaceBelow(QObject *root, const QString &from, const QStringList &to)
{
    QSet<QObject *> seen;
    QList<QObject *> pending{root};
    while (!pending.isEmpty()) {
        QObject *object = pending.takeLast();
        if (!object || seen.contains(object))
            continue;
        seen.insert(object);
        const QVariant current = object->property("font");
        if (current.metaType() == QMetaType::fromType<QFont>()) {
            QFont font = current.value<QFont>();
            if (leadingFamily(font) == from) {
                font.setFamilies(to);
                object->setProperty("font", font);
            }
        }
        pending += object->children();
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            for (QQuickItem *child : item->childItems())
                pending.append(child);
        }
    }
}

} // namespace

QStringList interfaceFamilies(const QString &language)
{
    const bool japanese = language == u"ja" || language.startsWith(u"ja_");
    const bool chinese = language == u"zh" || language.startsWith(u"zh_");
    const QString &cjk = japanese ? kJapanese : kSimplifiedChinese;
    QStringList families = japanese || chinese ? QStringList{cjk, kLatin} : QStringList{kLatin, cjk};
    families << kEmojiFamily;
    const QStringList installed = QFontDatabase::families();
    families.removeIf([&installed](const QString &family) { return !installed.contains(family); });
    return families;
}

void applyInterfaceFont(const QString &language)
{
    const QStringList families = interfaceFamilies(language);
    if (families.isEmpty() || families.constFirst() == kEmojiFamily)
        return;
    const QString &family = families.constFirst();
    QString &applied = appliedFamily();
    const QString previous = applied.isEmpty() ? leadingFamily(QGuiApplication::font()) : applied;
    applied = family;
    if (QGuiApplication::font().families() != families) {
        QFont font = QGuiApplication::font();
        font.setFamilies(families);
        QGuiApplication::setFont(font);
    }
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (!quick)
            continue;
        // An application window hands its font down to the controls in it,
        // which otherwise take the style's face. Only the family is set, so
        // each kind of control keeps the size and case its style gives it.
        if (const QVariant own = quick->property("font");
            own.metaType() == QMetaType::fromType<QFont>() && own.value<QFont>().families() != families) {
            QFont familyOnly;
            familyOnly.setFamilies(families);
            quick->setProperty("font", familyOnly);
        }
        if (previous != family)
            refaceBelow(quick->contentItem(), previous, families);
    }
}

} // namespace qv::ui
