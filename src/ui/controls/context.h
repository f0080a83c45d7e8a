#pragma once
// The one object through which the interface reaches the application: the
// provider container, the global state (dialogs, safe runs) and the
// runtime's areas. The program installs it on its QML engine before loading
// the shell; view models find it from their engine, so no QML file and no
// view model reaches for a process-wide instance.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace qv {
class AppRuntime;
class CoreFacade;
class GlobalState;
namespace state {
class Container;
}

// Where a notice comes from: the user's own action (logged with the notice,
// or already logged by whoever failed), or something the program met in the
// background (a core error), which the log already holds.
enum class NoticeOrigin { action, loggedAction, background };

class UiContext : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // `runtime` may be none (tests that drive the interface over a container).
    UiContext(state::Container &container, GlobalState &global, AppRuntime *runtime = nullptr,
              QObject *parent = nullptr);
    ~UiContext() override;

    [[nodiscard]] state::Container &container() const { return m_container; }
    [[nodiscard]] GlobalState &global() const { return m_global; }
    [[nodiscard]] AppRuntime *runtime() const { return m_runtime; }
    // The window's core as it is now: the container's (tests put one
    // there), else the runtime's; none without either.
    [[nodiscard]] CoreFacade *coreFacade() const;

    // Makes `context` the one `engine` hands out; it must outlive the engine's
    // QML objects. None removes it.
    static void install(QQmlEngine *engine, UiContext *context);
    // The context of the engine that created `qmlObject`; none outside QML or
    // before one was installed.
    [[nodiscard]] static UiContext *of(const QObject *qmlObject);
    [[nodiscard]] static UiContext *forEngine(const QQmlEngine *engine);

    // A short notice for the user (the dialog presenter's tips come here):
    // the shell's message overlay shows it once the shell is loaded; before
    // that, or after the overlay is gone, it is only logged.
    Q_INVOKABLE void showCommonMessage(const QString &text) { showNotice(text, NoticeOrigin::action); }
    // The same from `origin`: a text the log already holds gets no line of
    // its own, and the overlay puts background notices behind the user's.
    void showNotice(const QString &text, NoticeOrigin origin);
    // Whether an overlay takes the notices now.
    [[nodiscard]] bool hasMessageSink() const { return m_sinkOwner && m_sink; }
    // Where notices go while `owner` lives (the shell's overlay).
    void setMessageSink(QObject *owner, std::function<void(const QString &text, NoticeOrigin origin)> sink);

    // The user's quit: the runtime's exit sequence (nothing more without a
    // runtime); `exitRequested` tells whoever listens.
    void requestExit();

    // The QML singleton: the installed context (never owned by the engine).
    static UiContext *create(QQmlEngine *engine, QJSEngine *);

signals:
    void exitRequested();

private:
    state::Container &m_container;
    GlobalState &m_global;
    AppRuntime *m_runtime;
    QPointer<QObject> m_sinkOwner;
    std::function<void(const QString &, NoticeOrigin)> m_sink;
};

} // namespace qv
