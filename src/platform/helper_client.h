#pragma once
// The client end of the privileged helper's socket (src/helper): one
// connection, requests of each kind answered in order (probes ahead of the
// rest), and the core's messages and its stop notice as signals. Also where the helper is installed and reached.

#include "platform/helper_wire.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;

namespace qv {

class OneShot;

// How long installing or removing the helper may take: pkexec waits this
// long for the administrator's password before the installer is stopped.
inline constexpr std::chrono::milliseconds kHelperInstallLimit = std::chrono::seconds(120);

// "tunStatus" answers besides "enabled" and "unavailable": another user's
// program holds the helper's one core (the helper is sound, nothing to
// repair), and the helper will not serve this client because it runs as root.
inline constexpr auto kTunStatusInUse = "in_use";
inline constexpr auto kTunStatusRootNotServed = "root_not_served";
// "tunUnregister"'s answer when nothing was installed, so there was nothing
// to remove (its other answers are the status afterwards).
inline constexpr auto kTunNothingRemoved = "not_installed";

struct HelperSettings {
    QString socketPath;    // the helper's socket
    QString bundlePath;    // the signed application layout that registration installs
    QString installDir;    // where registration puts its root-owned copy
    QString unitDir;       // where the systemd units go
    bool useSystemd = true; // false: registration starts the helper itself
    QString expectedBuild; // the CFBundleVersion this client was built with
    std::chrono::milliseconds installLimit = kHelperInstallLimit;
    // Makes a connected socket to `socketPath` and answers its descriptor,
    // or -1. Empty: an ordinary connect. Tests connect from a child process
    // that is not root, since the helper serves no root peers.
    std::function<int(const QString &socketPath)> connector;
    // The helper sees this client as root, and it serves no root peer: the
    // status says so without asking it, and nothing registers a helper on
    // that account (only an explicit install or repair does).
    // fromEnvironment(): whether this process runs as root.
    bool rootClient = false;

    // The defaults, each replaceable through QUORVEL_HELPER_SOCKET,
    // QUORVEL_HELPER_BUNDLE, QUORVEL_HELPER_INSTALL_DIR,
    // QUORVEL_HELPER_UNIT_DIR, QUORVEL_HELPER_SYSTEMD (0: no) and
    // QUORVEL_HELPER_BUILD.
    static HelperSettings fromEnvironment();
};

// The signed application layout that belongs to a program in `programDir`.
[[nodiscard]] QString bundleOfProgram(const QString &programDir);

class HelperConnection : public QObject {
    Q_OBJECT
public:
    ~HelperConnection() override;

    // A connection, or none when the helper cannot be reached in time.
    static QCoro::Task<std::unique_ptr<HelperConnection>> open(HelperSettings settings,
                                                               std::chrono::milliseconds limit);

    // Sends one request and answers its reply's body; none when the
    // connection ended or `limit` passed first.
    QCoro::Task<std::optional<QByteArray>> request(helperwire::Request type, QByteArray body,
                                                   std::chrono::milliseconds limit);
    [[nodiscard]] bool isOpen() const;

signals:
    void coreData(const QByteArray &payload);
    void coreStopped();
    void closed();

private:
    explicit HelperConnection(QLocalSocket *socket);
    void readMessages();
    void fail();

    // A request waiting for its reply. A probe is answered at once, ahead
    // of a send or start still under way, so a reply goes to the oldest
    // waiter of its own request type.
    struct Waiter {
        helperwire::Request type;
        std::shared_ptr<OneShot> done;
        std::shared_ptr<std::optional<QByteArray>> body;
    };
    QLocalSocket *m_socket;
    QByteArray m_in;
    std::deque<Waiter> m_waiters;
    bool m_closed = false;
};

} // namespace qv
