/*
 * Mirrors a few application and window states into plain fields for the shell's strip, banner and
 * overlay. attach subscribes to three providers and to the window's state signal; all of them lead
 * to read, which refills the fields and emits one shared signal. The window calls do nothing while
 * no window is known.
 */
#include "ui/shell/window_chrome.h"

#include "app/actions/system_action.h"
#include "app/startup/app_runtime.h"
#include "app/startup/global_state.h"
#include "app/startup/runtime_areas.h"
#include "app/state/app_state_providers.h"
#include "app/state/selectors.h"
#include "desktop/tray.h" // system_action.h holds a pointer to the tray
#include "desktop/window_manager.h"
#include "ui/controls/context.h"

namespace qv {

struct WindowChrome::Subscriptions {
    std::vector<state::Subscription> all;
};

WindowChrome::WindowChrome(QObject *parent) : QObject(parent), m_subscriptions(std::make_unique<Subscriptions>()) {}

WindowChrome::~WindowChrome() = default;

void WindowChrome::classBegin()
{
    attach(UiContext::of(this));
}

void WindowChrome::attach(UiContext *context, WindowManager *window)
{
    // Emptied before the null check, so attaching no context also lets the earlier subscriptions
    // go.
    m_subscriptions->all.clear();
    m_context = context;
    m_window = window;
    if (!context)
        return;
    if (!m_window && context->runtime())
        m_window = context->runtime()->window();
    auto &c = context->container();
    // The lambda is generic because the providers hold different value types; the value is
    // ignored, as read fetches everything afresh.
    auto again = [this](const auto &) { read(); };
    m_subscriptions->all.push_back(c.listen(state::versionProvider, again));
    m_subscriptions->all.push_back(c.listen(state::isMobileViewProvider, again));
    m_subscriptions->all.push_back(c.listen(state::overlayTopOffsetProvider, again));
    if (m_window) {
        // The strip's state also follows the system's own maximise button.
        if (QWindow *w = m_window->window())
            connect(w, &QWindow::windowStateChanged, this, &WindowChrome::read);
    }
    read();
}

void WindowChrome::read()
{
    if (!m_context)
        return;
    auto &c = m_context->container();
    // Both conditions must hold: version 11 in the mobile view shows the strip, version 10 does
    // not.
    m_stripShown = c.read(state::versionProvider) > 10 && c.read(state::isMobileViewProvider);
    m_overlayTopOffset = c.read(state::overlayTopOffsetProvider);
    m_preRelease = m_context->global().showPreReleaseBanner;
    m_maximized = m_window && m_window->isMaximized();
    m_alwaysOnTop = m_window && m_window->isAlwaysOnTop();
    emit changed();
}

double WindowChrome::stripHeight()
{
    return windowTitleStripHeight;
}

bool WindowChrome::stripShowsName()
{
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

void WindowChrome::toggleMaximize()
{
    if (!m_window)
        return;
    if (m_window->isMaximized())
        m_window->unmaximize();
    else
        m_window->maximize();
    read();
}

void WindowChrome::startDrag()
{
    if (m_window)
        m_window->startDragging();
}

void WindowChrome::closeWindow()
{
    // A set handler replaces the whole path below and needs no context or runtime.
    if (m_close) {
        m_close();
        return;
    }
    if (!m_context || !m_context->runtime() || !m_context->runtime()->systemArea())
        return;
    QPointer<SystemAction> system = m_context->runtime()->systemArea()->system.get();
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine's frame
    // and outlive this temporary lambda.
    [](QPointer<SystemAction> action) -> QCoro::Task<> {
        if (action)
            co_await action->handleClose(false);
    }(system);
}

} // namespace qv
