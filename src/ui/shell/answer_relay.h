#pragma once
// Hands the one answer of a QML dialog (its `answered(var)` signal) to the
// coroutine awaiting it, and lets the answered dialog go once it has closed.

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

// An answered dialog is deleted once it has closed, not at its answer: the
// asker has the answer at once while the dialog fades out as every dialog
// does (deleted at once, it vanished). One already closed (dismissed by a
// close of its own, which answers after the fade) goes at once. Its parent
// still takes it should the window go first.
inline void releaseAnswered(QObject *dialog)
{
    if (!dialog)
        return;
    if (dialog->property("visible").toBool())
        QObject::connect(dialog, SIGNAL(closed()), dialog, SLOT(deleteLater()));
    else
        dialog->deleteLater();
}

} // namespace qv
