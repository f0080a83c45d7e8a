/*
 * Places child items in wrapped runs and repeats this when a child, a property or the width
 * changes. Such changes end in changed(), which waits for the next polish if there is a window and
 * otherwise calls forceLayout() once the component is complete. A merged wrap passes both calls to
 * the wrap around it, which then measures and places the lent children. m_placing is set
 * meanwhile, so geometry changes caused by the placing do not start another.
 */
#include "ui/controls/action_wrap.h"

#include "ui/controls/widget_math.h"

#include <algorithm>
#include <utility>

namespace qv {

ActionWrap::ActionWrap(QQuickItem *parent) : QQuickItem(parent) {}

template <typename T>
void ActionWrap::assign(T &field, T value)
{
    if (field == value)
        return;
    field = value;
    emit layoutChanged();
    changed();
}

void ActionWrap::setSpacing(qreal value) { assign(m_spacing, value); }
void ActionWrap::setRunSpacing(qreal value) { assign(m_runSpacing, value); }
void ActionWrap::setMaxWidth(qreal value) { assign(m_maxWidth, value); }
void ActionWrap::setAlignment(int value) { assign(m_alignment, value); }
void ActionWrap::setMerged(bool value)
{
    assign(m_merged, value);
    // After merged turns false, lender() is null and assign() updates only this wrap. The outer
    // one must be told directly, or it would keep room for children it no longer places.
    if (auto *outer = qobject_cast<ActionWrap *>(parentItem()))
        outer->changed();
}

ActionWrap *ActionWrap::lender() const
{
    return m_merged ? qobject_cast<ActionWrap *>(parentItem()) : nullptr;
}

void ActionWrap::changed()
{
    if (m_placing)
        return;
    if (ActionWrap *outer = lender()) {
        outer->changed();
        return;
    }
    // polish() gathers several changes into one placement before the next frame. Without a window
    // no frame comes, so the children are placed at once; before completion nothing is done, as
    // componentComplete() places them.
    if (window())
        polish();
    else if (isComponentComplete())
        forceLayout();
}

void ActionWrap::componentComplete()
{
    QQuickItem::componentComplete();
    forceLayout();
}

void ActionWrap::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemChildAddedChange) {
        QQuickItem *child = data.item;
        for (auto signal : {&QQuickItem::widthChanged, &QQuickItem::heightChanged, &QQuickItem::visibleChanged})
            connect(child, signal, this, &ActionWrap::changed);
        changed();
    } else if (change == ItemChildRemovedChange) {
        disconnect(data.item, nullptr, this, nullptr);
        changed();
    }
    QQuickItem::itemChange(change, data);
}

void ActionWrap::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The height is ignored because the runs depend on the width alone.
    if (newGeometry.width() != oldGeometry.width())
        changed();
}

void ActionWrap::updatePolish()
{
    forceLayout();
}

void ActionWrap::forceLayout()
{
    if (m_placing)
        return;
    if (ActionWrap *outer = lender()) {
        outer->forceLayout();
        return;
    }
    m_placing = true;
    QList<QQuickItem *> shown;
    QList<QSizeF> sizes;
    QList<ActionWrap *> lenders;
    for (QQuickItem *child : childItems()) {
        if (!child->isVisible())
            continue;
        auto *inner = qobject_cast<ActionWrap *>(child);
        if (inner && inner->merged()) {
            // Its children take places of their own among ours; it lies
            // over the whole wrap, so their places are ours too.
            lenders << inner;
            for (QQuickItem *lent : inner->childItems())
                if (lent->isVisible()) {
                    shown << lent;
                    sizes << lent->size();
                }
            continue;
        }
        shown << child;
        sizes << child->size();
    }
    // A negative maxWidth, the default, means the item's own width is the limit.
    const double limit = m_maxWidth >= 0 ? m_maxWidth : width();
    const int align = m_alignment & Qt::AlignHCenter ? 1 : m_alignment & Qt::AlignRight ? 2 : 0;
    // Placed first within the runs' own width, then within the item's width
    // once that follows (a width bound to the implicit one).
    ui::WrapPlacement placement =
        ui::wrapPlacement(sizes, limit, m_spacing, m_runSpacing, 0, align);
    setImplicitSize(placement.size.width(), placement.size.height());
    // width() is read again because the new implicit size may have changed it. Runs 200 wide are
    // aligned within 300 in an item 300 wide, but within 200 in one 120 wide.
    placement = ui::wrapPlacement(sizes, limit, m_spacing, m_runSpacing,
                                             std::max(width(), placement.size.width()), align);
    for (int i = 0; i < shown.size(); ++i)
        shown[i]->setPosition(placement.positions[i]);
    for (ActionWrap *inner : std::as_const(lenders)) {
        // Resizing the inner wrap runs its geometryChange(); the flag stops that from asking for a
        // new layout.
        inner->m_placing = true;
        inner->setPosition(QPointF(0, 0));
        inner->setSize(QSizeF(std::max(width(), placement.size.width()), placement.size.height()));
        inner->setImplicitSize(placement.size.width(), placement.size.height());
        inner->m_placing = false;
    }
    m_placing = false;
}

} // namespace qv
