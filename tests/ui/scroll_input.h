#pragma once
// The mouse wheel and the keyboard as a user scrolls a view with them: the
// events go to the window at the pointer (the wheel) or to whatever holds
// the keyboard focus, and the view under them has to move.

#include <QGuiApplication>
#include <QPointingDevice>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace qv::test {

// One notch of a mouse wheel at `scenePos` (`notches` < 0 scrolls down).
inline void wheelAt(QQuickWindow &window, QPointF scenePos, int notches)
{
    QTest::mouseMove(&window, scenePos.toPoint());
    QWheelEvent event(scenePos, window.mapToGlobal(scenePos), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false, Qt::MouseEventNotSynthesized,
                      QPointingDevice::primaryPointingDevice());
    QGuiApplication::sendEvent(&window, &event);
}

// The view's scroll position, and the farthest it goes.
inline double scrollTop(const QQuickItem *view) { return view->property("contentY").toDouble() - view->property("originY").toDouble(); }
inline double scrollEnd(const QQuickItem *view)
{
    return std::max(0.0, view->property("contentHeight").toDouble() + view->property("topMargin").toDouble()
                             + view->property("bottomMargin").toDouble() - view->height());
}

// What is wrong with scrolling `view` (empty when nothing): the wheel over
// the middle of its visible part moves it down and back up, and so do the
// keys (Page Down, Down, End; Page Up, Up, Home).
inline QString scrollFaults(QQuickWindow &window, QQuickItem *view)
{
    if (!view || !view->isVisible())
        return QStringLiteral("no view shown");
    if (scrollEnd(view) < 40)
        return QStringLiteral("nothing to scroll: %1 of %2").arg(view->property("contentHeight").toDouble()).arg(view->height());
    const QRectF shown = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()))
                             .intersected(QRectF(0, 0, window.width(), window.height()));
    const QPointF middle = shown.center();
    QStringList faults;
    const auto settle = [&] {
        return QTest::qWaitFor([&] { return !view->property("moving").toBool() && !view->property("flicking").toBool(); });
    };
    view->setProperty("contentY", view->property("originY").toDouble() - view->property("topMargin").toDouble());
    settle();
    const double start = scrollTop(view);
    wheelAt(window, middle, -1);
    if (!QTest::qWaitFor([&] { return scrollTop(view) > start + 20; }, 2000))
        faults << QStringLiteral("the wheel does not scroll down");
    settle();
    const double down = scrollTop(view);
    wheelAt(window, middle, 2);
    if (!QTest::qWaitFor([&] { return scrollTop(view) < down - 10; }, 2000))
        faults << QStringLiteral("the wheel does not scroll up");
    settle();
    view->setProperty("contentY", view->property("originY").toDouble() - view->property("topMargin").toDouble());
    for (const auto &[key, forward, name] : {std::tuple{Qt::Key_PageDown, true, "Page Down"},
                                             std::tuple{Qt::Key_PageUp, false, "Page Up"},
                                             std::tuple{Qt::Key_Down, true, "Down"},
                                             std::tuple{Qt::Key_Up, false, "Up"},
                                             std::tuple{Qt::Key_End, true, "End"},
                                             std::tuple{Qt::Key_Home, false, "Home"}}) {
        settle();
        const double before = scrollTop(view);
        QTest::keyClick(&window, key);
        const bool moved = QTest::qWaitFor(
            [&] { return forward ? scrollTop(view) > before + 1 : scrollTop(view) < before - 1; }, 1000);
        if (!moved)
            faults << QStringLiteral("%1 does not scroll").arg(QLatin1String(name));
    }
    settle();
    if (std::abs(scrollTop(view)) > 0.5)
        faults << QStringLiteral("Home leaves it at %1").arg(scrollTop(view));
    return faults.join(u", ");
}

} // namespace qv::test
