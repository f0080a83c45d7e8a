#pragma once
// The theme QML reads: every colour role of the Material 3 scheme computed
// from the user's seed colour, scheme variant, theme mode and pure-black
// choice, the effective text scale and the type scale sized by it. One
// notification (`changed`) covers all of it, so a theme switch repaints at
// once.

#include "model/color_scheme.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace qv {
class UiContext;

#define QV_THEME_ROLES(X)                                                                                              \
    X(primary) X(onPrimary) X(primaryContainer) X(onPrimaryContainer) X(secondary) X(onSecondary)                    \
    X(secondaryContainer) X(onSecondaryContainer) X(tertiary) X(onTertiary) X(tertiaryContainer)                     \
    X(onTertiaryContainer) X(error) X(onError) X(errorContainer) X(onErrorContainer) X(surface) X(onSurface)         \
    X(surfaceDim) X(surfaceBright) X(surfaceContainerLowest) X(surfaceContainerLow) X(surfaceContainer)              \
    X(surfaceContainerHigh) X(surfaceContainerHighest) X(onSurfaceVariant) X(surfaceVariant) X(outline)              \
    X(outlineVariant) X(shadow) X(scrim) X(inverseSurface) X(inverseOnSurface) X(inversePrimary) X(surfaceTint)

class ThemeModel : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
#define QV_THEME_PROPERTY(role) Q_PROPERTY(QColor role READ role NOTIFY changed)
    QV_THEME_ROLES(QV_THEME_PROPERTY)
