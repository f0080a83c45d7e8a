#include "ui/controls/pop_guard.h"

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

} // namespace qv
