#pragma once
// The desktop's proxy settings and the system DNS, driven through the
// network-settings command line ("networksetup") and "route".
//
// SystemProxyMacos points every enabled network service at the core's local
// listener, and afterwards gives each service back the proxy settings it had
// before (read and saved before the first change). SystemDnsController appends
// one public resolver to the DNS servers of the primary network service while
// the proxy runs and writes the user's own servers back afterwards.
//
// Failures are reported, not swallowed: a listing or a command that does not
// run to exit status 0 makes the whole operation answer false.

#include "desktop/command_runner.h"
#include "model/one_shot.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qv {

// The resolver appended to the user's DNS servers while the proxy runs.
inline constexpr QStringView systemDnsResolver = u"1.1.1.1";

// The services of a "-listallnetworkservices" output: trimmed non-empty lines
// in order, without the header ("An asterisk ...") and without disabled
// services (lines beginning with "*").
[[nodiscard]] QStringList parseNetworkServices(const QString &output);

// "-setproxybypassdomains", service, then each domain as its own argument;
// "Empty" when there are none. Entries that are not one plain value (see
// model/bypass_domain.h) are left out.
[[nodiscard]] ProcessCommand bypassCommand(const QString &networksetup, const QString &service,
                                           const QStringList &domains);
// Web, secure web and SOCKS proxies to 127.0.0.1:port, each switched on, then
// the bypass domains: seven commands.
[[nodiscard]] std::vector<ProcessCommand> proxyOnCommands(const QString &networksetup, const QString &service,
                                                          int port, const QStringList &bypassDomains);

// One proxy of a service as "-getwebproxy" (and its secure-web and SOCKS
// siblings) report it.
struct ProxyServerSetting {
    bool enabled = false;
    QString server;
    int port = 0;
    bool operator==(const ProxyServerSetting &) const = default;
};

// Everything of a service's proxy settings the client changes, as read
// before its first change.
struct ServiceProxySettings {
    ProxyServerSetting web;
    ProxyServerSetting secureWeb;
    ProxyServerSetting socks;
    bool autoProxyEnabled = false;
    QString autoProxyUrl;
    QStringList bypassDomains;
    bool operator==(const ServiceProxySettings &) const = default;
};

// "Enabled: Yes", "Server: ...", "Port: ..." lines; absent when the answer
// is not of that form.
[[nodiscard]] std::optional<ProxyServerSetting> parseProxyServer(const QString &output);
// "URL: ..." ("(null)" when none) and "Enabled: ..." lines, into `settings`;
// false when the answer is not of that form.
[[nodiscard]] bool parseAutoProxy(const QString &output, ServiceProxySettings &settings);
// One domain per line, or the "There aren't any bypass domains set" sentence.
[[nodiscard]] QStringList parseBypassDomains(const QString &output);
// The five "-get..." commands whose answers make up ServiceProxySettings.
[[nodiscard]] std::vector<ProcessCommand> proxyReadCommands(const QString &networksetup, const QString &service);
// Puts `settings` back: for each of web, secure web, SOCKS and automatic
// proxy the server (or URL) when there was one, then its state; then the
// bypass list. A server or URL that is not one plain value is not written
// (that proxy is only switched off).
[[nodiscard]] std::vector<ProcessCommand> proxyRestoreCommands(const QString &networksetup, const QString &service,
                                                               const ServiceProxySettings &settings);

// Runs the commands one after another. The first one that cannot be started
// or does not exit with status 0 ends the run with false; the rest are not
// run. True when all succeeded (or there were none).
QCoro::Task<bool> runCommands(std::vector<ProcessCommand> commands);

// The platform's system proxy: each operation completes with true when every
// command it needed succeeded.
class SystemProxyPlatform {
public:
    virtual ~SystemProxyPlatform() = default;

    virtual QCoro::Task<bool> setSystemProxy(int port, QStringList bypassDomains) = 0;
    virtual QCoro::Task<bool> disableSystemProxy() = 0;

    // The process-wide instance: a SystemProxyMacos with the default
    // programs, created on first use unless one was installed before.
    static SystemProxyPlatform &instance();
    static void setInstance(std::unique_ptr<SystemProxyPlatform> platform);
};

// Setting the proxy first reads, for every service not yet saved, its
// current settings and writes them to "system_proxy.json" in `stateDir`
// (beside the saved DNS servers) together with our port, before anything is
// changed; then it runs the set commands. Switching off touches only the
// services saved so: one whose web, secure-web or SOCKS proxy still points
// at 127.0.0.1:<our port> gets its saved settings back; one the user has
// pointed elsewhere since is left as it is. Services we never changed are
// never touched. A controller created after a crash reads the file, so its
// switch-off still gives the user's settings back. Without `stateDir` the
// saved settings live only in memory.
class SystemProxyMacos final : public SystemProxyPlatform {
public:
    explicit SystemProxyMacos(SystemPrograms programs, QString stateDir = {});

