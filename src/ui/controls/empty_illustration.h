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
// Corners of a star of `points` points inside a circle of `radius` around
// (radius, radius): outer and inner corners alternate, the first outer one
// straight up turned by `rotation` radians; `squash` pulls the valleys
// further in (0 none, 1 to the inner radius times 0.5).
[[nodiscard]] QList<QPointF> starCorners(int points, double innerRatio, double rotation, double squash,
                                         double radius);
} // namespace ui

class EmptyIllustration : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit EmptyIllustration(QObject *parent = nullptr) : QObject(parent) {}
    // A data URL of the recoloured drawing, for an Image.
    Q_INVOKABLE QString source(const QColor &secondaryContainer, const QColor &primary, const QColor &surface,
                               const QColor &outlineVariant) const;
    Q_INVOKABLE QVariantList star(int points, double innerRatio, double rotation, double squash,
                                  double radius) const;
};

} // namespace qv
