#pragma once
// The dashboard's decisions as plain functions: the grid's columns and
// spacing, the card heights, which cards show and which may be added, the
// start button's label and run time, the speed chart's points and path, the
// donut's arcs, the country flag, the current node's text, and the process's
// own resident memory.

#include "model/enums.h"

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace qv {
struct Traffic;
}

namespace qv::ui::dashboard {

// At least 8 columns; a 4-column card never much wider than 280.
[[nodiscard]] int gridColumns(double contentWidth);
// 7 at a text scale of 1 or more, less below.
[[nodiscard]] double gridSpacing(double textScale);
// The fixed height of a card of `rows` rows.
[[nodiscard]] double getWidgetHeight(int rows, double textScale, double spacing);
[[nodiscard]] int widgetRows(DashboardWidget widget);
[[nodiscard]] bool shownHere(DashboardWidget widget);
// The stored list without the cards this system never shows.
[[nodiscard]] std::vector<DashboardWidget> visibleWidgets(const std::vector<DashboardWidget> &stored);
// Every card that may be shown here and is not shown, in declaration order.
[[nodiscard]] std::vector<DashboardWidget> addableWidgets(const std::vector<DashboardWidget> &visible);

// "HH:MM:SS", saturating at 99:59:59; none reads 00:00:00.
[[nodiscard]] QString formatRunTime(std::optional<qint64> ms);
// The start button's label: "suspended", "connect" or "runtime".
[[nodiscard]] QString startLabelKey(bool suspended, bool isStart);

// "↑ 1.0KB/s   ↓ 0B/s" for the last sample (zeros without one).
[[nodiscard]] QString speedText(const std::vector<Traffic> &samples);
// (0, 0), (1, 0), then (i + 2, up + down) per sample, oldest first.
[[nodiscard]] QList<QPointF> speedChartPoints(const std::vector<Traffic> &samples);
// Each point scaled into 0..1 on both axes; 0 where a range is empty.
[[nodiscard]] QList<QPointF> normalisePoints(const QList<QPointF> &points);
// SVG path data of the chart's line and of its filled area, in a box of
// `width` x `height` (the line within the top 70 %).
struct ChartPaths {
    QString line;
    QString area;
};
[[nodiscard]] ChartPaths speedChartPaths(const QList<QPointF> &normalised, double width, double height);

// The donut's arcs for segment values in a box; angles in degrees,
// clockwise from three o'clock as Qt Quick Shapes draw them.
struct DonutArc {
    int segment = 0;
    double startDegrees = 0;
    double sweepDegrees = 0;
};
struct DonutGeometry {
    double stroke = 0;
    double radius = 0; // of the circle the arcs are drawn on
    QList<DonutArc> arcs;
};
[[nodiscard]] DonutGeometry donutGeometry(const QList<double> &values, double width, double height, double textScale);
// One animation step between two segment values, in a logarithmic space.
[[nodiscard]] double donutInterpolate(double from, double to, double t);

// Regional indicator symbols for a two-letter code; otherwise the code,
// upper-cased.
[[nodiscard]] QString countryFlag(const QString &countryCode);

// The current-node card's text for the "Proxy" group. "Not selected" only
// once the core's groups are known (`groupsKnown`); before that the stored
// choice, or nothing.
[[nodiscard]] QString currentNodeText(const std::optional<QString> &storedName,
                                      const std::optional<QString> &currentName, const QString &resolvedName,
                                      bool groupsKnown);

// This process's resident memory in bytes (VmRSS of its status file); none
// when it cannot be read.
[[nodiscard]] std::optional<qint64> residentMemoryBytes(const QString &statusPath = QStringLiteral("/proc/self/status"));

} // namespace qv::ui::dashboard
