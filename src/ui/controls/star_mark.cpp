#include "star_mark.h"

#include <QPainter>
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
    // inner ratio with a cosine, which rounds tips and valleys alike.
    if (!(side > 0))
        return {};
    const double r = side / 2, inner = 0.8;
    const int samples = 144;
    QPolygonF outline;
    outline.reserve(samples);
    for (int i = 0; i < samples; ++i) {
        const double a = 2 * std::numbers::pi * i / samples;
        const double swing = (1 + std::cos(points * a)) / 2;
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

} // namespace qv
