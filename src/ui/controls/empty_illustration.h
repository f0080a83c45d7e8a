#pragma once
// The empty-state illustration: one drawing of our own recoloured from the
// theme, set on a star-shaped backdrop whose shape each page may choose.

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace qv {

namespace ui {
// The drawing's four placeholder colours replaced by the scheme's, written
// as "#rrggbb" (the alpha dropped).
[[nodiscard]] QString recolourIllustration(QString svg, const QColor &secondaryContainer, const QColor &primary,
                                           const QColor &surface, const QColor &outlineVariant);

// The star a drawing sits on: points, the inner radius as a share of the
// outer, how round the points and the valleys are (0 sharp .. 1 fully
// round), the turn in radians, and the squash (how far the star takes on
// its box's aspect ratio: none in the square box the illustrations use).
struct StarShape {
    int points = 5;
    double innerRatio = 0.5;
    double pointRounding = 0;
    double valleyRounding = 0;
    double rotation = 0;
    double squash = 0;
};

// One of the seven empty-state illustrations: its drawing and its star.
struct EmptyIllustrationShape {
    QString kind;
    QString asset;
    StarShape star;
};
// "connection", "rule", "script", "profile", "data", "proxy", "log"; an
// unknown kind is "data".
[[nodiscard]] const EmptyIllustrationShape &emptyIllustration(const QString &kind);

// Corners of a star of `points` points inside a circle of `radius` around
// (radius, radius): outer and inner corners alternate, the first outer one
// straight up turned by `rotation` radians.
[[nodiscard]] QList<QPointF> starCorners(int points, double innerRatio, double rotation, double radius);
// The star's outline as a closed polyline, each point and valley rounded
// by its rounding (a curve that starts and ends that share of the way
// along the two edges meeting there, at most half of each).
[[nodiscard]] QList<QPointF> starOutline(const StarShape &star, double radius);
} // namespace ui

class EmptyIllustration : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit EmptyIllustration(QObject *parent = nullptr) : QObject(parent) {}
    // A data URL of the recoloured drawing of `kind`, for an Image.
    Q_INVOKABLE QString source(const QString &kind, const QColor &secondaryContainer, const QColor &primary,
                               const QColor &surface, const QColor &outlineVariant) const;
    // The closed outline of the star of `kind` in a box 2 * radius wide.
    Q_INVOKABLE QVariantList star(const QString &kind, double radius) const;
};

} // namespace qv
