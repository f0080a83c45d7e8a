/*
 * Queues notices and puts them on screen one by one. A notice waits in m_queue, moves to m_shown
 * in showNext and leaves through removeMessage, whether its timer, a dismissal, its action or a
 * more urgent notice ends it; removeMessage then shows the next. m_busy is set while a notice is
 * up and keeps showNext from replacing it.
 */
#include "ui/shell/overlay_model.h"

#include "model/util_ids.h"
#include "model/utils.h"
#include "ui/controls/context.h"

#include <algorithm>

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
        context->setMessageSink(this, [this](const QString &text, NoticeOrigin origin) {
            enqueueMessage(text, std::nullopt, origin);
        });
}

QString MessageOverlay::currentActionLabel() const
{
    return m_shown && m_shown->action ? m_shown->action->label : QString();
}

const MessageOverlay::Message *MessageOverlay::sameNotice(const QString &text) const
{
    // Notices with an action are never merged, since two equal texts may carry different actions.
    if (m_shown && !m_shown->action && m_shown->text == text)
        return &*m_shown;
    for (const Message &m : m_queue)
        if (!m.action && m.text == text)
            return &m;
    return nullptr;
}

QString MessageOverlay::enqueueMessage(const QString &text, std::optional<MessageAction> action, NoticeOrigin origin)
{
    if (origin == NoticeOrigin::action)
        AppLogger::instance().log(QStringLiteral("message: ") + text);
    if (!action)
        if (const Message *same = sameNotice(text))
            return same->id;
    const bool background = origin == NoticeOrigin::background;
    Message message{generateRequestId(), text, std::move(action), background};
    const QString id = message.id;
    // The queue keeps user notices ahead of the background one. With u1, b1 waiting, a new u2
    // gives u1, u2, b1; with no background notice the position is the end, so the insertion
    // appends.
    const auto firstBackground
        = std::find_if(m_queue.begin(), m_queue.end(), [](const Message &m) { return m.background; });
    if (background && firstBackground != m_queue.end())
        *firstBackground = std::move(message); // the one waiting is superseded
    else if (background)
        m_queue.push_back(std::move(message));
    else
        m_queue.insert(firstBackground, std::move(message));
    if (!background && m_shown && m_shown->background) {
        // A copy, because removeMessage takes the id by reference and resets m_shown, which holds
        // the original.
        const QString shown = m_shown->id;
        removeMessage(shown); // shows the user's notice in its place
    }
    // Does nothing while a notice is up; the new one then waits for removeMessage.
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
    // The map holds only the id of the notice on screen, so this tells a shown notice from a
    // waiting one.
    if (m_removal.contains(id))
        removeMessage(id);
    else if (m_queue.size() != before)
        emit currentChanged();
}

void MessageOverlay::pressAction(const QString &id)
{
    // A press that arrives after its notice has left the screen is ignored, even if another notice
    // is up by then.
    if (!m_shown || m_shown->id != id || !m_shown->action)
        return;
    // Copied out, as dismissing the notice destroys the action it carries.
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
    // Cleared as well, or a notice queued later would never be shown.
    m_busy = false;
    emit currentChanged();
}

} // namespace qv
