#pragma once
// The keyboard scrolls the program's views: Up and Down by a step, Page Up
// and Page Down by a screenful, Home and End (also with Ctrl) to the ends. A
// view takes part through `ScrollKeys { view: ... }` (the shared scroll bar
// adds one to every view it is attached to). The keys reach it only when
// nothing with the focus used them (a text field keeps its own arrows): they
// go to the view holding the focus, else to the one under the pointer, else
// to the one showing the most of itself, in the topmost popup when one is
// open (else on the page). A hidden item holding the focus does not keep
// them. The same watch per window hands the wheel to a popup stacked over a
// modal one, which Qt's overlay would otherwise drop, and keeps a read-only
// text with the focus from holding back the window's shortcuts.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace qv {

class ScrollKeys : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A Flickable (or ListView, GridView).
    Q_PROPERTY(QQuickItem *view READ view WRITE setView NOTIFY viewChanged)

public:
    explicit ScrollKeys(QObject *parent = nullptr);
    ~ScrollKeys() override;

    [[nodiscard]] QQuickItem *view() const { return m_view; }
    void setView(QQuickItem *view);

    // The vertical offset `key` scrolls `view` to from where it stands, or
    // where it stands when the key does not scroll.
    static double targetOffset(const QQuickItem *view, int key);

signals:
    void viewChanged();

private:
    void attach();
    QPointer<QQuickItem> m_view;
    QPointer<QQuickWindow> m_window;
};

} // namespace qv
