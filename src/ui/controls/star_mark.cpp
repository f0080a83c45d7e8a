#include "star_mark.h"

#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <cmath>
#include <numbers>

namespace qv {

namespace {

// The outline of the rounded star: `points` tips (may be fractional while it
// morphs) in a square of `side`; empty for no side.
QPolygonF markOutline(double points, double side)
{
    // Sampled in polar form: the radius swings between the outer and the
    // inner ratio with a cosine, which rounds tips and valleys alike. Between
    // two whole numbers of tips the swing blends the two stars: a cosine of a
    // fractional count would not meet itself after a full turn, leaving a
    // notch where the outline closes.
    if (!(side > 0))
        return {};
    const double r = side / 2, inner = 0.8;
    const double fewer = std::floor(points), blend = points - fewer;
    const int samples = 144;
    QPolygonF outline;
    outline.reserve(samples);
    for (int i = 0; i < samples; ++i) {
        const double a = 2 * std::numbers::pi * i / samples;
        const double wave = (1 - blend) * std::cos(fewer * a) + blend * std::cos((fewer + 1) * a);
        const double swing = (1 + wave) / 2;
        const double radius = r * (inner + (1 - inner) * swing);
        outline.append(QPointF(r + radius * std::sin(a), r - radius * std::cos(a)));
    }
    return outline;
}

} // namespace

StarMark::StarMark(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void StarMark::setPoints(double points)
{
    if (qFuzzyCompare(m_points, points))
        return;
    m_points = points;
    emit pointsChanged();
    update();
}

void StarMark::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void StarMark::paint(QPainter *painter)
{
    const QPolygonF outline = markOutline(m_points, std::min(width(), height()));
    if (outline.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_color);
    painter->drawPolygon(outline);
}

RingMark::RingMark(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RingMark::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void RingMark::setLineWidth(double width)
{
    if (qFuzzyCompare(m_lineWidth, width))
        return;
    m_lineWidth = width;
    emit lineWidthChanged();
    update();
}

void RingMark::paint(QPainter *painter)
{
    const double side = std::min(width(), height());
    if (!(side > m_lineWidth))
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, m_lineWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const double inset = m_lineWidth / 2;
    const QRectF box((width() - side) / 2 + inset, (height() - side) / 2 + inset, side - m_lineWidth,
                     side - m_lineWidth);
    // From the top (90 degrees) clockwise through three quarters.
    painter->drawArc(box, 90 * 16, -270 * 16);
}

} // namespace qv
