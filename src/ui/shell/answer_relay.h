#pragma once
// Hands the one answer of a QML dialog (its `answered(var)` signal) to the
// coroutine awaiting it.

#include <QObject>
#include <QVariant>

namespace qv {

class AnswerRelay : public QObject {
    Q_OBJECT
public:
    // Listens to `dialog`'s answer; owned by the dialog.
    explicit AnswerRelay(QObject *dialog) : QObject(dialog)
    {
        connect(dialog, SIGNAL(answered(QVariant)), this, SLOT(answer(QVariant)));
    }
public slots:
    void answer(const QVariant &value) { emit answered(value); }
signals:
    void answered(const QVariant &value);
};

} // namespace qv
