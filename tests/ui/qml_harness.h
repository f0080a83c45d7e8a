#pragma once
// The interface over a real provider container, with no program around it:
// an engine that imports the compiled-in modules, the injected context, and
// an offscreen window to load QML into.

#include "app/startup/global_state.h"
#include "app/state/app_state_providers.h"
#include "app/state/provider_container.h"
#include "app/state/settings_providers.h"
#include "ui/controls/context.h"
#include "ui/shell_loader.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

namespace qv::test {

struct UiHarness {
    state::Container container;
    GlobalState global;
    UiContext context{container, global};
    QQmlEngine engine;
    QQuickWindow window;
    QList<QQmlError> warnings;
    // The application keeps its settings watched for its whole run.
    state::Subscription keepConfig = container.listen(state::configProvider, [](const Config &) {});

    UiHarness()
    {
        ui::prepareEngine(&engine);
        UiContext::install(&engine, &context);
        QObject::connect(&engine, &QQmlEngine::warnings, &engine,
                         [this](const QList<QQmlError> &list) { warnings += list; });
        window.resize(1000, 700);
    }
    ~UiHarness() { UiContext::install(&engine, nullptr); }

    // The shell's root in the window.
    QQuickItem *loadShell() { return ui::loadShell(&engine, window.contentItem(), &context); }

    // The shell in a window `width` wide, shown, its layout settled on that
    // width and the tools page current; false (with the warnings) when it
    // did not get there.
    bool showToolsAt(int width)
    {
        window.resize(width, 700);
        if (!loadShell())
            return false;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)
            || !QTest::qWaitFor([&] { return container.read(state::viewSizeProvider).width == double(width); }))
            return false;
        container.set(state::currentPageLabelProvider, PageLabel::tools);
        return QTest::qWaitFor([&] { return find("toolsPage") && find("toolsPage")->isVisible(); });
    }

    // A QML file (or inline text) in the window, with its initial properties.
    QQuickItem *load(const QUrl &url, const QVariantMap &properties = {})
    {
        QQmlComponent component(&engine, url);
        return place(component, properties);
    }
    QQuickItem *loadText(const QByteArray &qml, const QVariantMap &properties = {})
    {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/test/Inline.qml")));
        return place(component, properties);
    }

    // By object name, through the visual tree (delegates of repeaters and
    // views have no QObject parent there) and then the QObject tree.
    template <class T = QQuickItem>
    T *find(const QString &objectName) const
    {
        return qobject_cast<T *>(findIn(window.contentItem(), objectName));
    }
    // Every visible item of that name under `root` (the window by default),
    // in the order of the visual tree.
    QList<QQuickItem *> findAll(const QString &objectName, QQuickItem *root = nullptr) const
    {
        QList<QQuickItem *> found;
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (item->objectName() == objectName && item->isVisible())
                found << item;
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(root ? root : window.contentItem());
        return found;
    }
    // The first of them whose `property` reads `value`.
    QQuickItem *findWith(const QString &objectName, const char *property, const QVariant &value) const
    {
        for (QQuickItem *item : findAll(objectName))
            if (item->property(property) == value)
                return item;
        return nullptr;
    }
    static QObject *findIn(QQuickItem *item, const QString &objectName)
    {
        if (!item)
            return nullptr;
        if (item->objectName() == objectName)
            return item;
        for (QQuickItem *child : item->childItems())
            if (QObject *found = findIn(child, objectName))
                return found;
        for (QObject *child : item->children())
            if (child->objectName() == objectName)
                return child;
        return nullptr;
    }

    // Whether `item` is in sight: shown, and whole inside the window and
    // every clipping item over it (a view's rows scrolled away, a swiped
    // view's neighbouring pages are not).
    static bool inSight(QQuickItem *item)
    {
        if (!item || !item->isVisible() || !item->window() || item->width() <= 0 || item->height() <= 0)
            return false;
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QRectF room(QPointF(0, 0), QSizeF(item->window()->size()));
        for (QQuickItem *over = item->parentItem(); over; over = over->parentItem())
            if (over->clip())
                room &= over->mapRectToScene(QRectF(0, 0, over->width(), over->height()));
        return room.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect);
    }
    // Whether the keyboard's focus on `item` shows: in sight, wearing its
    // focus ring (FocusRing), drawn.
    static bool wearsFocusRing(QQuickItem *item)
    {
        auto *ring = qobject_cast<QQuickItem *>(findIn(item, QStringLiteral("focusRing")));
        return inSight(item) && ring && ring->isVisible() && ring->opacity() > 0;
    }
    // What a failure names an item by.
    static QString describe(QQuickItem *item)
    {
        if (!item)
            return QStringLiteral("nothing");
        const QString text = item->property("text").toString();
        const QRectF at = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return QStringLiteral("%1 %2 %3 at %4,%5 %6x%7")
            .arg(QLatin1String(item->metaObject()->className()), item->objectName(),
                 text.isEmpty() ? item->property("name").toString() : text)
            .arg(at.x())
            .arg(at.y())
            .arg(at.width())
            .arg(at.height());
    }

    [[nodiscard]] QString warningText() const
    {
        QStringList lines;
        for (const QQmlError &error : warnings)
            lines << error.toString();
        return lines.join(u'\n');
    }

private:
    QQuickItem *place(QQmlComponent &component, const QVariantMap &properties)
    {
        // Qt 6.4 crashes creating from a component that failed to load.
        QObject *object = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
        if (!object) {
            warnings += component.errors();
            return nullptr;
        }
        auto *item = qobject_cast<QQuickItem *>(object);
        if (!item) {
            delete object;
            return nullptr;
        }
        item->setParentItem(window.contentItem());
        item->setParent(window.contentItem());
        return item;
    }
};

} // namespace qv::test
