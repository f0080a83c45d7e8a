/*
 * Gives QML the number, colour and text calculations its controls need. The methods turn QML
 * values into plain types, hand them to the ui functions or the colour scheme code, and return the
 * results in forms QML can read. theme() finds the theme singleton and keeps it for cardColors()
 * and darken(), which also work without one. Two text steps are worked out here:
 * longestWordWidth() walks the line break boundaries, and ui::wholeWords() keeps Japanese words
 * together.
 */
#include "ui/controls/control_math.h"

#include "model/color_scheme.h"
#include "model/enums.h"
#include "model/settings.h"
#include "ui/controls/emoji_text.h"
#include "ui/controls/grid_layout.h"
#include "ui/controls/relative_time.h"
#include "ui/controls/subscription_line.h"
#include "ui/controls/theme_math.h"
#include "ui/controls/theme_model.h"
#include "ui/controls/widget_math.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <QQmlEngine>

namespace qv {

ControlMath::ControlMath(QObject *parent) : QObject(parent) {}

ThemeModel *ControlMath::theme() const
{
    QQmlEngine *engine = qmlEngine(this);
    // qmlEngine() is null for an object made outside QML, and theme() then returns null, so
    // callers check the result. While nothing has been found the next call tries again; afterwards
    // the kept pointer spares the type lookup.
    if (!m_theme && engine)
        m_theme = engine->singletonInstance<ThemeModel *>(qmlTypeId("Quorvel.Controls", 1, 0, "Theme"));
    return m_theme;
}

QVariantMap ControlMath::staggeredLayout(double width, int columns, double mainSpacing, double crossSpacing,
                                         const QVariantList &tiles) const
{
    QList<ui::GridTile> plain;
    plain.reserve(tiles.size());
    for (const QVariant &entry : tiles) {
        const QVariantMap tile = entry.toMap();
        ui::GridTile t;
        t.crossAxisCellCount = tile.value(QStringLiteral("crossAxisCellCount"), 1).toInt();
        // Only a count above zero is handed on. For a missing, null, zero or negative one the
        // field keeps GridTile's default.
        const QVariant main = tile.value(QStringLiteral("mainAxisCellCount"));
        if (main.isValid() && !main.isNull() && main.toDouble() > 0)
            t.mainAxisCellCount = main.toDouble();
        t.childHeight = tile.value(QStringLiteral("height")).toDouble();
        plain.append(t);
    }
    const ui::GridPlacement placement = ui::layoutStaggeredGrid(width, columns, mainSpacing, crossSpacing, plain);
    QVariantList rects;
    for (const QRectF &r : placement.rects)
        rects.append(QVariantMap{{QStringLiteral("x"), r.x()},
                                 {QStringLiteral("y"), r.y()},
                                 {QStringLiteral("width"), r.width()},
                                 {QStringLiteral("height"), r.height()}});
    return {{QStringLiteral("rects"), rects}, {QStringLiteral("height"), std::max(0.0, placement.height)}};
}

double ControlMath::tileWidth(double width, int columns, double crossSpacing, int span) const
{
    return ui::gridTileWidth(width, columns, crossSpacing, span);
}

QString ControlMath::itemPosition(int index, int count) const
{
    return enumName(itemPositionOf(index, count, 0, false, 0));
}

QVariantMap ControlMath::cardColors(const QString &type, bool selected, bool warning, bool active, bool enabled,
                                    bool /*dark*/) const
{
    // Before a theme is found the colours come from a default-constructed scheme, so the map still
    // has all its keys.
    const ColorScheme scheme = theme() ? theme()->scheme() : ColorScheme{};
    ui::CardState state;
    state.type = type == QLatin1String("filled") ? ui::CardType::filled : ui::CardType::plain;
    state.selected = selected;
    state.warning = warning;
    state.active = active;
    state.enabled = enabled;
    const ui::CardColors c = ui::cardColors(scheme, state);
    // A card without a border still gets both border keys, a transparent colour and width 0, so a
    // binding needs no check for a missing value.
    return {{QStringLiteral("background"), QColor::fromRgba(c.background)},
            {QStringLiteral("foreground"), QColor::fromRgba(c.foreground)},
            {QStringLiteral("secondaryForeground"), QColor::fromRgba(c.secondaryForeground)},
            {QStringLiteral("accent"), QColor::fromRgba(c.accent)},
            {QStringLiteral("track"), QColor::fromRgba(c.track)},
            {QStringLiteral("border"), c.border ? QColor::fromRgba(*c.border) : QColor(Qt::transparent)},
            {QStringLiteral("borderWidth"), c.border ? 1.0 : 0.0}};
}

QString ControlMath::emojiRichText(const QString &text) const
{
    return ui::emojiRichText(text, ThemeModel::emojiFont());
}

QVariantMap ControlMath::fitEmojiText(const QString &text, const QFont &font, double width, int maxLines) const
{
    const ui::EmojiFit fit = ui::fitEmojiText(text, font, ThemeModel::emojiFont(), width, maxLines);
    return {{QStringLiteral("text"), fit.richText}, {QStringLiteral("truncated"), fit.truncated}};
}

double ControlMath::emojiTextWidth(const QString &text, const QFont &font) const
{
    return ui::emojiTextWidth(text, font, ThemeModel::emojiFont());
}

double ControlMath::longestWordWidth(const QString &text, const QFont &font) const
{
    // Words as line breaking sees them: Chinese and Japanese text may break
    // between most characters, so a title in them asks for no more than
    // its widest unbreakable run.
    const QFontMetricsF metrics(font);
    // For "Save all files" the pieces are "Save ", "all " and "files". Each is trimmed before
    // measuring, so a trailing space does not widen it, and the widest of the three is the result.
    // Empty text skips the loop and gives 0.
    double widest = 0;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype to = breaks.toNextBoundary();
        // toNextBoundary() returns -1 when no boundary is left; taking the text's end instead
        // measures the rest and ends the loop.
        if (to < 0)
            to = text.size();
        widest = std::max(widest, metrics.horizontalAdvance(text.mid(from, to - from).trimmed()));
        from = to;
    }
    // Rounded up so that a label of this width is not a fraction too narrow: 41.2 becomes 42.
    return std::ceil(widest);
}

