#include "runner/qml_dialogs.h"

#include "desktop/window_manager.h"
#include "model/messages.h"

#include <QCoro/QCoroSignal>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

namespace qv {

namespace {
// Turns the dialog's accepted/rejected into one signal with the answer.
class DialogAnswer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
public slots:
    void accept() { emit answered(true); }
    void reject() { emit answered(false); }
signals:
    void answered(bool value);
};

QObject *createIn(QQmlEngine *engine, QQuickItem *root, const char *file, QVariantMap properties)
{
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/quorvel/runner/qml/") + QLatin1String(file)));
    properties.insert(QStringLiteral("parent"), QVariant::fromValue(root));
    QObject *object = component.createWithInitialProperties(properties);
    if (!object) {
        AppLogger::instance().log(QStringLiteral("dialog could not be created: ") + component.errorString(),
                                  LogLevel::error);
        return nullptr;
    }
    // Dialogs and tips are popups: they open in the window of their parent item.
    if (auto *item = qobject_cast<QQuickItem *>(object))
        item->setParentItem(root);
    else
        object->setProperty("parent", QVariant::fromValue(root));
    object->setParent(root);
    return object;
}
} // namespace

QmlDialogPresenter::QmlDialogPresenter(QQmlEngine *engine, QQuickItem *root, WindowManager *window)
    : m_engine(engine), m_root(root), m_window(window)
{
}

void QmlDialogPresenter::showTipMessage(const QString &text)
{
    LoggingDialogPresenter::showTipMessage(text);
    if (!m_engine || !m_root)
        return;
    if (QObject *tip = createIn(m_engine, m_root, "TipMessage.qml", {{QStringLiteral("text"), text}}))
        QObject::connect(tip, SIGNAL(closed()), tip, SLOT(deleteLater()));
}

QCoro::Task<std::optional<bool>> QmlDialogPresenter::showMessageDialog(QString title, QString message,
                                                                        bool cancelButton)
{
    StyledMessageDialog dialog;
    dialog.title = title;
    dialog.message = {StyledRun{message}};
    dialog.confirmText = Messages::text(QStringLiteral("confirm"));
    if (cancelButton)
        dialog.cancelText = Messages::text(QStringLiteral("cancel"));
    return showStyledMessageDialog(std::move(dialog));
}

QCoro::Task<std::optional<bool>> QmlDialogPresenter::showStyledMessageDialog(StyledMessageDialog dialog)
{
    if (!m_engine || !m_root)
        co_return co_await LoggingDialogPresenter::showStyledMessageDialog(std::move(dialog));
    QString text;
    for (const auto &run : dialog.message)
        text += run.text;
    // Logged, so what the program asked can be told from its log.
    AppLogger::instance().log(QStringLiteral("dialog: ") + dialog.title + QStringLiteral(": ") + text);
    QPointer<QObject> popup = createIn(m_engine, m_root, "MessageDialog.qml",
                                       {{QStringLiteral("title"), dialog.title},
                                        {QStringLiteral("message"), text},
                                        {QStringLiteral("confirmText"), dialog.confirmText},
                                        {QStringLiteral("cancelText"), dialog.cancelText.value_or(QString())}});
    if (!popup)
        co_return std::nullopt;
    auto *answer = new DialogAnswer(popup);
    QObject::connect(popup, SIGNAL(accepted()), answer, SLOT(accept()));
    QObject::connect(popup, SIGNAL(rejected()), answer, SLOT(reject()));
    // A question needs a window to be seen in.
    if (m_window && !m_window->isVisible())
        m_window->showWindow();
    QMetaObject::invokeMethod(popup, "open");
    auto waiting = qCoro(answer, &DialogAnswer::answered);
    const std::optional<bool> value = co_await std::move(waiting);
    if (popup)
        popup->deleteLater();
    co_return value;
}

} // namespace qv

#include "qml_dialogs.moc"
