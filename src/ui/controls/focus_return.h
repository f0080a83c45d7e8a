#pragma once
// The keyboard focus goes back where it was once a popup has closed:
// `FocusReturn.enabled: true` on a dialog or a menu. Qt leaves it on the
// window's content as a popup closes, so a keyboard user who answered a
// question asked by a button would start again from nowhere. The item that
// had the focus as the popup opened gets it back, for the same reason (a
// button reached by Tab shows its focus again), unless what answered the
// popup has put the focus somewhere of its own meanwhile (another dialog, a
// page), or that item has gone, hidden or been disabled. Opened from a popup
// that is itself closing or answered (a menu entry's action, an answer that
// asks again), the focus goes back to what that popup was opened from.
// The pointer too: the rows under a popup learn where it is once the popup
// has gone, so a row it has left (the pointer moved on over the dialog)
// drops its hover.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace qv {

class FocusReturn : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("FocusReturn is only attached to a popup")
    QML_ATTACHED(FocusReturn)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
public:
    explicit FocusReturn(QObject *popup);
    ~FocusReturn() override;
    static FocusReturn *qmlAttachedProperties(QObject *object) { return new FocusReturn(object); }

    [[nodiscard]] bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

signals:
    void enabledChanged();

private slots:
    void remember();
    void giveBack();
    void forget();
    void hoverAgain();

private:
    // The popup's own item (what the window shows of it).
    [[nodiscard]] QQuickItem *popupItem() const;

    bool m_enabled = false;
    mutable QPointer<QQuickItem> m_item;
    mutable bool m_itemFound = false;
    QPointer<QQuickItem> m_opener;
    int m_reason = 0;
};

} // namespace qv
