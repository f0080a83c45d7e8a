#pragma once
// A dialog presenter for tests: tips (the background ones also apart) and
// dialogs ("title|message") are recorded, every question is confirmed (unless
// answered otherwise), options keep the current choice.

#include "app/startup/global_state.h"

#include <QStringList>

#include <deque>
#include <optional>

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
    // The answers of the next questions, in order; once they are used up,
    // every question is confirmed.
    std::deque<std::optional<bool>> answers;
    QCoro::Task<std::optional<bool>> showMessageDialog(QString title, QString message, bool) override
    {
        dialogs << title + u'|' + message;
        std::optional<bool> answer = true;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> showOptionsDialog(QStringList, QString current) override { co_return current; }
};

} // namespace qv::test
