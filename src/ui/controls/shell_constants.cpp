#include "ui/controls/shell_constants.h"

#include "app/startup/global_state.h"
#include "app/state/settings_providers.h"
#include "ui/controls/context.h"
#include "ui/controls/theme_math.h"

#include <QQuickItem>
#include <algorithm>
#include <cmath>
#include <QQuickWindow>

namespace qv {

namespace {

QVariantMap padding(double left, double top, double right, double bottom)
{
    return {{QStringLiteral("left"), left}, {QStringLiteral("top"), top}, {QStringLiteral("right"), right},
            {QStringLiteral("bottom"), bottom}};
}

// Sheets and dialogs lie in the popup layer, drawn over the ribbon: a bar
// there has the corner to itself.
bool inPopupLayer(const QQuickItem *item)
{
    for (const QQuickItem *at = item; at; at = at->parentItem())
        if (at->inherits("QQuickOverlay"))
            return true;
    return false;
}

} // namespace

// The ribbon's lower edge lies 40 from the corner along the diagonal, so it
// covers what is within 40 * sqrt(2) (about 57) of the corner counted across
// and down. The bar's last action starts 8 down and 8 in; 40 more keeps it
// clear of the ribbon.
constexpr double kBannerInset = 40;

ShellConstants::ShellConstants(double s, bool preRelease, QObject *parent)
    : QObject(parent), m_item(padding(8 * s, 8 * s, 8 * s, 8 * s)), m_header(padding(8 * s, 12 * s, 4 * s, 4 * s)),
      m_bannerInset(preRelease ? kBannerInset : 0)
{
}

double ShellConstants::bannerInsetAt(QQuickItem *bar, double barWidth, double windowWidth) const
{
    if (m_bannerInset <= 0 || !bar || !bar->isVisible() || barWidth <= 0 || windowWidth <= 0
        || inPopupLayer(bar) || !m_ribbon || !m_ribbon->isVisible() || m_ribbon->window() != bar->window())
        return 0;
    const QPointF corner = bar->mapToScene(QPointF(barWidth, 0));
    return std::abs(corner.x() - windowWidth) < 1 && corner.y() < 16 ? m_bannerInset : 0;
}

void ShellConstants::setRibbon(QQuickItem *ribbon)
{
    if (m_ribbon == ribbon)
        return;
    m_ribbon = ribbon;
    emit ribbonChanged();
}

ShellConstants *ShellConstants::create(QQmlEngine *engine, QJSEngine *)
{
    double scale = 1.0;
    bool preRelease = false;
    if (UiContext *context = UiContext::forEngine(engine)) {
        scale = ui::effectiveTextScale(context->container().read(state::themeSettingProvider).textScale,
                                       context->global().textScale);
        preRelease = context->global().showPreReleaseBanner;
    }
    return new ShellConstants(ui::scaledSpacing(1.0, scale), preRelease);
}

} // namespace qv
