#pragma once
// Marks painted by the painter into an image.
//
// The loading mark's rounded star, painted by the painter into an image:
// `StarMark { points: 5; color: Theme.primary }`. The mark changes every
// frame while it morphs; painting it here leaves the script engine no
// outline text to build and parse each frame, and an image needs none of
// the multisampled layer a shape would to be smooth.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace qv {

class StarMark : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double points READ points WRITE setPoints NOTIFY pointsChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit StarMark(QQuickItem *parent = nullptr);

    [[nodiscard]] double points() const { return m_points; }
    void setPoints(double points);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

signals:
    void pointsChanged();
    void colorChanged();

private:
    double m_points = 3;
    QColor m_color = Qt::black;
};

// A stopped progress ring: three quarters of a circle from the top, drawn
// clockwise with a `lineWidth` stroke in `color`. Painted as the frame is
// made, so the first frame that holds it shows it.
class RingMark : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)

public:
    explicit RingMark(QQuickItem *parent = nullptr);

    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);
    [[nodiscard]] double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width);

    void paint(QPainter *painter) override;

signals:
    void colorChanged();
    void lineWidthChanged();

private:
    QColor m_color = Qt::black;
    double m_lineWidth = 2;
};

} // namespace qv
