#pragma once
// A dialog presenter for tests: tips (the background ones also apart) and
// dialogs ("title|message") are recorded, every question is confirmed, options keep the current choice.

#include "app/startup/global_state.h"

#include <QStringList>

namespace qv::test {

class RecordingDialogs : public DialogPresenter {
public:
    QStringList tips;
    QStringList backgroundTips; // also in `tips`
    QStringList dialogs;
    void showTipMessage(const QString &text) override { tips << text; }
    void showBackgroundTipMessage(const QString &text) override
    {
        backgroundTips << text;
        tips << text;
    }
    QCoro::Task<std::optional<bool>> showMessageDialog(QString title, QString message, bool) override
    {
        dialogs << title + u'|' + message;
        co_return true;
    }
    QCoro::Task<std::optional<QString>> showOptionsDialog(QStringList, QString current) override { co_return current; }
};

} // namespace qv::test
