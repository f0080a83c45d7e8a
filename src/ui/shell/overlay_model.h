#pragma once
// The message overlay's queue: short notices shown one at a time above every
// page, each for 3 seconds unless the user dismisses it first. The card in
// Root.qml only draws `current*`; which notice is up, when it goes and what
// follows is decided here, so tests drive it with a hand-moved clock.
//
// Background notices (the core's errors) never bury the user's own: a notice
// of the user's action goes before every waiting background notice, and one
// on screen makes way for it at once. At most one background notice waits (a
// newer one takes its place; each is in the log and on the logs page), and a
// text already on screen or waiting is not queued again, so a burst of one
// error shows once.

#include "model/timer_source.h"
#include "ui/controls/context.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qv {
class UiContext;

struct MessageAction {
    QString label;
    std::function<void()> onPressed;
};

inline constexpr std::chrono::milliseconds kMessageShownFor{3000};

class MessageOverlay : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool showing READ showing NOTIFY currentChanged)
    Q_PROPERTY(QString currentId READ currentId NOTIFY currentChanged)
    Q_PROPERTY(QString currentText READ currentText NOTIFY currentChanged)
    // Empty when the notice on screen has no action.
    Q_PROPERTY(QString currentActionLabel READ currentActionLabel NOTIFY currentChanged)
    Q_PROPERTY(int queued READ queued NOTIFY currentChanged)

public:
    // `timers` none: the process-wide source at the time a notice goes up.
    explicit MessageOverlay(QObject *parent = nullptr, TimerSource *timers = nullptr);
    ~MessageOverlay() override;

    // Queues a notice; it shows at once when none is up. Answers its id (the
    // one already queued for the same text). Only a notice of the origin
    // `action` is logged here: the others are in the log already (one line
    // per event).
    QString enqueueMessage(const QString &text, std::optional<MessageAction> action = std::nullopt,
                           NoticeOrigin origin = NoticeOrigin::action);
    Q_INVOKABLE QString show(const QString &text) { return enqueueMessage(text); }
    // Takes the notice off the screen (then the next one shows) or out of the
    // queue; an unknown id does nothing.
    Q_INVOKABLE void dismissMessage(const QString &id);
    // The action button: the notice goes first, then the action runs.
    Q_INVOKABLE void pressAction(const QString &id);
    // Drops everything, shown or queued; no timer fires afterwards.
    void dispose();

    // Makes this overlay the one `context` sends its notices to, until it is
    // destroyed.
    void attach(UiContext *context);
    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] bool showing() const { return m_shown.has_value(); }
    [[nodiscard]] QString currentId() const { return m_shown ? m_shown->id : QString(); }
    [[nodiscard]] QString currentText() const { return m_shown ? m_shown->text : QString(); }
    [[nodiscard]] QString currentActionLabel() const;
    [[nodiscard]] int queued() const { return int(m_queue.size()); }

signals:
    void currentChanged();

private:
    struct Message {
        QString id;
        QString text;
        std::optional<MessageAction> action;
        bool background = false;
    };
    // The notice on screen or waiting that shows `text` without an action.
    [[nodiscard]] const Message *sameNotice(const QString &text) const;
    void showNext();
    void removeMessage(const QString &id);

    TimerSource *m_timers;
    std::deque<Message> m_queue;
    std::optional<Message> m_shown;
    // The removal timer of the notice on screen, by its id.
    std::map<QString, std::unique_ptr<TimerSource::Timer>> m_removal;
    bool m_busy = false;
};

} // namespace qv
