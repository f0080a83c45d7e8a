#include "ui/shell/overlay_model.h"

#include "model/util_ids.h"
#include "model/utils.h"
#include "ui/controls/context.h"

namespace qv {

MessageOverlay::MessageOverlay(QObject *parent, TimerSource *timers) : QObject(parent), m_timers(timers) {}

MessageOverlay::~MessageOverlay() = default;

void MessageOverlay::classBegin()
{
    attach(UiContext::of(this));
}

void MessageOverlay::attach(UiContext *context)
{
    if (context)
        context->setMessageSink(this, [this](const QString &text, bool log) {
            enqueueMessage(text, std::nullopt, log);
        });
}

QString MessageOverlay::currentActionLabel() const
{
    return m_shown && m_shown->action ? m_shown->action->label : QString();
}

QString MessageOverlay::enqueueMessage(const QString &text, std::optional<MessageAction> action, bool log)
{
    Message message{generateRequestId(), text, std::move(action)};
    const QString id = message.id;
    m_queue.push_back(std::move(message));
    if (log)
        AppLogger::instance().log(QStringLiteral("message: ") + text);
    showNext();
    emit currentChanged(); // the queue length changed even when nothing new is up
    return id;
}

void MessageOverlay::showNext()
{
    if (m_busy || m_queue.empty())
        return;
    m_busy = true;
    m_shown = std::move(m_queue.front());
    m_queue.pop_front();
    const QString id = m_shown->id;
    TimerSource &timers = m_timers ? *m_timers : TimerSource::current();
    // The fixed 3 seconds, whatever else the notice carries.
    m_removal[id] = timers.startOneShot(kMessageShownFor, [this, id] { removeMessage(id); });
    emit currentChanged();
}

void MessageOverlay::removeMessage(const QString &id)
{
    // Taken out of the map before it is destroyed: the timer may be the one
    // running this very function.
    if (auto found = m_removal.find(id); found != m_removal.end()) {
        std::unique_ptr<TimerSource::Timer> timer = std::move(found->second);
        m_removal.erase(found);
        timer->cancel();
    }
    if (m_shown && m_shown->id == id)
        m_shown.reset();
    m_busy = false;
    emit currentChanged();
    showNext();
}

void MessageOverlay::dismissMessage(const QString &id)
{
    const auto before = m_queue.size();
    std::erase_if(m_queue, [&id](const Message &m) { return m.id == id; });
    if (m_removal.contains(id))
        removeMessage(id);
    else if (m_queue.size() != before)
        emit currentChanged();
}

void MessageOverlay::pressAction(const QString &id)
{
    if (!m_shown || m_shown->id != id || !m_shown->action)
        return;
    std::function<void()> run = m_shown->action->onPressed;
    dismissMessage(id);
    if (run)
        run();
}

void MessageOverlay::dispose()
{
    m_removal.clear(); // destroying a timer cancels it
    m_queue.clear();
    m_shown.reset();
    m_busy = false;
    emit currentChanged();
}

} // namespace qv
