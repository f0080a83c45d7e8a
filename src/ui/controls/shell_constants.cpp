#include "ui/controls/shell_constants.h"

#include "app/startup/global_state.h"
#include "app/state/settings_providers.h"
#include "ui/controls/context.h"
#include "ui/controls/theme_math.h"

namespace qv {

namespace {

QVariantMap padding(double left, double top, double right, double bottom)
{
    return {{QStringLiteral("left"), left}, {QStringLiteral("top"), top}, {QStringLiteral("right"), right},
            {QStringLiteral("bottom"), bottom}};
}

} // namespace

ShellConstants::ShellConstants(double s, QObject *parent)
    : QObject(parent), m_item(padding(8 * s, 8 * s, 8 * s, 8 * s)), m_header(padding(8 * s, 12 * s, 4 * s, 4 * s))
{
}

ShellConstants *ShellConstants::create(QQmlEngine *engine, QJSEngine *)
{
    double scale = 1.0;
    if (UiContext *context = UiContext::forEngine(engine))
        scale = ui::effectiveTextScale(context->container().read(state::themeSettingProvider).textScale,
                                       context->global().textScale);
    return new ShellConstants(ui::scaledSpacing(1.0, scale));
}

} // namespace qv
