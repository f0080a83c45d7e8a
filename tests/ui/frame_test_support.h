#pragma once
// The interface under test: a real state container wrapped in the
// interface's context, an engine that imports the compiled-in modules, and
// an offscreen window whose root item holds what a test opens.

#include "app/startup/global_state.h"
#include "ui/controls/context.h"
#include "ui/shell_loader.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <algorithm>
#include <memory>

namespace qv::test {

// The object named `name` under `from`: among its QObject children, else
// among the items below it (delegates and popup contents are items of
// their view or overlay, not always QObject children).
inline QObject *findNamed(QObject *from, const QString &name)
{
    if (!from)
        return nullptr;
    if (QObject *child = from->findChild<QObject *>(name))
        return child;
    if (auto *item = qobject_cast<QQuickItem *>(from)) {
        const QList<QQuickItem *> children = item->childItems();
        for (QQuickItem *child : children) {
            if (child->objectName() == name)
                return child;
            if (QObject *found = findNamed(child, name))
                return found;
        }
    }
    return nullptr;
}

// The barriers of sheets and dialogs shown in the window's layers.
inline QList<QQuickItem *> shownBarriers(QQuickWindow *window)
{
    QList<QQuickItem *> shown;
    const QList<QQuickItem *> layers = window->contentItem()->childItems();
    for (QQuickItem *layer : layers)
        for (QQuickItem *child : layer->childItems())
            if (child->objectName() == QLatin1String("sheetBarrier") && child->isVisible())
                shown << child;
    return shown;
}

// How far apart the lightest and darkest green run along 160 px of a row
// from `from`: 255 over sharp black and white stripes, near 0 once blurred.
inline int stripeContrast(const QImage &frame, QPoint from)
{
    int low = 255;
    int high = 0;
    for (int x = from.x(); x < from.x() + 160; ++x) {
        const int green = qGreen(frame.pixel(x, from.y()));
        low = std::min(low, green);
        high = std::max(high, green);
    }
    return high - low;
}

// The lowest opacity a popup shows from now on while its item is shown: 0
// once it has faded out whole before it went (a popup deleted as it starts
// to close never gets there).
class FadeWatch {
public:
    explicit FadeWatch(QObject *popup)
    {
        auto *content = popup->property("contentItem").value<QQuickItem *>();
        QQuickItem *item = content ? content->parentItem() : nullptr;
        if (!item)
            return;
        QObject::connect(item, &QQuickItem::opacityChanged, &m_context, [this, item] {
            if (item->isVisible())
                m_lowest = std::min(m_lowest, item->opacity());
        });
    }
    [[nodiscard]] double lowest() const { return m_lowest; }

private:
    double m_lowest = 1;
    QObject m_context; // the watch ends with it
};

class UiFixture {
public:
    UiFixture()
    {
        // Only before the first QML that imports the controls.
        if (QQuickStyle::name() != QLatin1String("Material"))
            QQuickStyle::setStyle(QStringLiteral("Material"));
        global.initApp(14, Config{});
        context = std::make_unique<UiContext>(global.container(), global);
        engine = std::make_unique<QQmlEngine>();
        ui::prepareEngine(engine.get());
        UiContext::install(engine.get(), context.get());
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nWindow { width: 800; height: 600; visible: true\n"
                          "Item { objectName: \"appRoot\"; anchors.fill: parent } }",
                          QUrl(QStringLiteral("file:///quorvel-test/window.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!window)
            qWarning().noquote() << component.errorString();
        if (window)
            root = window->findChild<QQuickItem *>(QStringLiteral("appRoot"));
    }
    ~UiFixture()
    {
        window.reset();
        engine.reset();
    }

    // Creates `qml` (a document importing what it needs) under the root.
    QObject *create(const QByteArray &qml, const QVariantMap &properties = {})
    {
        QQmlComponent component(engine.get());
        component.setData(qml, QUrl(QStringLiteral("file:///quorvel-test/test.qml")));
        if (!component.isReady()) {
            qWarning().noquote() << component.status() << component.errorString();
            return nullptr;
        }
        QObject *object = component.createWithInitialProperties(properties);
        if (!object) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        if (auto *item = qobject_cast<QQuickItem *>(object))
            item->setParentItem(root);
        object->setParent(root);
        return object;
    }

    // Anything opened in the window, its popups included.
    QObject *find(const QString &name) const
    {
        if (QObject *found = findNamed(root, name))
            return found;
        return window ? findNamed(window->contentItem(), name) : nullptr;
    }

    GlobalState global;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *root = nullptr;
};

} // namespace qv::test
