#include "ui/controls/focus_return.h"

#include <QCursor>
#include <QGuiApplication>
#include <QList>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QQuickItem>
#include <QQuickWindow>

namespace qv {

namespace {

// Every popup watched, to find one closing as another opens.
QList<FocusReturn *> &watched()
{
    static QList<FocusReturn *> all;
    return all;
}

// The reason the focus goes back with: a popup that keeps track of whether
// the keyboard was last used in it (a menu opened with the mouse and then
// stepped through with the keys) says so; else the opener's own reason.
int returnReason(const QObject *popup, int openerReason)
{
    const QVariant marked = popup->property("returnMarked");
    if (marked.isValid())
        return marked.toBool() ? int(Qt::TabFocusReason) : int(Qt::PopupFocusReason);
    return openerReason;
}

} // namespace

FocusReturn::FocusReturn(QObject *popup) : QObject(popup) {}

FocusReturn::~FocusReturn()
{
    watched().removeAll(this);
}

void FocusReturn::setEnabled(bool enabled)
{
    if (enabled == m_enabled || !parent())
        return;
    m_enabled = enabled;
    if (enabled) {
        connect(parent(), SIGNAL(aboutToShow()), this, SLOT(remember()));
        // Qt takes the focus out of the popup as it starts to close, and
        // may put it on the window's content again once it has closed (an
        // answered dialog lives on until then, fading out).
        connect(parent(), SIGNAL(aboutToHide()), this, SLOT(giveBack()));
        connect(parent(), SIGNAL(closed()), this, SLOT(giveBack()));
        connect(parent(), SIGNAL(closed()), this, SLOT(forget()));
        connect(parent(), SIGNAL(closed()), this, SLOT(hoverAgain()));
        watched().append(this);
    } else {
        disconnect(parent(), nullptr, this, nullptr);
        watched().removeAll(this);
        m_opener.clear();
    }
    emit enabledChanged();
}

QQuickItem *FocusReturn::popupItem() const
{
    // Kept once found: a popup deletes its item before the objects attached
    // to it, and in between asking the popup anything reads its gone item.
    // Its item gone, the popup is going too.
    if (m_itemFound)
        return m_item;
    // The content item lives in the popup's own item, which the popup does
    // not otherwise hand out.
    auto *content = parent() ? parent()->property("contentItem").value<QQuickItem *>() : nullptr;
    m_item = content ? content->parentItem() : nullptr;
    m_itemFound = m_item != nullptr;
    return m_item;
}

void FocusReturn::remember()
{
    m_opener.clear();
    QQuickItem *item = popupItem();
    QQuickWindow *window = item ? item->window() : nullptr;
    if (!window)
        return;
    QQuickItem *focused = window->activeFocusItem();
    const bool nowhere = !focused || focused == window->contentItem();
    // Asked while another popup closes (a menu entry's action, an answer
    // that asks again): the focus is in that popup or already left on the
    // window's content; what opened that one gets it back after this.
    for (FocusReturn *other : std::as_const(watched())) {
        // Only a popup that has been opened (and so has its item found) and
        // still has its item is asked anything.
        QQuickItem *holder = other == this || !other->m_opener ? nullptr : other->popupItem();
        if (!holder)
            continue;
        // Closing, or answered and about to (a dialog's `done`).
        const QObject *popup = other->parent();
        const bool closing = popup->property("visible").toBool()
                             && (!popup->property("opened").toBool() || popup->property("done").toBool());
        if (!closing)
            continue;
        if (nowhere || holder == focused || holder->isAncestorOf(focused)) {
            m_opener = other->m_opener;
            m_reason = returnReason(popup, other->m_reason);
            return;
        }
    }
    if (nowhere)
        return;
    m_opener = focused;
    const QVariant reason = focused->property("focusReason");
    m_reason = reason.isValid() ? reason.toInt() : int(Qt::OtherFocusReason);
}

void FocusReturn::forget()
{
    m_opener.clear();
}

void FocusReturn::hoverAgain()
{
    // A modal popup keeps the pointer's moves from the items below it, and
    // Qt works out what is hovered again only at the next move: a row the
    // pointer left while the dialog was up stayed lit until then. A move to
    // where the pointer is now sets every item's hover right. Not while a
    // button is held (a drag goes on as it is).
    QQuickItem *item = popupItem();
    QQuickWindow *window = item ? item->window() : nullptr;
    if (!window || !window->isVisible() || QGuiApplication::mouseButtons() != Qt::NoButton)
        return;
    const QPoint global = QCursor::pos(window->screen());
    const QPointF local = window->mapFromGlobal(global);
    QMouseEvent move(QEvent::MouseMove, local, local, QPointF(global), Qt::NoButton, Qt::NoButton,
                     QGuiApplication::keyboardModifiers(), QPointingDevice::primaryPointingDevice());
    QCoreApplication::sendEvent(window, &move);
}

void FocusReturn::giveBack()
{
    QQuickItem *opener = m_opener;
    if (!opener || !opener->window() || !opener->isVisible() || !opener->isEnabled())
        return;
    QQuickWindow *window = opener->window();
    QQuickItem *now = window->activeFocusItem();
    QQuickItem *item = popupItem();
    // Where Qt leaves it: the content, or a scope the opener lies in.
    const bool left = !now || now == window->contentItem() || now->isAncestorOf(opener)
                      || (item && (now == item || item->isAncestorOf(now)));
    if (left)
        opener->forceActiveFocus(Qt::FocusReason(returnReason(parent(), m_reason)));
}

} // namespace qv
