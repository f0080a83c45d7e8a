/*
 * Shows tips and dialogs over the shell's root item and turns a dialog's answer into a value a
 * coroutine can await. A tip goes to the message overlay if the engine's context has one,
 * otherwise to a popup of its own. The message and options dialogs only build a property map;
 * showDialog() creates the popup, opens it and waits, and they convert its answer, with an empty
 * optional for none.
 */
#include "ui/shell/dialog_presenter.h"

#include "desktop/window_manager.h"
#include "ui/controls/context.h"
#include "ui/shell/answer_relay.h"
#include "model/messages.h"

#include "model/signal_wait.h"
#include <QQmlComponent>
#include <QJSValue>
#include <QQmlEngine>
#include <QQuickItem>

namespace qv {

namespace {

// The names are those the QML dialog receives for each run. There is no default label, so a
// compiler can warn when a new style is not handled; a value outside the enum still ends as
// "body".
const char *styleName(DialogTextStyle style)
{
    switch (style) {
    case DialogTextStyle::headlineSmall:
        return "headlineSmall";
    case DialogTextStyle::bodyMedium:
        return "bodyMedium";
    case DialogTextStyle::link:
        return "link";
    case DialogTextStyle::body:
        break;
    }
    return "body";
}

// The root becomes the popup's parent twice: as the initial "parent" property, which places it on
// screen, and as QObject parent, which deletes it with the root. Returns null after logging the
// error when the file does not load.
QObject *createPopup(QQmlEngine *engine, QQuickItem *root, const QUrl &url, QVariantMap properties)
{
    QQmlComponent component(engine, url);
    properties.insert(QStringLiteral("parent"), QVariant::fromValue(root));
    QObject *object = component.createWithInitialProperties(properties);
    if (!object) {
        AppLogger::instance().log(QStringLiteral("dialog could not be created: ") + component.errorString(),
                                  LogLevel::error);
        return nullptr;
    }
    object->setParent(root);
    return object;
}

QUrl controlsFile(const QString &file)
{
    return QUrl(QStringLiteral("qrc:/Quorvel/Controls/") + file);
}

} // namespace

QmlDialogPresenter::QmlDialogPresenter(QQmlEngine *engine, QQuickItem *root, WindowManager *window)
    : m_engine(engine), m_root(root), m_window(window)
{
}

// The shell's message overlay shows tips one at a time, queued, once it is
// loaded (it takes the notices of the engine's context); the overlay logs
// what it shows.
void QmlDialogPresenter::showTipMessage(const QString &text)
{
    if (toOverlay(text, NoticeOrigin::action))
        return;
    // Only reached without an overlay, which would have logged the text itself; the base class
    // does that here.
    LoggingDialogPresenter::showTipMessage(text);
    showLoneTip(text);
}

void QmlDialogPresenter::showLoggedTipMessage(const QString &text)
{
    // Unlike showTipMessage(), the fallback does not go through the logging base class, so the
    // text is not logged by it.
    if (!toOverlay(text, NoticeOrigin::loggedAction))
        showLoneTip(text);
}

void QmlDialogPresenter::showBackgroundTipMessage(const QString &text)
{
    if (!toOverlay(text, NoticeOrigin::background))
        showLoneTip(text);
}

// Returns true once the notice is handed over. False means the engine has no context or the
// overlay is not there yet, and the caller must show the text itself.
bool QmlDialogPresenter::toOverlay(const QString &text, NoticeOrigin origin)
{
    UiContext *context = UiContext::forEngine(m_engine);
    if (!context || !context->hasMessageSink())
        return false;
    context->showNotice(text, origin);
    return true;
}

void QmlDialogPresenter::showLoneTip(const QString &text)
{
    if (!m_engine || !m_root)
        return;
    // The popup is known only as a QObject, so its QML signal is connected by name. The tip
    // deletes itself once closed, as nobody else keeps it.
    if (QObject *tip = createPopup(m_engine, m_root, QUrl(QStringLiteral("qrc:/Quorvel/Shell/TipMessage.qml")),
                                   {{QStringLiteral("text"), text}}))
        QObject::connect(tip, SIGNAL(closed()), tip, SLOT(deleteLater()));
}

QCoro::Task<std::optional<bool>> QmlDialogPresenter::showMessageDialog(QString title, QString message,
                                                                        bool cancelButton)
{
    StyledMessageDialog dialog;
    dialog.title = title.isEmpty() ? Messages::text(QStringLiteral("tip")) : title;
    dialog.message = {StyledRun{message}};
    dialog.confirmText = Messages::text(QStringLiteral("confirm"));
    // Left unset otherwise, which reaches the dialog as an empty string.
    if (cancelButton)
        dialog.cancelText = Messages::text(QStringLiteral("cancel"));
    return showStyledMessageDialog(std::move(dialog));
}

QCoro::Task<std::optional<bool>> QmlDialogPresenter::showStyledMessageDialog(StyledMessageDialog dialog)
{
    // The runs are passed twice: joined as plain text, which is also what the log gets, and as a
    // list with styles. "Read " in body and "terms" in link give the message "Read terms" and two
    // entries in the list.
    QString text;
    QVariantList runs;
    for (const auto &run : dialog.message) {
        text += run.text;
        runs << QVariantMap{{QStringLiteral("text"), run.text},
                            {QStringLiteral("style"), QString::fromLatin1(styleName(run.style))}};
    }
    // Logged, so what the program asked can be told from its log.
    AppLogger::instance().log(QStringLiteral("dialog: ") + dialog.title + QStringLiteral(": ") + text);
    QVariantMap properties{{QStringLiteral("title"), dialog.title},
                           {QStringLiteral("message"), text},
                           {QStringLiteral("runs"), runs},
                           {QStringLiteral("confirmText"), dialog.confirmText},
                           {QStringLiteral("cancelText"), dialog.cancelText.value_or(QString())},
                           {QStringLiteral("dismissible"), dialog.dismissible}};
    auto showing = showDialog(QStringLiteral("MessageDialog.qml"), std::move(properties));
    const QVariant answer = co_await std::move(showing);
    // No answer is kept apart from a refusal: an invalid or null value gives an empty optional,
    // while false comes only from an actual answer. Callers that act on false depend on this.
    if (!answer.isValid() || answer.isNull())
        co_return std::nullopt;
    co_return answer.toBool();
}

QCoro::Task<std::optional<QString>> QmlDialogPresenter::showOptionsDialog(QStringList options, QString current)
{
    return showTitledOptionsDialog(Messages::text(QStringLiteral("tip")), std::move(options), std::move(current));
}

QCoro::Task<std::optional<QString>> QmlDialogPresenter::showTitledOptionsDialog(QString title, QStringList options,
                                                                                QString current)
{
    QVariantMap properties{{QStringLiteral("title"), title},
                           {QStringLiteral("options"), options},
                           {QStringLiteral("value"), current}};
    auto showing = showDialog(QStringLiteral("OptionsDialog.qml"), std::move(properties));
    const QVariant answer = co_await std::move(showing);
    if (!answer.isValid() || answer.isNull())
        co_return std::nullopt;
    co_return answer.toString();
}

// Shared by all dialogs here. An invalid QVariant stands for every case without an answer: no
// engine or root, a popup that could not be created, a wait that ended without the signal, or
// QML's undefined.
QCoro::Task<QVariant> QmlDialogPresenter::showDialog(QString file, QVariantMap properties)
{
    if (!m_engine || !m_root)
        co_return QVariant();
    // Held by QPointer because the root owns the popup and may delete it during the wait.
    QPointer<QObject> popup = createPopup(m_engine, m_root, controlsFile(file), std::move(properties));
    if (!popup)
        co_return QVariant();
    // Belongs to the popup, so it needs no deletion of its own.
    auto *answer = new AnswerRelay(popup);
    // A question needs a window to be seen in.
    if (m_window && !m_window->isVisible())
        m_window->showWindow();
    // The wait is prepared before open(), so that an answer given while the dialog opens is not
    // missed.
    auto waiting = waitForSignal(answer, &AnswerRelay::answered);
    QMetaObject::invokeMethod(popup, "open");
    const auto answered = co_await std::move(waiting);
    QVariant value = answered ? std::get<0>(*answered) : QVariant();
    // The popup may be gone by now; the QPointer is then null, which this call accepts.
    releaseAnswered(popup);
    // QML's undefined arrives as an invalid variant or an undefined JS value.
    if (value.metaType() == QMetaType::fromType<QJSValue>() && value.value<QJSValue>().isUndefined())
        value = QVariant();
    co_return value;
}

} // namespace qv

