#include "ui/controls/scroll_keys.h"

#include <QCoreApplication>
#include <QHash>
#include <QKeyEvent>
#include <QList>
#include <QQuickWindow>
#include <QSinglePointEvent>
#include <QWheelEvent>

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
        // The wheel is looked at before the window's own filters (the
        // overlay's among them): see `relayWheel`.
        QCoreApplication::instance()->installEventFilter(&m_wheel);
    }
    QList<QPointer<QQuickItem>> views;

    // A popup that holds the keyboard focus takes every key that reaches
    // it (its content's unused keys never get to the window's root): the
    // keys are looked at where they reach each popup the window shows,
    // whether or not it holds a view itself (a sheet below the one on top
    // may keep the focus).
    void watchPopups()
    {
        if (!m_overlay) {
            for (QQuickItem *child : m_window->contentItem()->childItems())
                if (child->inherits("QQuickOverlay"))
                    m_overlay = child;
            if (!m_overlay)
                return;
            connect(m_overlay, &QQuickItem::childrenChanged, this, &WindowScrollKeys::watchPopups);
        }
        m_popups.removeAll(nullptr);
        for (QQuickItem *item : m_overlay->childItems()) {
            if (item->inherits("QQuickPopupItem") && !m_popups.contains(item)) {
                m_popups.append(item);
                item->installEventFilter(this);
            }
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
            // An item keeps the focus when it is hidden (a page's search
            // field once the search is left, on that page or on one kept
            // behind another): a text field would take Home and End (its
            // cursor) unseen. The keys scroll before they reach it.
            if (watched == m_window && m_window->activeFocusItem() && !m_window->activeFocusItem()->isVisible())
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
    // The topmost open popup's item, when one is open. A popup that is
    // neither modal nor takes the focus (a passing notice) is no layer of
    // its own: the keys go on to what lies under it.
    QQuickItem *topPopup()
    {
        watchPopups(); // finds the window's overlay
        QQuickItem *top = nullptr;
        if (!m_overlay)
            return top;
        for (QQuickItem *popupItem : m_overlay->childItems()) {
            QObject *popup = popupItem->parent();
            if (!popupItem->isVisible() || !popup || !popup->inherits("QQuickPopup"))
                continue;
            if (!popup->property("modal").toBool() && !popup->property("focus").toBool())
                continue;
            if (!top || popupItem->z() >= top->z())
                top = popupItem;
        }
        return top;
    }
    QQuickItem *target()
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
        if (best)
            return best;
        // The innermost view under the pointer.
        if (m_pointerKnown)
            for (QQuickItem *view : candidates)
                if (view->contains(view->mapFromScene(m_pointer)) && (!best || inside(view, best)))
                    best = view;
        if (best)
            return best;
        // The layer's main view: the one showing the most of itself (the
        // pointer on a dialog's title, beside the dialog, or not yet seen).
        double most = 0;
        const QRectF windowRect(0, 0, m_window->width(), m_window->height());
        for (QQuickItem *view : candidates) {
            const QRectF shown = view->mapRectToScene(view->boundingRect()).intersected(windowRect);
            const double area = shown.width() * shown.height();
            if (area > most) {
                most = area;
                best = view;
            }
        }
        return best;
    }
    // Qt's overlay (6.4) drops every wheel turned over a popup while
    // another modal popup is open (a sheet over a sheet, a dialog or menu
    // over a sheet): it asks each open popup in turn whether it blocks the
    // item under the pointer and does not stop at the popup that holds it,
    // so the sheet below answers "blocked". Such a turn is delivered here,
    // to the items under the pointer in the popup on top, in the order the
    // window would deliver it. A turn over a lone popup, over a modal
    // popup's dimmed surroundings or outside every popup goes on as before.
    bool relayWheel(QWheelEvent *event)
    {
        // Seen here first: the window's own filter may never see it.
        m_pointer = event->scenePosition();
        m_pointerKnown = true;
        watchPopups();
        QQuickItem *overlay = m_overlay;
        if (!overlay || !overlay->isVisible())
            return false;
        const QPointF scene = event->scenePosition();
        // What the overlay shows under the pointer, topmost first: a popup,
        // or the dimming below a modal one.
        QQuickItem *top = nullptr;
        const QList<QQuickItem *> stacked = paintOrder(overlay);
        for (auto it = stacked.crbegin(); it != stacked.crend() && !top; ++it)
            if (shown(*it) && (*it)->contains((*it)->mapFromScene(scene)))
                top = *it;
        if (!top || !top->inherits("QQuickPopupItem"))
            return false;
        const bool anotherModal = std::any_of(stacked.cbegin(), stacked.cend(), [top](const QQuickItem *item) {
            return item != top && item->inherits("QQuickPopupItem") && item->isVisible() && item->parent()
                   && item->parent()->property("modal").toBool();
        });
        if (!anotherModal)
            return false;
        QList<QQuickItem *> under;
        collectTargets(top, scene, under);
        // An item may go away while an earlier one handles the turn.
        const QList<QPointer<QQuickItem>> targets(under.cbegin(), under.cend());
        for (const QPointer<QQuickItem> &item : targets) {
            if (!item)
                continue;
            QWheelEvent local(item->mapFromScene(scene), event->globalPosition(), event->pixelDelta(),
                              event->angleDelta(), event->buttons(), event->modifiers(), event->phase(),
                              event->inverted(), event->source(), event->pointingDevice());
            local.setTimestamp(event->timestamp());
            local.ignore();
            QCoreApplication::sendEvent(item, &local);
            if (local.isAccepted())
                break;
        }
        event->accept();
        return true;
    }
    static bool shown(const QQuickItem *item) { return item->isVisible() && item->isEnabled(); }
    // Children in the order they are drawn: by z, then as they stand.
    static QList<QQuickItem *> paintOrder(const QQuickItem *item)
    {
        QList<QQuickItem *> children = item->childItems();
        std::stable_sort(children.begin(), children.end(),
                         [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
        return children;
    }
    // The items under `scene` within `item`, the one drawn on top first,
    // each before the items it is drawn over (its parent among them); a
    // clipping item hides its children outside itself.
    static void collectTargets(QQuickItem *item, QPointF scene, QList<QQuickItem *> &targets)
    {
        const bool under = item->contains(item->mapFromScene(scene));
        if (item->clip() && !under)
            return;
        QList<QQuickItem *> order = paintOrder(item);
        if (under) {
            // An item is drawn above its children of negative z and below
            // the others.
            const auto at = std::find_if(order.begin(), order.end(), [](const QQuickItem *c) { return c->z() >= 0; });
            order.insert(at, item);
        }
        for (auto it = order.crbegin(); it != order.crend(); ++it) {
            if (*it == item)
                targets << item;
            else if (shown(*it))
                collectTargets(*it, scene, targets);
        }
    }

    bool scroll(QKeyEvent *event)
    {
        // Ctrl with Home or End: the start or end of a document, as in a text.
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        const bool toAnEnd = event->key() == Qt::Key_Home || event->key() == Qt::Key_End;
        if (mods != Qt::NoModifier && !(toAnEnd && mods == Qt::ControlModifier))
            return false;
        QQuickItem *view = target();
        if (!view)
            return false;
        const double to = ScrollKeys::targetOffset(view, event->key());
        if (qFuzzyCompare(to + 1, view->property("contentY").toDouble() + 1))
            return false;
        QMetaObject::invokeMethod(view, "cancelFlick");
        // A move by the keys is a move by hand, as the view tells it (a list
        // following its newest entry stops following).
        QMetaObject::invokeMethod(view, "movementStarted");
        view->setProperty("contentY", to);
        QMetaObject::invokeMethod(view, "movementEnded");
        event->accept();
        return true;
    }

    // Sees every event of the application first; acts on the window's wheel,
    // and on the question whether a read-only text in it overrides the
    // window's shortcuts.
    class WheelFilter : public QObject {
    public:
        explicit WheelFilter(WindowScrollKeys *keys) : m_keys(keys) {}
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::ShortcutOverride)
                return readOnlyText(watched, static_cast<QKeyEvent *>(event));
            return event->type() == QEvent::Wheel && watched == m_keys->m_window
                   && m_keys->relayWheel(static_cast<QWheelEvent *>(event));
        }
        // Qt's text edit (6.4) answers "override" to every shortcut while it
        // is read-only and has the focus (it leaves the question as it came,
        // accepted): a click into a read-only text would leave Escape and
        // every other shortcut of the window dead. A read-only text has no
        // key of its own to keep from a shortcut.
        bool readOnlyText(QObject *watched, QKeyEvent *event) const
        {
            auto *item = qobject_cast<QQuickItem *>(watched);
            if (!item || item->window() != m_keys->m_window || !item->inherits("QQuickTextEdit")
                || !item->property("readOnly").toBool())
                return false;
            event->ignore();
            return true;
        }

    private:
        WindowScrollKeys *m_keys;
    };

    QQuickWindow *m_window;
    WheelFilter m_wheel{this};
    QPointer<QQuickItem> m_overlay;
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
        keys->watchPopups();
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
