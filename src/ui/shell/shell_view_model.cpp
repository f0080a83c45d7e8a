/*
 * Connects the shell's QML to the application state. attach registers a navigator and listens to
 * two providers; readNavigation and readSettings copy their values into members and signal the
 * change. Requests from the interface go the other way: toPage, toggleLabels and updateSideWidth
 * write to the container, and the members follow through the listeners where they mirror that
 * state. Until a context is attached, such requests change nothing.
 */
#include "ui/shell/shell_view_model.h"

#include "app/actions/common_actions.h"
#include "app/actions/system_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/startup/runtime_areas.h"
#include "desktop/desktop_brightness.h"
#include "desktop/tray.h"
#include "app/state/app_state_providers.h"
#include "app/state/selectors.h"
#include "app/state/settings_providers.h"
#include "model/enum_traits.h"
#include "ui/controls/context.h"
#include "ui/controls/frame_logic.h"
#include "ui/shell/navigation_model.h"
#include "ui/shell/shell_navigator.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcShell, "quorvel.ui.shell")

namespace qv {

struct ShellViewModel::State {
    std::vector<state::Subscription> subscriptions;
    std::unique_ptr<ThemeAction> themeAction;
    std::unique_ptr<BrightnessWatcher> brightness;
    // The global state's navigator while this shell is the one shown.
    std::shared_ptr<ShellNavigator> navigator;
    GlobalState *global = nullptr;

