#pragma once
// Return and keypad Enter press a focused button as Space does (Qt's
// buttons take Space only): `ReturnKey.clicks: true` on a button. Only the
// button holding the focus itself is pressed: a key a text field inside it
// passed on, or one held down, presses nothing; with Ctrl, Alt or Meta the
// key is left to whatever else wants it.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QKeyEvent;

namespace qv {

class ReturnKey : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ReturnKey is only attached to a button")
    QML_ATTACHED(ReturnKey)
    Q_PROPERTY(bool clicks READ clicks WRITE setClicks NOTIFY clicksChanged)
public:
    explicit ReturnKey(QObject *button);
    static ReturnKey *qmlAttachedProperties(QObject *object) { return new ReturnKey(object); }

    [[nodiscard]] bool clicks() const { return m_clicks; }
    void setClicks(bool clicks);

    // Return or keypad Enter without Ctrl, Alt or Meta.
    [[nodiscard]] static bool isPress(const QKeyEvent *event);

signals:
    void clicksChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_clicks = false;
};

} // namespace qv
