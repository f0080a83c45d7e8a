#include "desktop/sleep_watcher.h"

namespace qv {

SleepWatcher::SleepWatcher(QObject *parent) : SleepWatcher(QDBusConnection::systemBus(), parent) {}

SleepWatcher::SleepWatcher(const QDBusConnection &bus, QObject *parent) : QObject(parent)
{
    if (!bus.isConnected())
        return;
    // With the service named, the bus library delivers only what the name's
    // current owner sends.
    QDBusConnection connection(bus);
    m_watching = connection.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                    QString::fromLatin1(kInterface), QStringLiteral("PrepareForSleep"), this,
                                    SLOT(onPrepareForSleep(bool)));
}

void SleepWatcher::onPrepareForSleep(bool sleeping)
{
    emit sleepChanged(sleeping);
}

} // namespace qv
