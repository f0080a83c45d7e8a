#pragma once
// A wheel turned with Shift over a view that scrolls across moves it
// sideways: `SidewaysWheel { view: flick; notchStep: ... }` (the code
// editor's text, a row of chips). A sideways turn, or a touchpad's, the view
// scrolls across by itself. It watches the view's own events, so it also
// sees a turn handed straight to the items under the pointer, as the
// window's scroll keys do over a sheet stacked on a sheet (ScrollKeys),
// which a pointer handler in the view would never see.

#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace qv {

// The horizontal offset after a wheel turn held with Shift (or a sideways
// turn): a notch (120 eighths of a degree) moves `notchStep`, a touchpad's
// pixels move as many pixels; within [0, contentSize - size].
[[nodiscard]] double sidewaysWheelOffset(double offset, QPointF angleDelta, QPointF pixelDelta, double notchStep,
                                         double size, double contentSize);

class SidewaysWheel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A Flickable.
    Q_PROPERTY(QQuickItem *view READ view WRITE setView NOTIFY viewChanged)
    // How far a notch of the wheel moves, in pixels.
    Q_PROPERTY(double notchStep READ notchStep WRITE setNotchStep NOTIFY notchStepChanged)

public:
    explicit SidewaysWheel(QObject *parent = nullptr) : QObject(parent) {}

    [[nodiscard]] QQuickItem *view() const { return m_view; }
    void setView(QQuickItem *view);
    [[nodiscard]] double notchStep() const { return m_notchStep; }
    void setNotchStep(double step);

signals:
    void viewChanged();
    void notchStepChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickItem> m_view;
    double m_notchStep = 48;
};

} // namespace qv
