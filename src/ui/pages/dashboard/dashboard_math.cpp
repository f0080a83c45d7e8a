/*
 * Computes the dashboard's layout, texts and drawing data from its arguments, without keeping
 * state between calls. Chart data passes through three steps in order: speedChartPoints builds
 * points from the samples, normalisePoints scales them to 0..1, and speedChartPaths turns those
 * into SVG path text for a box of a given size. donutGeometry takes raw values and shares out the
 * ring itself. residentMemoryBytes is the one function that reads a file.
 */
#include "ui/pages/dashboard/dashboard_math.h"

#include "model/enum_traits.h"
#include "model/l10n/msg.h"
#include "model/runtime.h"
#include "model/utils.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv::ui::dashboard {

namespace {

double halfScale(double textScale)
{
    // Passes on half of the text's growth or shrinkage: 1.5 gives 1.25 and 0.8 gives 0.9.
    return 1 + (textScale - 1) / 2;
}

QString twoDigits(qint64 n)
{
    return (QStringLiteral("0") + QString::number(n)).right(2);
}

QString svgNumber(double v)
{
    return QString::number(v, 'f', 2);
}

} // namespace

int gridColumns(double contentWidth)
{
    // Four columns for each started 280 of width: 1000 gives ceil(3.57) = 4 blocks, so 16 columns.
    return std::max(8, int(std::ceil(contentWidth / 280)) * 4);
}

double gridSpacing(double textScale)
{
    return 7 * std::min(halfScale(textScale), 1.0);
}

double getWidgetHeight(int rows, double textScale, double spacing)
{
    // Each row counts its height plus one gap, and the last gap is taken off: 2 rows at scale 1
    // with spacing 7 give 2 * 87 - 7 = 167. Without the lower bound 0 rows would give -7.
    return std::max(0.0, rows * (80 * halfScale(textScale) + spacing) - spacing);
}

int widgetRows(DashboardWidget widget)
{
    switch (widget) {
    case DashboardWidget::quorvelAccount:
        return 3;
    case DashboardWidget::networkSpeed:
    case DashboardWidget::outboundMode:
    case DashboardWidget::trafficUsage:
        return 2;
    default:
        return 1;
    }
}

bool shownHere(DashboardWidget widget)
{
    const auto platforms = dashboardWidgetPlatforms(widget);
    return std::find(platforms.begin(), platforms.end(), SupportPlatform::MacOS) != platforms.end();
}

std::vector<DashboardWidget> visibleWidgets(const std::vector<DashboardWidget> &stored)
{
    std::vector<DashboardWidget> out;
    std::copy_if(stored.begin(), stored.end(), std::back_inserter(out), shownHere);
    return out;
}

std::vector<DashboardWidget> addableWidgets(const std::vector<DashboardWidget> &visible)
{
    std::vector<DashboardWidget> out;
    for (DashboardWidget w : enumValues<DashboardWidget>())
        if (shownHere(w) && std::find(visible.begin(), visible.end(), w) == visible.end())
            out.push_back(w);
    return out;
}

QString formatRunTime(std::optional<qint64> ms)
{
    if (!ms)
        return QStringLiteral("00:00:00");
    const double s = double(*ms) / 1000;
    const auto hours = qint64(std::floor(s / 3600));
    // Stops at two-digit hours, since twoDigits keeps only the last two characters. Below the
    // limit the fraction of a second is dropped: 3725999 ms reads 01:02:05.
    if (hours > 99)
        return QStringLiteral("99:59:59");
    const auto minutes = qint64(std::floor(std::fmod(s / 60, 60)));
    const auto seconds = qint64(std::floor(std::fmod(s, 60)));
    return twoDigits(hours) + u':' + twoDigits(minutes) + u':' + twoDigits(seconds);
}

QString startLabelKey(bool suspended, bool isStart)
{
    if (suspended)
        return QStringLiteral("suspended");
    return isStart ? QStringLiteral("runtime") : QStringLiteral("connect");
}

