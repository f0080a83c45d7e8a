/*
 * Links a QML engine to the application's objects through a dynamic property on the engine that
 * holds the context. install() writes it, while of() and create() read it through forEngine(), so
 * C++ and QML lookups get the same object. Notices go to a sink while its owner lives.
 */
#include "ui/controls/context.h"

#include "app/startup/app_runtime.h"
#include "app/startup/runtime_areas.h"
#include "app/state/provider_container.h"
#include "core/core_facade.h"
#include "model/utils.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace qv {

CoreFacade *UiContext::coreFacade() const
{
    if (auto *service = m_container.service<CoreFacade>())
        return service;
    CoreArea *core = m_runtime ? m_runtime->coreArea() : nullptr;
    return core ? core->facade.get() : nullptr;
}

namespace {
constexpr const char *kContextProperty = "quorvelUiContext";
}

UiContext::UiContext(state::Container &container, GlobalState &global, AppRuntime *runtime, QObject *parent)
    : QObject(parent), m_container(container), m_global(global), m_runtime(runtime)
{
}

UiContext::~UiContext() = default;

void UiContext::showNotice(const QString &text, NoticeOrigin origin)
{
    // Without a sink only action notices are written to the log; the other origins are already in
    // it.
    if (hasMessageSink())
        m_sink(text, origin);
    else if (origin == NoticeOrigin::action)
        AppLogger::instance().log(QStringLiteral("message: ") + text);
}

void UiContext::setMessageSink(QObject *owner, std::function<void(const QString &, NoticeOrigin)> sink)
{
    m_sinkOwner = owner;
    m_sink = std::move(sink);
}

void UiContext::requestExit()
{
    // Listeners connected directly run before the runtime is asked to exit.
    emit exitRequested();
    if (m_runtime)
        m_runtime->requestExit();
}

void UiContext::install(QQmlEngine *engine, UiContext *context)
{
    // Stored as a plain QObject pointer, the type forEngine() reads back; a null context clears
    // it.
    engine->setProperty(kContextProperty, QVariant::fromValue<QObject *>(context));
    // The engine would otherwise own the singleton that create() returns and delete it.
    if (context)
        QJSEngine::setObjectOwnership(context, QJSEngine::CppOwnership);
}

UiContext *UiContext::forEngine(const QQmlEngine *engine)
{
    return engine ? qobject_cast<UiContext *>(engine->property(kContextProperty).value<QObject *>()) : nullptr;
}

UiContext *UiContext::of(const QObject *qmlObject)
{
    return forEngine(qmlEngine(qmlObject));
}

UiContext *UiContext::create(QQmlEngine *engine, QJSEngine *)
{
    UiContext *context = forEngine(engine);
    if (!context)
        qWarning("The interface was loaded without its application context");
    return context;
}

} // namespace qv
