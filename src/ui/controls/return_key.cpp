#include "ui/controls/return_key.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace qv {

ReturnKey::ReturnKey(QObject *button) : QObject(button) {}

void ReturnKey::setClicks(bool clicks)
{
    if (clicks == m_clicks || !parent())
        return;
    m_clicks = clicks;
    // The filter sees the key before the button's own handlers, as the
    // delivery hands it to the focused item and then up to its parents.
    if (clicks)
        parent()->installEventFilter(this);
    else
        parent()->removeEventFilter(this);
    emit clicksChanged();
}

bool ReturnKey::isPress(const QKeyEvent *event)
{
    const int key = event->key();
    return (key == Qt::Key_Return || key == Qt::Key_Enter)
           && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool ReturnKey::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != parent() || event->type() != QEvent::KeyPress)
        return false;
    auto *button = qobject_cast<QQuickItem *>(watched);
    const auto *key = static_cast<QKeyEvent *>(event);
    // Passed up from a focused child (a field's Enter): not this button's.
    if (!button || !button->window() || button->window()->activeFocusItem() != button || !button->isEnabled()
        || !isPress(key))
        return false;
    if (!key->isAutoRepeat()) {
        // As Space does: a checked tab or other exclusive button stays
        // checked, the pressed one of its group is the checked one.
        const bool keepsChecked = button->property("autoExclusive").toBool() && button->property("checked").toBool();
        if (button->property("checkable").toBool() && !keepsChecked)
            QMetaObject::invokeMethod(button, "toggle");
        QMetaObject::invokeMethod(button, "clicked");
    }
    event->accept();
    return true;
}

} // namespace qv
