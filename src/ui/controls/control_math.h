#pragma once
// The shared widgets' pure functions, reachable from QML: the grid layout,
// a row's place in its group, the common card's colours, emoji runs, the
// relative time, the subscription line, darkened colours, and scheme previews.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QRectF>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>


namespace qv {

class ThemeModel;

namespace ui {
// `text` with its words held together, for a title that wraps: Japanese
// may otherwise break a line between any two characters, splitting a word
// ("ネットワーク検 / 出"). A word runs from one change of script
// (kana, kanji, other) to the next, a kana or kanji run taking the hiragana
// after it (particles, endings); a zero-width space parts two words of one
// script (the catalogue writes one inside "アウトバウンド\u200bモード"). The
// letters of a word are joined by word joiners (U+2060), which draw nothing.
// Text without kana (not Japanese) is returned as it is: it breaks at its
// spaces, or, in Chinese, between any two characters.
[[nodiscard]] QString wholeWords(const QString &text);
} // namespace ui

class ControlMath : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit ControlMath(QObject *parent = nullptr);

    // `tiles`: {crossAxisCellCount, mainAxisCellCount (optional), height}
    // each; the answer: {rects: [{x, y, width, height}], height} with the
    // height never below 0.
    Q_INVOKABLE QVariantMap staggeredLayout(double width, int columns, double mainSpacing, double crossSpacing,
                                            const QVariantList &tiles) const;
    Q_INVOKABLE double tileWidth(double width, int columns, double crossSpacing, int span) const;
    // "start", "middle", "end" or "startAndEnd".
    Q_INVOKABLE QString itemPosition(int index, int count) const;
    // {background, foreground, secondaryForeground, accent, border
    // (transparent for none), borderWidth}.
    // The colours come from the theme's scheme; `dark` is the caller's
    // binding to the theme (compiled bindings keep no dependency on a value
    // they read and drop), so cards follow a theme switch.
    Q_INVOKABLE QVariantMap cardColors(const QString &type, bool selected, bool warning, bool active, bool enabled,
                                       bool dark) const;
    Q_INVOKABLE QString emojiRichText(const QString &text) const;
    // `fitEmojiText` for the emoji text: {text, truncated}; its width on one
    // line apart, so that what the item asks for never follows its width.
    Q_INVOKABLE QVariantMap fitEmojiText(const QString &text, const QFont &font, double width, int maxLines) const;
    Q_INVOKABLE double emojiTextWidth(const QString &text, const QFont &font) const;
    // The width of the widest word of `text` in `font` (the widest run
    // between line-break opportunities), rounded up: the least room a label
    // wrapped only between words needs.
    Q_INVOKABLE double longestWordWidth(const QString &text, const QFont &font) const;
    // `ui::wholeWords`: a title that wraps between its words only.
    Q_INVOKABLE QString wholeWords(const QString &text) const;
    Q_INVOKABLE QString relativeTimeText(const QDateTime &time) const;
    // {key, count} of how long ago `time` was; a binding shows it with
    // qsTrId(key) or qsTrId(key, count), so it follows a language switch.
    Q_INVOKABLE QVariantMap relativeTime(const QDateTime &time) const;
    // {visible, progress, text} of the subscription line for `info`
    // ({upload, download, total, expire} or nothing); the caller passes
    // qsTrId("infiniteTime") so its binding follows a language switch.
    Q_INVOKABLE QVariantMap subscriptionLine(const QVariant &info, const QString &noExpiryText) const;
    Q_INVOKABLE QColor darken(const QColor &color, int steps) const;
    // A fixed status colour turned towards the scheme's colour (HCT hue).
    Q_INVOKABLE QColor harmonized(const QColor &color, const QColor &towards) const;
    // A status colour as text: harmonized and set to the tone the scheme's
    // accents have (`dark` and `towards` are the caller's theme bindings).
    Q_INVOKABLE QColor statusText(const QColor &color, const QColor &towards, bool dark) const;
    // {offset, opacity, sizeFactor} of a leaving row at `t` of its run.
    Q_INVOKABLE QVariantMap dismissLook(const QString &effect, double t) const;
    Q_INVOKABLE double reorderLiftScale(double t) const;
    // Where row `index` stands while `from` is held over `to` (`reorderSlot`).
    Q_INVOKABLE int reorderSlot(int index, int from, int to) const;
    // How far that row is drawn from its own place (`reorderShift`).
    Q_INVOKABLE double reorderShift(int index, int from, int to, int count, double step, double heldOffset) const;
    // Cubic(x1, y1, x2, y2) at `t` (`cubicCurve`).
    Q_INVOKABLE double cubic(double x1, double y1, double x2, double y2, double t) const;
    // {firstOpacity, firstShift, secondOpacity, secondShift} of a popup
    // menu's levels at `c` (`crossSlideLook`).
    Q_INVOKABLE QVariantMap crossSlideLook(double c) const;
    // The primary, secondary and tertiary containers of the scheme made from
    // `seed` (invalid: the default seed) in the current brightness.
    Q_INVOKABLE QVariantList schemePreview(const QColor &seed, bool dark) const;
    Q_INVOKABLE bool pointerTooFar(double dx, double dy, double halfWidth, double halfHeight) const;
    // "compact" (up to 600 wide), "laptop" (up to 840) or "desktop".
    Q_INVOKABLE QString windowLayout(double width) const;

private:
    // The Theme singleton of this object's engine (found at the first use:
    // it may be created after this one).
    ThemeModel *theme() const;

    mutable ThemeModel *m_theme = nullptr;
};

} // namespace qv
