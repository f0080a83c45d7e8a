/*
 * Connects the theme page to the stored theme settings. Attaching reads the theme into a snapshot
 * and subscribes to its changes; the property getters answer from that snapshot. Edits do not
 * touch the snapshot: they update the provider in the container, and the listener brings the new
 * theme back and emits the change signal. Edits that need a question run as coroutines, which
 * check after the dialog whether the view model still exists. The colour marked for deletion is
 * page state with its own signal and is never stored in the theme.
 */
#include "ui/pages/settings/theme_view_model.h"

#include "app/startup/global_state.h"
#include "app/state/settings_providers.h"
#include "model/color_scheme.h"
#include "model/enum_traits.h"
#include "model/messages.h"
#include "ui/controls/context.h"
#include "ui/pages/settings/settings_logic.h"

#include <QPointer>

#include <algorithm>

namespace qv {

namespace {

QVariant colorVariant(const std::optional<qint64> &argb)
{
    // The low 32 bits are read as ARGB, alpha included: 4278190335 is 0xFF0000FF, opaque blue. No
    // colour becomes an invalid QVariant.
    return argb ? QVariant(QColor::fromRgba(QRgb(quint32(*argb)))) : QVariant();
}

std::optional<qint64> argbOf(const QVariant &color)
{
    // Both an unset and a null value mean no colour; a value that does not convert to a colour is
    // caught by the validity check below.
    if (!color.isValid() || color.isNull())
        return std::nullopt;
    const QColor c = color.value<QColor>();
    if (!c.isValid())
        return std::nullopt;
    return qint64(quint32(c.rgba()));
}

} // namespace

// The subscriptions live as long as the view model, because their callback captures `this`;
// `theme` holds default values until a context is attached.
struct ThemeViewModel::State {
    std::vector<state::Subscription> subscriptions;
    ThemeProps theme;
};

ThemeViewModel::ThemeViewModel(QObject *parent) : QObject(parent), m_state(std::make_unique<State>()) {}

ThemeViewModel::~ThemeViewModel() = default;

// QML calls this before it sets the object's properties, so the stored theme is loaded by then.
void ThemeViewModel::classBegin()
{
    attach(UiContext::of(this));
}

void ThemeViewModel::attach(UiContext *context)
{
    m_context = context;
    // The old subscriptions go first, so that attaching again does not leave a listener on the
    // former context. Without a new context the last snapshot stays.
    m_state->subscriptions.clear();
    if (!context)
        return;
    auto &c = context->container();
    m_state->theme = c.read(state::themeSettingProvider);
    m_state->subscriptions.push_back(c.listen(state::themeSettingProvider, [this](const ThemeProps &theme) {
        m_state->theme = theme;
        emit changed();
    }));
    emit changed();
}

QString ThemeViewModel::themeMode() const { return enumName(m_state->theme.themeMode); }

QVariantList ThemeViewModel::swatches() const
{
    // The leading invalid entry is the choice of no fixed colour, so the stored colour at index 0
    // appears at index 1.
    QVariantList out{QVariant()};
    for (qint64 color : m_state->theme.primaryColors)
        out << colorVariant(color);
    return out;
}

QVariant ThemeViewModel::primaryColor() const { return colorVariant(m_state->theme.primaryColor); }
QString ThemeViewModel::schemeVariant() const { return enumName(m_state->theme.schemeVariant); }

QStringList ThemeViewModel::schemeVariants() const
{
    QStringList out;
    for (const QString &name : enumNames<SchemeVariant>())
        out << name;
    return out;
}

bool ThemeViewModel::showReset() const { return !settings::themeColorsAreDefault(m_state->theme); }
bool ThemeViewModel::pureBlack() const { return m_state->theme.pureBlack; }
bool ThemeViewModel::textScaleEnabled() const { return m_state->theme.textScale.enable; }
double ThemeViewModel::textScale() const { return m_state->theme.textScale.scale; }
QString ThemeViewModel::textScaleText() const { return settings::scalePercentText(m_state->theme.textScale.scale); }

QString ThemeViewModel::variantText(const QString &variant) const
{
    return Messages::text(variant + QStringLiteral("Scheme"));
}

void ThemeViewModel::setThemeMode(const QString &mode)
{
    // A name that is no known mode leaves the settings alone.
    const auto value = tryEnumFromName<ThemeMode>(mode);
    if (!m_context || !value)
        return;
    m_context->container().updateIfChanged(state::themeSettingProvider, [&](ThemeProps t) {
        t.themeMode = *value;
        return t;
    });
}

void ThemeViewModel::setSchemeVariant(const QString &variant)
{
    const auto value = tryEnumFromName<SchemeVariant>(variant);
    if (!m_context || !value)
        return;
    m_context->container().updateIfChanged(state::themeSettingProvider, [&](ThemeProps t) {
        t.schemeVariant = *value;
        return t;
    });
}

void ThemeViewModel::chooseSchemeVariant()
{
    if (!m_context)
        return;
    QStringList texts;
    for (const QString &name : schemeVariants())
        texts << variantText(name);
    // The lambda captures nothing, because its closure is gone once this statement ends while the
    // coroutine may still wait; the parameters are kept in the coroutine's own frame.
    [](QPointer<ThemeViewModel> self, QStringList texts, QString current) -> QCoro::Task<> {
        auto asking = self->m_context->global().dialogs().showTitledOptionsDialog(
            Messages::text(QStringLiteral("colorSchemes")), texts, current);
        const std::optional<QString> chosen = co_await std::move(asking);
        if (!self || !chosen)
            co_return;
        // The dialog answers with a display text. `texts` was filled in the order of
        // schemeVariants(), so the same position gives the variant's name back.
        const qsizetype index = texts.indexOf(*chosen);
        if (index >= 0)
            self->setSchemeVariant(self->schemeVariants().at(index));
    }(this, texts, variantText(schemeVariant()));
}

void ThemeViewModel::resetColors()
{
    if (!m_context)
        return;
    [](QPointer<ThemeViewModel> self) -> QCoro::Task<> {
        auto asking = self->m_context->global().dialogs().showMessageDialog(
            Messages::text(QStringLiteral("tip")), Messages::text(QStringLiteral("resetTip")), true);
        const std::optional<bool> confirmed = co_await std::move(asking);
        // The page may have closed while the dialog was open. A dismissed dialog gives no value,
        // which counts as a refusal just like false.
        if (!self || !self->m_context || confirmed != true)
            co_return;
        self->m_context->container().updateIfChanged(state::themeSettingProvider, settings::resetThemeColors);
    }(this);
}

void ThemeViewModel::selectColor(const QVariant &color)
{
    clearMark();
    if (!m_context)
        return;
    // The "no colour" swatch gives an empty value here, which is stored as such and leaves the
    // theme without a primary colour.
    const std::optional<qint64> argb = argbOf(color);
    m_context->container().updateIfChanged(state::themeSettingProvider, [&](ThemeProps t) {
        t.primaryColor = argb;
        return t;
    });
}

void ThemeViewModel::markColor(const QVariant &color)
{
    if (!argbOf(color))
        return; // the "no colour" swatch cannot be deleted
    m_marked = color;
    emit markChanged();
}

void ThemeViewModel::clearMark()
{
    // Without a mark there is nothing to clear, and selectColor, which calls this each time,
    // causes no needless signal.
    if (!m_marked.isValid())
        return;
    m_marked = QVariant();
    emit markChanged();
}

void ThemeViewModel::deleteMarked()
{
    // The colour is taken before the question and handed to the coroutine by value, so the answer
    // applies to it even if the mark changes meanwhile.
    const std::optional<qint64> argb = argbOf(m_marked);
    if (!m_context || !argb)
        return;
    [](QPointer<ThemeViewModel> self, qint64 color) -> QCoro::Task<> {
        const QString label = Messages::text(QStringLiteral("colorSchemes"));
        auto asking = self->m_context->global().dialogs().showMessageDialog(
            Messages::text(QStringLiteral("tip")), Messages::format(QStringLiteral("deleteTip"), {label}), true);
        const std::optional<bool> confirmed = co_await std::move(asking);
        if (!self || !self->m_context)
            co_return;
        if (confirmed == true)
            self->m_context->container().updateIfChanged(
                state::themeSettingProvider, [color](ThemeProps t) { return settings::deleteThemeColor(std::move(t), color); });
        // Reached after a refusal as well, so either answer ends the delete mode.
        self->clearMark();
    }(this, *argb);
}

void ThemeViewModel::addColor(const QVariant &color)
{
    const std::optional<qint64> argb = argbOf(color);
    if (!m_context || !argb)
        return;
    // The new theme is worked out before anything is written, because an empty result means a
    // duplicate and calls for the notice instead.
    const std::optional<ThemeProps> added = settings::addThemeColor(m_state->theme, *argb);
    if (!added) {
        m_context->showCommonMessage(
            Messages::format(QStringLiteral("existsTip"), {Messages::text(QStringLiteral("colorSchemes"))}));
        return;
    }
    m_context->container().updateIfChanged(state::themeSettingProvider, [&](const ThemeProps &) { return *added; });
}

void ThemeViewModel::setPureBlack(bool on)
{
    if (!m_context)
        return;
    m_context->container().updateIfChanged(state::themeSettingProvider, [on](ThemeProps t) {
        t.pureBlack = on;
        return t;
    });
}

void ThemeViewModel::setTextScaleEnabled(bool on)
{
    if (!m_context)
        return;
    m_context->container().updateIfChanged(state::themeSettingProvider, [on](ThemeProps t) {
        t.textScale.enable = on;
        return t;
    });
}

void ThemeViewModel::setTextScale(double scale)
{
    // While text scaling is off the stored scale stays as it is, ready for when it is switched on
    // again.
    if (!m_context || !m_state->theme.textScale.enable)
        return;
    // The stored scale stays within 0.8 to 1.4: a request for 1.7 stores 1.4, one for 0.5 stores
    // 0.8.
    const double clamped = std::clamp(scale, 0.8, 1.4);
    m_context->container().updateIfChanged(state::themeSettingProvider, [clamped](ThemeProps t) {
        t.textScale.scale = clamped;
        return t;
    });
}

QColor ThemeViewModel::colorFromHct(double hue, double chroma, double tone) const
{
    return QColor::fromRgba(QRgb(quint32(settings::colorFromHct(hue, chroma, tone))));
}

QVariantList ThemeViewModel::hctOf(const QColor &color) const
{
    // The order of the result matches the arguments of colorFromHct, so the three numbers can be
    // passed back to it unchanged.
    const Hct hct = Hct::fromArgb(quint32(color.rgba()));
    return {hct.hue, hct.chroma, hct.tone};
}

} // namespace qv