QString ControlMath::wholeWords(const QString &text) const
{
    return ui::wholeWords(text);
}

namespace ui {
namespace {
enum class Script { other, hiragana, katakana, kanji, space };

// Sorts a character by its code point range. The long vowel mark U+30FC lies in the katakana
// range, so ラーメン counts as one script. Latin letters, digits and the full stop U+3002 end up as
// other.
Script scriptOf(char32_t c)
{
    if (c == U' ' || c == 0x200B || c == 0x3000 || c == U'\n')
        return Script::space;
    if (c >= 0x3041 && c <= 0x309F)
        return Script::hiragana;
    if ((c >= 0x30A0 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F))
        return Script::katakana;
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF))
        return Script::kanji;
    return Script::other;
}
} // namespace

QString wholeWords(const QString &text)
{
    // Works on whole code points, so no joiner can land between the two surrogates of a character
    // outside the basic plane.
    const QList<uint> chars = text.toUcs4();
    // Japanese only: Chinese breaks between any two characters as its
    // readers expect.
    const bool japanese = std::any_of(chars.begin(), chars.end(), [](uint c) {
        const Script s = scriptOf(c);
        return s == Script::hiragana || s == Script::katakana;
    });
    if (!japanese)
        return text;
    QString out;
    out.reserve(text.size() * 2);
    // Traced for 設定を保存: 定 has the same script as 設, and を is hiragana, so both are joined to what
    // precedes them. 保 changes from hiragana to kanji and starts a word, and 存 is joined to it.
    // The one place left for a break is between を and 保.
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (i > 0) {
            const Script before = scriptOf(chars[i - 1]), after = scriptOf(chars[i]);
            // A new word starts after a space, or where the script changes
            // to anything but hiragana (which stays with what it follows).
            const bool newWord = before == Script::space || after == Script::space
                                 || (before != after && after != Script::hiragana);
            // U+2060, the word joiner, has no width and forbids a line break where it stands.
            // Where none is added the usual line breaking rules still decide.
            if (!newWord)
                out += QChar(0x2060);
        }
        out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&chars[i]), 1);
    }
    return out;
}
} // namespace ui

QString ControlMath::relativeTimeText(const QDateTime &time) const
{
    // The clock is read at the call, so a QML binding does not follow the passing time by itself;
    // it has to be evaluated again to show a newer age.
    return ui::relativeTimeText(time, QDateTime::currentDateTime());
}

