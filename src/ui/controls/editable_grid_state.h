#pragma once
// The state of the editable tile grid: the working list of tiles, the order
// in which they are shown while one is dragged, and whether an animation of
// the grid still runs. The QML grid drives it (drag start, hover, drop,
// removal) and reports when its animations end; the page reads `tiles`
// after `waitIdle`, so a save never sees a half-finished drop.

#include <QList>
#include <QObject>
#include <QSizeF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>

#include <QJSValue>

namespace qv {

class EditableGridState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The tiles in the user's order, as last published.
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY tilesChanged)
    // Tile indices in the order they are shown during a drag.
    Q_PROPERTY(QList<int> order READ order NOTIFY orderChanged)
    Q_PROPERTY(int dragIndex READ dragIndex NOTIFY dragChanged)
    Q_PROPERTY(int targetPosition READ targetPosition NOTIFY dragChanged)
    Q_PROPERTY(bool dropping READ dropping NOTIFY busyChanged)
    Q_PROPERTY(bool animating READ animating NOTIFY busyChanged)
    Q_PROPERTY(double mainAxisSpacing MEMBER m_mainSpacing NOTIFY spacingChanged)
    Q_PROPERTY(double crossAxisSpacing MEMBER m_crossSpacing NOTIFY spacingChanged)

public:
    explicit EditableGridState(QObject *parent = nullptr);

    [[nodiscard]] QVariantList tiles() const { return m_tiles; }
    [[nodiscard]] QList<int> order() const { return m_order; }
    [[nodiscard]] int dragIndex() const { return m_dragIndex; }
    [[nodiscard]] int targetPosition() const { return m_target; }
    [[nodiscard]] bool dropping() const { return m_dropping; }
    [[nodiscard]] bool animating() const { return m_pending != Pending::none; }

    // Publishes `tiles` as the working list (the grid's start).
    Q_INVOKABLE void reset(const QVariantList &tiles);
    Q_INVOKABLE void startDrag(int index);
    // The dragged tile hovers over tile `tile`: the shown order makes room for
    // it there. True when the order changed (the grid then slides the tiles
    // to `places` and reports the end with `animationFinished`).
    Q_INVOKABLE bool hover(int tile);
    // The drag ended: with a target the grid springs the tile into place and
    // reports the end; without one nothing changes.
    Q_INVOKABLE void endDrag();
    // Removes tile `index` once the slide of the others ends.
    Q_INVOKABLE void remove(int index);
    // Where each tile (of `sizes`, indexed as the tiles) stands in the shown
    // order inside a grid of `grid` size: a list of points.
    Q_INVOKABLE QVariantList places(QSizeF grid, const QVariantList &sizes) const;
    // The grid's animation ended: a drop or removal is published now.
    Q_INVOKABLE void animationFinished();
    // Calls `callback` once no animation runs (at once when none does).
    Q_INVOKABLE void whenIdle(const QJSValue &callback);

    // Completes once no animation runs; false when `limit` passed first.
    QCoro::Task<bool> waitIdle(std::chrono::milliseconds limit = std::chrono::seconds(5));

signals:
    void tilesChanged();
    void orderChanged();
    void dragChanged();
    void busyChanged();
    void spacingChanged();
    // The working list was replaced (start, drop, removal): the page stores it.
    void updated();
    // The shown order changed: the grid slides its tiles to their new places.
    void layoutRequested();
    void idle();

private:
    enum class Pending { none, layout, drop, removal };
    void publish(QVariantList tiles);
    void resetLayout();
    void setPending(Pending pending);

    QVariantList m_tiles;
    QList<int> m_order;
    int m_dragIndex = -1;
    int m_target = -1;
    int m_removed = -1;
    bool m_dropping = false;
    Pending m_pending = Pending::none;
    double m_mainSpacing = 0;
    double m_crossSpacing = 0;
};

} // namespace qv
