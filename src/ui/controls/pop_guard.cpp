#include "ui/controls/pop_guard.h"

#include <QMouseEvent>
#include <QQuickWindow>
#include <QTouchEvent>

#include <vector>

namespace qv {

namespace {

void collectGuards(QQuickItem *item, std::vector<PopGuard *> &out)
{
    if (!item)
        return;
    if (auto *guard = qobject_cast<PopGuard *>(item); guard && guard->active())
        out.push_back(guard);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectGuards(child, out);
}

} // namespace

PopGuard::PopGuard(QQuickItem *parent) : QQuickItem(parent) {}

void PopGuard::setHandler(const QJSValue &handler)
{
    m_handler = handler;
    emit handlerChanged();
}

void PopGuard::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    emit activeChanged();
}

bool PopGuard::requestPop()
{
    if (!m_active)
        return true;
    if (m_check)
        return m_check();
    if (m_handler.isCallable())
        return QJSValue(m_handler).call().toBool();
    return true;
}

bool PopGuard::mayPop(QQuickItem *content)
{
    std::vector<PopGuard *> guards;
    collectGuards(content, guards);
    // Collected outer before inner: ask from the end.
    for (auto it = guards.rbegin(); it != guards.rend(); ++it) {
        if (!(*it)->requestPop())
            return false;
    }
    return true;
}

OutsidePressWatch::OutsidePressWatch(QObject *parent) : QObject(parent) {}

void OutsidePressWatch::setPopup(QObject *popup)
{
    if (popup == m_popup)
        return;
    if (m_popup)
        disconnect(m_popup, nullptr, this, nullptr);
    m_popup = popup;
    if (popup) {
        // The popup's item moves into the window's overlay as it opens.
        if (popup->metaObject()->indexOfSignal("aboutToShow()") >= 0)
            connect(popup, SIGNAL(aboutToShow()), this, SLOT(watchWindow()));
    }
    watchWindow();
    emit popupChanged();
}

void OutsidePressWatch::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged();
}

QQuickItem *OutsidePressWatch::popupItem() const
{
    if (!m_popup)
        return nullptr;
    // The content item and the background both sit in the popup's own item.
    for (const char *name : {"background", "contentItem"}) {
        if (auto *item = m_popup->property(name).value<QQuickItem *>(); item && item->parentItem())
            return item->parentItem();
    }
    return nullptr;
}

void OutsidePressWatch::watchWindow()
{
    QQuickItem *item = popupItem();
    QQuickWindow *window = item ? item->window() : nullptr;
    if (!window && m_popup)
        window = m_popup->property("window").value<QQuickWindow *>();
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

namespace {

// A popup that neither blocks nor dims the window and does not close on a
// press outside it (the notices' card): a press beside it belongs to what
// lies below.
bool letsPressesBesideThrough(const QQuickItem *item)
{
    const QObject *popup = item->parent();
    if (!popup || !popup->inherits("QQuickPopup"))
        return false;
    constexpr int pressOrReleaseOutside = 0x0f; // the CloseOn*Outside* flags
    return !popup->property("modal").toBool() && !popup->property("dim").toBool()
           && (popup->property("closePolicy").toInt() & pressOrReleaseOutside) == 0;
}

} // namespace

bool OutsidePressWatch::isTopmost(const QQuickItem *popupItem, QPointF scene)
{
    const QQuickItem *overlay = popupItem ? popupItem->parentItem() : nullptr;
    if (!overlay)
        return false;
    const QList<QQuickItem *> stacked = overlay->childItems();
    const qsizetype at = stacked.indexOf(const_cast<QQuickItem *>(popupItem));
    if (at < 0)
        return false;
    // Another popup (or its dimmer) drawn above this one: a higher z, or the
    // same z and shown later.
    for (qsizetype i = 0; i < stacked.size(); ++i) {
        const QQuickItem *other = stacked.at(i);
        if (i == at || !other->isVisible())
            continue;
        const bool above = other->z() > popupItem->z() || (i > at && other->z() == popupItem->z());
        if (!above)
            continue;
        if (letsPressesBesideThrough(other) && !other->contains(other->mapFromScene(scene)))
            continue;
        return false;
    }
    return true;
}

bool OutsidePressWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::TouchBegin)
        return QObject::eventFilter(watched, event);
    QQuickItem *item = popupItem();
    if (!m_enabled || !item || !item->isVisible() || !m_popup || !m_popup->property("opened").toBool())
        return false;
    if (const QVariant entered = m_popup->property("entered"); entered.isValid() && !entered.toBool())
        return false;
    const auto *pointer = static_cast<QPointerEvent *>(event);
    if (pointer->points().isEmpty())
        return false;
    const QPointF scene = pointer->points().constFirst().scenePosition();
    if (item->contains(item->mapFromScene(scene)) || !isTopmost(item, scene))
        return false;
    // After the press is delivered: the close may destroy the popup.
    QMetaObject::invokeMethod(this, &OutsidePressWatch::pressed, Qt::QueuedConnection);
    return false;
}

} // namespace qv
