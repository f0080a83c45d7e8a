#include "ui/shell_loader.h"

#include "ui/controls/context.h"
#include "ui/fonts.h"
#include "ui/qml_modules.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

namespace qv::ui {

void prepareEngine(QQmlEngine *engine)
{
    importModules();
    loadFonts();
    // The modules are compiled in, their qmldir files under the resource root.
    if (!engine->importPathList().contains(QStringLiteral("qrc:/")))
        engine->addImportPath(QStringLiteral("qrc:/"));
}

namespace {
// Creates the item of `file` under `parent`, filling it; none (with the
// engine's reasons in the log) when it cannot be created.
QQuickItem *createFilling(QQmlEngine *engine, const char *file, const QVariantMap &properties, QQuickItem *parent)
{
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Quorvel/Shell/") + QLatin1String(file)));
    // Made at the window's size from the start: what the item builds from its
    // size (the navigation of a narrow or a wide window) is then built once,
    // not first for an empty size and again when the size arrives.
    QVariantMap initial = properties;
    initial.insert(QStringLiteral("width"), parent->width());
    initial.insert(QStringLiteral("height"), parent->height());
    QObject *object = component.createWithInitialProperties(initial);
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        delete object;
        for (const QQmlError &error : component.errors())
            qWarning().noquote() << error.toString();
        return nullptr;
    }
    item->setParentItem(parent);
    item->setParent(parent);
    item->setSize(parent->size());
    QObject::connect(parent, &QQuickItem::widthChanged, item, [item, parent] { item->setWidth(parent->width()); });
    QObject::connect(parent, &QQuickItem::heightChanged, item, [item, parent] { item->setHeight(parent->height()); });
    return item;
}
} // namespace

QQuickItem *loadShell(QQmlEngine *engine, QQuickItem *parent, UiContext *context)
{
    prepareEngine(engine);
    UiContext::install(engine, context);
    return createFilling(engine, "Root.qml", {}, parent);
}

QQuickItem *loadInitErrorPage(QQmlEngine *engine, QQuickItem *parent, const QString &error, const QString &trace)
{
    prepareEngine(engine);
    return createFilling(engine, "InitErrorPage.qml",
                         {{QStringLiteral("error"), error}, {QStringLiteral("trace"), trace}}, parent);
}

} // namespace qv::ui
