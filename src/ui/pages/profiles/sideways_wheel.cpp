/*
 * Turns wheel events with Shift held into sideways scrolling of one view, by filtering the events
 * sent to that item. setView moves the filter from the old item to the new one.
 */
#include "ui/pages/profiles/sideways_wheel.h"

#include "ui/pages/profiles/code_editor_logic.h"
#include <QWheelEvent>

namespace qv {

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
    // Read and written by property name, so the view can be any item with contentX and
    // contentWidth, such as a Flickable.
    const double offset = m_view->property("contentX").toDouble();
    const double to = sidewaysWheelOffset(offset, wheel->angleDelta(), wheel->pixelDelta(), m_notchStep,
                                          m_view->width(), m_view->property("contentWidth").toDouble());
    m_view->setProperty("contentX", to);
    wheel->accept();
    // True keeps the event from the view, which could otherwise scroll by it too.
    return true;
}

} // namespace qv