#undef QV_THEME_PROPERTY
    // Mixed colours of the scheme (the traffic and card accents).
    Q_PROPERTY(QColor darken3PrimaryContainer READ darken3PrimaryContainer NOTIFY changed)
    Q_PROPERTY(QColor darken2SecondaryContainer READ darken2SecondaryContainer NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    // The effective text scale (0.8 .. 1.4) and the factors sizes follow.
    Q_PROPERTY(double textScale READ textScale NOTIFY changed)
    Q_PROPERTY(double halfScale READ halfScale NOTIFY changed)
    Q_PROPERTY(double spacingScale READ spacingScale NOTIFY changed)
    Q_PROPERTY(double compactIconSize READ compactIconSize NOTIFY changed)
    // The Material 3 type scale in pixels at the effective text scale.
    Q_PROPERTY(double displaySmall READ displaySmall NOTIFY changed)
    Q_PROPERTY(double headlineSmall READ headlineSmall NOTIFY changed)
    Q_PROPERTY(double titleLarge READ titleLarge NOTIFY changed)
    Q_PROPERTY(double titleMedium READ titleMedium NOTIFY changed)
    Q_PROPERTY(double titleSmall READ titleSmall NOTIFY changed)
    Q_PROPERTY(double bodyLarge READ bodyLarge NOTIFY changed)
    Q_PROPERTY(double bodyMedium READ bodyMedium NOTIFY changed)
    Q_PROPERTY(double bodySmall READ bodySmall NOTIFY changed)
    Q_PROPERTY(double labelLarge READ labelLarge NOTIFY changed)
    Q_PROPERTY(double labelMedium READ labelMedium NOTIFY changed)
    Q_PROPERTY(double labelSmall READ labelSmall NOTIFY changed)
    // One line of a text style at the effective scale (cached per theme).
    Q_PROPERTY(double bodyLargeHeight READ bodyLargeHeight NOTIFY changed)
    Q_PROPERTY(double bodyMediumHeight READ bodyMediumHeight NOTIFY changed)
    Q_PROPERTY(double bodySmallHeight READ bodySmallHeight NOTIFY changed)
    Q_PROPERTY(double titleMediumHeight READ titleMediumHeight NOTIFY changed)
    Q_PROPERTY(double titleSmallHeight READ titleSmallHeight NOTIFY changed)
    Q_PROPERTY(double labelSmallHeight READ labelSmallHeight NOTIFY changed)
    // The floating action buttons' corner radius.
    Q_PROPERTY(double fabRadius READ fabRadius CONSTANT)
    Q_PROPERTY(QString iconFont READ iconFont CONSTANT)
    Q_PROPERTY(QString emojiFont READ emojiFont CONSTANT)

public:
    explicit ThemeModel(UiContext *context, QObject *parent = nullptr);
    ~ThemeModel() override;
    static ThemeModel *create(QQmlEngine *engine, QJSEngine *);

#define QV_THEME_GETTER(role) [[nodiscard]] QColor role() const { return QColor::fromRgba(m_scheme.role); }
    QV_THEME_ROLES(QV_THEME_GETTER)
#undef QV_THEME_GETTER
    [[nodiscard]] QColor darken3PrimaryContainer() const;
    [[nodiscard]] QColor darken2SecondaryContainer() const;
    [[nodiscard]] bool dark() const { return m_dark; }
    [[nodiscard]] double textScale() const { return m_textScale; }
    [[nodiscard]] double halfScale() const;
    [[nodiscard]] double spacingScale() const;
    [[nodiscard]] double compactIconSize() const;
    [[nodiscard]] double displaySmall() const { return 36 * m_textScale; }
    [[nodiscard]] double headlineSmall() const { return 24 * m_textScale; }
    [[nodiscard]] double titleLarge() const { return 22 * m_textScale; }
    [[nodiscard]] double titleMedium() const { return 16 * m_textScale; }
    [[nodiscard]] double titleSmall() const { return 14 * m_textScale; }
    [[nodiscard]] double bodyLarge() const { return 16 * m_textScale; }
    [[nodiscard]] double bodyMedium() const { return 14 * m_textScale; }
    [[nodiscard]] double bodySmall() const { return 12 * m_textScale; }
    [[nodiscard]] double labelLarge() const { return 14 * m_textScale; }
    [[nodiscard]] double labelMedium() const { return 12 * m_textScale; }
    [[nodiscard]] double labelSmall() const { return 11 * m_textScale; }
    [[nodiscard]] double bodyLargeHeight() const { return textStyleHeight(QStringLiteral("bodyLarge")); }
    [[nodiscard]] double bodyMediumHeight() const { return textStyleHeight(QStringLiteral("bodyMedium")); }
    [[nodiscard]] double bodySmallHeight() const { return textStyleHeight(QStringLiteral("bodySmall")); }
    [[nodiscard]] double titleMediumHeight() const { return textStyleHeight(QStringLiteral("titleMedium")); }
    [[nodiscard]] double titleSmallHeight() const { return textStyleHeight(QStringLiteral("titleSmall")); }
    [[nodiscard]] double labelSmallHeight() const { return textStyleHeight(QStringLiteral("labelSmall")); }
    // The line height of a style, computed once per theme change.
    [[nodiscard]] double textStyleHeight(const QString &style) const;
    // How many line heights were computed since the start (tests).
    [[nodiscard]] int textStyleMeasurements() const { return m_measurements; }
    [[nodiscard]] static double fabRadius();
    [[nodiscard]] static QString iconFont();
    [[nodiscard]] static QString emojiFont();

    // `color` with its alpha channel set to `alpha` of 255.
    Q_INVOKABLE QColor alpha(const QColor &color, int alpha) const;
    // A spacing that shrinks with a text scale below 1 and never grows.
    Q_INVOKABLE double spacing(double length) const;
    // The text of a Material Icons glyph given by its code point.
    Q_INVOKABLE QString glyph(int codePoint) const;
    // The interface's font at `pixelSize`, led by `family` when one is given
    // (the interface's faces then draw what that face lacks). A QML font's
    // `family` would drop them: the interface's faces are several.
    Q_INVOKABLE QFont textFace(double pixelSize, const QString &family = {}) const;

    [[nodiscard]] const ColorScheme &scheme() const { return m_scheme; }

signals:
    void changed();

private:
    void recompute();

    struct Subscriptions;
    UiContext *m_context;
    std::unique_ptr<Subscriptions> m_subscriptions;
    ColorScheme m_scheme;
    bool m_dark = false;
    double m_textScale = 1.0;
    double m_userScale = 1.0;
    mutable QHash<QString, double> m_lineHeights;
    mutable int m_measurements = 0;
};

} // namespace qv
