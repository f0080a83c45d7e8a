#pragma once
// Where the core runs and how requests reach it: through the privileged
// helper when its service is enabled, otherwise as a child process started
// with "--stdio". Requests are matched to replies by id; events go to the hub.

#include "core/core_event_hub.h"
#include "core/core_ipc_client.h"
#include "model/control.h"

#include <QHash>
#include <QPointer>
#include <QProcess>

#include <chrono>
#include <optional>

namespace qv {

class ArrivalQueue;

// What the core layer needs from the rest of the application.
struct CoreEnvironment {
    QString corePath;                          // the QuorvelCore executable
    std::function<QString()> homeDir;          // the core's home directory
    std::function<QString(qint64)> profilePath; // a profile's configuration file
    std::function<QString()> tempDir;          // for temporary files
    QString assetsDir;                         // holds data/ with the geodata files

    // QuorvelCore beside the running executable, assets under its assets/.
    static CoreEnvironment besideApplication();
};

inline constexpr std::chrono::milliseconds kDefaultRequestLimit = std::chrono::seconds(180);
inline constexpr std::chrono::milliseconds kConnectWait = std::chrono::seconds(10);
inline constexpr qsizetype kWorkerDecodeThreshold = 51200;
// The helper's answer to a start while another connection owns its core.
inline constexpr auto kHelperInUse = "helper_in_use";

// Decodes a JSON text from the core; texts of 51,200 characters or more are
// decoded on a worker so the interface keeps drawing.
QCoro::Task<Json> decodeCoreJson(QByteArray utf8);
// The same for a whole reply or event frame, read into its record.
QCoro::Task<ActionResult> decodeCoreReply(QByteArray utf8);

class DesktopCoreTransport : public QObject {
    Q_OBJECT
public:
    DesktopCoreTransport(CoreEnvironment env, ChannelRegistry &registry, CoreEventHub &hub, QObject *parent = nullptr);
    ~DesktopCoreTransport() override;

    // Start and stop run one at a time whoever calls them, so overlapping
    // starts never leave two children.
    QCoro::Task<> transportStart();
    QCoro::Task<bool> transportStop();
    QCoro::Task<bool> transportShutdown();
    QCoro::Task<QString> queryTunStatus();
    QCoro::Task<bool> isHelperCoreEnabled();

    // Waits up to 10 s for the connection, sends, and answers the reply, or
    // no value after the request's limit or when the core stops.
    QCoro::Task<std::optional<ActionResult>> coreInvoke(ActionMethod method, Json data = nullptr,
                                                        std::optional<std::chrono::milliseconds> timeout = {});
    // Sends without waiting for the answer (the reply is still matched and dropped).
    void coreSend(ActionMethod method, Json data = nullptr);

    [[nodiscard]] bool hasProcess() const { return m_process != nullptr; }
    [[nodiscard]] qint64 processId() const { return m_process ? m_process->processId() : 0; }
    // Last step of the exit: the child never outlives the client, also when
    // it is in the middle of being stopped.
    void killProcessNow();
    [[nodiscard]] CoreIpcClient &ipc() { return *m_ipc; }
    [[nodiscard]] const CoreEnvironment &environment() const { return m_env; }
    // The home the running core may use: under the helper, the confined
    // directory the helper gave it (the core refuses every path outside);
    // otherwise the environment's home.
    [[nodiscard]] QString coreHomeDir() const;
    // That confined directory while the helper runs our core; empty otherwise.
    [[nodiscard]] const QString &helperCoreHome() const { return m_helperHome; }
    // True when the last start found the helper's core held by another
    // user's program and ran the core as our child instead.
    [[nodiscard]] bool helperHeldElsewhere() const { return m_helperHeldElsewhere; }
    [[nodiscard]] qsizetype pendingRequestCount() const { return m_pending.size(); }
    [[nodiscard]] qsizetype liveTimerCount() const;

    // One text from the core (public for the channel and for tests). Its
    // effect comes after those of the texts received before it, also when it
    // is decoded on a worker and they are not.
    QCoro::Task<> receiveCoreText(QByteArray utf8);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Pending {
        std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
        std::optional<ActionResult> value;
        int timerId = 0; // the request's time limit, a timer of the transport's own
    };

    QCoro::Task<> transportInit();
    QCoro::Task<> startLocked();
    QCoro::Task<bool> stopLocked();
    QCoro::Task<> waitCoreConnected();
    QCoro::Task<bool> terminateCoreProcess(QProcess *process);
    QCoro::Task<std::optional<ActionResult>> transportInvoke(ActionMethod method, Json data,
                                                             std::chrono::milliseconds limit);
    void finishPending(const QString &id, std::optional<ActionResult> value);
    void routeActionResult(ActionResult &&result);
    // Fails the requests waiting now, once the texts already received have
    // taken effect: a reply that came before the end still answers.
    void failPendingAfterArrivals(bool coreDone);
    void emitCoreDone();

    CoreEnvironment m_env;
    QString m_helperHome;
    bool m_helperHeldElsewhere = false;
    ChannelRegistry &m_registry;
    CoreEventHub &m_hub;
    CoreIpcClient *m_ipc;
    QHash<QString, std::shared_ptr<Pending>> m_pending;
    QHash<int, QString> m_pendingByTimer;
    std::unique_ptr<ArrivalQueue> m_arrivals;
    QProcess *m_process = nullptr;
    QPointer<QProcess> m_terminating; // a child being stopped (no longer m_process)
    AsyncLock m_lifecycle;
};

} // namespace qv