    void dropNavigator()
    {
        // Cleared only while it is still this shell's navigator; another shell may have registered
        // its own since, and that one must stay.
        if (global && navigator && global->navigator() == navigator.get())
            global->setNavigator(nullptr);
        navigator.reset();
        global = nullptr;
    }
};

ShellViewModel::ShellViewModel(QObject *parent)
    : QObject(parent), m_state(std::make_unique<State>()), m_items(std::make_unique<NavigationListModel>())
{
}

// The global state must not keep a navigator for a shell that no longer exists.
ShellViewModel::~ShellViewModel() { m_state->dropNavigator(); }

void ShellViewModel::classBegin()
{
    attach(UiContext::of(this));
}

void ShellViewModel::attach(UiContext *context)
{
    m_context = context;
    // A second attach starts by undoing the first, so no listener of the old container and no old
    // navigator remains. With a null context it stops after that.
    m_state->subscriptions.clear();
    m_state->dropNavigator();
    if (!context)
        return;
    // The shell lives in the root item that holds this model.
    m_state->global = &context->global();
    m_state->navigator = std::make_shared<ShellNavigator>(this);
    m_state->global->setNavigator(m_state->navigator);
    auto &c = context->container();
    m_state->themeAction = std::make_unique<ThemeAction>(c, [] { return desktopBrightness(); });
    // With the theme mode System the window follows the desktop's light and
    // dark switch while it runs, not only the reading taken at start.
    m_state->brightness = std::make_unique<BrightnessWatcher>();
    QObject::connect(m_state->brightness.get(), &BrightnessWatcher::changed, this,
                     [this] { m_state->themeAction->updateBrightnessAfterFrame(); });
    m_state->subscriptions.push_back(c.listen(state::navigationStateProvider, [this](const auto &) { readNavigation(); }));
    m_state->subscriptions.push_back(c.listen(state::appSettingProvider, [this](const auto &) { readSettings(); }));
    // Read once directly, so the members hold current values without waiting for the first change.
    readNavigation();
    readSettings();
}

QObject *ShellViewModel::navigationItems() const
{
    return m_items.get();
}

void ShellViewModel::readNavigation()
{
    const NavigationState nav = m_context->container().read(state::navigationStateProvider);
    const bool destinationsChanged = m_items->setItems(nav.navigationItems);
    // The page change is not animated when the rows themselves changed, or when it is the fallback
    // below and not a choice of the user.
    m_ignoreAnimation = destinationsChanged || std::exchange(m_fallingBack, false);
    m_currentIndex = int(nav.currentIndex);
    m_currentPage = enumName(nav.pageLabel);
    m_viewMode = enumName(nav.viewMode);
    // Sent after all the members are set, so a handler that reads several of them sees one
    // consistent state.
    emit navigationChanged();
    // A page the layout no longer lists (requests, connections or logs in the
    // compact layout, proxies without groups) leaves the first page shown;
    // the current page becomes that page too, so the bar, the page's own
    // logic and a later wide layout all agree on what the user sees.
    const auto listed = [](const NavigationState &n) {
        // An empty list counts as listed, which also guarantees that front() below has an element.
        return n.navigationItems.empty()
               || std::any_of(n.navigationItems.begin(), n.navigationItems.end(),
                              [&n](const NavigationItem &i) { return i.label == n.pageLabel; });
    };
    // The change is left to the next turn of the event loop instead of being made inside the
    // listener that is still reading this state. With `this` as the context object, the call is
    // dropped if the model is destroyed first.
    if (!listed(nav))
        QTimer::singleShot(0, this, [this, listed] {
            if (!m_context)
                return;
            auto &c = m_context->container();
            // Read afresh, because the layout or the page may have changed since the call was
            // scheduled; if the page is listed again, nothing is done.
            const NavigationState now = c.read(state::navigationStateProvider);
            if (!listed(now)) {
                // Consumed by the reading this change brings.
                m_fallingBack = true;
                c.set(state::currentPageLabelProvider, now.navigationItems.front().label);
            }
        });
}

void ShellViewModel::readSettings()
{
    const AppSettingProps &app = m_context->container().read(state::appSettingProvider);
    // Any application setting can bring a call here, but only these two concern the shell, so
    // other changes raise no signal.
    if (app.showLabel == m_showLabel && app.isAnimateToPage == m_animateToPage)
        return;
    m_showLabel = app.showLabel;
    m_animateToPage = app.isAnimateToPage;
    emit settingsChanged();
}

void ShellViewModel::toPage(const QString &label)
{
    const auto page = tryEnumFromName<PageLabel>(label);
    if (!m_context || !page) {
        qCWarning(lcShell) << "no page" << label;
        return;
    }
    // Choosing the page already shown writes nothing and is reported as a signal of its own.
    if (m_context->container().read(state::currentPageLabelProvider) == *page) {
        emit pageReselected();
        return;
    }
    m_context->container().set(state::currentPageLabelProvider, *page);
}

void ShellViewModel::toggleLabels()
{
    if (!m_context)
        return;
    // m_showLabel is not touched here: it follows when the listener runs readSettings on the
    // stored value.
    state::updateAppSettings(m_context->container(), [](AppSettingProps app) {
        app.showLabel = !app.showLabel;
        return app;
    });
}

void ShellViewModel::updateViewSize(double width, double height)
{
    // A size such as 0 by 600 is ignored, as is any call before attach has created the theme
    // action.
    if (m_state->themeAction && width > 0 && height > 0)
        m_state->themeAction->updateViewSizeAfterFrame(ViewSize{width, height});
}

void ShellViewModel::updateSideWidth(double sideWidth)
{
    if (!m_context)
        return;
    auto &c = m_context->container();
    // A negative width counts as 0, and the comparison below avoids a write when the value is the
    // same.
    const double side = std::max(0.0, sideWidth);
    if (side != c.read(state::sideWidthProvider))
        c.set(state::sideWidthProvider, side);
}

bool ShellViewModel::back()
{
    // False means that back is blocked and nothing was done; true means that the request was taken
    // up.
    if (m_context && m_context->container().read(state::backBlockProvider))
        return false;
    emit windowBackRequested();
    // Without a running system area the signal above is all that happens, and the request still
    // counts as handled.
    if (!m_context || !m_context->runtime() || !m_context->runtime()->systemArea())
        return true;
    SystemAction *system = m_context->runtime()->systemArea()->system.get();
    // The lambda captures nothing and takes the action as a parameter, which is copied into the
    // coroutine's frame; a capture would die with the temporary lambda while the coroutine is
    // suspended. back() returns without waiting for the close to finish.
    [](QPointer<SystemAction> action) -> QCoro::Task<> {
        if (action)
            co_await action->handleClose();
    }(system);
    return true;
}

void ShellViewModel::quit()
{
    if (m_context)
        m_context->requestExit();
}

QUrl ShellViewModel::pageUrl(const QString &label) const
{
    return FrameLogic::pageUrlFor(label);
}

} // namespace qv
