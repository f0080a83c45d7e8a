#pragma once
// The desktop's proxy settings and the system DNS, driven through the
// network-settings command line ("networksetup") and "route".
//
// SystemProxyMacos points every enabled network service at the core's local
// listener, or switches those settings off again. SystemDnsController appends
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
// "Empty" when there are none.
[[nodiscard]] ProcessCommand bypassCommand(const QString &networksetup, const QString &service,
                                           const QStringList &domains);
// Web, secure web and SOCKS proxies to 127.0.0.1:port, each switched on, then
// the bypass domains: seven commands.
[[nodiscard]] std::vector<ProcessCommand> proxyOnCommands(const QString &networksetup, const QString &service,
                                                          int port, const QStringList &bypassDomains);
// Automatic, web, secure web and SOCKS proxies switched off, bypass list
// cleared: five commands.
[[nodiscard]] std::vector<ProcessCommand> proxyOffCommands(const QString &networksetup, const QString &service);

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

class SystemProxyMacos final : public SystemProxyPlatform {
public:
    explicit SystemProxyMacos(SystemPrograms programs);

    // The enabled services; absent when the listing could not be obtained
    // (then nothing may be touched, and the caller must not read "no
    // services" as success).
    QCoro::Task<std::optional<QStringList>> listNetworkServices();

    // Lists the services afresh on each call, so services added since the
    // last call are covered. False when the listing or any command failed.
    QCoro::Task<bool> setSystemProxy(int port, QStringList bypassDomains) override;
    QCoro::Task<bool> disableSystemProxy() override;

    [[nodiscard]] const SystemPrograms &programs() const { return m_programs; }

private:
    QCoro::Task<bool> applyToAllServices(bool on, int port, QStringList bypassDomains);

    SystemPrograms m_programs;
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

    // The primary service's DNS servers (empty: none set); absent when they
    // could not be read or the answer was not a list of IP addresses. Also
    // records them as previousDnsServers, unless servers saved before an
    // unrestored change of that service take precedence.
    QCoro::Task<std::optional<QStringList>> getSystemDnsServers();

    // restore false: appends systemDnsResolver to the primary service's
    // servers (nothing to do when it is already listed). restore true: writes
    // back the servers saved before the change (none: nothing to do).
    // False when a needed step failed: no primary service for a change, an
    // unreadable or malformed current list, the saved list not written, or
    // a "networksetup" command that did not succeed.
    QCoro::Task<bool> setSystemDnsServers(bool restore);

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

// True when `text` is one IPv4 address in dotted-quad form or one IPv6 address.
[[nodiscard]] bool isDnsServerAddress(const QString &text);

} // namespace qv
