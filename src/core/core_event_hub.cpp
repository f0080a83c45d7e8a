/*
 * Decodes core events into typed calls and replays them to the registered listeners from the event
 * loop. addEvent binds the decoded value into a closure, queues it and posts flush, which drains
 * the queue front to back. The queue, the listener list and the scheduled flag have no lock, so
 * all calls belong on the hub's thread.
 */
#include "core/core_event_hub.h"

#include <QMetaObject>

namespace qv {

CoreEventHub &CoreEventHub::instance()
{
    // Allocated once and never deleted, so the hub outlives static destruction at exit.
    static CoreEventHub *hub = new CoreEventHub;
    return *hub;
}

void CoreEventHub::addEvent(const CoreEvent &event)
{
    std::function<void(CoreEventListener &)> call;
    switch (event.type) {
    case CoreEventType::log: {
        const Log log = fromJson<Log>(event.data);
        call = [log](CoreEventListener &l) { l.onLog(log); };
        break;
    }
    case CoreEventType::delay: {
        const Delay delay = fromJson<Delay>(event.data);
        call = [delay](CoreEventListener &l) { l.onDelay(delay); };
        break;
    }
    case CoreEventType::request: {
        const TrackerInfo info = fromJson<TrackerInfo>(event.data);
        call = [info](CoreEventListener &l) { l.onRequest(info); };
        break;
    }
    case CoreEventType::loaded: {
        const QString name = Codec<QString>::decode(event.data);
        call = [name](CoreEventListener &l) { l.onProvidersLoaded(name); };
        break;
    }
    case CoreEventType::crash: {
        const QString message = Codec<QString>::decode(event.data);
        call = [message](CoreEventListener &l) { l.onCrash(message); };
        break;
    }
    case CoreEventType::geoUpdate: {
        const Json &d = event.data;
        if (!d.is_object())
            throw typeError("Map<String, dynamic>", d);
        // A missing key reads as JSON null; that null is static because the lambda returns a
        // reference.
        auto read = [&](const char *key) -> const Json & {
            static const Json null;
            const auto it = d.find(key);
            return it == d.end() ? null : *it;
        };
        const QString type = Codec<QString>::decode(read("type"));
        const bool updating = Codec<bool>::decode(read("updating"));
        const bool skipped = read("skipped").is_null() ? false : Codec<bool>::decode(read("skipped"));
        const auto error = Codec<std::optional<QString>>::decode(read("error"));
        call = [=](CoreEventListener &l) { l.onGeoUpdate(type, updating, skipped, error); };
        break;
    }
    }
    m_queue.push_back(std::move(call));
    // One posted flush serves a burst: three events added in one turn queue three calls but post
    // once.
    if (!m_flushScheduled) {
        m_flushScheduled = true;
        QMetaObject::invokeMethod(this, &CoreEventHub::flush, Qt::QueuedConnection);
    }
}

void CoreEventHub::flush()
{
    // Cleared before draining, so an event added by a handler posts a new flush; if this loop has
    // already taken that event, the later flush finds nothing to do.
    m_flushScheduled = false;
    while (!m_queue.empty()) {
        auto call = std::move(m_queue.front());
        m_queue.pop_front();
        const auto listeners = m_listeners; // a handler may not change the list, but be safe
        for (auto *l : listeners)
            call(*l);
    }
}

void CoreEventHub::addListener(CoreEventListener *listener)
{
    // A second registration is ignored, so a listener gets each event once.
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void CoreEventHub::removeListener(CoreEventListener *listener)
{
    // Only the pointer is dropped, the listener is not deleted; an unknown one changes nothing.
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

QString logsToText(const std::vector<Log> &logs)
{
    QStringList lines;
    for (const auto &l : logs)
        lines << toText(l);
    return lines.join(u'\n');
}

} // namespace qv
