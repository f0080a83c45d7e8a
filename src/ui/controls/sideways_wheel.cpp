/*
 * Turns wheel events held with Shift into horizontal scrolling of one view. SidewaysWheel installs
 * itself as the view's event filter, reads `contentX` and `contentWidth` from it, has
 * sidewaysWheelOffset work out the new offset and writes that back. Other events pass on to the
 * view.
 */
#include "ui/controls/sideways_wheel.h"

#include <QWheelEvent>
#include <algorithm>

namespace qv {

double sidewaysWheelOffset(double offset, QPointF angleDelta, QPointF pixelDelta, double notchStep, double size,
                           double contentSize)
{
    // A turn held with Shift reads as a vertical one; a sideways turn (a
    // tilted wheel) may come held too.
    const double pixels = pixelDelta.y() != 0 ? pixelDelta.y() : pixelDelta.x();
    const double angle = angleDelta.y() != 0 ? angleDelta.y() : angleDelta.x();
    // With a step of 48, an angle of -120 at offset 100 gives a move of -48, so the offset becomes
    // 148.
    const double move = pixels != 0 ? pixels : angle / 120.0 * notchStep;
    // Content narrower than the view would make the upper bound negative, and std::clamp needs its
    // bounds in order.
    return std::clamp(offset - move, 0.0, std::max(0.0, contentSize - size));
}

void SidewaysWheel::setView(QQuickItem *view)
{
    if (m_view == view)
        return;
    if (m_view)
        m_view->removeEventFilter(this);
    m_view = view;
    if (m_view)
        m_view->installEventFilter(this);
    emit viewChanged();
}

void SidewaysWheel::setNotchStep(double step)
{
    if (m_notchStep == step)
        return;
    m_notchStep = step;
    emit notchStepChanged();
}

bool SidewaysWheel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Wheel || watched != m_view)
        return false;
    auto *wheel = static_cast<QWheelEvent *>(event);
    if (!(wheel->modifiers() & Qt::ShiftModifier))
        return false;
    const double offset = m_view->property("contentX").toDouble();
    const double to = sidewaysWheelOffset(offset, wheel->angleDelta(), wheel->pixelDelta(), m_notchStep,
                                          m_view->width(), m_view->property("contentWidth").toDouble());
    m_view->setProperty("contentX", to);
    wheel->accept();
    // Returning true keeps the turn from the view, which would otherwise handle it as well.
    return true;
}

} // namespace qv
