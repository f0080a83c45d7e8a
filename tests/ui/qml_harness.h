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
