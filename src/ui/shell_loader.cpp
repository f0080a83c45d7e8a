#include "ui/shell_loader.h"

#include "ui/controls/context.h"
#include "ui/qml_modules.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

namespace qv::ui {

void prepareEngine(QQmlEngine *engine)
{
    importModules();
    // The modules are compiled in, their qmldir files under the resource root.
    if (!engine->importPathList().contains(QStringLiteral("qrc:/")))
        engine->addImportPath(QStringLiteral("qrc:/"));
}

QQuickItem *loadShell(QQmlEngine *engine, QQuickItem *parent, UiContext *context)
{
    prepareEngine(engine);
    UiContext::install(engine, context);
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Quorvel/Shell/Root.qml")));
    QObject *object = component.create();
    auto *root = qobject_cast<QQuickItem *>(object);
    if (!root) {
        if (object)
            delete object;
        for (const QQmlError &error : component.errors())
            qWarning().noquote() << error.toString();
        return nullptr;
    }
    root->setParentItem(parent);
    root->setParent(parent);
    root->setSize(parent->size());
    QObject::connect(parent, &QQuickItem::widthChanged, root, [root, parent] { root->setWidth(parent->width()); });
    QObject::connect(parent, &QQuickItem::heightChanged, root, [root, parent] { root->setHeight(parent->height()); });
    return root;
}

} // namespace qv::ui
