/*
 * Keeps the list of tiles apart from the order they are shown in, so dragging and removing
 * rearrange only indices until an animation ends. A drag or removal leaves a pending state, and
 * the grid must answer with animationFinished, which applies a drop or removal to the list. idle
 * is emitted after that, and whenIdle and waitIdle hang on it, so whoever waits reads the finished
 * list.
 */
#include "ui/controls/editable_grid_state.h"

#include "ui/controls/grid_layout.h"

#include "model/signal_wait.h"
#include <QJSValue>
#include <QPointer>

#include <numeric>

namespace qv {

EditableGridState::EditableGridState(QObject *parent) : QObject(parent) {}

void EditableGridState::reset(const QVariantList &tiles)
{
    publish(tiles);
    resetLayout();
}

void EditableGridState::publish(QVariantList tiles)
{
    m_tiles = std::move(tiles);
    emit tilesChanged();
    emit updated();
}

void EditableGridState::resetLayout()
{
    // Sized from m_tiles, so publish has to come first: after one of four tiles is removed, the
    // order becomes 0, 1, 2.
    m_order.resize(m_tiles.size());
    std::iota(m_order.begin(), m_order.end(), 0);
    m_dragIndex = -1;
    m_target = -1;
    m_removed = -1;
    emit orderChanged();
    emit dragChanged();
}

void EditableGridState::setPending(Pending pending)
{
    const bool wasBusy = animating();
    m_pending = pending;
    // busyChanged also notifies dropping, so going from layout to drop must emit it although
    // animating stays true.
    if (wasBusy != animating() || pending == Pending::drop || !m_dropping)
        emit busyChanged();
    if (!animating())
        emit idle();
}

void EditableGridState::startDrag(int index)
{
    if (m_dropping || index < 0 || index >= m_tiles.size())
        return;
    resetLayout();
    m_dragIndex = index;
    m_target = index;
    emit dragChanged();
}

bool EditableGridState::hover(int tile)
{
    if (m_dragIndex < 0 || m_dragIndex >= m_order.size() || m_dropping)
        return false;
    // tile is an index into m_tiles while m_target is a place in the shown order, hence the
    // lookup; hovering over the tile already there changes nothing.
    const int pos = int(m_order.indexOf(tile));
    if (pos < 0 || pos == m_target)
        return false;
    m_order = ui::orderAfterHover(m_order, m_target, pos);
    m_target = pos;
    emit orderChanged();
    emit dragChanged();
    setPending(Pending::layout);
    emit layoutRequested();
    return true;
}

void EditableGridState::endDrag()
{
    if (m_dragIndex < 0)
        return;
    if (m_target < 0) {
        resetLayout();
        return;
    }
    m_dropping = true;
    setPending(Pending::drop);
}

void EditableGridState::remove(int index)
{
    if (m_dropping || index < 0 || index >= m_tiles.size())
        return;
    // The others keep their old indices, as m_tiles is still whole: removing 1 from 0, 1, 2, 3
    // shows 0, 2, 3.
    m_order.removeAll(index);
    m_removed = index;
    emit orderChanged();
    setPending(Pending::removal);
    emit layoutRequested();
}

QVariantList EditableGridState::places(QSizeF grid, const QVariantList &sizes) const
{
    QList<QSizeF> plain;
    plain.reserve(sizes.size());
    for (const QVariant &size : sizes)
        plain.append(size.toSizeF());
    QVariantList out;
    for (const QPointF &p : ui::predictTilePlaces(grid, plain, m_order, m_mainSpacing, m_crossSpacing))
        out.append(p);
    return out;
}

void EditableGridState::animationFinished()
{
    switch (m_pending) {
    case Pending::none:
        return;
    case Pending::layout:
        setPending(Pending::none);
        return;
    case Pending::drop: {
        m_dropping = false;
        QVariantList moved = ui::movedEntry(m_tiles, m_dragIndex, m_target);
        publish(std::move(moved));
        resetLayout();
        setPending(Pending::none);
        return;
    }
    case Pending::removal: {
        QVariantList rest = m_tiles;
        if (m_removed >= 0 && m_removed < rest.size())
            rest.removeAt(m_removed);
        publish(std::move(rest));
        resetLayout();
        setPending(Pending::none);
        return;
    }
    }
}

void EditableGridState::whenIdle(const QJSValue &callback)
{
    if (!callback.isCallable())
        return;
    if (!animating()) {
        QJSValue(callback).call();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(this, &EditableGridState::idle, this, [callback, connection]() mutable {
        // Disconnecting first makes the callback run once, even if it starts another animation;
        // the handle is shared because it is known only after the lambda is made.
        QObject::disconnect(*connection);
        callback.call();
    });
}

QCoro::Task<bool> EditableGridState::waitIdle(std::chrono::milliseconds limit)
{
    if (!animating())
        co_return true;
    QPointer<EditableGridState> self(this);
    auto waiting = waitForSignal(this, &EditableGridState::idle, limit);
    const auto result = co_await std::move(waiting);
    // The object may be destroyed during the wait; the QPointer is then null and the answer is
    // false, as on a timeout.
    co_return self && result.has_value();
}

} // namespace qv
