#pragma once
// The one object through which the application controls the proxy core: each
// operation turns its arguments into one request and the reply into a typed
// answer, with a fixed default when no reply came.

#include "core/core_transport.h"
#include "model/profile_config.h"
#include "model/runtime.h"

namespace qv {

class CoreFacade : public QObject {
    Q_OBJECT
public:
    CoreFacade(CoreEnvironment env, ChannelRegistry &registry = ChannelRegistry::instance(),
               CoreEventHub &hub = CoreEventHub::instance(), QObject *parent = nullptr);

    // The process-wide facade, once the application has installed one.
    static CoreFacade *instance();
    static void setInstance(CoreFacade *facade);

    [[nodiscard]] DesktopCoreTransport &transport() { return *m_transport; }

    QCoro::Task<bool> coreInit(qint64 version);
    QCoro::Task<bool> coreIsInit();
    QCoro::Task<QString> coreSetupConfig(SetupParams params, std::function<QCoro::Task<>()> followUp = {});
    QCoro::Task<QString> coreUpdateConfig(UpdateParams params);
    QCoro::Task<QString> coreValidateConfig(QString path);
    QCoro::Task<QString> coreValidateConfigText(QString text);
    // The profile's parsed configuration with its rules under "rules"; fails
    // with the core's error text on an error reply.
    QCoro::Task<Json> getProfileConfig(qint64 profileId);
    QCoro::Task<ClashConfig> getCurrentClashConfig(qint64 profileId);
    QCoro::Task<ProxiesData> coreGetProxies();
    QCoro::Task<QString> coreChangeProxy(ChangeProxyParams params);
    QCoro::Task<Traffic> coreGetTraffic(bool onlyProxy);
    QCoro::Task<Traffic> coreGetTotalTraffic(bool onlyProxy);
    void coreResetTraffic();
    void coreStartLog();
    void coreStopLog();
    QCoro::Task<bool> coreStartListener();
    QCoro::Task<bool> coreStopListener();
    QCoro::Task<std::vector<TrackerInfo>> coreGetConnections();
    QCoro::Task<bool> coreCloseConnection(QString id);
    QCoro::Task<bool> coreCloseConnections();
    QCoro::Task<bool> coreResetConnections();
    QCoro::Task<std::vector<ExternalProvider>> coreGetExternalProviders();
    QCoro::Task<std::optional<ExternalProvider>> coreGetExternalProvider(QString name);
    QCoro::Task<QString> coreUpdateExternalProvider(QString name);
    QCoro::Task<QString> coreSideLoadExternalProvider(QString name, QString content);
    QCoro::Task<QString> coreUpdateGeoData(Json value);
    QCoro::Task<Delay> coreAsyncTestDelay(QString proxyName, QString testUrl);
    QCoro::Task<qint64> coreGetMemory();
    QCoro::Task<bool> coreForceGc();
    QCoro::Task<bool> coreCrash();
    QCoro::Task<QString> coreDeleteFile(QString path);

    // Transport operations.
    QCoro::Task<QString> coreStart(); // "" on success, else the failure's text
    QCoro::Task<> coreStop();
    QCoro::Task<bool> coreShutdown();
    [[nodiscard]] bool coreIsConnected() { return m_transport->ipc().isConnected(); }
    [[nodiscard]] bool coreHasProcess() const { return m_transport->hasProcess(); }
    QCoro::Task<> coreResetConnectionsCoalesced();
    // Lets the core read a file the client wrote into the helper's confined
    // home, whatever the client's umask (nothing for other files).
    void openToCore(const QString &path) const;
    // Asks the core to refresh its DNS after a network change; done at once
    // while the core is not connected, failed when the core reports an error.
    QCoro::Task<> refreshCoreDns();

private:
    QCoro::Task<std::optional<Json>> invokeData(ActionMethod method, Json data = nullptr,
                                                std::optional<std::chrono::milliseconds> timeout = {});
    QCoro::Task<bool> invokeBool(ActionMethod method, Json data = nullptr);
    QCoro::Task<QString> invokeText(ActionMethod method, Json data, QString fallback);
    QCoro::Task<Traffic> invokeTraffic(ActionMethod method, bool onlyProxy);
    QCoro::Task<> runReset();
    // A file of the client's for the core to read: as it is, or, while the
    // helper runs the core confined to its own home, a copy placed there
    // (`staged` names the copy to remove afterwards).
    [[nodiscard]] QString pathForCore(const QString &path, QString *staged) const;
    QCoro::Task<QString> readThroughCore(ActionMethod method, QString path, QString fallback);

    DesktopCoreTransport *m_transport;
    std::shared_ptr<OneShot> m_resetDone;
    bool m_resetRunning = false;
    bool m_resetAgain = false;
};

} // namespace qv
