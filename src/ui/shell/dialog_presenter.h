#pragma once
// The application's dialogs in the shell: message dialogs (plain and
// styled), the options dialog and any shared dialog of the controls module,
// opened over the main window (shown for the question when it is hidden);
// tips go to the shell's message overlay, or a simple tip while there is
// none. Each dialog answers its awaiting coroutine once, as soon as it is
// answered, and is deleted once it has faded out.

#include "app/startup/global_state.h"
#include "ui/controls/context.h"

#include <QPointer>
#include <QVariant>

class QQmlEngine;
class QQuickItem;

namespace qv {

class WindowManager;

class QmlDialogPresenter : public LoggingDialogPresenter {
public:
    // `root` holds the dialogs; `window` none: the window is left as it is.
    QmlDialogPresenter(QQmlEngine *engine, QQuickItem *root, WindowManager *window);

    void showTipMessage(const QString &text) override;
    void showLoggedTipMessage(const QString &text) override;
    void showBackgroundTipMessage(const QString &text) override;
    QCoro::Task<std::optional<bool>> showMessageDialog(QString title, QString message, bool cancelButton) override;
    QCoro::Task<std::optional<bool>> showStyledMessageDialog(StyledMessageDialog dialog) override;
    QCoro::Task<std::optional<QString>> showOptionsDialog(QStringList options, QString current) override;
    QCoro::Task<std::optional<QString>> showTitledOptionsDialog(QString title, QStringList options,
                                                                QString current) override;

    // Opens a dialog of the controls module by its file name
    // ("InputDialog.qml") with `properties`; answers what it closes with,
    // an invalid value when it was dismissed.
    QCoro::Task<QVariant> showDialog(QString file, QVariantMap properties);

private:
    // A tip drawn on its own, while the shell has no overlay yet.
    void showLoneTip(const QString &text);
    // Hands the tip to the shell's message overlay; false while there is none.
    bool toOverlay(const QString &text, NoticeOrigin origin);

    QPointer<QQmlEngine> m_engine;
    QPointer<QQuickItem> m_root;
    QPointer<WindowManager> m_window;
};

} // namespace qv
