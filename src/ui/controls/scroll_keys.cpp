#include "ui/controls/scroll_keys.h"

#include <QHash>
#include <QKeyEvent>
#include <QList>
#include <QQuickWindow>
#include <QSinglePointEvent>

#include <algorithm>

namespace qv {

namespace {

constexpr double lineStep = 48;

// One per window: the views taking part, where the pointer was last seen,
// and the keys no item used.
class WindowScrollKeys : public QObject {
public:
    explicit WindowScrollKeys(QQuickWindow *window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
        window->contentItem()->installEventFilter(this);
    }
    QList<QPointer<QQuickItem>> views;

    // A popup that holds the keyboard focus takes every key that reaches
    // it (its content's unused keys never get to the window's root): the
    // keys are looked at where they reach the popup of a view inside one.
    void watchPopupOf(QQuickItem *view)
    {
        for (QQuickItem *item = view; item; item = item->parentItem()) {
            if (!item->inherits("QQuickPopupItem"))
                continue;
            m_popups.removeAll(nullptr);
            if (!m_popups.contains(item)) {
                m_popups.append(item);
                item->installEventFilter(this);
            }
            return;
        }
    }

    static WindowScrollKeys *of(QQuickWindow *window)
    {
        QPointer<WindowScrollKeys> &entry = all()[window];
        if (!entry)
            entry = new WindowScrollKeys(window);
        return entry;
    }
    // Without making one (a window going away has none to make).
    static void forget(QQuickWindow *window, QQuickItem *view)
    {
        if (WindowScrollKeys *keys = all().value(window))
            keys->views.removeAll(view);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::HoverMove:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
            if (watched == m_window) {
                const auto *pointer = static_cast<QSinglePointEvent *>(event);
                m_pointer = pointer->scenePosition();
                m_pointerKnown = true;
            }
            break;
        case QEvent::KeyPress:
            // Only on the root or a popup: the key went up from the focus
            // without anything below using it.
            if (watched == m_window->contentItem() || m_popups.contains(watched))
                return scroll(static_cast<QKeyEvent *>(event));
            break;
        default:
            break;
        }
        return false;
    }

private:
    static QHash<QQuickWindow *, QPointer<WindowScrollKeys>> &all()
    {
        static QHash<QQuickWindow *, QPointer<WindowScrollKeys>> windows;
        return windows;
    }
    static bool scrollable(const QQuickItem *view)
    {
        return view && view->isVisible() && view->window() && view->property("interactive").isValid()
               && ScrollKeys::targetOffset(view, Qt::Key_End) > ScrollKeys::targetOffset(view, Qt::Key_Home) + 0.5;
    }
    static bool inside(const QQuickItem *item, const QQuickItem *ancestor)
    {
        for (; item; item = item->parentItem())
            if (item == ancestor)
                return true;
        return false;
    }
    // The topmost open popup's item, when one is open.
    QQuickItem *topPopup() const
    {
        QQuickItem *top = nullptr;
        for (QQuickItem *child : m_window->contentItem()->childItems()) {
            if (!child->inherits("QQuickOverlay"))
                continue;
            for (QQuickItem *popupItem : child->childItems())
                if (popupItem->isVisible() && popupItem->parent() && popupItem->parent()->inherits("QQuickPopup")
                    && (!top || popupItem->z() >= top->z()))
                    top = popupItem;
        }
        return top;
    }
    QQuickItem *target() const
    {
        QQuickItem *popup = topPopup();
        QList<QQuickItem *> candidates;
        for (const QPointer<QQuickItem> &view : views)
            if (scrollable(view) && (!popup || inside(view, popup)))
                candidates << view;
        // The innermost view holding the focus.
        QQuickItem *best = nullptr;
        for (QQuickItem *view : candidates)
            if (inside(m_window->activeFocusItem(), view) && (!best || inside(view, best)))
                best = view;
        if (best || !m_pointerKnown)
            return best;
        // The innermost view under the pointer.
        for (QQuickItem *view : candidates)
            if (view->contains(view->mapFromScene(m_pointer)) && (!best || inside(view, best)))
                best = view;
        return best;
    }
    bool scroll(QKeyEvent *event)
    {
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        if (mods != Qt::NoModifier)
            return false;
        QQuickItem *view = target();
        if (!view)
            return false;
        const double to = ScrollKeys::targetOffset(view, event->key());
        if (qFuzzyCompare(to + 1, view->property("contentY").toDouble() + 1))
            return false;
        QMetaObject::invokeMethod(view, "cancelFlick");
        view->setProperty("contentY", to);
        event->accept();
        return true;
    }

    QQuickWindow *m_window;
    QList<QPointer<QObject>> m_popups;
    QPointF m_pointer;
    bool m_pointerKnown = false;
};

} // namespace

ScrollKeys::ScrollKeys(QObject *parent) : QObject(parent) {}

ScrollKeys::~ScrollKeys()
{
    WindowScrollKeys::forget(m_window, m_view);
}

void ScrollKeys::setView(QQuickItem *view)
{
    if (view == m_view)
        return;
    if (m_view)
        disconnect(m_view, nullptr, this, nullptr);
    WindowScrollKeys::forget(m_window, m_view);
    m_window = nullptr;
    m_view = view;
    if (view)
        connect(view, &QQuickItem::windowChanged, this, &ScrollKeys::attach);
    attach();
    emit viewChanged();
}

void ScrollKeys::attach()
{
    WindowScrollKeys::forget(m_window, m_view);
    m_window = m_view ? m_view->window() : nullptr;
    if (m_window) {
        WindowScrollKeys *keys = WindowScrollKeys::of(m_window);
        keys->views.append(m_view);
        keys->watchPopupOf(m_view);
    }
}

double ScrollKeys::targetOffset(const QQuickItem *view, int key)
{
    const double origin = view->property("originY").toDouble();
    const double top = origin - view->property("topMargin").toDouble();
    const double end = std::max(top, origin + view->property("contentHeight").toDouble()
                                         + view->property("bottomMargin").toDouble() - view->height());
    const double at = view->property("contentY").toDouble();
    const double page = std::max(lineStep, view->height() - lineStep);
    double to = at;
    switch (key) {
    case Qt::Key_Up: to = at - lineStep; break;
    case Qt::Key_Down: to = at + lineStep; break;
    case Qt::Key_PageUp: to = at - page; break;
    case Qt::Key_PageDown: to = at + page; break;
    case Qt::Key_Home: to = top; break;
    case Qt::Key_End: to = end; break;
    default: return at;
    }
    return std::clamp(to, top, end);
}

} // namespace qv