QVariantMap ControlMath::relativeTime(const QDateTime &time) const
{
    // No time at all (a profile never updated) has no age: an empty key.
    if (!time.isValid())
        return {{QStringLiteral("key"), QString()}, {QStringLiteral("count"), 0}};
    const ui::RelativeTime r = ui::relativeTime(time, QDateTime::currentDateTime());
    return {{QStringLiteral("key"), r.key}, {QStringLiteral("count"), r.count}};
}

QVariantMap ControlMath::subscriptionLine(const QVariant &info, const QString &noExpiryText) const
{
    const ui::SubscriptionLine line = ui::subscriptionLine(ui::subscriptionInfoOf(info), noExpiryText);
    return {{QStringLiteral("visible"), line.visible},
            {QStringLiteral("progress"), line.progress},
            {QStringLiteral("text"), line.text}};
}

QColor ControlMath::darken(const QColor &color, int steps) const
{
    // theme() may be null, and the colour is then treated as in light mode.
    return QColor::fromRgba(ui::darkenColor(color.rgba(), steps, theme() && theme()->dark()));
}

QColor ControlMath::harmonized(const QColor &color, const QColor &towards) const
{
    return QColor::fromRgba(harmonize(color.rgba(), towards.rgba()));
}

QColor ControlMath::statusText(const QColor &color, const QColor &towards, bool dark) const
{
    return QColor::fromRgba(ui::statusTextColor(color.rgba(), towards.rgba(), dark));
}

QVariantMap ControlMath::dismissLook(const QString &effect, double t) const
{
    const ui::DismissLook look = ui::dismissLook(effect == QLatin1String("resize"), t);
    return {{QStringLiteral("offset"), look.offset},
            {QStringLiteral("opacity"), look.opacity},
            {QStringLiteral("sizeFactor"), look.sizeFactor}};
}

double ControlMath::reorderLiftScale(double t) const
{
    return ui::reorderLiftScale(t);
}

int ControlMath::reorderSlot(int index, int from, int to) const
{
    return ui::reorderSlot(index, from, to);
}

double ControlMath::reorderShift(int index, int from, int to, int count, double step, double heldOffset) const
{
    return ui::reorderShift(index, from, to, count, step, heldOffset);
}

double ControlMath::cubic(double x1, double y1, double x2, double y2, double t) const
{
    return ui::cubicCurve(x1, y1, x2, y2, t);
}

QVariantMap ControlMath::crossSlideLook(double c) const
{
    const ui::CrossSlideLook look = ui::crossSlideLook(c);
    return {{QStringLiteral("firstOpacity"), look.firstOpacity},
            {QStringLiteral("firstShift"), look.firstShift},
            {QStringLiteral("secondOpacity"), look.secondOpacity},
            {QStringLiteral("secondShift"), look.secondShift}};
}

QVariantList ControlMath::schemePreview(const QColor &seed, bool dark) const
{
    // An unset colour would read as opaque black and a fully transparent one has no visible hue,
    // so both fall back to the default primary colour.
    const quint32 argb = seed.isValid() && seed.alpha() > 0 ? seed.rgba() : quint32(kDefaultPrimaryColor);
    const ColorScheme s = generateColorScheme(argb, dark ? Brightness::dark : Brightness::light, {});
    // The list carries no names, so a caller can tell the colours apart only by this order: three
    // containers, then primary.
    return {QColor::fromRgba(s.primaryContainer), QColor::fromRgba(s.secondaryContainer),
            QColor::fromRgba(s.tertiaryContainer), QColor::fromRgba(s.primary)};
}

bool ControlMath::pointerTooFar(double dx, double dy, double halfWidth, double halfHeight) const
{
    return ui::pointerTooFar(dx, dy, halfWidth, halfHeight);
}

QString ControlMath::windowLayout(double width) const
{
    // With no default case, compilers that check switches over enums can point at a layout added
    // later. Desktop leaves the switch for the last return, which also covers a value outside the
    // enum.
    switch (ui::windowLayoutFor(width)) {
    case ui::WindowLayout::compact:
        return QStringLiteral("compact");
    case ui::WindowLayout::laptop:
        return QStringLiteral("laptop");
    case ui::WindowLayout::desktop:
        break;
    }
    return QStringLiteral("desktop");
}

} // namespace qv
