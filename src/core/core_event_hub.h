#pragma once
// The core's spontaneous events (log lines, delays, new connections, provider
// loads, crashes, geodata progress) and the listeners they go to.

#include "model/control.h"
#include "model/runtime.h"

#include <QObject>

#include <deque>
#include <functional>

namespace qv {

class CoreEventListener {
public:
    virtual ~CoreEventListener() = default;
    virtual void onLog(const Log &) {}
    virtual void onDelay(const Delay &) {}
    virtual void onRequest(const TrackerInfo &) {}
    virtual void onProvidersLoaded(const QString &) {}
    virtual void onCrash(const QString &) {}
    virtual void onGeoUpdate(const QString & /*type*/, bool /*updating*/, bool /*skipped*/,
                             const std::optional<QString> & /*error*/) {}
};

class CoreEventHub : public QObject {
    Q_OBJECT
public:
    static CoreEventHub &instance();
    explicit CoreEventHub(QObject *parent = nullptr) : QObject(parent) {}

    // Reads the event's data by its type; a wrong shape fails here, before
    // anything is queued. Listeners get it on the next turn of the event loop,
    // in arrival order.
    void addEvent(const CoreEvent &event);
    void addListener(CoreEventListener *listener);
    void removeListener(CoreEventListener *listener);

private:
    void flush();

    std::vector<CoreEventListener *> m_listeners;
    std::deque<std::function<void(CoreEventListener &)>> m_queue;
    bool m_flushScheduled = false;
};

// The text form of each log, one per line, without a final line break.
QString logsToText(const std::vector<Log> &logs);

} // namespace qv
