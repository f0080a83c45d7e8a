#include "ui/controls/empty_illustration.h"

#include <QFile>
#include <QUrl>

#include <cmath>
#include <numbers>

namespace qv {

namespace ui {

QString recolourIllustration(QString svg, const QColor &secondaryContainer, const QColor &primary,
                             const QColor &surface, const QColor &outlineVariant)
{
    const auto rgb = [](const QColor &colour) { return colour.name(QColor::HexRgb); };
    svg.replace(QLatin1String("#E8DEF8"), rgb(secondaryContainer), Qt::CaseInsensitive);
    svg.replace(QLatin1String("#6750A4"), rgb(primary), Qt::CaseInsensitive);
    svg.replace(QLatin1String("#FDF7FF"), rgb(surface), Qt::CaseInsensitive);
    svg.replace(QLatin1String("#C4C7C5"), rgb(outlineVariant), Qt::CaseInsensitive);
    return svg;
}

QList<QPointF> starCorners(int points, double innerRatio, double rotation, double squash, double radius)
{
    QList<QPointF> corners;
    points = std::max(points, 2);
    const double inner = radius * std::clamp(innerRatio, 0.0, 1.0) * (1.0 - 0.5 * std::clamp(squash, 0.0, 1.0));
    for (int i = 0; i < 2 * points; ++i) {
        const double r = i % 2 == 0 ? radius : inner;
        const double angle = rotation - std::numbers::pi / 2 + i * std::numbers::pi / points;
        corners.append(QPointF(radius + r * std::cos(angle), radius + r * std::sin(angle)));
    }
    return corners;
}

} // namespace ui

QString EmptyIllustration::source(const QColor &secondaryContainer, const QColor &primary, const QColor &surface,
                                  const QColor &outlineVariant) const
{
    static const QString drawing = [] {
        QFile file(QStringLiteral(":/Quorvel/Controls/empty_illustration.svg"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    const QString svg = ui::recolourIllustration(drawing, secondaryContainer, primary, surface, outlineVariant);
    return QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(svg.toUtf8().toBase64());
}

QVariantList EmptyIllustration::star(int points, double innerRatio, double rotation, double squash,
                                     double radius) const
{
    QVariantList list;
    for (const QPointF &corner : ui::starCorners(points, innerRatio, rotation, squash, radius))
        list.append(corner);
    return list;
}

} // namespace qv
