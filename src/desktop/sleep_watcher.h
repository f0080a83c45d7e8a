#pragma once
// The system going to sleep and waking up, from logind's "PrepareForSleep"
// signal on the system bus. Only the signal sent by the owner of logind's
// bus name counts: any other peer on the bus could otherwise stop the proxy.

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace qv {

class SleepWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr auto kService = "org.freedesktop.login1";
    static constexpr auto kPath = "/org/freedesktop/login1";
    static constexpr auto kInterface = "org.freedesktop.login1.Manager";

    // The system bus by default; tests hand in a bus of their own.
    explicit SleepWatcher(QObject *parent = nullptr);
    SleepWatcher(const QDBusConnection &bus, QObject *parent = nullptr);

    // Whether the bus could be reached and the signal subscribed to.
    [[nodiscard]] bool watching() const { return m_watching; }

signals:
    // true as the system goes to sleep, false once it has woken.
    void sleepChanged(bool sleeping);

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    bool m_watching = false;
};

} // namespace qv