QString speedText(const std::vector<Traffic> &samples)
{
    const double up = samples.empty() ? 0 : samples.back().up.toDouble();
    const double down = samples.empty() ? 0 : samples.back().down.toDouble();
    return QStringLiteral("↑ ") + localSpeedText(up) + QStringLiteral("   ↓ ") + localSpeedText(down);
}

QList<QPointF> speedChartPoints(const std::vector<Traffic> &samples)
{
    // The two leading zero points give a line to draw even without samples.
    QList<QPointF> points{{0, 0}, {1, 0}};
    for (size_t i = 0; i < samples.size(); ++i)
        points.append(QPointF(double(i) + 2, samples[i].up.toDouble() + samples[i].down.toDouble()));
    return points;
}

QList<QPointF> normalisePoints(const QList<QPointF> &points)
{
    if (points.isEmpty())
        return {};
    double minX = points[0].x(), maxX = minX, minY = points[0].y(), maxY = minY;
    for (const QPointF &p : points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    const auto scale = [](double v, double lo, double hi) { return hi > lo ? (v - lo) / (hi - lo) : 0.0; };
    QList<QPointF> out;
    out.reserve(points.size());
    for (const QPointF &p : points)
        out.append(QPointF(scale(p.x(), minX, maxX), scale(p.y(), minY, maxY)));
    return out;
}

ChartPaths speedChartPaths(const QList<QPointF> &normalised, double width, double height)
{
    if (normalised.isEmpty() || width <= 0 || height <= 0)
        return {};
    QList<QPointF> p;
    // SVG's y axis points down, so the value is flipped: 1 lands at the top and 0 at 70 % of the
    // height.
    for (const QPointF &n : normalised)
        p.append(QPointF(n.x() * width, (1 - n.y()) * 0.7 * height));
    const auto pt = [](QPointF q) { return svgNumber(q.x()) + u' ' + svgNumber(q.y()); };
    QString line = QStringLiteral("M ") + pt(p[0]);
    // Each inner point is the control point of a curve that ends halfway to the next one, so the
    // curves join without a corner. Points A, B, C give M A, Q B (B+C)/2, L C.
    for (qsizetype i = 1; i + 1 < p.size(); ++i)
        line += QStringLiteral(" Q ") + pt(p[i]) + u' ' + pt((p[i] + p[i + 1]) / 2);
    if (p.size() > 1)
        line += QStringLiteral(" L ") + pt(p.back());
    // Closes the line through two corners 4 below the box, which puts the bottom edge of the fill
    // outside it.
    const QString area = line + QStringLiteral(" L ") + pt(QPointF(width, height + 4)) + QStringLiteral(" L ") +
                         pt(QPointF(0, height + 4)) + QStringLiteral(" Z");
    return {line, area};
}

DonutGeometry donutGeometry(const QList<double> &values, double width, double height, double textScale)
{
    DonutGeometry g;
    g.stroke = 10 * halfScale(textScale);
    double total = 0;
    for (double v : values)
        total += v;
    if (values.isEmpty() || total <= 0)
        return g;
    // Diameter of the stroke's centre line, so that the outer edge stays in the box: 100 x 100
    // with a stroke of 10 gives 90 and a radius of 45.
    const double d = 2 * (std::min(width / 2, height / 2) - g.stroke / 2);
    if (d <= 0)
        return g;
    g.radius = d / 2;
    // In radians, wider for a thick stroke on a small ring: stroke 10 on diameter 90 gives about
    // 0.27, or 15 degrees. Every value reserves a gap, also one of zero.
    const double gap = 2.4 * std::atan(g.stroke / d);
    const double available = 2 * std::numbers::pi - double(values.size()) * gap;
    QList<double> sweeps;
    sweeps.reserve(values.size());
    for (double v : values)
        sweeps.append(v / total * available);
    // A share too small to see (1 KB beside 1 GB is a millionth of the
    // ring) is drawn as a thin arc of kThinArcPixels along the ring, the
    // room taken from the larger arcs in proportion: an arc of a hair's
    // sweep came out of the canvas as a dot and a streak across the ring,
    // its direction lost in the rounding. The gaps stay as they are.
    constexpr double kThinArcPixels = 2;
    // The cap at an equal share makes sure that the raised arcs fit: for values of 0 or more,
    // `spare` then covers `owed` and no larger arc is pushed below `least`.
    const double least = std::min(kThinArcPixels / g.radius, available / double(values.size()));
    double owed = 0;
    double spare = 0;
    for (double sweep : sweeps) {
        if (sweep > 0 && sweep < least)
            owed += least - sweep;
        else if (sweep >= least)
            spare += sweep - least;
    }
    if (owed > 0 && spare > 0) {
        for (double &sweep : sweeps) {
            if (sweep > 0 && sweep < least)
                sweep = least;
            else if (sweep >= least)
                sweep -= (sweep - least) * owed / spare;
        }
    }
    // Twelve o'clock is -90 degrees; half a gap more centres the first gap there.
    double start = gap / 2 - std::numbers::pi / 2;
    for (int i = 0; i < values.size(); ++i) {
        const double sweep = sweeps[i];
        // Leaves `start` where it is, so the next arc takes the place of a value without one.
        if (sweep <= 0)
            continue;
        g.arcs.append({i, start * 180 / std::numbers::pi, sweep * 180 / std::numbers::pi});
        start += sweep + gap;
    }
    return g;
}

double donutInterpolate(double from, double to, double t)
{
    // Maps 0.1 and below to 0 and each tenfold step to 1, so halfway from 1 to 100 is 10: the two
    // ends map to 1 and 3, and 10^(2-1) is 10.
    const auto toLog = [](double v) { return v >= 0.1 ? std::log10(v) + 1 : 0.0; };
    if (t >= 1)
        return to >= 0.1 ? to : 0;
    const double u = toLog(from) + (toLog(to) - toLog(from)) * std::clamp(t, 0.0, 1.0);
    return u <= 0 ? 0 : std::pow(10.0, u - 1);
}

QString countryFlag(const QString &countryCode)
{
    const QString code = countryCode.toUpper();
    if (code.size() != 2 || !code[0].isLetter() || !code[1].isLetter() || code[0] > u'Z' || code[1] > u'Z')
        return code;
    QString out;
    for (QChar c : code) {
        // D is 3 after A, giving U+1F1E9. These symbols lie beyond 16 bits, so fromUcs4 writes two
        // QChars for each.
        const char32_t symbol = 0x1F1E6 + char32_t(c.unicode() - u'A');
        out += QString::fromUcs4(&symbol, 1);
    }
    return out;
}

QString currentNodeText(const std::optional<QString> &storedName, const std::optional<QString> &currentName,
                        const QString &resolvedName, bool groupsKnown)
{
    // Before the core has told its groups nothing is known to be unselected:
    // the node the profile keeps is the one the core is given, shown at once;
    // a group's own choice (Automatic) only the core knows.
    if (!groupsKnown)
        return storedName && *storedName != QLatin1String("Automatic") ? *storedName : QString();
    if (storedName && *storedName == QLatin1String("Automatic"))
        return msg::quorvelCurrentNodeAutomatic(resolvedName.isEmpty() ? msg::quorvelCurrentNodeNone() : resolvedName);
    if (currentName && !currentName->isEmpty())
        return *currentName;
    if (!resolvedName.isEmpty())
        return resolvedName;
    return msg::quorvelCurrentNodeNone();
}

std::optional<qint64> residentMemoryBytes(const QString &statusPath)
{
    QFile file(statusPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "VmRSS:     12345 kB". Files under /proc report size 0, so atEnd() is
    // true before the first read: read it whole instead.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("VmRSS:"))
            continue;
        // A line without a figure leaves empty text, which fails to parse and gives none. 12345 kB
        // becomes 12641280 bytes.
        const QList<QByteArray> parts = line.mid(6).simplified().split(' ');
        bool ok = false;
        const qint64 kib = parts.value(0).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

} // namespace qv::ui::dashboard
