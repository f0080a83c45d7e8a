#include "ui/shell/shell_navigator.h"

#include "ui/controls/pop_guard.h"

#include <QJSEngine>
#include <QJSValue>
#include <QQuickWindow>

#include <algorithm>
#include <functional>

namespace qv {

namespace {

// The page hosts' stacks are named "page_<label>" (PageHost.qml); stacks
// inside a page belong to that page and stay as they are.
bool isPageStack(const QQuickItem *item)
{
    return item->inherits("QQuickStackView") && item->objectName().startsWith(QLatin1String("page_"));
}

void collectPageStacks(QQuickItem *item, QList<QQuickItem *> &out)
{
    if (isPageStack(item)) {
        out << item;
        return;
    }
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectPageStacks(child, out);
}

} // namespace

QQuickItem *ShellNavigator::root() const
{
    for (QObject *o = m_shell.data(); o; o = o->parent())
        if (auto *item = qobject_cast<QQuickItem *>(o))
            return item;
    return nullptr;
}

QList<QObject *> ShellNavigator::openModalPopups() const
{
    QList<QObject *> popups;
    QQuickItem *shell = root();
    QQuickWindow *window = shell ? shell->window() : nullptr;
    if (!window)
        return popups;
    // A popup shows its item in the window's overlay, which the window
    // creates as a child of its content item; the item's owner is the popup.
    const QList<QQuickItem *> layers = window->contentItem()->childItems();
    for (QQuickItem *layer : layers) {
        if (!layer->inherits("QQuickOverlay"))
            continue;
        const QList<QQuickItem *> shown = layer->childItems();
        for (QQuickItem *popupItem : shown) {
            QObject *popup = popupItem->parent();
            if (popup && popup->inherits("QQuickPopup") && popup->property("modal").toBool()
                && popup->property("visible").toBool())
                popups << popup;
        }
    }
    return popups;
}

QList<QQuickItem *> ShellNavigator::deepPageStacks() const
{
    QList<QQuickItem *> stacks;
    if (QQuickItem *shell = root())
        collectPageStacks(shell, stacks);
    QList<QQuickItem *> deep;
    for (QQuickItem *stack : stacks)
        if (stack->property("depth").toInt() > 1)
            deep << stack;
    return deep;
}

bool ShellNavigator::canPop() const { return !openModalPopups().isEmpty() || !deepPageStacks().isEmpty(); }

bool ShellNavigator::mayLeave()
{
    // A guard that refuses either asks (a new popup: the window stays) or
    // leaves by itself because nothing needs asking (then go on).
    const auto asked = [this](QQuickItem *content) {
        const QList<QObject *> before = openModalPopups();
        if (PopGuard::mayPop(content))
            return false;
        const QList<QObject *> after = openModalPopups();
        return std::any_of(after.begin(), after.end(), [&](QObject *p) { return !before.contains(p); });
    };
    const QList<QObject *> popups = openModalPopups();
    for (auto it = popups.rbegin(); it != popups.rend(); ++it) {
        if (asked((*it)->property("contentItem").value<QQuickItem *>()))
            return false;
    }
    for (QQuickItem *stack : deepPageStacks()) {
        if (asked(stack->property("currentItem").value<QQuickItem *>()))
            return false;
    }
    return true;
}

void ShellNavigator::popToFirst()
{
    const QList<QObject *> popups = openModalPopups();
    for (auto it = popups.rbegin(); it != popups.rend(); ++it)
        QMetaObject::invokeMethod(*it, "close");
    for (QQuickItem *stack : deepPageStacks()) {
        QJSEngine *engine = qjsEngine(stack);
        if (!engine)
            continue;
        // StackView.pop(null) pops everything above the first item; the
        // method takes script arguments only, so it is called as script.
        QJSValue view = engine->toScriptValue(stack);
        view.property(QStringLiteral("pop")).callWithInstance(view, {QJSValue(QJSValue::NullValue)});
    }
}

} // namespace qv
