#include "ui/shell_loader.h"

#include "app/state/app_state_providers.h"
#include "model/enum_traits.h"
#include "model/one_shot.h"
#include "ui/controls/context.h"
#include "ui/controls/frame_logic.h"
#include "ui/fonts.h"
#include "ui/qml_modules.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqml.h>

namespace qv::ui {

namespace {
void addModules(QQmlEngine *engine)
{
    importModules();
    // The modules are compiled in, their qmldir files under the resource root.
    if (!engine->importPathList().contains(QStringLiteral("qrc:/")))
        engine->addImportPath(QStringLiteral("qrc:/"));
}
} // namespace

void prepareEngine(QQmlEngine *engine)
{
    addModules(engine);
    loadFonts();
}

namespace {
const auto kPreloadName = QStringLiteral("shellTypesLoading");

QUrl shellUrl(const char *file)
{
    return QUrl(QStringLiteral("qrc:/Quorvel/Shell/") + QLatin1String(file));
}

// The size `parent` has, or will have once its window lays it out: a hidden
// window does not lay out its content item, so an item filling it is still
// empty while the window already has its size.
QSizeF fillingSize(const QQuickItem *parent)
{
    const QQuickWindow *window = parent->window();
    if ((parent->width() <= 0 || parent->height() <= 0) && window && parent == window->contentItem())
        return QSizeF(window->size());
    return parent->size();
}

// Creates the item of `file` under `parent`, filling it; none (with the
// engine's reasons in the log) when it cannot be created.
QQuickItem *createFilling(QQmlEngine *engine, const char *file, const QVariantMap &properties, QQuickItem *parent)
{
    QQmlComponent component(engine, shellUrl(file));
    // Made at the window's size from the start: what the item builds from its
    // size (the navigation of a narrow or a wide window) is then built once,
    // not first for an empty size and again when the size arrives.
    const QSizeF size = fillingSize(parent);
    QVariantMap initial = properties;
    initial.insert(QStringLiteral("width"), size.width());
    initial.insert(QStringLiteral("height"), size.height());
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
    item->setSize(size);
    QObject::connect(parent, &QQuickItem::widthChanged, item, [item, parent] { item->setWidth(parent->width()); });
    QObject::connect(parent, &QQuickItem::heightChanged, item, [item, parent] { item->setHeight(parent->height()); });
    return item;
}
} // namespace

void startLoadingShell(QQmlEngine *engine, PageLabel firstPage)
{
    addModules(engine);
    // Kept until the shell is made: what they load stays in the engine's
    // type cache, where loadShell finds it compiled (or waits for the rest).
    for (const QUrl &url : {shellUrl("Root.qml"), FrameLogic::pageUrlFor(enumName(firstPage))}) {
        auto *component = new QQmlComponent(engine, url, QQmlComponent::Asynchronous, engine);
        component->setObjectName(kPreloadName);
    }
}

QQuickItem *loadShell(QQmlEngine *engine, QQuickItem *parent, UiContext *context)
{
    prepareEngine(engine);
    UiContext::install(engine, context);
    // The layout (the rail or the bar, the pages' columns) is computed from
    // the window's own size from the first build on, not from an empty size
    // that the shell's measurement replaces a frame later.
    const QSizeF size = fillingSize(parent);
    if (context && size.width() > 0 && size.height() > 0)
        context->container().set(state::viewSizeProvider, ViewSize{size.width(), size.height()});
    // The first page's type is compiled here, on this thread, as the shell's
    // are: its loader then starts building the page as the shell is made,
    // instead of waiting for the type loader's thread, and `whenPageShown`
    // finishes it at once.
    std::unique_ptr<QQmlComponent> firstPage;
    if (context)
        firstPage = std::make_unique<QQmlComponent>(
            engine, FrameLogic::pageUrlFor(enumName(context->container().read(state::currentPageLabelProvider))),
            QQmlComponent::PreferSynchronous);
    QQuickItem *shell = createFilling(engine, "Root.qml", {}, parent);
    qDeleteAll(engine->findChildren<QQmlComponent *>(kPreloadName, Qt::FindDirectChildrenOnly));
    return shell;
}

QCoro::Task<bool> whenPageShown(QQmlEngine *engine, QQuickItem *shell, std::chrono::milliseconds limit)
{
    auto shown = std::make_shared<OneShot>();
    QPointer<QQuickItem> root(shell);
    const auto check = [root, shown] {
        if (!root || root->property("pageShown").toBool())
            shown->complete();
    };
    check();
    auto *frame = engine->singletonInstance<FrameLogic *>(qmlTypeId("Quorvel.Controls", 1, 0, "Frame"));
    QMetaObject::Connection built;
    if (frame && !shown->isComplete())
        built = QObject::connect(frame, &FrameLogic::pageBuilt, shown.get(), check);
    // Nothing is drawn before the page is there (the window is shown with
    // it): it is built at once rather than in slices between frames, which a
    // hidden window's incubation paces by a timer with the thread idle
    // between them.
    if (QQmlIncubationController *incubation = engine->incubationController(); incubation && !shown->isComplete())
        incubation->incubateFor(int(limit.count()));
    auto waiting = OneShot::wait(shown, limit);
    const bool arrived = co_await std::move(waiting);
    QObject::disconnect(built);
    co_return arrived;
}

void noteFirstFrameShown(QQmlEngine *engine)
{
    if (auto *frame = engine->singletonInstance<FrameLogic *>(qmlTypeId("Quorvel.Controls", 1, 0, "Frame")))
        frame->noteFirstFrameShown();
}

QQuickItem *loadInitErrorPage(QQmlEngine *engine, QQuickItem *parent, const QString &error, const QString &trace)
{
    prepareEngine(engine);
    return createFilling(engine, "InitErrorPage.qml",
                         {{QStringLiteral("error"), error}, {QStringLiteral("trace"), trace}}, parent);
}

} // namespace qv::ui
