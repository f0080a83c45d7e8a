/*
 * Turns a kind name into two things for an empty page: an SVG drawing, recoloured and packed as a
 * data URL, and the points of a star outline. Both start at one table lookup, so drawing and star
 * belong together and an unknown kind gets the same fallback in each. The star is built as sharp
 * corners first and then rounded. Drawings read from resources stay in a cache shared by all
 * calls, still with their placeholder colours.
 */
#include "ui/controls/empty_illustration.h"

#include <QFile>
#include <QHash>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace qv {

namespace ui {

QString recolourIllustration(QString svg, const QColor &secondaryContainer, const QColor &primary,
                             const QColor &surface, const QColor &outlineVariant)
{
    const auto rgb = [](const QColor &colour) { return colour.name(QColor::HexRgb); };
    // svg is the function's own copy, so the cached drawing keeps its placeholders and can be
    // recoloured again for another theme.
    svg.replace(QLatin1String("#E8DEF8"), rgb(secondaryContainer), Qt::CaseInsensitive);
    svg.replace(QLatin1String("#6750A4"), rgb(primary), Qt::CaseInsensitive);
    svg.replace(QLatin1String("#FDF7FF"), rgb(surface), Qt::CaseInsensitive);
    svg.replace(QLatin1String("#C4C7C5"), rgb(outlineVariant), Qt::CaseInsensitive);
    return svg;
}

const EmptyIllustrationShape &emptyIllustration(const QString &kind)
{
    // points, inner radius ratio, point rounding, valley rounding, rotation, squash
    static const std::vector<EmptyIllustrationShape> table = {
        {QStringLiteral("connection"), QStringLiteral("empty_connection.svg"), {4, 0.1, 1.0, 0, 0.785398, 1.0}},
        {QStringLiteral("rule"), QStringLiteral("empty_rule.svg"), {7, 0.3, 0.9, 0.1, 0, 0}},
        {QStringLiteral("script"), QStringLiteral("empty_script.svg"), {3, 0.6, 0.6, 0.2, 0, 0.1}},
        {QStringLiteral("profile"), QStringLiteral("empty_profile.svg"), {8, 0.6, 1.0, 0, 0, 1.0}},
        {QStringLiteral("data"), QStringLiteral("empty_data.svg"), {3, 1.0, 0.3, 0.5, 0, 0.2}},
        {QStringLiteral("proxy"), QStringLiteral("empty_proxy.svg"), {12, 0.8, 0.5, 0.4, 0, 0.6}},
        {QStringLiteral("log"), QStringLiteral("empty_log.svg"), {5, 0.8, 0.7, 0.1, 0, 0.5}},
    };
    for (const EmptyIllustrationShape &shape : table)
        if (shape.kind == kind)
            return shape;
    // Found by position: a row added above "data" would change the fallback.
    return table[4];
}

QList<QPointF> starCorners(int points, double innerRatio, double rotation, double radius)
{
    QList<QPointF> corners;
    points = std::max(points, 2);
    const double inner = radius * std::clamp(innerRatio, 0.0, 1.0);
    for (int i = 0; i < 2 * points; ++i) {
        const double r = i % 2 == 0 ? radius : inner;
        // y grows downwards, so minus a quarter turn points up. With 4 points, radius 100, inner
        // ratio 0.1 and rotation 0.785398, corner 0 lies at about (170.7, 29.3) and corner 1 at
        // (110, 100).
        const double angle = rotation - std::numbers::pi / 2 + i * std::numbers::pi / points;
        corners.append(QPointF(radius + r * std::cos(angle), radius + r * std::sin(angle)));
    }
    return corners;
}

QList<QPointF> starOutline(const StarShape &star, double radius)
{
    const QList<QPointF> corners = starCorners(star.points, star.innerRatio, star.rotation, radius);
    const qsizetype n = corners.size();
    constexpr int steps = 8;
    QList<QPointF> outline;
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF corner = corners[i];
        const QPointF before = corners[(i + n - 1) % n];
        const QPointF after = corners[(i + 1) % n];
        const double rounding = std::clamp(i % 2 == 0 ? star.pointRounding : star.valleyRounding, 0.0, 1.0);
        // A sharp corner adds one point and a rounded one nine: "connection" gives 4 * 9 + 4 and
        // the closing point, 41 in all.
        if (rounding <= 0) {
            outline.append(corner);
            continue;
        }
        // A quadratic curve through the corner's neighbourhood: from half
        // the rounding along the edge in to as far along the edge out.
        const QPointF from = corner + (before - corner) * (rounding / 2);
        // At rounding 1 both ends lie at the midpoints of the edges, where neighbouring curves
        // meet without overlapping.
        const QPointF to = corner + (after - corner) * (rounding / 2);
        for (int step = 0; step <= steps; ++step) {
            const double t = double(step) / steps;
            outline.append((1 - t) * (1 - t) * from + 2 * (1 - t) * t * corner + t * t * to);
        }
    }
    if (!outline.isEmpty())
        outline.append(outline.constFirst());
    return outline;
}

} // namespace ui

QString EmptyIllustration::source(const QString &kind, const QColor &secondaryContainer, const QColor &primary,
                                  const QColor &surface, const QColor &outlineVariant) const
{
    // Each drawing is read once.
    static QHash<QString, QString> drawings;
    const QString asset = ui::emptyIllustration(kind).asset;
    auto it = drawings.find(asset);
    if (it == drawings.end()) {
        QFile file(QStringLiteral(":/Quorvel/Controls/") + asset);
        // A file that does not open is stored as an empty string, so it is not tried again and its
        // URL carries no data.
        it = drawings.insert(asset, file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
    }
    const QString svg = ui::recolourIllustration(*it, secondaryContainer, primary, surface, outlineVariant);
    // Base64 is needed because the colours contain #, which would otherwise start the URL's
    // fragment.
    return QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(svg.toUtf8().toBase64());
}

QVariantList EmptyIllustration::star(const QString &kind, double radius) const
{
    QVariantList list;
    for (const QPointF &point : ui::starOutline(ui::emptyIllustration(kind).star, radius))
        list.append(point);
    return list;
}

} // namespace qv