    // The enabled services; absent when the listing could not be obtained
    // (then nothing may be touched, and the caller must not read "no
    // services" as success).
    QCoro::Task<std::optional<QStringList>> listNetworkServices();

    // Lists the services afresh on each call, so services added since the
    // last call are covered. False when the listing, a read, the saving of
    // what was read or any command failed; nothing is changed on a service
    // whose settings could not be read and saved first.
    QCoro::Task<bool> setSystemProxy(int port, QStringList bypassDomains) override;
    // True at once (no command) when nothing of ours is pending.
    QCoro::Task<bool> disableSystemProxy() override;

    [[nodiscard]] const SystemPrograms &programs() const { return m_programs; }
    // True while settings of ours wait to be restored.
    [[nodiscard]] bool hasPendingRestore() const { return !m_saved.empty(); }
    [[nodiscard]] QString stateFilePath() const;

private:
    struct Saved {
        QString service;
        ServiceProxySettings settings;
    };

    QCoro::Task<bool> setLocked(int port, QStringList bypassDomains);
    QCoro::Task<bool> disableLocked();
    QCoro::Task<std::optional<ServiceProxySettings>> readSettings(QString service);
    QCoro::Task<bool> storeSaved(std::vector<Saved> saved, int port);
    void loadSaved();
    [[nodiscard]] const Saved *savedFor(const QString &service) const;

    SystemPrograms m_programs;
    QString m_stateDir;
    std::vector<Saved> m_saved; // the user's settings of services we changed, in service order
    int m_port = 0;             // the port our settings point at while any are pending
    bool m_recordBehind = false; // the saved file still names an earlier port
    // A set and a clear run one after the other, never interleaved: the exit
    // sequence's clear must not be undone by a set still under way.
    AsyncLock m_changes;
};

// Appends systemDnsResolver to the primary service's DNS servers and restores
// the user's servers afterwards.
//
// The servers read before a change are written to "system_dns.json" in the
// directory given to the constructor before the change is made, and the file
// is removed once they were written back. A controller created after a crash
// or restart reads that file, so its restore still returns the user's
// servers, to the service they belong to, and a new change does not take the
// resolver left behind for the user's own setting.
//
// Changes run one at a time, in call order.
class SystemDnsController {
public:
    SystemDnsController(SystemPrograms programs, QString stateDir);

    // The process-wide instance; created on first use with the default
    // programs and the application data directory unless installed before.
    static SystemDnsController &instance();
    static void installInstance(SystemPrograms programs, QString stateDir);

    // The service of the default route's interface, by name; absent when
    // there is no default route or no service for its interface.
    QCoro::Task<std::optional<QString>> primaryNetworkService();

    // restore false: appends systemDnsResolver to the primary service's
    // servers (nothing to do when it is already listed). restore true: writes
    // back the servers saved before the change (none: nothing to do).
    // False when a needed step failed: no primary service for a change, an
    // unreadable or malformed current list, the saved list not written, or
    // a "networksetup" command that did not succeed.
    QCoro::Task<bool> setSystemDnsServers(bool restore);

    // True while servers of ours wait to be written back.
    [[nodiscard]] bool hasPendingRestore() const { return !m_saved.empty(); }

    // The servers the last read found (or the saved ones it deferred to);
    // absent until the servers were first read.
    [[nodiscard]] std::optional<QStringList> previousDnsServers() const { return m_previousDnsServers; }
    [[nodiscard]] QString stateFilePath() const;

private:
    struct Saved {
        QString service;
        QStringList servers;
    };

    QCoro::Task<std::optional<QStringList>> readDnsServers(QString service);
    QCoro::Task<bool> applyLocked();
    QCoro::Task<bool> restoreLocked();
    QCoro::Task<bool> writeServers(QString service, QStringList servers);
    QCoro::Task<bool> storeSaved(std::vector<Saved> saved);
    void loadSaved();
    [[nodiscard]] const Saved *savedFor(const QString &service) const;

    SystemPrograms m_programs;
    QString m_stateDir;
    AsyncLock m_lock;
    std::optional<QString> m_previousService;
    std::optional<QStringList> m_previousDnsServers;
    std::vector<Saved> m_saved; // changes of ours not yet restored, in the order they were made
};

// Gives the user back what a run that ended without its exit sequence (a
// crash, a kill) left behind: the system proxy settings and DNS servers
// saved in `stateDir`. Runs no command when nothing is pending. False when a
// restore failed (it is logged, and stays pending for the next try).
QCoro::Task<bool> restoreLeftSystemSettings(SystemPrograms programs, QString stateDir);

// True when `text` is one IPv4 address in dotted-quad form or one IPv6 address.
[[nodiscard]] bool isDnsServerAddress(const QString &text);

} // namespace qv
