/*
 * Feeds the tools page from the state container and carries out its language and disclaimer
 * actions. Both subscriptions run the same read(), which rebuilds what the page shows and emits
 * one signal if any of it differs. A chosen language is written to the settings and reaches the
 * page through that same path. The disclaimer runs as a coroutine that does not depend on the view
 * model staying alive.
 */
#include "ui/pages/tools/tools_view_model.h"

#include "app/startup/app_controller.h"
#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/state/app_state_providers.h"
#include "app/state/provider_container.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "model/enum_traits.h"
#include "model/messages.h"
#include "model/l10n/msg.h"
#include "ui/controls/context.h"

#include <QCoro/QCoroTask>

namespace qv {

// Also the list of values setLocale() accepts; anything else is ignored there.
QStringList languageOptions()
{
    return {QString(), QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("ru"), QStringLiteral("zh_CN")};
}

QString languageText(const std::optional<QString> &locale)
{
    // Unset and empty both mean the default. Otherwise the locale code is itself the message key,
    // so "ja" looks up the message "ja".
    if (!locale || locale->isEmpty())
        return msg::defaultText();
    return Messages::text(*locale);
}

struct ToolsViewModel::State {
    std::vector<state::Subscription> subscriptions;
};

ToolsViewModel::ToolsViewModel(QObject *parent) : QObject(parent), m_state(std::make_unique<State>()) {}
ToolsViewModel::~ToolsViewModel() = default;

void ToolsViewModel::classBegin()
{
    attach(UiContext::of(this));
}

void ToolsViewModel::attach(UiContext *context)
{
    m_context = context;
    m_state->subscriptions.clear();
    if (!context)
        return;
    auto &c = context->container();
    m_state->subscriptions.push_back(c.listen(state::appSettingProvider, [this](const auto &) { read(); }));
    m_state->subscriptions.push_back(c.listen(state::moreToolsSelectorStateProvider, [this](const auto &) { read(); }));
    read();
}

void ToolsViewModel::read()
{
    auto &c = m_context->container();
    const AppSettingProps &app = c.read(state::appSettingProvider);
    QVariantList more;
    for (const NavigationItem &item : c.read(state::moreToolsSelectorStateProvider).navigationItems)
        more.append(QVariantMap{{QStringLiteral("label"), enumName(item.label)},
                                {QStringLiteral("icon"), item.icon},
                                {QStringLiteral("description"), item.description.value_or(QString())}});
    // Unset and empty become the same string, so a change between those two signals nothing.
    const QString locale = app.locale.value_or(QString());
    if (more == m_more && locale == m_locale && app.developerMode == m_developerMode)
        return;
    m_more = more;
    m_locale = locale;
    m_developerMode = app.developerMode;
    emit changed();
}

QString ToolsViewModel::languageLabel(const QString &option) const
{
    return languageText(option);
}

void ToolsViewModel::setLocale(const QString &option)
{
    if (!m_context || !languageOptions().contains(option))
        return;
    // The empty option is stored as no locale at all, not as an empty string.
    const std::optional<QString> locale = option.isEmpty() ? std::nullopt : std::optional<QString>(option);
    state::updateAppSettings(m_context->container(), [&locale](AppSettingProps app) {
        app.locale = locale;
        return app;
    });
}

void ToolsViewModel::showDisclaimer()
{
    if (!m_context)
        return;
    // The context is a parameter, not a capture: parameters are copied into the coroutine's frame,
    // while captures would die with this temporary lambda at the first suspension. The QPointer is
    // tested again after the wait because the context may be gone by then.
    [](QPointer<UiContext> context) -> QCoro::Task<> {
        const std::optional<bool> answer = co_await showDisclaimerDialog(context->global(), true);
        // Only Exit quits: a question dismissed here leaves everything as it was.
        if (answer == false && context)
            context->requestExit();
    }(m_context);
}

} // namespace qv
