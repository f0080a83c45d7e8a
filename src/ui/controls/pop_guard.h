#pragma once
// The back-navigation guard: content wrapped in a PopGuard is not popped
// directly; each request to pop it (the window's back among them) asks the
// guard's handler, and the content is popped only when the handler answers
// true. Whoever pops (the page host, a sheet) asks `mayPop` first.

#include <QJSValue>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace qv {

class PopGuard : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // () -> bool; not callable: the pop goes ahead.
    Q_PROPERTY(QJSValue handler READ handler WRITE setHandler NOTIFY handlerChanged)
    // An inactive guard lets every pop through (a frame guards only while
    // it searches).
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

public:
    explicit PopGuard(QQuickItem *parent = nullptr);

    [[nodiscard]] QJSValue handler() const { return m_handler; }
    void setHandler(const QJSValue &handler);
    [[nodiscard]] bool active() const { return m_active; }
    void setActive(bool active);
    // For C++ owners and tests.
    void setCheck(std::function<bool()> check) { m_check = std::move(check); }

    // This guard's answer to one pop request.
    Q_INVOKABLE bool requestPop();
    // Asks the active guards inside `content` (itself included), innermost
    // first, and stops at the first that refuses: true when `content` may
    // be popped.
    static bool mayPop(QQuickItem *content);

signals:
    void handlerChanged();
    void activeChanged();

private:
    QJSValue m_handler;
    std::function<bool()> m_check;
    bool m_active = true;
};

// A press outside a popup while it is the topmost one: the popup runs its
// guarded close instead of Qt's close policy, which closes at once and would
// skip the guards inside. Presses inside the popup, or while another popup
// lies above it, are not reported; nor are those before a popup with an
// `entered` property has entered (one opened but still waiting to show).
class OutsidePressWatch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The Popup (or Drawer, Dialog) watched.
    Q_PROPERTY(QObject *popup READ popup WRITE setPopup NOTIFY popupChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit OutsidePressWatch(QObject *parent = nullptr);

    [[nodiscard]] QObject *popup() const { return m_popup; }
    void setPopup(QObject *popup);
    [[nodiscard]] bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    // Whether `popupItem` is drawn above every other shown item of its
    // overlay that would take a press at `scene` (a popup that lets presses
    // beside it through counts only where it is).
    [[nodiscard]] static bool isTopmost(const QQuickItem *popupItem, QPointF scene);

signals:
    void popupChanged();
    void enabledChanged();
    void pressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void watchWindow();

private:
    [[nodiscard]] QQuickItem *popupItem() const;

    QPointer<QObject> m_popup;
    QPointer<QQuickWindow> m_window;
    bool m_enabled = true;
};

} // namespace qv
