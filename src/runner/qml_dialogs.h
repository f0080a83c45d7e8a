#pragma once
// The program's dialogs until the full interface exists: message dialogs in
// the main window (shown for the question when it is hidden) and tips at its
// bottom. Options dialogs answer none.

#include "app/startup/global_state.h"

#include <QPointer>

class QQmlEngine;
class QQuickItem;

namespace qv {

class WindowManager;

class QmlDialogPresenter : public LoggingDialogPresenter {
public:
    // `root` holds the dialogs; `window` none: the window is left as it is.
    QmlDialogPresenter(QQmlEngine *engine, QQuickItem *root, WindowManager *window);

    void showTipMessage(const QString &text) override;
    QCoro::Task<std::optional<bool>> showMessageDialog(QString title, QString message, bool cancelButton) override;
    QCoro::Task<std::optional<bool>> showStyledMessageDialog(StyledMessageDialog dialog) override;

private:
    QPointer<QQmlEngine> m_engine;
    QPointer<QQuickItem> m_root;
    QPointer<WindowManager> m_window;
};

} // namespace qv
