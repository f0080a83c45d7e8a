/*
 * Keeps a snapshot of the theme and rebuilds it as a whole. The constructor listens to the theme
 * setting, the system brightness and the accent colour; a change in one of them runs recompute(),
 * which chooses light or dark, fetches the scheme, stores the text scales and emits changed(). The
 * getters derive their values from that snapshot, and line heights are cached until the next
 * rebuild. Without a context, default settings and the desktop palette stand in for the
 * application's state.
 */
#include "ui/controls/theme_model.h"

#include "app/startup/global_state.h"
#include "app/state/app_state_providers.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "ui/controls/theme_math.h"
#include "ui/controls/context.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>

namespace qv {

struct ThemeModel::Subscriptions {
    std::vector<state::Subscription> all;
};

ThemeModel::ThemeModel(UiContext *context, QObject *parent)
    : QObject(parent), m_context(context), m_subscriptions(std::make_unique<Subscriptions>())
{
    if (m_context) {
        auto &c = m_context->container();
        // The new value is ignored, since recompute() reads the state it needs afresh; the generic
        // parameter lets one lambda serve providers of different types.
        auto again = [this](const auto &) { recompute(); };
        m_subscriptions->all.push_back(c.listen(state::themeSettingProvider, again));
        m_subscriptions->all.push_back(c.listen(state::systemBrightnessProvider, again));
        m_subscriptions->all.push_back(c.listen(state::systemAccentColorProvider, again));
    }
    // Fills the snapshot at once, so the getters have real values before the first change arrives.
    recompute();
}

// Defaulted here and not in the header because unique_ptr needs the complete Subscriptions type to
// delete it.
ThemeModel::~ThemeModel() = default;

ThemeModel *ThemeModel::create(QQmlEngine *engine, QJSEngine *)
{
    return new ThemeModel(UiContext::forEngine(engine));
}

void ThemeModel::recompute()
{
    ThemeProps theme;
    Brightness system = Brightness::light;
    double platformScale = 1.0;
    if (!m_context) {
        // Before the application runs (the start-up error page) the theme
        // follows the desktop's own light or dark palette.
        if (QGuiApplication::palette().color(QPalette::Window).lightness() < 128)
            system = Brightness::dark;
    } else {
        auto &c = m_context->container();
        theme = c.read(state::themeSettingProvider);
        system = c.read(state::systemBrightnessProvider);
        platformScale = m_context->global().textScale;
    }
    // An explicit dark mode wins over the system; the system's brightness counts only in system
    // mode.
    const bool dark = theme.themeMode == ThemeMode::dark || (theme.themeMode == ThemeMode::system && system == Brightness::dark);
    ColorScheme scheme;
    if (m_context) {
        scheme = m_context->container().read(
            state::genColorSchemeProvider(state::ColorSchemeKey{dark ? Brightness::dark : Brightness::light, {}, false}));
    } else {
        scheme = generateColorScheme(quint32(kDefaultPrimaryColor), dark ? Brightness::dark : Brightness::light,
                                     theme.schemeVariant);
    }
    // A light theme ignores the pure-black choice.
    if (dark && theme.pureBlack)
        scheme = ui::pureBlackScheme(scheme);
    m_scheme = scheme;
    m_dark = dark;
    m_textScale = ui::effectiveTextScale(theme.textScale, platformScale);
    // Kept raw, neither clamped nor dependent on the enable flag, for compactIconSize(): a stored
    // 1.2 gives 20 * 1.1 = 22.
    m_userScale = theme.textScale.scale;
    // Heights were computed with the old scale. They must go before changed(), as bindings read
    // them again in answer to it.
    m_lineHeights.clear();
    emit changed();
}

QColor ThemeModel::darken3PrimaryContainer() const
{
    // A container role of 0 counts as unset, and the plain role is darkened in its place.
    const quint32 base = m_scheme.primaryContainer ? m_scheme.primaryContainer : m_scheme.primary;
    return QColor::fromRgba(ui::darkenColor(base, 3, m_dark));
}

QColor ThemeModel::darken2SecondaryContainer() const
{
    const quint32 base = m_scheme.secondaryContainer ? m_scheme.secondaryContainer : m_scheme.secondary;
    return QColor::fromRgba(ui::darkenColor(base, 2, m_dark));
}

double ThemeModel::halfScale() const
{
    return ui::halfStrengthFactor(m_textScale);
}

double ThemeModel::spacingScale() const
{
    // A length of 1 turns the spacing rule into a bare factor, which is at most 1.
    return ui::scaledSpacing(1.0, m_textScale);
}

double ThemeModel::compactIconSize() const
{
    return ui::compactIconSize(m_userScale);
}

double ThemeModel::textStyleHeight(const QString &style) const
{
    // The style name alone is a sufficient key because the scale is fixed between rebuilds. An
    // unknown name is cached too, with height 0.
    if (const auto found = m_lineHeights.constFind(style); found != m_lineHeights.cend())
        return *found;
    ++m_measurements;
    const double height = ui::textStyleLineHeight(style, m_textScale);
    m_lineHeights.insert(style, height);
    return height;
}

double ThemeModel::fabRadius()
{
    return ui::kFabCornerRadius;
}

QString ThemeModel::iconFont()
{
    return QStringLiteral("Material Icons");
}

QString ThemeModel::emojiFont()
{
    return QStringLiteral("Noto Color Emoji");
}

QFont ThemeModel::textFace(double pixelSize, const QString &family) const
{
    // Starts from the application font, so a pixelSize below 1 leaves its size as it is.
    QFont font = QGuiApplication::font();
    if (!family.isEmpty())
        font.setFamilies(QStringList{family} + font.families());
    // As a QML font's pixelSize takes a number: its whole part.
    if (pixelSize >= 1)
        font.setPixelSize(static_cast<int>(pixelSize));
    return font;
}

QColor ThemeModel::alpha(const QColor &color, int alpha) const
{
    return QColor::fromRgba(ui::withAlpha(color.rgba(), alpha));
}

double ThemeModel::spacing(double length) const
{
    return ui::scaledSpacing(length, m_textScale);
}

QString ThemeModel::glyph(int codePoint) const
{
    const char32_t code = char32_t(codePoint);
    // The length of 1 is needed as `code` has no terminator. A code point above 0xFFFF becomes two
    // UTF-16 units.
    return QString::fromUcs4(&code, 1);
}

} // namespace qv
