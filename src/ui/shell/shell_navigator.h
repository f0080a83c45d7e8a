#pragma once
// The shell's root navigator: what lies over the home page is each page's
// own stack (pages pushed beside the rail) and the modal popups of the
// window (dialogs, bottom and side sheets). Actions that take the user
// elsewhere close all of them (GlobalState::navigator()).

#include "app/startup/global_state.h"

#include <QList>
#include <QPointer>
#include <QQuickItem>

namespace qv {

class ShellNavigator : public Navigator {
public:
    // `shell` is the shell's root item, or an object whose parent is.
    explicit ShellNavigator(QObject *shell) : m_shell(shell) {}

    [[nodiscard]] bool canPop() const override;
    // Closes the open modal popups (each answers as dismissed), the newest
    // first, then pops every page's stack down to its page. Guards of the
    // pushed pages are not asked: the user asked to go elsewhere.
    void popToFirst() override;
    // The open sheets' and dialogs' guards (the newest first), then those
    // of the pages pushed on each page's stack. A guard that refuses and
    // asks a question keeps the window; one that refuses because it left by
    // itself (nothing to ask) does not.
    [[nodiscard]] bool mayLeave() override;

private:
    [[nodiscard]] QQuickItem *root() const;
    [[nodiscard]] QList<QObject *> openModalPopups() const;
    [[nodiscard]] QList<QQuickItem *> deepPageStacks() const;

    QPointer<QObject> m_shell;
};

} // namespace qv
